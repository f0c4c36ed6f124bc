// The resampler's vectorised kernels, each giving exactly the outputs of the
// portable loop in interpolator.cpp. Internal to the modem.
#pragma once

#include <cstdint>

namespace ox::modem {

// The twelve coefficients that take part, as interpolate_fxp names them:
// c01, c10..c13, c20..c22, c30..c33.
struct FarrowCoef {
    int32_t c01, c10, c11, c12, c13, c20, c21, c22, c30, c31, c32, c33;
};

// Output j is the cubic through the inputs at idx[j] (newest) and the three
// before it, at the Q15 fraction m[j]; in[-1], in[-2], in[-3] are hist[0],
// hist[1], hist[2] (the taps carried from the previous call). Forms out[j]
// for j below the returned count (n rounded down to 16).
int farrowAvx2(const int16_t *in, const int32_t *hist, const int32_t *idx, const int32_t *m, int n,
               const FarrowCoef &c, int16_t *out);
// The same with NEON; the returned count is n rounded down to 8.
int farrowNeon(const int16_t *in, const int32_t *hist, const int32_t *idx, const int32_t *m, int n,
               const FarrowCoef &c, int16_t *out);

// The time base of count outputs in closed form: output l is made at input
// idx0 + l + b and fraction ((kOne - rem) >> 15), where rem0 - l e is
// rem, plus kOne when negative (then b = -1, else 0); for 0 <= rem0 < kOne
// and 0 < 8 e < kOne, count a multiple of 8.
void timeBaseAvx2(int32_t idx0, int32_t rem0, int32_t e, int count, int32_t *idx, int32_t *m);
// The same with NEON.
void timeBaseNeon(int32_t idx0, int32_t rem0, int32_t e, int count, int32_t *idx, int32_t *m);

}  // namespace ox::modem
