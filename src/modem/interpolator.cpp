// Cubic Farrow resampler with a running Q30 time base. Consecutive calls
// resample one continuous signal: the phase and the last three inputs are
// carried in the state. The output is scaled by 0.8 (built into the
// coefficients).
#include <cstdint>

#include "modem/interpolator_kernel.h"
#include "modem/resample_in_place.h"
#include "ox/modem.h"
#include "support/cpu.h"
#include "support/fixed.h"
#include "support/log.h"

namespace {

// One input sample on the time base: 2^30 - 1, one less than the Q30 1.0.
// It is not OX_RATIO_ONE (2^30, the ratio that switches the resampler off):
// the phase is measured against this unit, so a ratio of r steps the output
// by r / (2^30 - 1) input samples. The two stay apart on purpose: with a
// unit of 2^30 the reset phase changes and the time base drifts by 2^-30 of
// a sample per input, which soon moves the fraction mu >> 15 and so changes
// the output samples (checked at 43800, 44000 and 44400 Hz). At 44100 Hz the
// frame paths skip the resampler, so there the difference never shows.
constexpr int32_t kOne = 0x3fffffff;

// One Horner step: (y m + p) >> 15 with y and m Q15, p Q30 (a Q15
// coefficient times a Q15 sample); Q30 sum truncated to Q15, 32-bit wrap-around.
constexpr int32_t hornerStep(int32_t y, int32_t m, int32_t p) { return ox::shr32(ox::add32(ox::mul32(y, m), p), 15); }

// Cubic Lagrange coefficients times 0.8 * 32768, rounded toward minus
// infinity: [power of mu][tap, newest input first].
constexpr int32_t kResetCoef[4][4] = {
    {0, 26214, 0, 0},
    {-8739, -13108, 26214, -4370},
    {13107, -26215, 13107, 0},
    {-4370, 13107, -13108, 4369},
};

// Past this many outputs per call the work buffer is capped and the drop
// logic below takes over. Rates accepted by OxTx_setFrequency need about
// 1.007 outputs per input, so only ratios below 1/8 (never set by the
// library) can reach it; it keeps a bogus ratio from asking for gigabytes.
constexpr int64_t kMaxOutputsPerInput = 8;

// Upper bound of the outputs that n inputs can produce from phase p at
// ratio r. The phase loses kOne per input and gains r per output; outputs
// are made while it is negative after the loss, so the count c satisfies
// p - n * kOne + (c - 1) * r < 0, i.e. c < (n * kOne - p) / r + 1. With
// |p| for p we are safe for any stored phase; +2 covers the rounding.
int64_t outputBound(int32_t n, int32_t p, int32_t r)
{
    const int64_t absP = p < 0 ? -static_cast<int64_t>(p) : static_cast<int64_t>(p);
    const int64_t span = static_cast<int64_t>(n) * kOne + absP;
    return (span + r - 1) / r + 2;
}

// The work buffer becomes the vector's block: no second buffer, no copy.
void finish(vec16 *samples, int16_t *work, int32_t cnt)
{
    vec16_free(samples);
    if (cnt == 0) {
        ox_free_memory(work);
        return;
    }
    samples->data = work;
    samples->length = cnt;
}

constexpr int kBatch = 256;

// The path whose kernel evaluates the batches (a build has one of the two).
#if defined(OX_KERNELS_AVX2)
constexpr ox::cpu::Path kVectorPath = ox::cpu::Path::Avx2;
#elif defined(OX_KERNELS_NEON)
constexpr ox::cpu::Path kVectorPath = ox::cpu::Path::Neon;
#endif

// One output from its taps and fraction, as the loop of interpolate_fxp
// computes it.
int16_t farrowOne(const ox::modem::FarrowCoef &c, int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t m)
{
    using ox::add32;
    using ox::mul32;
    const int32_t p0 = mul32(c.c01, x1);
    const int32_t p1 = add32(add32(mul32(c.c10, x0), mul32(c.c11, x1)), add32(mul32(c.c12, x2), mul32(c.c13, x3)));
    const int32_t p2 = add32(add32(mul32(c.c20, x0), mul32(c.c21, x1)), mul32(c.c22, x2));
    const int32_t p3 = add32(add32(mul32(c.c30, x0), mul32(c.c31, x1)), add32(mul32(c.c32, x2), mul32(c.c33, x3)));
    int32_t y = hornerStep(ox::shr32(p3, 15), m, p2);
    y = hornerStep(y, m, p1);
    y = hornerStep(y, m, p0);
    return ox::wrap16(y);
}

// The outputs of a batch into out: the vector kernel (on its path), then
// the rest one by one.
void flushBatch(const int16_t *in, const int32_t *hist, const int32_t *idx, const int32_t *m, int n,
                const ox::modem::FarrowCoef &c, int16_t *out)
{
    int j = 0;
#if defined(OX_KERNELS_AVX2)
    if (ox::cpu::active() == ox::cpu::Path::Avx2) {
        j = ox::modem::farrowAvx2(in, hist, idx, m, n, c, out);
    }
#elif defined(OX_KERNELS_NEON)
    if (ox::cpu::active() == ox::cpu::Path::Neon) {
        j = ox::modem::farrowNeon(in, hist, idx, m, n, c, out);
    }
#endif
    for (; j < n; ++j) {
        int32_t x[4];
        for (int t = 0; t < 4; ++t) {
            const int at = idx[j] - t;
            x[t] = at >= 0 ? in[at] : hist[-at - 1];
        }
        out[j] = farrowOne(c, x[0], x[1], x[2], x[3], m[j]);
    }
}

// The coefficients of the state that take part.
ox::modem::FarrowCoef farrowCoef(const InterpolatorState *st)
{
    return ox::modem::FarrowCoef{st->coef[0][1], st->coef[1][0], st->coef[1][1], st->coef[1][2], st->coef[1][3],
                                 st->coef[2][0], st->coef[2][1], st->coef[2][2], st->coef[3][0], st->coef[3][1],
                                 st->coef[3][2], st->coef[3][3]};
}

#if defined(OX_KERNELS_AVX2) || defined(OX_KERNELS_NEON)
// The loop of interpolate_fxp with the same time base and the same
// outputs, whose polynomials are evaluated a batch at a time: the loop only
// notes each output's input and fraction. Returns the output count, leaves
// the time base in *pState and the last three inputs in hist.
int32_t resampleInBatches(const int16_t *in, int32_t n, int32_t r, int32_t cap, const ox::modem::FarrowCoef &c,
                          int32_t *pState, int32_t *hist, int16_t *work)
{
    using ox::add32;
    using ox::sub32;
    int32_t idx[kBatch] = {};
    int32_t frac[kBatch] = {};
    int fill = 0;
    int32_t p = *pState;
    int32_t cnt = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t t = sub32(p, kOne);
        if (t < 0) {
            int32_t mu = sub32(kOne, p);
            while (t < 0) {
                if (cnt >= cap) {
                    const int64_t deficit = -static_cast<int64_t>(t);
                    const int64_t steps = (deficit + r - 1) / r;
                    t = ox::wrap32(t + steps * r);
                    break;
                }
                idx[fill] = i;
                frac[fill] = ox::shr32(mu, 15);
                ++cnt;
                if (++fill == kBatch) {
                    flushBatch(in, hist, idx, frac, fill, c, work + cnt - fill);
                    fill = 0;
                }
                mu = sub32(mu, r);
                t = add32(t, r);
            }
        }
        p = t;
    }
    if (fill > 0) {
        flushBatch(in, hist, idx, frac, fill, c, work + cnt - fill);
    }
    *pState = p;
    // The newest three inputs, from this call and before it.
    int32_t last[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t at = n - 1 - k;
        last[k] = at >= 0 ? in[at] : hist[-at - 1];
    }
    for (int k = 0; k < 3; ++k) {
        hist[k] = last[k];
    }
    return cnt;
}
#endif

}  // namespace

namespace ox::modem {

// Output k of a call is made at input i = floor((S + k r) / kOne), S the
// phase, with fraction mu = (i + 1) kOne - S - k r: the loop of
// interpolate_fxp makes output k at the input where S - (i + 1) kOne + k r
// first turns negative, and the count is that of the k with S + k r below
// n kOne. Below one input per output (r < kOne) and with S <= kOne, output
// k needs no input past k, so outputs written from the last batch back
// overwrite only inputs that no earlier output reads. The bound on
// e = kOne - r keeps the time base of eight outputs one borrow apart.
int64_t inPlaceCount(const InterpolatorState *st, int32_t n)
{
    const int32_t r = st->ratio;
    const int32_t s = st->phase;
    if (n <= 0 || r >= kOne || 8 * static_cast<int64_t>(kOne - r) >= kOne || s < 0 || s > kOne) {
        return -1;
    }
    const int64_t span = static_cast<int64_t>(n) * kOne - s;
    return span <= 0 ? 0 : (span + r - 1) / r;
}

void resampleInPlace(InterpolatorState *st, int16_t *block, int32_t n, int32_t count)
{
    const int32_t r = st->ratio;
    const int32_t e = kOne - r;
    const int64_t s = st->phase;
    const FarrowCoef coef = farrowCoef(st);
    // The newest three inputs, read before any output lands on them.
    int32_t last[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t at = n - 1 - k;
        last[k] = at >= 0 ? block[at] : st->history[-at - 1];
    }
    int32_t idx[kBatch];
    int32_t frac[kBatch];
    int16_t outs[kBatch];
    // Batches from output 0 in steps of kBatch, made from the last: a batch
    // reads its inputs before it writes, and its first output lies past
    // the inputs of every output before it (k >= kBatch, S <= kOne).
    for (int64_t k0 = count > 0 ? (count - 1) / kBatch * kBatch : -1; k0 >= 0; k0 -= kBatch) {
        const int nb = static_cast<int>(count - k0 < kBatch ? count - k0 : kBatch);
        const int64_t x = s + k0 * r;
        const auto i0 = static_cast<int32_t>(x / kOne);
        auto rem = static_cast<int32_t>(x - static_cast<int64_t>(i0) * kOne);
        int j = 0;
#if defined(OX_KERNELS_AVX2) || defined(OX_KERNELS_NEON)
        if (cpu::active() == kVectorPath) {
            j = nb / 8 * 8;
#if defined(OX_KERNELS_AVX2)
            timeBaseAvx2(i0, rem, e, j, idx, frac);
#else
            timeBaseNeon(i0, rem, e, j, idx, frac);
#endif
            if (j < nb) {
                // The rest continues from output j's place.
                const int64_t xj = s + (k0 + j) * r;
                idx[j] = static_cast<int32_t>(xj / kOne);
                rem = static_cast<int32_t>(xj - static_cast<int64_t>(idx[j]) * kOne);
                frac[j] = shr32(sub32(kOne, rem), 15);
                ++j;
            }
        } else
#endif
        {
            idx[0] = i0;
            frac[0] = shr32(sub32(kOne, rem), 15);
            j = 1;
        }
        for (; j < nb; ++j) {
            // One output on: r = kOne - e more on the time base.
            const bool carry = rem >= e;
            idx[j] = idx[j - 1] + (carry ? 1 : 0);
            rem = carry ? rem - e : rem + r;
            frac[j] = shr32(sub32(kOne, rem), 15);
        }
        flushBatch(block, st->history, idx, frac, nb, coef, outs);
        for (int k = 0; k < nb; ++k) {
            block[k0 + k] = outs[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        st->history[k] = last[k];
    }
    st->phase = static_cast<int32_t>(s - static_cast<int64_t>(n) * kOne + count * static_cast<int64_t>(r));
}

}  // namespace ox::modem

extern "C" {

OX_API InterpolatorState *resetInterpolator(InterpolatorState *st)
{
    if (st == nullptr) {
        return nullptr;
    }
    st->phase = kOne;
    for (int32_t &h : st->history) {
        h = 0;
    }
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            st->coef[row][col] = kResetCoef[row][col];
        }
    }
    return st;
}

OX_API void interpolate_fxp(InterpolatorState *st, vec16 *samples)
{
    using ox::add32;
    using ox::mul32;
    using ox::sub32;

    if (st == nullptr || samples == nullptr) {
        return;
    }
    const int32_t r = st->ratio;
    if (r <= 0) {
        ox::debugLog("interpolate_fxp: ratio %d is not positive\n", static_cast<int>(r));
        return;
    }
    const int32_t n = samples->length;
    if (n <= 0 || samples->data == nullptr) {
        vec16_set_length(samples, 0);
        return;
    }

    const int64_t inPlace = ox::modem::inPlaceCount(st, n);
    if (inPlace >= 0 && inPlace <= INT32_MAX / 2) {
        const auto count = static_cast<int32_t>(inPlace);
        if (count == 0) {
            ox::modem::resampleInPlace(st, samples->data, n, 0);  // the time base and taps move on
            vec16_free(samples);
            return;
        }
        if (count > n && vec16_set_length_save_data(samples, count) != 1) {
            // The vector is emptied and the state left as it was.
            ox::debugLog("interpolate_fxp: no memory for %d samples\n", static_cast<int>(count));
            vec16_set_length(samples, 0);
            return;
        }
        ox::modem::resampleInPlace(st, samples->data, n, count);
        // A shorter output keeps its block (as a work buffer taken over would).
        samples->length = count;
        return;
    }

    // The work buffer used to be n + 256 samples, which is too small at
    // ratios below about 0.9943 (43800 Hz gives about n * 1.00685 outputs):
    // some 47 outputs of every frame were dropped. It is now sized from the
    // ratio and the phase, so at any sane ratio nothing is dropped; the cap
    // in the loop only guards the ceiling for absurd ratios.
    int64_t capacity = outputBound(n, st->phase, r);
    const int64_t ceiling = static_cast<int64_t>(n) * kMaxOutputsPerInput + 256;
    if (capacity > ceiling) {
        capacity = ceiling;
    }
    if (capacity > INT32_MAX / 2) {
        capacity = INT32_MAX / 2;
    }
    const int32_t cap = static_cast<int32_t>(capacity);
    auto *work = static_cast<int16_t *>(ox_allocate_memory(cap * static_cast<int>(sizeof(int16_t))));
    if (work == nullptr) {
        // No output can be made: the vector is emptied, so that the caller
        // sees the failure, and the state is left as it was.
        ox::debugLog("interpolate_fxp: no memory for %d samples\n", static_cast<int>(cap));
        vec16_set_length(samples, 0);
        return;
    }

    // Coefficients that take part (row 0 columns 0, 2, 3 and row 2 column 3
    // are zero in the Lagrange table and are left out of the sums).
    const int32_t c01 = st->coef[0][1];
    const int32_t c10 = st->coef[1][0], c11 = st->coef[1][1], c12 = st->coef[1][2], c13 = st->coef[1][3];
    const int32_t c20 = st->coef[2][0], c21 = st->coef[2][1], c22 = st->coef[2][2];
    const int32_t c30 = st->coef[3][0], c31 = st->coef[3][1], c32 = st->coef[3][2], c33 = st->coef[3][3];

    int32_t x1 = st->history[0];
    int32_t x2 = st->history[1];
    int32_t x3 = st->history[2];
    int32_t p = st->phase;
    int32_t cnt = 0;
    const int16_t *in = samples->data;

#if defined(OX_KERNELS_AVX2) || defined(OX_KERNELS_NEON)
    if (ox::cpu::active() == kVectorPath) {
        cnt = resampleInBatches(in, n, r, cap, farrowCoef(st), &p, st->history, work);
        st->phase = p;
        return finish(samples, work, cnt);
    }
#endif

    for (int32_t i = 0; i < n; ++i) {
        const int32_t x0 = in[i];
        int32_t t = sub32(p, kOne);
        if (t < 0) {
            // The polynomial depends only on the four taps; the fraction
            // changes per output. Q15 coefficient x Q15 sample -> Q30.
            const int32_t p0 = mul32(c01, x1);
            const int32_t p1 = add32(add32(mul32(c10, x0), mul32(c11, x1)), add32(mul32(c12, x2), mul32(c13, x3)));
            const int32_t p2 = add32(add32(mul32(c20, x0), mul32(c21, x1)), mul32(c22, x2));
            const int32_t p3 = add32(add32(mul32(c30, x0), mul32(c31, x1)), add32(mul32(c32, x2), mul32(c33, x3)));
            int32_t mu = sub32(kOne, p);
            while (t < 0) {
                if (cnt >= cap) {
                    // Safety net: skip the remaining outputs of this input
                    // but keep the time base right (t + k * r >= 0).
                    const int64_t deficit = -static_cast<int64_t>(t);
                    const int64_t steps = (deficit + r - 1) / r;
                    t = ox::wrap32(t + steps * r);  // 0 <= t < r, fits
                    break;
                }
                const int32_t m = ox::shr32(mu, 15);  // Q30 fraction -> Q15
                int32_t y = hornerStep(ox::shr32(p3, 15), m, p2);  // Q30 -> Q15, then Q15
                y = hornerStep(y, m, p1);
                y = hornerStep(y, m, p0);
                work[cnt++] = ox::wrap16(y);  // the low 16 bits, Q15
                mu = sub32(mu, r);
                t = add32(t, r);
            }
        }
        p = t;
        x3 = x2;
        x2 = x1;
        x1 = x0;
    }

    st->phase = p;
    st->history[0] = x1;
    st->history[1] = x2;
    st->history[2] = x3;
    finish(samples, work, cnt);
}

}  // extern "C"
