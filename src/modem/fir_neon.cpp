// The transmit filter with NEON: thirty-two outputs per step (then eight),
// each tap (a lane of a vector of eight taps) multiplied into eight
// accumulators of four lanes.
//
// vmlal_n_s16 forms the exact mul16 products (16 x 16 bits into 32) and adds
// them modulo 2^32 (add32 per lane); summed over every tap, lane i of a
// vector holds the whole add32 sum of its output, and add32 is modular, so
// the order of the sum does not change a bit. vshlq_s32 by -shift is shr32
// (arithmetic), vmovn_s32 keeps the low 16 bits (wrap16).
#include <arm_neon.h>

#include <cstdint>

#include "modem/fir_kernel.h"

namespace ox::modem {
namespace {

// Eight outputs from their two accumulators: shr32, then wrap16.
inline int16x8_t narrow(int32x4_t lo, int32x4_t hi, int32x4_t sh)
{
    return vcombine_s16(vmovn_s32(vshlq_s32(lo, sh)), vmovn_s32(vshlq_s32(hi, sh)));
}

// Tap L of a group of eight (lane L of cv) into the thirty-two sums of the
// outputs whose inputs start at xj (the group's first tap).
template <int L>
[[gnu::always_inline]] inline void groupTap(int32x4_t (&a)[8], const int16_t *xj, int16x8_t cv)
{
    for (int m = 0; m < 4; ++m) {
        const int16x8_t v = vld1q_s16(xj + L + 8 * m);
        a[2 * m] = vmlal_laneq_s16(a[2 * m], vget_low_s16(v), cv, L);
        a[2 * m + 1] = vmlal_high_laneq_s16(a[2 * m + 1], v, cv, L);
    }
}

}  // namespace

int firKernelNeon(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift)
{
    // Taps that are zero at the end add nothing: left out.
    int taps = tapsPadded;
    while (taps > 0 && c[taps - 1] == 0) {
        --taps;
    }
    const int32x4_t sh = vdupq_n_s32(-shift);
    int k = 0;
    // Thirty-two outputs per step: eight independent sums share each tap.
    for (; k + 32 <= n; k += 32) {
        int32x4_t a[8];
        for (int32x4_t &v : a) {
            v = vdupq_n_s32(0);
        }
        const int16_t *xk = x + k;
        int j = 0;
        // Eight taps at a time from one vector of them (no tap moved from
        // memory to a vector register on its own), then the rest one by one.
        for (; j + 8 <= taps; j += 8) {
            const int16x8_t cv = vld1q_s16(c + j);
            const int16_t *xj = xk + j;
            // The group's inputs overlap the last group's: hidden from the
            // compiler, which would otherwise keep those vectors from group
            // to group and run out of registers.
            asm("" : "+r"(xj));
            groupTap<0>(a, xj, cv);
            groupTap<1>(a, xj, cv);
            groupTap<2>(a, xj, cv);
            groupTap<3>(a, xj, cv);
            groupTap<4>(a, xj, cv);
            groupTap<5>(a, xj, cv);
            groupTap<6>(a, xj, cv);
            groupTap<7>(a, xj, cv);
        }
        for (; j < taps; ++j) {
            const int16_t cj = c[j];
            const int16_t *xj = xk + j;
            for (int m = 0; m < 4; ++m) {
                const int16x8_t v = vld1q_s16(xj + 8 * m);
                a[2 * m] = vmlal_n_s16(a[2 * m], vget_low_s16(v), cj);
                a[2 * m + 1] = vmlal_high_n_s16(a[2 * m + 1], v, cj);
            }
        }
        for (int m = 0; m < 4; ++m) {
            vst1q_s16(out + k + 8 * m, narrow(a[2 * m], a[2 * m + 1], sh));
        }
    }
    for (; k + 8 <= n; k += 8) {
        int32x4_t lo = vdupq_n_s32(0);
        int32x4_t hi = vdupq_n_s32(0);
        const int16_t *xk = x + k;
        for (int j = 0; j < taps; ++j) {
            const int16x8_t v = vld1q_s16(xk + j);
            lo = vmlal_n_s16(lo, vget_low_s16(v), c[j]);
            hi = vmlal_high_n_s16(hi, v, c[j]);
        }
        vst1q_s16(out + k, narrow(lo, hi, sh));
    }
    return k;
}

}  // namespace ox::modem
