// The 32-bit lane steps of the psychoacoustic kernels, once for a plain
// int32_t and once for a packed vector of them (the compilers' generic
// vector extension: SSE2 or AVX2 on x86, NEON on ARM, scalar code where
// there is none). A kernel written on these steps gives in every lane
// exactly what its int32_t form gives: sums, differences and products wrap
// modulo 2^32 (computed unsigned, as add32, sub32 and mul32), right shifts
// are arithmetic (shr32) or logical, and a comparison yields a mask of all
// ones (true) or zero.
//
// The steps are in lane_steps.inc, which a file includes once more inside
// its own namespace under a target pragma to have them compiled for that
// target (GCC builds a 32-byte vector from a scalar poorly in a function
// compiled for the baseline, even when it is inlined into an AVX2 one).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#define OX_LANE_INLINE [[gnu::always_inline]] inline

namespace ox::psycho {

// Four lanes in 16 bytes (the baseline of every target) and eight in 32.
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));

template <class V>
struct UnsignedLanes;
template <>
struct UnsignedLanes<int32_t> {
    using type = uint32_t;
};
template <>
struct UnsignedLanes<I32x4> {
    using type = U32x4;
};
template <>
struct UnsignedLanes<I32x8> {
    using type = U32x8;
};
template <class V>
using LaneUnsigned = typename UnsignedLanes<V>::type;

template <class V>
constexpr int kLaneWidth = sizeof(V) / sizeof(int32_t);

namespace lanes {
#include "psycho/lane_steps.inc"
}  // namespace lanes

}  // namespace ox::psycho
