// NEON kernels of the fixed-point transform, bit for bit those of fft.cpp,
// in the self-sorting order of fft_avx2.cpp (natural order in and out, two
// buffers in turn, one 32-bit word per complex value, the real part in the
// low half). Four values per vector; t = w y from 16 x 16-bit products
// summed in 32 bits (vmull/vmlsl wrap like mul32 and sub32).
#include <arm_neon.h>

#include <cstdint>
#include <utility>

#include "modem/fft_kernels.h"
#include "modem/ofdm_internal.h"

namespace ox::neon {
namespace {

struct Range {
    int16x8_t lo;
    int16x8_t hi;
};

// Twiddles of four butterflies: cosines and sine twiddles (butterfly<H>'s
// wr and wi), already halved and, for the forward kernel, negated.
struct Twiddle {
    int16x4_t wr;
    int16x4_t wi;
};

template <bool Forward, int H>
inline Twiddle twiddle(int16x4_t cosine, int16x4_t sine)
{
    // sineTwiddle: the sine, negated first for the forward kernel (the
    // table's sines are 0..32767, so the negation fits), shifted by H.
    const int16x4_t s = Forward ? vneg_s16(sine) : sine;
    if constexpr (H != 0) {
        return Twiddle{vshr_n_s16(cosine, 1), vshr_n_s16(s, 1)};
    }
    return Twiddle{cosine, s};
}

// Four butterflies on words e and o (butterfly<H> of fft.cpp).
template <int H>
inline void butterfly(uint32x4_t e, uint32x4_t o, Twiddle w, uint32x4_t &x, uint32x4_t &y, Range &r)
{
    const int16x4_t yr = vmovn_s32(vreinterpretq_s32_u32(o));
    const int16x4_t yi = vshrn_n_s32(vreinterpretq_s32_u32(o), 16);
    // wr yr - wi yi and wr yi + wi yr, Q30 in 32 bits; then the low 16 bits
    // of (p << 1) >> 16, the high half of p << 1: the imaginary one kept in
    // place, the real one shifted in below it, which makes the words.
    const int32x4_t pr = vmlsl_s16(vmull_s16(w.wr, yr), w.wi, yi);
    const int32x4_t pi = vmlal_s16(vmull_s16(w.wr, yi), w.wi, yr);
    const uint32x4_t words = vsriq_n_u32(vreinterpretq_u32_s32(vshlq_n_s32(pi, 1)),
                                         vreinterpretq_u32_s32(vshlq_n_s32(pr, 1)), 16);
    const int16x8_t t = vreinterpretq_s16_u32(words);
    int16x8_t q = vreinterpretq_s16_u32(e);
    if constexpr (H != 0) {
        q = vshrq_n_s16(q, 1);  // shr16
    }
    const int16x8_t xs = vaddq_s16(q, t);
    const int16x8_t ys = vsubq_s16(q, t);
    r.lo = vminq_s16(r.lo, vminq_s16(xs, ys));
    r.hi = vmaxq_s16(r.hi, vmaxq_s16(xs, ys));
    x = vreinterpretq_u32_s16(xs);
    y = vreinterpretq_u32_s16(ys);
}

// The same with one twiddle for the four, as vectors over the words' 16-bit
// halves: wr the cosine in both, wi the sine negated in the low half and
// as is in the high one. The products are formed in place, o times wr
// plus o with its halves swapped times wi: the low 32-bit lanes are
// wr yr - wi yi, the high ones wr yi + wi yr, and their narrowing by 15
// bits (the high half of p << 1) gives the words of t directly.
template <int H>
inline void butterflyOne(uint32x4_t e, uint32x4_t o, int16x8_t wr, int16x8_t wi, uint32x4_t &x, uint32x4_t &y,
                         Range &r)
{
    const int16x8_t v = vreinterpretq_s16_u32(o);
    const int16x8_t swapped = vrev32q_s16(v);
    const int32x4_t p0 = vmlal_s16(vmull_s16(vget_low_s16(v), vget_low_s16(wr)), vget_low_s16(swapped), vget_low_s16(wi));
    const int32x4_t p1 = vmlal_high_s16(vmull_high_s16(v, wr), swapped, wi);
    const int16x8_t t = vshrn_high_n_s32(vshrn_n_s32(p0, 15), p1, 15);
    int16x8_t q = vreinterpretq_s16_u32(e);
    if constexpr (H != 0) {
        q = vshrq_n_s16(q, 1);  // shr16
    }
    const int16x8_t xs = vaddq_s16(q, t);
    const int16x8_t ys = vsubq_s16(q, t);
    r.lo = vminq_s16(r.lo, vminq_s16(xs, ys));
    r.hi = vmaxq_s16(r.hi, vmaxq_s16(xs, ys));
    x = vreinterpretq_u32_s16(xs);
    y = vreinterpretq_u32_s16(ys);
}

// One stage of half span l over n values, src to dst.
template <bool Forward, int H>
void stage(const uint32_t *__restrict src, uint32_t *__restrict dst, int n, int l, Range &r)
{
    const int16_t *cosines = kFftStageCos + l - 1;
    const int16_t *sines = kFftStageSin + l - 1;
    const int h = n / (2 * l);
    uint32x4_t x;
    uint32x4_t y;
    if (h == 4) {
        // One vector of four butterflies per twiddle: a single loop.
        const uint32_t *e = src;
        uint32_t *dx = dst;
        uint32_t *dy = dst + 4 * l;
        for (int q = 0; q < l; ++q, e += 8, dx += 4, dy += 4) {
            const auto sine = static_cast<int16_t>((Forward ? -sines[q] : sines[q]) >> H);
            const int16x8_t wr = vdupq_n_s16(static_cast<int16_t>(cosines[q] >> H));
            const int16x8_t wi = vreinterpretq_s16_u32(vdupq_n_u32(
                static_cast<uint16_t>(-sine) | static_cast<uint32_t>(static_cast<uint16_t>(sine)) << 16));
            butterflyOne<H>(vld1q_u32(e), vld1q_u32(e + 4), wr, wi, x, y, r);
            vst1q_u32(dx, x);
            vst1q_u32(dy, y);
        }
    } else if (h >= 4) {
        for (int q = 0; q < l; ++q) {
            // twiddle<Forward, H> of this butterfly's entries.
            const auto sine = static_cast<int16_t>((Forward ? -sines[q] : sines[q]) >> H);
            const int16x8_t wr = vdupq_n_s16(static_cast<int16_t>(cosines[q] >> H));
            const int16x8_t wi = vreinterpretq_s16_u32(vdupq_n_u32(
                static_cast<uint16_t>(-sine) | static_cast<uint32_t>(static_cast<uint16_t>(sine)) << 16));
            const uint32_t *e = src + 2 * h * q;
            uint32_t *dx = dst + h * q;
            uint32_t *dy = dst + h * (q + l);
            for (int s = 0; s < h; s += 4) {
                butterflyOne<H>(vld1q_u32(e + s), vld1q_u32(e + h + s), wr, wi, x, y, r);
                vst1q_u32(dx + s, x);
                vst1q_u32(dy + s, y);
            }
        }
    } else if (h == 2) {
        // Two values e, then two o, of q and of q + 1.
        for (int q = 0; q < l; q += 2) {
            const uint64x2_t v0 = vreinterpretq_u64_u32(vld1q_u32(src + 4 * q));
            const uint64x2_t v1 = vreinterpretq_u64_u32(vld1q_u32(src + 4 * q + 4));
            const int16x4_t c = vld1_s16(cosines + q);  // entries q, q + 1 used
            const int16x4_t s = vld1_s16(sines + q);
            const Twiddle w = twiddle<Forward, H>(vzip1_s16(c, c), vzip1_s16(s, s));
            butterfly<H>(vreinterpretq_u32_u64(vzip1q_u64(v0, v1)), vreinterpretq_u32_u64(vzip2q_u64(v0, v1)), w, x,
                         y, r);
            vst1q_u32(dst + 2 * q, x);
            vst1q_u32(dst + 2 * (q + l), y);
        }
    } else {
        // h == 1: e and o alternate.
        for (int q = 0; q < l; q += 4) {
            const uint32x4_t v0 = vld1q_u32(src + 2 * q);
            const uint32x4_t v1 = vld1q_u32(src + 2 * q + 4);
            const Twiddle w = twiddle<Forward, H>(vld1_s16(cosines + q), vld1_s16(sines + q));
            butterfly<H>(vuzp1q_u32(v0, v1), vuzp2q_u32(v0, v1), w, x, y, r);
            vst1q_u32(dst + q, x);
            vst1q_u32(dst + q + l, y);
        }
    }
}

template <bool Forward>
bool exceeds(const Range &r)
{
    constexpr int threshold = Forward ? kForwardHalvingThreshold : kInverseHalvingThreshold;
    return vmaxvq_s16(r.hi) > threshold || vminvq_s16(r.lo) < -threshold;
}

template <bool Forward>
int runStages(uint32_t *&src, uint32_t *&dst, int n, int first, Range r)
{
    int s = 0;
    for (int l = first; l < n; l <<= 1) {
        const bool halve = exceeds<Forward>(r);
        r = Range{vdupq_n_s16(0), vdupq_n_s16(0)};
        if (halve) {
            ++s;
            stage<Forward, 1>(src, dst, n, l, r);
        } else {
            stage<Forward, 0>(src, dst, n, l, r);
        }
        std::swap(src, dst);
    }
    return s;
}

template <int MaxN>
int transformWith(int16_t *fr, int16_t *fi, int m, bool forward)
{
    alignas(16) uint32_t a[MaxN];
    alignas(16) uint32_t b[MaxN];
    const int n = 1 << m;
    Range r{vdupq_n_s16(0), vdupq_n_s16(0)};
    for (int i = 0; i < n; i += 8) {
        int16x8x2_t v;
        v.val[0] = vld1q_s16(fr + i);
        v.val[1] = vld1q_s16(fi + i);
        r.lo = vminq_s16(r.lo, vminq_s16(v.val[0], v.val[1]));
        r.hi = vmaxq_s16(r.hi, vmaxq_s16(v.val[0], v.val[1]));
        vst2q_s16(reinterpret_cast<int16_t *>(a + i), v);
    }
    uint32_t *src = a;
    uint32_t *dst = b;
    const int s = forward ? runStages<true>(src, dst, n, 1, r) : runStages<false>(src, dst, n, 1, r);
    for (int i = 0; i < n; i += 8) {
        const int16x8x2_t v = vld2q_s16(reinterpret_cast<const int16_t *>(src + i));
        vst1q_s16(fr + i, v.val[0]);
        vst1q_s16(fi + i, v.val[1]);
    }
    return s;
}

template <bool Scaled>
int halfSpectrum(const cplx16 *spectrum512, int16_t *out1024)
{
    // The kernel's real part is the spectrum's imaginary part (fft.cpp).
    alignas(16) uint32_t a[kFftSize];
    alignas(16) uint32_t b[kFftSize];
    const auto *in = reinterpret_cast<const int16_t *>(spectrum512);
    Range r{vdupq_n_s16(0), vdupq_n_s16(0)};
    for (int k = 0; k < 2 * kHalfSpectrum; k += 8) {
        const int16x8_t v = vld1q_s16(in + k);
        r.lo = vminq_s16(r.lo, v);
        r.hi = vmaxq_s16(r.hi, v);
    }
    // The first stage pairs value k with the zero value k + 512: both
    // results are value k / 2^H.
    const bool halve = exceeds<false>(r);
    for (int k = 0; k < kHalfSpectrum; k += 4) {
        int16x8_t v = vrev32q_s16(vld1q_s16(in + 2 * k));  // (im, re) words
        if (halve) {
            v = vshrq_n_s16(v, 1);
        }
        vst1q_u32(a + k, vreinterpretq_u32_s16(v));
        vst1q_u32(a + kHalfSpectrum + k, vreinterpretq_u32_s16(v));
    }
    if (halve) {
        r.lo = vshrq_n_s16(r.lo, 1);
        r.hi = vshrq_n_s16(r.hi, 1);
    }
    uint32_t *src = a;
    uint32_t *dst = b;
    const int s = (halve ? 1 : 0) + runStages<false>(src, dst, kFftSize, 2, r);
    // The imaginary halves, scaled by 2^(s - 2) when asked (shl32 and wrap16
    // keep the low 16 bits of the 16-bit shift; shr16 is arithmetic).
    const int16x8_t shift = vdupq_n_s16(static_cast<int16_t>(Scaled ? s - 2 : 0));
    for (int i = 0; i < kFftSize; i += 8) {
        int16x8_t v = vld2q_s16(reinterpret_cast<const int16_t *>(src + i)).val[1];
        if constexpr (Scaled) {
            v = vshlq_s16(v, shift);
        }
        vst1q_s16(out1024 + i, v);
    }
    return s;
}

}  // namespace

int transform(int16_t *fr, int16_t *fi, int m, bool forward)
{
    return m <= 10 ? transformWith<1024>(fr, fi, m, forward) : transformWith<8192>(fr, fi, m, forward);
}

int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024) { return halfSpectrum<false>(spectrum512, b1024); }

void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024) { halfSpectrum<true>(spectrum512, out1024); }

}  // namespace ox::neon
