// Fixed-point radix-2 inverse transform with data-dependent halving, the
// shared sine table, and the half-spectrum wrapper of the modulator.
#include <algorithm>
#include <cstdint>
#include <numbers>

#include "modem/fft_kernels.h"
#include "modem/ofdm_internal.h"
#include "ox/modem.h"
#include "support/bitops.h"
#include "support/cpu.h"
#include "support/constmath.h"
#include "support/fixed.h"
#include "support/log.h"

namespace ox {
namespace {

constexpr int kSineLength = 6144;  // three quarters of a period
constexpr int kQuarter = 2048;     // cos(x) = Sinewave[i + 2048]
constexpr int kMaxLog2 = 13;       // the table's resolution, 8192 per period

// round(32768 sin(2 pi i / 8192)), half away from zero, clamped to 16 bits.
// A test checks every entry against the run-time <cmath> value.
constexpr int16_t sineEntry(int i)
{
    const double v = 32768.0 * constmath::sin(2.0 * std::numbers::pi * i / 8192.0);
    const double a = v < 0 ? -v : v;
    auto r = static_cast<int32_t>(a);  // exact truncation, |v| <= 32768
    if (a - r >= 0.5) {
        ++r;
    }
    return sat16(v < 0 ? -r : r);
}

// Bit reversal of i over m bits (m <= 16), a byte at a time.
constexpr uint8_t reverseByte(int b) { return reverseBits(static_cast<uint8_t>(b)); }

constexpr uint8_t kReversedBytes[256] = {OX_TABLE_256(reverseByte, 0)};

inline int bitReverse(int i, int m)
{
    const int r16 = (kReversedBytes[i & 255] << 8) | kReversedBytes[(i >> 8) & 255];
    return r16 >> (16 - m);
}

// True when some value has a magnitude above Threshold, so that the coming
// stage must halve (16383 for the inverse kernel, 14000 for the forward one).
// The extremes of both parts are gathered without stopping early, which
// gives the same answer whatever the direction of the scan and lets every
// compiler vectorise it as 16-bit minima and maxima.
template <int Threshold>
bool needsHalving(const int16_t *fr, const int16_t *fi, int n)
{
    int16_t loR = 0;
    int16_t hiR = 0;
    int16_t loI = 0;
    int16_t hiI = 0;
    for (int i = 0; i < n; ++i) {
        loR = std::min(loR, fr[i]);
        hiR = std::max(hiR, fr[i]);
        loI = std::min(loI, fi[i]);
        hiI = std::max(hiI, fi[i]);
    }
    const int lo = std::min(loR, loI);
    const int hi = std::max(hiR, hiI);
    return hi > Threshold || lo < -Threshold;
}

constexpr int kInverseThreshold = kInverseHalvingThreshold;
constexpr int kForwardThreshold = kForwardHalvingThreshold;

// The sine twiddle of a stage: Sinewave[t] for the inverse kernel, its
// negation for the forward one, negated first and then halved.
template <bool Forward>
constexpr int32_t sineTwiddle(int16_t sine, int h)
{
    return shr32(Forward ? sub32(0, sine) : static_cast<int32_t>(sine), h);
}

// Twiddles of every stage (fft_kernels.h), read from the sine table once at
// compile time.
constexpr int stageTableIndex(int j, bool cosine)
{
    int l = 1;
    int k = kMaxLog2 - 1;
    while (2 * l - 1 <= j) {
        l <<= 1;
        --k;
    }
    const int t = (j - (l - 1)) << (k < 0 ? 0 : k);
    return cosine ? t + kQuarter : t;
}
constexpr int16_t stageCos(int j) { return sineEntry(stageTableIndex(j, true)); }
constexpr int16_t stageSin(int j) { return sineEntry(stageTableIndex(j, false)); }

constexpr int kStageTableLength = (1 << (kMaxLog2 - 1)) * 2 - 1;  // 8191
static_assert(kStageTableLength == kFftStageTableLength);
static_assert(stageTableIndex(kStageTableLength - 1, true) < kSineLength);

}  // namespace

constexpr int16_t kFftStageCos[8192] = {OX_TABLE_2048(stageCos, 0), OX_TABLE_2048(stageCos, 2048),
                                        OX_TABLE_2048(stageCos, 4096), OX_TABLE_2048(stageCos, 6144)};
constexpr int16_t kFftStageSin[8192] = {OX_TABLE_2048(stageSin, 0), OX_TABLE_2048(stageSin, 2048),
                                        OX_TABLE_2048(stageSin, 4096), OX_TABLE_2048(stageSin, 6144)};

namespace {

constexpr const int16_t *kStageCos = kFftStageCos;
constexpr const int16_t *kStageSin = kFftStageSin;

// One butterfly: the pair (x, y) with the twiddle (wr, wi), already halved
// when H = 1; all values Q15. Each product of two 16-bit values fits 32 bits,
// and so do the sum and the difference of two (|cos| + |sin| <= sqrt 2, and
// the table never holds -32768 in both parts), so the 32-bit sums are exact
// here. Only the low 16 bits of each result are stored, so everything after
// the products runs on 16-bit values: the low 16 bits of t = p >> 15 are
// those of (p << 1) >> 16, a value that already fits 16 bits, and x / 2^H
// fits too. The halving is a template constant, so that no shift count
// varies inside the loops.
template <int H>
inline void butterfly(int16_t &xr, int16_t &xi, int16_t &yr, int16_t &yi, int32_t wr, int32_t wi)
{
    // t = w y: Q15 x Q15 -> Q30 products, their sum truncated to Q15.
    const int16_t tr = wrap16(shr32(shl32(sub32(mul32(wr, yr), mul32(wi, yi)), 1), 16));
    const int16_t ti = wrap16(shr32(shl32(add32(mul32(wr, yi), mul32(wi, yr)), 1), 16));
    // x / 2^H, Q15.
    const int16_t qr = shr16(xr, H);
    const int16_t qi = shr16(xi, H);
    yr = wrap16(sub32(qr, tr));
    yi = wrap16(sub32(qi, ti));
    xr = wrap16(add32(qr, tr));
    xi = wrap16(add32(qi, ti));
}

// One stage with blocks of half span l >= 8: pairs (base + q, base + q + l)
// with twiddle q, the offsets q contiguous in the inner loop so that it runs
// over adjacent samples and stage twiddles. Kept out of line, like the short
// stages, so that every compiler vectorises each loop on its own.
template <bool Forward, int H>
[[gnu::noinline]] void longBlocks(int16_t *__restrict fr, int16_t *__restrict fi, int n, int l)
{
    const int16_t *__restrict twr = kStageCos + l - 1;
    const int16_t *__restrict twi = kStageSin + l - 1;
    for (int base = 0; base < n; base += 2 * l) {
        int16_t *__restrict xr = fr + base;
        int16_t *__restrict xi = fi + base;
        int16_t *__restrict yr = xr + l;
        int16_t *__restrict yi = xi + l;
        for (int q = 0; q < l; ++q) {
            butterfly<H>(xr[q], xi[q], yr[q], yi[q], shr32(twr[q], H), sineTwiddle<Forward>(twi[q], H));
        }
    }
}

// Stages with short blocks (half span L = 1, 2, 4): the block loop outside,
// the L offsets unrolled inside.
template <int L, bool Forward, int H>
[[gnu::noinline]] void shortBlocks(int16_t *__restrict fr, int16_t *__restrict fi, int n)
{
    int32_t wr[L];
    int32_t wi[L];
    for (int q = 0; q < L; ++q) {
        wr[q] = shr32(kStageCos[L - 1 + q], H);
        wi[q] = sineTwiddle<Forward>(kStageSin[L - 1 + q], H);
    }
    for (int base = 0; base < n; base += 2 * L) {
        for (int q = 0; q < L; ++q) {
            butterfly<H>(fr[base + q], fi[base + q], fr[base + L + q], fi[base + L + q], wr[q], wi[q]);
        }
    }
}

// One butterfly stage of half span l, halving by 2^H.
template <bool Forward, int H>
void stage(int16_t *fr, int16_t *fi, int n, int l)
{
    if (l == 1) {
        shortBlocks<1, Forward, H>(fr, fi, n);
    } else if (l == 2) {
        shortBlocks<2, Forward, H>(fr, fi, n);
    } else if (l == 4) {
        shortBlocks<4, Forward, H>(fr, fi, n);
    } else {
        longBlocks<Forward, H>(fr, fi, n, l);
    }
}

}  // namespace
}  // namespace ox

extern "C" {

constexpr int16_t Sinewave[6144] = {OX_TABLE_2048(ox::sineEntry, 0), OX_TABLE_2048(ox::sineEntry, 2048),
                                    OX_TABLE_2048(ox::sineEntry, 4096)};

}  // extern "C"

namespace ox {
namespace {

// The butterfly stages of the kernel, on data already in bit-reversed order;
// returns s, the number of stages that halved.
template <bool Forward>
int runStages(int16_t *fr, int16_t *fi, int m)
{
    const int n = 1 << m;
    // The butterflies of one stage touch disjoint pairs, so they may run in
    // any order.
    int s = 0;
    for (int l = 1; l < n; l <<= 1) {
        const bool halve = Forward ? needsHalving<kForwardThreshold>(fr, fi, n)
                                   : needsHalving<kInverseThreshold>(fr, fi, n);
        if (halve) {
            ++s;
            stage<Forward, 1>(fr, fi, n, l);
        } else {
            stage<Forward, 0>(fr, fi, n, l);
        }
    }
    return s;
}

// Step 1 of both kernels: swap every i with its m-bit reverse.
void bitReverseInPlace(int16_t *fr, int16_t *fi, int m)
{
    const int n = 1 << m;
    for (int i = 1; i < n; ++i) {
        const int r = bitReverse(i, m);
        if (r > i) {
            const int16_t tr = fr[i];
            fr[i] = fr[r];
            fr[r] = tr;
            const int16_t ti = fi[i];
            fi[i] = fi[r];
            fi[r] = ti;
        }
    }
}

}  // namespace
}  // namespace ox

extern "C" {

int fix_ifft(int16_t *fr, int16_t *fi, int m)
{
    if (fr == nullptr || fi == nullptr || m < 1 || m > ox::kMaxLog2) {
        return 0;
    }
#if defined(OX_KERNELS_AVX2)
    if (m >= 4 && ox::cpu::active() == ox::cpu::Path::Avx2) {
        return ox::avx2::transform(fr, fi, m, false);
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (m >= 4 && ox::cpu::active() == ox::cpu::Path::Neon) {
        return ox::neon::transform(fr, fi, m, false);
    }
#endif
    ox::bitReverseInPlace(fr, fi, m);
    return ox::runStages<false>(fr, fi, m);
}

int QuorFft_ifft_fxp(const cvec16 *spectrum, vec16 *out)
{
    if (spectrum == nullptr || out == nullptr) {
        return 0;
    }
    if (spectrum->data == nullptr || spectrum->length < ox::kHalfSpectrum) {
        ox::debugLog("QuorFft_ifft_fxp: spectrum holds %d values, needs %d\n", spectrum->length, ox::kHalfSpectrum);
        return 0;
    }
    if (out->data == nullptr || out->length < ox::kFftSize) {
        ox::debugLog("QuorFft_ifft_fxp: output holds %d samples, needs %d\n", out->length, ox::kFftSize);
        return 0;
    }
    ox::ifftHalfSpectrum(spectrum->data, out->data);
    return 0;
}

}  // extern "C"

namespace ox {

int ifftHalfSpectrumRaw(const cplx16 *spectrum512, int16_t *b1024)
{
    // The exchange of real and imaginary parts turns the kernel's positive
    // exponent into a negative one for the real part that is kept. The
    // inputs are loaded in bit-reversed order, which is fix_ifft's first
    // step, so only its stages remain.
#if defined(OX_KERNELS_AVX2)
    if (cpu::active() == cpu::Path::Avx2) {
        return avx2::ifftHalfSpectrumRaw(spectrum512, b1024);
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (cpu::active() == cpu::Path::Neon) {
        return neon::ifftHalfSpectrumRaw(spectrum512, b1024);
    }
#endif
    constexpr int m = 10;
    int16_t a[kFftSize];
    for (int k = 0; k < kHalfSpectrum; ++k) {
        const int r = bitReverse(k, m);
        a[r] = spectrum512[k].im;
        b1024[r] = spectrum512[k].re;
    }
    for (int k = kHalfSpectrum; k < kFftSize; ++k) {
        const int r = bitReverse(k, m);
        a[r] = 0;
        b1024[r] = 0;
    }
    return runStages<false>(a, b1024, m);
}

void ifftHalfSpectrum(const cplx16 *spectrum512, int16_t *out1024)
{
    // The kernel left the sum divided by 2^s; scaling by 2^(s - 2) gives the
    // sum / 4 (Q15), wrapping when it does not fit 16 bits.
#if defined(OX_KERNELS_AVX2)
    if (cpu::active() == cpu::Path::Avx2) {
        avx2::ifftHalfSpectrum(spectrum512, out1024);
        return;
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (cpu::active() == cpu::Path::Neon) {
        neon::ifftHalfSpectrum(spectrum512, out1024);
        return;
    }
#endif
    const int e = ifftHalfSpectrumRaw(spectrum512, out1024) - 2;
    if (e >= 0) {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = wrap16(shl32(out1024[n], e));
        }
    } else {
        for (int n = 0; n < kFftSize; ++n) {
            out1024[n] = shr16(out1024[n], -e);
        }
    }
}

}  // namespace ox

// ---- Forward kernel and the real forward and sync transforms.

namespace ox {
namespace {

constexpr int kSyncSize = 8192;         // samples of the sync transforms
constexpr int kSyncHalf = kSyncSize / 2;  // bins of the sync transforms

// The split step after a complex transform of n / 2 values z[i] = x[2i] +
// j x[2i + 1]: bins k = 0 .. n/2 - 1 of the conjugated spectrum of x. zr and
// zi hold n/2 + 1 values, the last a copy of the first; `step` is the table
// index step 8192 / n, so that the largest index stays within the table.
void splitReal(const int16_t *zr, const int16_t *zi, int half, int step, cplx16 *out)
{
    for (int k = 0; k < half; ++k) {
        const int b = half - k;
        const int16_t sine = Sinewave[step * k];
        const int16_t cosine = Sinewave[step * k + kQuarter];
        // Half sums and differences of the mirrored bins, Q15; each fits 16 bits.
        const auto sR = static_cast<int16_t>(shr32(add32(zr[k], zr[b]), 1));
        const auto dR = static_cast<int16_t>(shr32(sub32(zr[k], zr[b]), 1));
        const auto sI = static_cast<int16_t>(shr32(add32(zi[k], zi[b]), 1));
        const auto dI = static_cast<int16_t>(shr32(sub32(zi[k], zi[b]), 1));
        out[k].re = wrap16(sub32(add32(sR, mulQ15(cosine, sI)), mulQ15(sine, dR)));
        out[k].im = wrap16(sub32(add32(mulQ15(sine, sI), mulQ15(cosine, dR)), dI));
    }
}

// Gives `in` exactly `n` samples, keeping those it has (a shorter vector is
// padded with zeros, a longer one cut), and `out` `bins` values. False, with
// a log line, when memory runs out.
bool sizeRealTransform(const char *name, vec16 *in, int n, cvec16 *out, int bins)
{
    if (in->length != n) {
        const int32_t had = in->length;
        vec16_set_length_save_data(in, n);
        if (in->length != n) {
            debugLog("%s: no memory for %d input samples\n", name, n);
            return false;
        }
        for (int32_t i = had; i < n; ++i) {
            in->data[i] = 0;
        }
    }
    cvec16_set_length(out, bins);
    if (out->length != bins) {
        debugLog("%s: no memory for %d bins\n", name, bins);
        return false;
    }
    return true;
}

// The real forward transform of n = 2^(m + 1) samples into n / 2 bins.
template <int N>
int forwardReal(const int16_t *x, cplx16 *out)
{
    constexpr int half = N / 2;
    alignas(32) int16_t zr[half + 1];
    alignas(32) int16_t zi[half + 1];
#if defined(OX_KERNELS_AVX2)
    const bool vector = N == kSyncSize && cpu::active() == cpu::Path::Avx2;
#else
    const bool vector = false;
#endif
    if (vector) {
#if defined(OX_KERNELS_AVX2)
        avx2::deinterleave(x, zr, zi, half);
#endif
    } else {
        for (int i = 0; i < half; ++i) {
            zr[i] = x[2 * i];
            zi[i] = x[2 * i + 1];
        }
    }
    int m = 0;
    while ((1 << m) < half) {
        ++m;
    }
    const int s = fix_fft(zr, zi, m, 0);
    zr[half] = zr[0];
    zi[half] = zi[0];
    // Sixteen bins at a time with AVX2 (fft_avx2.cpp), the same values.
    if (vector) {
#if defined(OX_KERNELS_AVX2)
        avx2::syncSplitForward(zr, zi, Sinewave, Sinewave + kQuarter, out, half);
#endif
    } else {
        splitReal(zr, zi, half, 8192 / N, out);
    }
    return s;
}

}  // namespace
}  // namespace ox

extern "C" {

int fix_fft(int16_t *fr, int16_t *fi, int m, int16_t inverse)
{
    if (fr == nullptr || fi == nullptr || m < 0 || m > ox::kMaxLog2) {
        return -1;  // also n > 8192: nothing is touched
    }
    if (m == 0) {
        return 0;  // one value is its own transform
    }
#if defined(OX_KERNELS_AVX2)
    if (m >= 4 && ox::cpu::active() == ox::cpu::Path::Avx2) {
        return ox::avx2::transform(fr, fi, m, inverse == 0);
    }
#endif
#if defined(OX_KERNELS_NEON)
    if (m >= 4 && ox::cpu::active() == ox::cpu::Path::Neon) {
        return ox::neon::transform(fr, fi, m, inverse == 0);
    }
#endif
    ox::bitReverseInPlace(fr, fi, m);
    return inverse != 0 ? ox::runStages<false>(fr, fi, m) : ox::runStages<true>(fr, fi, m);
}

int QuorFft_fft_fxp_new(vec16 *in, cvec16 *out)
{
    if (in == nullptr || out == nullptr) {
        return -1;
    }
    if (!ox::sizeRealTransform("QuorFft_fft_fxp_new", in, ox::kFftSize, out, ox::kHalfSpectrum)) {
        return -1;
    }
    return ox::forwardReal<ox::kFftSize>(in->data, out->data);
}

int QuorFft_fftSync_fxp(vec16 *in, cvec16 *out)
{
    if (in == nullptr || out == nullptr) {
        return -1;
    }
    if (!ox::sizeRealTransform("QuorFft_fftSync_fxp", in, ox::kSyncSize, out, ox::kSyncHalf)) {
        return -1;
    }
    return ox::forwardReal<ox::kSyncSize>(in->data, out->data);
}

int QuorFft_ifftSync_fxp(cvec16 *in, vec16 *out)
{
    if (in == nullptr || out == nullptr) {
        return -1;
    }
    if (in->length != ox::kSyncHalf) {
        // Keep the bins it has (zeros after them); there is no save-data
        // resize for complex vectors, so the block is rebuilt here.
        cvec16 sized;
        cvec16_init(&sized);
        cvec16_set_length(&sized, ox::kSyncHalf);
        if (sized.length != ox::kSyncHalf) {
            ox::debugLog("QuorFft_ifftSync_fxp: no memory for %d bins\n", ox::kSyncHalf);
            return -1;
        }
        const int32_t keep = in->length < ox::kSyncHalf ? in->length : ox::kSyncHalf;
        for (int32_t i = 0; i < ox::kSyncHalf; ++i) {
            sized.data[i] = i < keep ? in->data[i] : cplx16{0, 0};
        }
        cvec16_free(in);
        *in = sized;
    }
    vec16_set_length(out, ox::kSyncSize);
    if (out->length != ox::kSyncSize) {
        ox::debugLog("QuorFft_ifftSync_fxp: no memory for %d samples\n", ox::kSyncSize);
        return -1;
    }
    const cplx16 *x = in->data;
    alignas(32) int16_t a[ox::kSyncHalf];
    alignas(32) int16_t b[ox::kSyncHalf];
    // The counterpart of the forward split, with the forward step's own
    // twiddles S = Sinewave[c] and C = Sinewave[c + 2048]: it rebuilds the
    // half-length complex spectrum of a real signal from the bins of its
    // standard (non-conjugated) spectrum, so such a spectrum returns to its
    // time signal. The forward sync transform's bins are conjugated, which is
    // the standard spectrum of the signal read backwards: its output returns
    // as x[(8192 - n) mod 8192], up to scaling.
    // Sixteen values at a time with AVX2 (fft_avx2.cpp), the same values.
#if defined(OX_KERNELS_AVX2)
    const bool vector = ox::cpu::active() == ox::cpu::Path::Avx2;
#else
    const bool vector = false;
#endif
    if (vector) {
#if defined(OX_KERNELS_AVX2)
        ox::avx2::syncSplitInverse(x, Sinewave, Sinewave + ox::kQuarter, a, b, ox::kSyncHalf);
#endif
    } else {
        for (int c = 1; c < ox::kSyncHalf; ++c) {
            const cplx16 f = x[c];
            const cplx16 k = x[ox::kSyncHalf - c];
            const int16_t sine = Sinewave[c];
            const int16_t cosine = Sinewave[c + ox::kQuarter];
            // Q15 half differences and sums of the mirrored bins; each fits 16 bits.
            const auto d = static_cast<int16_t>(ox::shr32(ox::sub32(f.re, k.re), 1));
            const auto e = static_cast<int16_t>(ox::shr32(ox::add32(f.im, k.im), 1));
            const int32_t sumRe = ox::shr32(ox::add32(k.re, f.re), 1);
            const int32_t diffIm = ox::shr32(ox::sub32(f.im, k.im), 1);
            a[c] = ox::wrap16(ox::sub32(ox::sub32(sumRe, ox::mulQ15(sine, d)), ox::mulQ15(cosine, e)));
            b[c] = ox::wrap16(ox::sub32(ox::add32(ox::mulQ15(cosine, d), diffIm), ox::mulQ15(sine, e)));
        }
    }
    a[0] = ox::wrap16(ox::sub32(x[0].re, ox::mulQ15(x[0].im, 32767)));
    b[0] = 0;
    const int s = fix_fft(a, b, 12, 1);
    if (vector) {
#if defined(OX_KERNELS_AVX2)
        ox::avx2::interleave(a, b, out->data, ox::kSyncHalf);
#endif
    } else {
        for (int i = 0; i < ox::kSyncHalf; ++i) {
            out->data[2 * i] = a[i];
            out->data[2 * i + 1] = b[i];
        }
    }
    return s;
}

}  // extern "C"
