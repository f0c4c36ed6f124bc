// Helpers shared by the vector and matrix tests: distinct element values per
// type and equality for cplx16.
#pragma once

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "ox/support.h"

inline bool operator==(const cplx16 &a, const cplx16 &b) { return a.re == b.re && a.im == b.im; }
inline std::ostream &operator<<(std::ostream &os, const cplx16 &z) { return os << '(' << z.re << ", " << z.im << ')'; }

namespace ox::test {

// A value that differs for each i (and from zero for i >= 0) in every type.
template <class Elem>
Elem makeElem(int i)
{
    if constexpr (sizeof(Elem) == 4 && !std::is_integral_v<Elem>) {
        return Elem{static_cast<int16_t>(3 * i + 1), static_cast<int16_t>(-5 * i - 2)};
    } else if constexpr (sizeof(Elem) == 1) {
        return static_cast<Elem>(i * 7 + 1);
    } else if constexpr (sizeof(Elem) == 2) {
        return static_cast<Elem>(i * 1237 - 30001);
    } else {
        return static_cast<Elem>(i * 100003 - 700000);
    }
}

}  // namespace ox::test
