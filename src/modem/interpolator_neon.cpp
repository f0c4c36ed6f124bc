// The resampler's polynomial with NEON: eight outputs per step, each lane
// computing exactly what the portable loop computes for one output.
//
// vmulq_s32 keeps the low 32 bits of the product (mul32), vaddq_s32 wraps
// (add32), vshrq_n_s32 is shr32 and vmovn_s32 keeps the low 16 bits
// (wrap16). Eight outputs of eight consecutive inputs (all but a few in a
// frame) load their taps straight from the input; others gather them one by
// one.
#include <arm_neon.h>

#include <cstdint>

#include "modem/interpolator_kernel.h"

namespace ox::modem {
namespace {

struct Coef {
    int32x4_t c01, c10, c11, c12, c13, c20, c21, c22, c30, c31, c32, c33;
};

// hornerStep: shr32(add32(mul32(y, m), p), 15).
inline int32x4_t horner(int32x4_t y, int32x4_t m, int32x4_t p) { return vshrq_n_s32(vmlaq_s32(p, y, m), 15); }

// Four outputs, wrapped to 16 bits.
inline int16x4_t farrow4(const Coef &c, int32x4_t x0, int32x4_t x1, int32x4_t x2, int32x4_t x3, int32x4_t m)
{
    const int32x4_t p0 = vmulq_s32(c.c01, x1);
    const int32x4_t p1 =
        vaddq_s32(vaddq_s32(vmulq_s32(c.c10, x0), vmulq_s32(c.c11, x1)), vaddq_s32(vmulq_s32(c.c12, x2), vmulq_s32(c.c13, x3)));
    const int32x4_t p2 = vaddq_s32(vaddq_s32(vmulq_s32(c.c20, x0), vmulq_s32(c.c21, x1)), vmulq_s32(c.c22, x2));
    const int32x4_t p3 =
        vaddq_s32(vaddq_s32(vmulq_s32(c.c30, x0), vmulq_s32(c.c31, x1)), vaddq_s32(vmulq_s32(c.c32, x2), vmulq_s32(c.c33, x3)));
    int32x4_t y = horner(vshrq_n_s32(p3, 15), m, p2);
    y = horner(y, m, p1);
    y = horner(y, m, p0);
    return vmovn_s32(y);
}

}  // namespace

int farrowNeon(const int16_t *in, const int32_t *hist, const int32_t *idx, const int32_t *m, int n,
               const FarrowCoef &k, int16_t *out)
{
    const Coef c{vdupq_n_s32(k.c01), vdupq_n_s32(k.c10), vdupq_n_s32(k.c11), vdupq_n_s32(k.c12),
                 vdupq_n_s32(k.c13), vdupq_n_s32(k.c20), vdupq_n_s32(k.c21), vdupq_n_s32(k.c22),
                 vdupq_n_s32(k.c30), vdupq_n_s32(k.c31), vdupq_n_s32(k.c32), vdupq_n_s32(k.c33)};
    static constexpr int32_t kSteps[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32x4_t step0 = vld1q_s32(kSteps);
    const int32x4_t step4 = vld1q_s32(kSteps + 4);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const int first = idx[j];
        const int32x4_t base = vdupq_n_s32(first);
        const uint32x4_t same = vandq_u32(vceqq_s32(vld1q_s32(idx + j), vaddq_s32(base, step0)),
                                          vceqq_s32(vld1q_s32(idx + j + 4), vaddq_s32(base, step4)));
        int16x4_t y[2];
        if (first >= 3 && vminvq_u32(same) == 0xffffffffu) {
            // Taps t = 0..3 of outputs j .. j + 7: inputs first - t .. first - t + 7.
            int16x8_t x[4];
            for (int t = 0; t < 4; ++t) {
                x[t] = vld1q_s16(in + first - t);
            }
            y[0] = farrow4(c, vmovl_s16(vget_low_s16(x[0])), vmovl_s16(vget_low_s16(x[1])),
                           vmovl_s16(vget_low_s16(x[2])), vmovl_s16(vget_low_s16(x[3])), vld1q_s32(m + j));
            y[1] = farrow4(c, vmovl_high_s16(x[0]), vmovl_high_s16(x[1]), vmovl_high_s16(x[2]),
                           vmovl_high_s16(x[3]), vld1q_s32(m + j + 4));
        } else {
            int32_t x[4][8];
            for (int l = 0; l < 8; ++l) {
                for (int t = 0; t < 4; ++t) {
                    const int at = idx[j + l] - t;
                    x[t][l] = at >= 0 ? in[at] : hist[-at - 1];
                }
            }
            for (int h = 0; h < 2; ++h) {
                y[h] = farrow4(c, vld1q_s32(x[0] + 4 * h), vld1q_s32(x[1] + 4 * h), vld1q_s32(x[2] + 4 * h),
                               vld1q_s32(x[3] + 4 * h), vld1q_s32(m + j + 4 * h));
            }
        }
        vst1q_s16(out + j, vcombine_s16(y[0], y[1]));
    }
    return j;
}

void timeBaseNeon(int32_t idx0, int32_t rem0, int32_t e, int count, int32_t *idx, int32_t *m)
{
    constexpr int32_t kOne = 0x3fffffff;
    static constexpr int32_t kSteps[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32x4_t lanes[2] = {vld1q_s32(kSteps), vld1q_s32(kSteps + 4)};
    const int32x4_t laneE[2] = {vmulq_n_s32(lanes[0], e), vmulq_n_s32(lanes[1], e)};
    const int32x4_t one = vdupq_n_s32(kOne);
    int32_t base = idx0;
    int32_t rem = rem0;
    for (int j = 0; j < count; j += 8) {
        for (int h = 0; h < 2; ++h) {
            // rem - l e, a borrow of one input (and kOne back) where negative.
            const int32x4_t d = vsubq_s32(vdupq_n_s32(rem), laneE[h]);
            const int32x4_t borrow = vshrq_n_s32(d, 31);
            const int32x4_t at = vaddq_s32(vaddq_s32(vdupq_n_s32(base), lanes[h]), borrow);
            const int32x4_t r = vaddq_s32(d, vandq_s32(borrow, one));
            vst1q_s32(idx + j + 4 * h, at);
            vst1q_s32(m + j + 4 * h, vshrq_n_s32(vsubq_s32(one, r), 15));
        }
        const int32_t next = rem - 8 * e;
        base += next < 0 ? 7 : 8;
        rem = next < 0 ? next + kOne : next;
    }
}

}  // namespace ox::modem
