// A wipe of secret bytes that the compiler cannot drop.
#pragma once

#include <cstddef>

namespace oxrx::detail {

inline void wipe(void *p, std::size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = 0;
    }
}

}  // namespace oxrx::detail
