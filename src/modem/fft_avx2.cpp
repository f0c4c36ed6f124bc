// AVX2 kernels of the fixed-point transform, bit for bit those of fft.cpp.
//
// Every butterfly takes the same two values and the same twiddle as the
// portable kernel and computes the same 16-bit results; only where the
// values are kept differs. The portable kernel permutes its input into
// bit-reversed order and works in place; this one works out of place in a
// self-sorting order (natural order in and out, two buffers in turn): the
// stage of half span l holds transform q of offset s at q S + s, S = n / l,
// and combines offsets s and s + S/2 into q (S/2) + s and (q + l) (S/2) + s.
// The halving decision depends only on the set of values a stage holds, so
// it is the same in both orders; its minimum and maximum are gathered while
// the previous stage stores them.
//
// A complex value is one 32-bit word, the real part in the low half, so
// that t = w y is two multiply-adds of 16-bit pairs (exact 32-bit sums,
// wrapping like sub32/add32 in the one case that can overflow).
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "modem/fft_kernels.h"
#include "modem/ofdm_internal.h"
#include "support/fixed.h"

namespace ox::avx2 {
namespace {

constexpr uint32_t pack(int32_t lo, int32_t hi)
{
    return static_cast<uint32_t>(static_cast<uint16_t>(lo)) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

// (wr, -wi) of every stage-table entry, for [forward][halving]: wr the
// cosine and wi the sine twiddle (negated for the forward kernel), each
// shifted right by the halving as the portable stages do. Every part fits
// 16 bits: the sines of the table are 0..32767.
struct Twiddles {
    uint32_t w[2][2][kFftStageTableLength];
};

void build(Twiddles &t)
{
    for (int forward = 0; forward < 2; ++forward) {
        for (int h = 0; h < 2; ++h) {
            for (int j = 0; j < kFftStageTableLength; ++j) {
                const int32_t sine = kFftStageSin[j];
                const int32_t wr = shr32(kFftStageCos[j], h);
                const int32_t wi = shr32(forward != 0 ? sub32(0, sine) : sine, h);
                t.w[forward][h][j] = pack(wr, sub32(0, wi));
            }
        }
    }
}

// Built once, on first use (a constant table afterwards).
const Twiddles &twiddles()
{
    static Twiddles t;
    static const bool built = (build(t), true);
    (void)built;
    return t;
}

// (wi, wr) from (wr, -wi): the halves swapped, the new low half negated.
inline __m256i imagTwiddle(__m256i w1)
{
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                          5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_sign_epi16(_mm256_shuffle_epi8(w1, swap), _mm256_set1_epi32(0x0001ffff));
}

// Eight butterflies (butterfly<H> of fft.cpp): x = e / 2^H + w o,
// y = e / 2^H - w o, and the running minimum and maximum of the results.
template <int H>
inline void butterfly(__m256i e, __m256i o, __m256i w1, __m256i &x, __m256i &y, __m256i &lo, __m256i &hi)
{
    const __m256i w2 = imagTwiddle(w1);
    // wr yr - wi yi and wr yi + wi yr, Q30 in 32 bits (mul32, sub32, add32).
    const __m256i pr = _mm256_madd_epi16(o, w1);
    const __m256i pi = _mm256_madd_epi16(o, w2);
    // The low 16 bits of (p << 1) >> 16 for each (wrap16, shr32, shl32).
    const __m256i t = _mm256_blend_epi16(_mm256_srli_epi32(_mm256_slli_epi32(pr, 1), 16), _mm256_slli_epi32(pi, 1),
                                         0xaa);
    const __m256i q = H != 0 ? _mm256_srai_epi16(e, 1) : e;  // shr16
    x = _mm256_add_epi16(q, t);  // wrap16(add32)
    y = _mm256_sub_epi16(q, t);  // wrap16(sub32)
    lo = _mm256_min_epi16(lo, _mm256_min_epi16(x, y));
    hi = _mm256_max_epi16(hi, _mm256_max_epi16(x, y));
}

inline __m256i load(const uint32_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store(uint32_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }

// One stage of half span l over n values, src to dst (both 32-byte aligned).
template <bool Forward, int H>
void stage(const uint32_t *__restrict src, uint32_t *__restrict dst, int n, int l, __m256i &lo, __m256i &hi)
{
    const uint32_t *w = twiddles().w[Forward ? 1 : 0][H] + l - 1;
    const int h = n / (2 * l);
    __m256i x;
    __m256i y;
    if (h >= 8) {
        // One twiddle per run of h offsets.
        for (int q = 0; q < l; ++q) {
            const __m256i w1 = _mm256_set1_epi32(static_cast<int>(w[q]));
            const uint32_t *e = src + 2 * h * q;
            uint32_t *dx = dst + h * q;
            uint32_t *dy = dst + h * (q + l);
            for (int s = 0; s < h; s += 8) {
                butterfly<H>(load(e + s), load(e + h + s), w1, x, y, lo, hi);
                store(dx + s, x);
                store(dy + s, y);
            }
        }
    } else if (h == 4) {
        // A vector holds e and o of one q: the halves of two vectors.
        const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        for (int q = 0; q < l; q += 2) {
            const __m256i v0 = load(src + 8 * q);
            const __m256i v1 = load(src + 8 * q + 8);
            const __m256i w1 = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w + q))), spread);
            butterfly<H>(_mm256_permute2x128_si256(v0, v1, 0x20), _mm256_permute2x128_si256(v0, v1, 0x31), w1, x,
                         y, lo, hi);
            store(dst + 4 * q, x);
            store(dst + 4 * (q + l), y);
        }
    } else if (h == 2) {
        // Pairs e, o of q, q + 1 per vector; the 64-bit unpacks give the
        // order q, q + 2, q + 1, q + 3, undone before the store.
        const __m256i spread = _mm256_setr_epi32(0, 0, 2, 2, 1, 1, 3, 3);
        for (int q = 0; q < l; q += 4) {
            const __m256i v0 = load(src + 4 * q);
            const __m256i v1 = load(src + 4 * q + 8);
            const __m256i w1 = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + q))), spread);
            butterfly<H>(_mm256_unpacklo_epi64(v0, v1), _mm256_unpackhi_epi64(v0, v1), w1, x, y, lo, hi);
            store(dst + 2 * q, _mm256_permute4x64_epi64(x, 0xd8));
            store(dst + 2 * (q + l), _mm256_permute4x64_epi64(y, 0xd8));
        }
    } else {
        // h == 1: e and o alternate; the even and odd words of two vectors
        // come in the order q + 0, 1, 4, 5, 2, 3, 6, 7.
        for (int q = 0; q < l; q += 8) {
            const __m256 v0 = _mm256_castsi256_ps(load(src + 2 * q));
            const __m256 v1 = _mm256_castsi256_ps(load(src + 2 * q + 8));
            const __m256i w1 =
                _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + q)), 0xd8);
            butterfly<H>(_mm256_castps_si256(_mm256_shuffle_ps(v0, v1, 0x88)),
                         _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, 0xdd)), w1, x, y, lo, hi);
            store(dst + q, _mm256_permute4x64_epi64(x, 0xd8));
            store(dst + q + l, _mm256_permute4x64_epi64(y, 0xd8));
        }
    }
}

// True when the gathered extremes call for halving (needsHalving).
template <bool Forward>
bool exceeds(__m256i lo, __m256i hi)
{
    constexpr int threshold = Forward ? kForwardHalvingThreshold : kInverseHalvingThreshold;
    __m128i l = _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
    __m128i h = _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
    l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0x4e));
    h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0x4e));
    l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0xb1));
    h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0xb1));
    l = _mm_min_epi16(l, _mm_srli_epi32(l, 16));
    h = _mm_max_epi16(h, _mm_srli_epi32(h, 16));
    const int16_t low = static_cast<int16_t>(_mm_cvtsi128_si32(l));
    const int16_t high = static_cast<int16_t>(_mm_cvtsi128_si32(h));
    return high > threshold || low < -threshold;
}

// The stages of half span first, 2 first, ... n / 2, from *src, whose
// extremes are lo and hi; the buffers swap after each stage, so that *src
// ends on the result. Returns the number of halvings.
template <bool Forward>
int runStages(uint32_t *&src, uint32_t *&dst, int n, int first, __m256i lo, __m256i hi)
{
    int s = 0;
    for (int l = first; l < n; l <<= 1) {
        const bool halve = exceeds<Forward>(lo, hi);
        lo = _mm256_setzero_si256();
        hi = _mm256_setzero_si256();
        if (halve) {
            ++s;
            stage<Forward, 1>(src, dst, n, l, lo, hi);
        } else {
            stage<Forward, 0>(src, dst, n, l, lo, hi);
        }
        std::swap(src, dst);
    }
    return s;
}

template <int MaxN>
int transformWith(int16_t *fr, int16_t *fi, int m, bool forward)
{
    alignas(32) uint32_t a[MaxN];
    alignas(32) uint32_t b[MaxN];
    const int n = 1 << m;
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    // Interleave, gathering the extremes of the input.
    for (int i = 0; i < n; i += 16) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fr + i));
        const __m256i j = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fi + i));
        lo = _mm256_min_epi16(lo, _mm256_min_epi16(r, j));
        hi = _mm256_max_epi16(hi, _mm256_max_epi16(r, j));
        const __m256i p = _mm256_unpacklo_epi16(r, j);  // values 0-3, 8-11
        const __m256i q = _mm256_unpackhi_epi16(r, j);  // values 4-7, 12-15
        store(a + i, _mm256_permute2x128_si256(p, q, 0x20));
        store(a + i + 8, _mm256_permute2x128_si256(p, q, 0x31));
    }
    uint32_t *src = a;
    uint32_t *dst = b;
    const int s = forward ? runStages<true>(src, dst, n, 1, lo, hi) : runStages<false>(src, dst, n, 1, lo, hi);
    // Back to two arrays.
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12,
                                           13, 2, 3, 6, 7, 10, 11, 14, 15);
    for (int i = 0; i < n; i += 16) {
        const __m256i p = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(src + i), split), 0xd8);
        const __m256i q = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(src + i + 8), split), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(fr + i), _mm256_permute2x128_si256(p, q, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(fi + i), _mm256_permute2x128_si256(p, q, 0x31));
    }
    return s;
}

}  // namespace

int transform(int16_t *fr, int16_t *fi, int m, bool forward)
{
    return m <= 10 ? transformWith<1024>(fr, fi, m, forward) : transformWith<8192>(fr, fi, m, forward);
}

namespace {

// The half-spectrum transform; Scaled: the output as ifftHalfSpectrum
// scales it, otherwise the raw kernel output.
template <bool Scaled>
int halfSpectrum(const cplx16 *spectrum512, int16_t *b1024)
{
    // The kernel's real part is the spectrum's imaginary part (fft.cpp):
    // each word's halves are swapped on the way in.
    alignas(32) uint32_t a[kFftSize];
    alignas(32) uint32_t b[kFftSize];
    const auto *in = reinterpret_cast<const __m256i *>(spectrum512);
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    for (int k = 0; k < kHalfSpectrum / 8; ++k) {
        const __m256i v = _mm256_loadu_si256(in + k);
        lo = _mm256_min_epi16(lo, v);
        hi = _mm256_max_epi16(hi, v);
    }
    // The first stage pairs value k with value k + 512, which is zero: both
    // results are value k / 2^H, and their extremes those of the input
    // shifted.
    const bool halve = exceeds<false>(lo, hi);
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                          5, 10, 11, 8, 9, 14, 15, 12, 13);
    for (int k = 0; k < kHalfSpectrum / 8; ++k) {
        __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(in + k), swap);
        if (halve) {
            v = _mm256_srai_epi16(v, 1);
        }
        store(a + 8 * k, v);
        store(a + kHalfSpectrum + 8 * k, v);
    }
    if (halve) {
        lo = _mm256_srai_epi16(lo, 1);
        hi = _mm256_srai_epi16(hi, 1);
    }
    uint32_t *src = a;
    uint32_t *dst = b;
    const int s = (halve ? 1 : 0) + runStages<false>(src, dst, kFftSize, 2, lo, hi);
    // Keep the imaginary halves, scaled by 2^(s - 2) when asked: shl32 and
    // wrap16 keep the low 16 bits of the 16-bit shift, shr16 is the
    // arithmetic one.
    const int e = s - 2;
    const __m128i up = _mm_cvtsi32_si128(Scaled && e > 0 ? e : 0);
    const __m128i down = _mm_cvtsi32_si128(Scaled && e < 0 ? -e : 0);
    for (int i = 0; i < kFftSize; i += 16) {
        const __m256i p = _mm256_srai_epi32(load(src + i), 16);
        const __m256i q = _mm256_srai_epi32(load(src + i + 8), 16);
        __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(p, q), 0xd8);
        if constexpr (Scaled) {
            v = _mm256_sra_epi16(_mm256_sll_epi16(v, up), down);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(b1024 + i), v);
    }
    return s;
}

}  // namespace

int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024) { return halfSpectrum<false>(spectrum512, b1024); }

void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024) { halfSpectrum<true>(spectrum512, out1024); }


}  // namespace ox::avx2

// ---- The split steps of the real sync transforms, sixteen bins at a time.
//
// Every result is the low 16 bits of a 32-bit sum of terms, so each term is
// taken modulo 2^16: a half sum (x + y) >> 1 (which fits 16 bits) as
// (x >> 1) + (y >> 1) + (x & y & 1), a half difference (x - y) >> 1 as
// (x >> 1) - (y >> 1) - (~x & y & 1), and mulQ15(a, b) = (a b) >> 15 as the
// product's bits 15 to 30: the high half shifted left by one and the low
// half's top bit.
namespace ox::avx2 {
namespace {

inline __m256i halfSum(__m256i x, __m256i y)
{
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(x, 1), _mm256_srai_epi16(y, 1)),
                            _mm256_and_si256(_mm256_and_si256(x, y), one));
}

inline __m256i halfDifference(__m256i x, __m256i y)
{
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_sub_epi16(_mm256_sub_epi16(_mm256_srai_epi16(x, 1), _mm256_srai_epi16(y, 1)),
                            _mm256_and_si256(_mm256_andnot_si256(x, y), one));
}

inline __m256i mulQ15Low(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, b), 1),
                           _mm256_srli_epi16(_mm256_mullo_epi16(a, b), 15));
}

inline __m256i at(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

inline void put(int16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// Sixteen complex values (two vectors of eight words) into their real and
// imaginary parts.
inline void unpair(__m256i w0, __m256i w1, __m256i *re, __m256i *im)
{
    const __m256i split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12,
                                           13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i p = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w0, split), 0xd8);
    const __m256i q = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w1, split), 0xd8);
    *re = _mm256_permute2x128_si256(p, q, 0x20);
    *im = _mm256_permute2x128_si256(p, q, 0x31);
}

// Sixteen real and imaginary parts into complex values at out.
inline void pair(__m256i re, __m256i im, cplx16 *out)
{
    const __m256i p = _mm256_unpacklo_epi16(re, im);  // values 0-3, 8-11
    const __m256i q = _mm256_unpackhi_epi16(re, im);  // values 4-7, 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(p, q, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8), _mm256_permute2x128_si256(p, q, 0x31));
}

inline __m256i words(const cplx16 *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Eight words, or sixteen 16-bit values, in reverse order.
inline __m256i reverseWords(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
inline __m256i reverseValues(__m256i v)
{
    const __m256i swap = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8,
                                          9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute2x128_si256(_mm256_shuffle_epi8(v, swap), _mm256_shuffle_epi8(v, swap), 0x01);
}

}  // namespace

void syncSplitForward(const int16_t *zr, const int16_t *zi, const int16_t *sine, const int16_t *cosine, cplx16 *out,
                      int half)
{
    for (int k = 0; k < half; k += 16) {
        // z[k .. k + 15] and their mirrors z[half - k - 15 .. half - k] read backwards.
        const __m256i ar = at(zr + k), ai = at(zi + k);
        const __m256i mr = reverseValues(at(zr + half - k - 15)), mi = reverseValues(at(zi + half - k - 15));
        const __m256i s = at(sine + k), c = at(cosine + k);
        const __m256i sR = halfSum(ar, mr), dR = halfDifference(ar, mr);
        const __m256i sI = halfSum(ai, mi), dI = halfDifference(ai, mi);
        pair(_mm256_sub_epi16(_mm256_add_epi16(sR, mulQ15Low(c, sI)), mulQ15Low(s, dR)),
             _mm256_sub_epi16(_mm256_add_epi16(mulQ15Low(s, sI), mulQ15Low(c, dR)), dI), out + k);
    }
}

void syncSplitInverse(const cplx16 *x, const int16_t *sine, const int16_t *cosine, int16_t *a, int16_t *b, int half)
{
    for (int c = 0; c < half; c += 16) {
        // X[c .. c + 15] and their mirrors X[half - c - 15 .. half - c] read
        // backwards; bin 0's mirror (past the end) taken as bin 0, whose
        // results the caller sets.
        __m256i xr, xi, yr, yi;
        unpair(words(x + c), words(x + c + 8), &xr, &xi);
        if (c == 0) {
            alignas(32) cplx16 m[16];
            m[0] = x[0];
            for (int i = 1; i < 16; ++i) {
                m[i] = x[half - i];
            }
            unpair(words(m), words(m + 8), &yr, &yi);
        } else {
            unpair(reverseWords(words(x + half - c - 7)), reverseWords(words(x + half - c - 15)), &yr, &yi);
        }
        const __m256i s = at(sine + c), w = at(cosine + c);
        const __m256i d = halfDifference(xr, yr), e = halfSum(xi, yi);
        const __m256i sumRe = halfSum(yr, xr), diffIm = halfDifference(xi, yi);
        put(a + c, _mm256_sub_epi16(_mm256_sub_epi16(sumRe, mulQ15Low(s, d)), mulQ15Low(w, e)));
        put(b + c, _mm256_sub_epi16(_mm256_add_epi16(mulQ15Low(w, d), diffIm), mulQ15Low(s, e)));
    }
}

void interleave(const int16_t *a, const int16_t *b, int16_t *out, int n)
{
    for (int i = 0; i < n; i += 16) {
        pair(at(a + i), at(b + i), reinterpret_cast<cplx16 *>(out + 2 * i));
    }
}

void deinterleave(const int16_t *x, int16_t *a, int16_t *b, int n)
{
    const auto *w = reinterpret_cast<const cplx16 *>(x);
    for (int i = 0; i < n; i += 16) {
        __m256i re, im;
        unpair(words(w + i), words(w + i + 8), &re, &im);
        put(a + i, re);
        put(b + i, im);
    }
}

}  // namespace ox::avx2
