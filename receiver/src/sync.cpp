// The sync correlation: the analytic sync body (its waveform and that
// waveform's Hilbert transform) correlated with the samples block by block
// on the library's 8192-point sync transforms. A block of 8192 samples gives
// the correlation at 7169 body starts, so a stream correlates as its samples
// arrive and a recording is the same blocks end to end.
#include "sync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <complex>
#include <limits>
#include <mutex>
#include <numbers>

#include "dif.h"
#include "grid.h"
#include "kernels.h"
#include "numeric.h"
#include "ox/modem.h"

namespace oxrx::detail {
namespace {

// The sync body as sent (weighted, scrambled), in the analytic form
// q[n] = sum_c conj(X_c) e^{j 2 pi (144 + c) n / 1024}, whose real part is
// the body's waveform.
std::vector<Complex> syncReference(double clock)
{
    const PhaseTables &p = phases();
    std::vector<Complex> spectrum(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        const double s = syncVector[c] != 0 ? -1.0 : 1.0;
        // p.frame holds the conjugate factor; the sent value is s w f.
        spectrum[c] = s * weightVector_fxp[c] / 65536.0 * std::conj(p.frame[c]);
    }
    // At a clock other than 1 the body is the same waveform stretched by
    // it, taken over its first 1024 samples. At the nominal clock every
    // angle is one of 1024; at another the angles k n / (1024 clock) turns of
    // one sample n step by n / (1024 clock) from carrier to carrier, taken
    // exactly every kAnchor carriers and by rotation between (the error,
    // a few units in the last place, is far below the float samples').
    constexpr int kAnchor = 16;
    std::vector<Complex> unit(kBody);
    for (int m = 0; m < kBody; ++m) {
        unit[m] = std::polar(1.0, 2.0 * std::numbers::pi * (static_cast<double>(m) / kBody));
    }
    std::vector<Complex> term(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        term[c] = std::conj(spectrum[c]);
    }
    std::vector<Complex> q(kBody);
    for (int n = 0; n < kBody; ++n) {
        Complex sum = 0;
        if (clock == 1.0) {
            for (int c = 0; c < kCarriers; ++c) {
                const int k = OX_FIRST_BIN + c;
                sum += term[c] * unit[(k * n) % kBody];
            }
        } else {
            const Complex step = std::polar(1.0, 2.0 * std::numbers::pi * (static_cast<double>(n) / (kBody * clock)));
            Complex w;
            for (int c = 0; c < kCarriers; ++c) {
                const int k = OX_FIRST_BIN + c;
                if (c % kAnchor == 0) {
                    const double turns = static_cast<double>(k) * n / (kBody * clock);
                    w = std::polar(1.0, 2.0 * std::numbers::pi * turns);
                } else {
                    w *= step;
                }
                sum += term[c] * w;
            }
        }
        q[n] = sum;
    }
    return q;
}

// The correlation with q is two real ones, with its real part a (the body's
// waveform) and its imaginary part b (a's Hilbert transform): sum_n x[t + n]
// conj(q[n]) = r_a[t] - j r_b[t]. Each runs block by block (overlap-save) on
// the library's 8192-point sync transforms; the templates' spectra are
// taken once by the same forward transform and kept in double precision, as
// standard bins conj(A[k]), so that a block's product is X[k] conj(A[k]),
// the spectrum of the correlation, which the inverse returns as it is.
// One pair per clock of SyncCorrelator::kClocks, the nominal one first.
struct SyncTemplates {
    static constexpr std::size_t kAll = SyncCorrelator::kClocks + SyncCorrelator::kDriftClocks;
    std::vector<Complex> a[kAll];  // conj(A[k]), k < 4096
    std::vector<Complex> b[kAll];  // conj(B[k])
    // For the other clocks' first look (evenPeak), in single precision:
    // u = conj(A[k]) + j conj(B[k]) and v = A[4096 - k] + j B[4096 - k]
    // (v[0] = 0), real and imaginary parts apart.
    // The drift clocks' after the wide search's.
    std::vector<float> ur[kAll], ui[kAll];
    std::vector<float> vr[kAll], vi[kAll];
    bool ok = false;
};

constexpr int kSyncBlock = 8192;
constexpr int kSyncBins = kSyncBlock / 2;
// The inverse's first step combines mirrored bins into sums of up to about
// 2.4 times the largest component before its own halvings; products are
// scaled to this peak so that step stays within 16 bits.
constexpr double kProductPeak = 8192.0;
// The wide search's other clocks count where they exceed this many times the
// block's mean at the nominal clock.
constexpr double kWideRatio = 20.0;
// Another clock is correlated in full only in a block where its values at
// every second body start reach this share of that threshold: between two
// of them the peak of a sync body loses at most about a third.
constexpr double kCoarseShare = 0.8;

// A real signal of at most 8192 values, scaled to the 16-bit range, through
// QuorFft_fftSync_fxp: its standard bins X[k] (the transform's conjugated
// output with the scales divided out) or false when memory runs out. A
// non-finite value is taken as silence. All-zero input gives zero bins.
// The loops run in lanes so that they vectorise; a maximum is the same in
// any order and every other value is formed as it is on its own.
constexpr int kLanes = 8;
[[gnu::always_inline]] inline bool forwardSyncAt(const float *x, std::size_t n, vec16 *in, cvec16 *out, Complex *bins)
{
    // One pass for the peak and for whether every value is finite (a NaN
    // fails the comparison), so that the usual case converts without tests.
    float lanes[kLanes] = {};
    int bad[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const float a = std::fabs(x[i + l]);
            bad[l] |= !(a <= std::numeric_limits<float>::max());
            lanes[l] = a > lanes[l] ? a : lanes[l];
        }
    }
    float peak = 0.0f;
    bool finite = true;
    for (int l = 0; l < kLanes; ++l) {
        peak = lanes[l] > peak ? lanes[l] : peak;
        finite = finite && bad[l] == 0;
    }
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        finite = finite && a <= std::numeric_limits<float>::max();
        peak = a > peak ? a : peak;
    }
    if (!finite) {
        peak = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            if (std::isfinite(x[j])) {
                peak = std::max(peak, std::abs(x[j]));
            }
        }
    }
    vec16_set_length(in, kSyncBlock);
    if (vec16_length(in) != kSyncBlock) {
        return false;
    }
    const double gain = peak > 0.0f ? 32767.0 / peak : 1.0;
    const std::size_t have = std::min<std::size_t>(n, kSyncBlock);
    int16_t *__restrict d = in->data;
    if (finite) {
        toInt16()(x, have, gain, d);
    } else {
        for (std::size_t j = 0; j < have; ++j) {
            d[j] = std::isfinite(x[j]) ? static_cast<int16_t>(roundToInt(x[j] * gain)) : int16_t{0};
        }
    }
    std::fill(d + have, d + kSyncBlock, int16_t{0});
    const int shift = QuorFft_fftSync_fxp(in, out);
    if (shift < 0) {
        return false;
    }
    const double back = std::ldexp(1.0, shift) / gain;
    const int16_t *__restrict o = &out->data[0].re;
    auto *__restrict c = reinterpret_cast<double *>(bins);
    for (int k = 0; k < kSyncBins; ++k) {
        c[2 * k] = o[2 * k] * back;
        c[2 * k + 1] = -static_cast<double>(o[2 * k + 1]) * back;
    }
    return true;
}

// The real correlation whose spectrum is `product` (standard bins), by
// QuorFft_ifftSync_fxp: its first `count` (<= 8192) values in `r`, or false
// when memory runs out.
[[gnu::always_inline]] inline bool inverseSyncAt(const Complex *product, cvec16 *bins, vec16 *out, double *r,
                                                 std::size_t count)
{
    const auto *__restrict p = reinterpret_cast<const double *>(product);
    double lanes[kLanes] = {};
    for (int k = 0; k < 2 * kSyncBins; k += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const double a = std::fabs(p[k + l]);
            lanes[l] = a > lanes[l] ? a : lanes[l];
        }
    }
    double largest = 0.0;
    for (double a : lanes) {
        largest = a > largest ? a : largest;
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        std::fill(r, r + count, 0.0);
        return true;
    }
    cvec16_set_length(bins, kSyncBins);
    if (cvec16_length(bins) != kSyncBins) {
        return false;
    }
    const double gain = kProductPeak / largest;
    int16_t *__restrict q = &bins->data[0].re;
    for (int k = 0; k < 2 * kSyncBins; ++k) {
        q[k] = static_cast<int16_t>(roundToInt(p[k] * gain));
    }
    // Bin 0 of a real signal's spectrum is real; the Nyquist bin, which the
    // half spectrum does not hold, lies far outside the sync band.
    bins->data[0].im = 0;
    const int shift = QuorFft_ifftSync_fxp(bins, out);
    if (shift < 0) {
        return false;
    }
    const double back = std::ldexp(1.0, shift) / kSyncBins / gain;
    const int16_t *__restrict o = out->data;
    for (std::size_t i = 0; i < count; ++i) {
        r[i] = o[i] * back;
    }
    return true;
}

// The correlations with one clock's pair of templates (conj(A), conj(B)):
// X conj(T) into pa and pb, then back to ra and rb (count values each).
[[gnu::always_inline]] inline bool correlateAt(const Complex *x, const Complex *ta, const Complex *tb, Complex *pa,
                                               Complex *pb, cvec16 *bins, vec16 *out, double *ra, double *rb,
                                               std::size_t count)
{
    const auto *__restrict xs = reinterpret_cast<const double *>(x);
    const Complex *t[2] = {ta, tb};
    Complex *to[2] = {pa, pb};
    for (int w = 0; w < 2; ++w) {
        const auto *__restrict c = reinterpret_cast<const double *>(t[w]);
        auto *__restrict p = reinterpret_cast<double *>(to[w]);
        for (int k = 0; k < kSyncBins; ++k) {
            // The product of finite values as std::complex forms it.
            const double xr = xs[2 * k], xi = xs[2 * k + 1], cr = c[2 * k], ci = c[2 * k + 1];
            p[2 * k] = xr * cr - xi * ci;
            p[2 * k + 1] = xr * ci + xi * cr;
        }
    }
    return inverseSyncAt(pa, bins, out, ra, count) && inverseSyncAt(pb, bins, out, rb, count);
}

bool forwardSyncPortable(const float *x, std::size_t n, vec16 *in, cvec16 *out, Complex *bins)
{
    return forwardSyncAt(x, n, in, out, bins);
}

bool correlatePortable(const Complex *x, const Complex *ta, const Complex *tb, Complex *pa, Complex *pb, cvec16 *bins,
                       vec16 *out, double *ra, double *rb, std::size_t count)
{
    return correlateAt(x, ta, tb, pa, pb, bins, out, ra, rb, count);
}

#if OX_RX_AVX2
__attribute__((target("avx2"))) bool forwardSyncAvx2(const float *x, std::size_t n, vec16 *in, cvec16 *out,
                                                     Complex *bins)
{
    return forwardSyncAt(x, n, in, out, bins);
}

__attribute__((target("avx2"))) bool correlateAvx2(const Complex *x, const Complex *ta, const Complex *tb, Complex *pa,
                                                   Complex *pb, cvec16 *bins, vec16 *out, double *ra, double *rb,
                                                   std::size_t count)
{
    return correlateAt(x, ta, tb, pa, pb, bins, out, ra, rb, count);
}
#endif

// A 4096-point complex transform with the positive exponent, unscaled, in
// single precision: the other clocks' first look needs no more. Decimation in
// frequency (radix 2, the butterflies of a stage side by side so that they
// vectorise), so that no permutation is needed: output m lands at index
// reversed[m], and the look only takes a maximum over chosen outputs.
struct CoarseTransform {
    static constexpr int kSize = kLookSize;
    std::vector<int32_t> reversed;  // bit-reversed index
    std::vector<float> wr, wi;       // the stage with half h at offset h - 1
    CoarseTransform() : reversed(kSize), wr(kSize - 1), wi(kSize - 1)
    {
        for (int i = 0; i < kSize; ++i) {
            int r = 0;
            for (int b = 0; b < 12; ++b) {
                r |= ((i >> b) & 1) << (11 - b);
            }
            reversed[i] = r;
        }
        for (int h = 1; h < kSize; h *= 2) {
            for (int k = 0; k < h; ++k) {
                const Complex w = std::polar(1.0, std::numbers::pi * k / h);
                wr[h - 1 + k] = static_cast<float>(w.real());
                wi[h - 1 + k] = static_cast<float>(w.imag());
            }
        }
    }
};

const CoarseTransform &coarseTransform()
{
    static const CoarseTransform t;
    return t;
}

// Two stages at once, h and h / 2, each value loaded and stored once for
// both: the same operations on the same values as difStage(h) then
// difStage(h / 2), |V| butterflies side by side (h / 2 is a multiple of
// |V|). w: the twiddles as held (stage h at offset h - 1).
template <typename V>
[[gnu::always_inline]] inline void loadV(V &v, const float *p)
{
    std::memcpy(&v, p, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline void storeV(float *p, const V &v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V>
[[gnu::always_inline]] inline void difStagePair(float *re, float *im, const float *wr, const float *wi, int h, int n)
{
    constexpr int w = static_cast<int>(sizeof(V) / sizeof(float));
    const int q = h / 2;
    const float *hr = wr + (h - 1);
    const float *hi = wi + (h - 1);
    const float *qr = wr + (q - 1);
    const float *qi = wi + (q - 1);
    for (int base = 0; base < n; base += 2 * h) {
        float *r0 = re + base;
        float *i0 = im + base;
        float *r1 = r0 + q;
        float *i1 = i0 + q;
        float *r2 = r0 + h;
        float *i2 = i0 + h;
        float *r3 = r2 + q;
        float *i3 = i2 + q;
        for (int k = 0; k < q; k += w) {
            V x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i, c0r, c0i, c1r, c1i, cqr, cqi;
            loadV(x0r, r0 + k), loadV(x0i, i0 + k), loadV(x1r, r1 + k), loadV(x1i, i1 + k);
            loadV(x2r, r2 + k), loadV(x2i, i2 + k), loadV(x3r, r3 + k), loadV(x3i, i3 + k);
            loadV(c0r, hr + k), loadV(c0i, hi + k), loadV(c1r, hr + q + k), loadV(c1i, hi + q + k);
            loadV(cqr, qr + k), loadV(cqi, qi + k);
            // Stage h: (0, 2) with w_h^k, (1, 3) with w_h^(k + q).
            const V d02r = x0r - x2r, d02i = x0i - x2i;
            const V d13r = x1r - x3r, d13i = x1i - x3i;
            const V a0r = x0r + x2r, a0i = x0i + x2i;
            const V a1r = x1r + x3r, a1i = x1i + x3i;
            const V b2r = d02r * c0r - d02i * c0i, b2i = d02r * c0i + d02i * c0r;
            const V b3r = d13r * c1r - d13i * c1i, b3i = d13r * c1i + d13i * c1r;
            // Stage h / 2: (0, 1) and (2, 3), both with w_(h/2)^k.
            const V e01r = a0r - a1r, e01i = a0i - a1i;
            const V e23r = b2r - b3r, e23i = b2i - b3i;
            storeV(r0 + k, a0r + a1r);
            storeV(i0 + k, a0i + a1i);
            storeV(r2 + k, b2r + b3r);
            storeV(i2 + k, b2i + b3i);
            storeV(r1 + k, e01r * cqr - e01i * cqi);
            storeV(i1 + k, e01r * cqi + e01i * cqr);
            storeV(r3 + k, e23r * cqr - e23i * cqi);
            storeV(i3 + k, e23r * cqi + e23i * cqr);
        }
    }
}

// The butterflies of the last three stages (h = 4, 2, 1) on one group of
// eight values, in place, whose twiddles are exact: w4 = 1, (1 + j) / sqrt 2,
// j, (-1 + j) / sqrt 2; w2 = 1, j. T is a float, or a vector of floats with
// one group in each lane.
template <typename T>
[[gnu::always_inline]] inline void lastStages(T *r, T *i)
{
    const T s = T{} + 0.70710678118654752f;
    T ar[4], ai[4], br[4], bi[4];
    for (int k = 0; k < 4; ++k) {
        ar[k] = r[k] + r[k + 4];
        ai[k] = i[k] + i[k + 4];
        br[k] = r[k] - r[k + 4];
        bi[k] = i[k] - i[k + 4];
    }
    // b times w4^k
    {
        const T r1 = (br[1] - bi[1]) * s, i1 = (br[1] + bi[1]) * s;
        const T r2 = -bi[2], i2 = br[2];
        const T r3 = (-br[3] - bi[3]) * s, i3 = (br[3] - bi[3]) * s;
        br[1] = r1, bi[1] = i1, br[2] = r2, bi[2] = i2, br[3] = r3, bi[3] = i3;
    }
    // h = 2 on (ar, ai) and (br, bi), then h = 1
    auto two = [](const T *xr, const T *xi, T *yr, T *yi) {
        const T a0r = xr[0] + xr[2], a0i = xi[0] + xi[2], a1r = xr[1] + xr[3], a1i = xi[1] + xi[3];
        const T b0r = xr[0] - xr[2], b0i = xi[0] - xi[2];
        const T b1r = -(xi[1] - xi[3]), b1i = xr[1] - xr[3];  // times j
        yr[0] = a0r + a1r, yi[0] = a0i + a1i, yr[1] = a0r - a1r, yi[1] = a0i - a1i;
        yr[2] = b0r + b1r, yi[2] = b0i + b1i, yr[3] = b0r - b1r, yi[3] = b0i - b1i;
    };
    two(ar, ai, r, i);
    two(br, bi, r + 4, i + 4);
}

// The last three stages on each group of eight.
[[gnu::always_inline]] inline void difLast(float *__restrict re, float *__restrict im, int n)
{
    for (int base = 0; base < n; base += 8) {
        float r[8], i[8];
        for (int l = 0; l < 8; ++l) {
            r[l] = re[base + l];
            i[l] = im[base + l];
        }
        lastStages(r, i);
        for (int l = 0; l < 8; ++l) {
            re[base + l] = r[l];
            im[base + l] = i[l];
        }
    }
}

// The largest of ra^2 + rb^2 at even t < count for the correlations with
// the templates of clock h, from a single 4096-point complex transform: the
// correlations' spectra folded onto 4096 bins (P[k] + P[k + 4096], with
// P[k + 4096] = conj(P[4096 - k]) and the Nyquist bin taken as 0) give
// their even samples exactly, so that ra[2m] + j rb[2m] is the transform of
// X[k] u[k] + conj(X[4096 - k]) v[k], over 8192. Single precision: only a
// first look. x: the block's bins, real parts, imaginary parts, then both
// reversed (X[4096 - k], 0 at k = 0); y: 2 x 4096 values of scratch.
// Templates apart (ur, ui, vr, vi) so that the kernel is a plain function.
#if OX_RX_AVX2
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

// Eight rows of eight values turned into eight columns (its own inverse).
[[gnu::always_inline]] inline void transpose8(Floats8 *m)
{
    Floats8 t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = __builtin_shufflevector(m[2 * k], m[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = __builtin_shufflevector(m[2 * k], m[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = __builtin_shufflevector(t[4 * k], t[4 * k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = __builtin_shufflevector(t[4 * k], t[4 * k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = __builtin_shufflevector(t[4 * k + 1], t[4 * k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = __builtin_shufflevector(t[4 * k + 1], t[4 * k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        m[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// difLast on eight groups at once, one group per lane: the groups' values
// turned into columns, difLast's operations on whole columns, and back.
[[gnu::always_inline]] inline void difLast8(float *re, float *im, int n)
{
    for (int base = 0; base < n; base += 64) {
        Floats8 r[8], i[8];
        for (int g = 0; g < 8; ++g) {
            loadV(r[g], re + base + 8 * g);
            loadV(i[g], im + base + 8 * g);
        }
        transpose8(r);
        transpose8(i);
        lastStages(r, i);
        transpose8(r);
        transpose8(i);
        for (int g = 0; g < 8; ++g) {
            storeV(re + base + 8 * g, r[g]);
            storeV(im + base + 8 * g, i[g]);
        }
    }
}
#endif

// V: floats side by side, I: as many 32-bit integers.
template <typename V, typename I>
[[gnu::always_inline]] inline float evenPeakAt(const float *ur, const float *ui, const float *vr, const float *vi,
                                               const float *x, float *y, std::size_t count)
{
    constexpr int kHalf = kSyncBins;
    const CoarseTransform &t = coarseTransform();
    const float *xr = x, *xi = x + kHalf, *xrr = x + 2 * kHalf, *xir = x + 3 * kHalf;
    float *__restrict yr = y;
    float *__restrict yi = y + kHalf;
    for (int k = 0; k < kHalf; ++k) {
        yr[k] = (xr[k] * ur[k] - xi[k] * ui[k]) + (xrr[k] * vr[k] + xir[k] * vi[k]);
        yi[k] = (xr[k] * ui[k] + xi[k] * ur[k]) + (xrr[k] * vi[k] - xir[k] * vr[k]);
    }
    // The first two stages over the whole; each quarter then goes through
    // the remaining stages on its own (they stay within it), while it is in
    // the nearest cache. Every butterfly is the same as stage by stage.
    difStagePair<V>(yr, yi, t.wr.data(), t.wi.data(), kHalf / 2, kHalf);
    constexpr int kQuarter = kHalf / 4;
    for (int q0 = 0; q0 < kHalf; q0 += kQuarter) {
        float *qr = yr + q0;
        float *qi = yi + q0;
        int h = kQuarter / 2;
        for (; h >= 16; h /= 4) {
            difStagePair<V>(qr, qi, t.wr.data(), t.wi.data(), h, kQuarter);
        }
        for (; h >= 8; h /= 2) {
            difStage(qr, qi, t.wr.data() + (h - 1), t.wi.data() + (h - 1), h, kQuarter);
        }
#if OX_RX_AVX2
        if constexpr (sizeof(V) == sizeof(Floats8)) {
            difLast8(qr, qi, kQuarter);
        } else {
            difLast(qr, qi, kQuarter);
        }
#else
        difLast(qr, qi, kQuarter);
#endif
    }
    // Output m (at index reversed[m]) counts for m < (count + 1) / 2: the
    // others' powers masked to 0 (no power is below 0, and a NaN never
    // counts), |V| lanes side by side; the largest is the same in any order.
    constexpr int w = static_cast<int>(sizeof(V) / sizeof(float));
    const I even = I{} + static_cast<int32_t>(std::min<std::size_t>((count + 1) / 2, kHalf));
    const int32_t *rev = t.reversed.data();
    V lanes = V{};
    for (int i = 0; i < kHalf; i += w) {
        V r, m;
        I k;
        loadV(r, yr + i);
        loadV(m, yi + i);
        std::memcpy(&k, rev + i, sizeof k);
        const V p = r * r + m * m;
        const V q = reinterpret_cast<V>(reinterpret_cast<I>(p) & (k < even));
        const I larger = q > lanes;
        lanes = reinterpret_cast<V>((reinterpret_cast<I>(q) & larger) | (reinterpret_cast<I>(lanes) & ~larger));
    }
    float peak = 0.0f;
    for (int l = 0; l < w; ++l) {
        peak = lanes[l] > peak ? lanes[l] : peak;
    }
    return peak;
}

typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));

float evenPeakPortable(const float *ur, const float *ui, const float *vr, const float *vi, const float *x, float *y,
                       std::size_t count)
{
    return evenPeakAt<Floats4, Ints4>(ur, ui, vr, vi, x, y, count);
}

#if OX_RX_AVX2
__attribute__((target("avx2"))) float evenPeakAvx2(const float *ur, const float *ui, const float *vr, const float *vi,
                                                   const float *x, float *y, std::size_t count)
{
    return evenPeakAt<Floats8, Ints8>(ur, ui, vr, vi, x, y, count);
}
#endif

// The kernels for this processor: AVX2 where it has it, unless
// OX_KERNELS=portable (read on every block, so that a test can switch). The
// same values on every path: no fused multiply-add, maxima in any order.
struct Kernels {
    bool (*forward)(const float *, std::size_t, vec16 *, cvec16 *, Complex *);
    bool (*correlate)(const Complex *, const Complex *, const Complex *, Complex *, Complex *, cvec16 *, vec16 *,
                      double *, double *, std::size_t);
    EvenPeak look;
};

Kernels kernels()
{
#if OX_RX_AVX2
    if (avx2Kernels()) {
        return {forwardSyncAvx2, correlateAvx2, evenPeakAvx2};
    }
#endif
    return {forwardSyncPortable, correlatePortable, evenPeakPortable};
}

double evenPeak(EvenPeak kernel, const SyncTemplates &T, std::size_t h, const float *x, float *y, std::size_t count)
{
    const float peak = kernel(T.ur[h].data(), T.ui[h].data(), T.vr[h].data(), T.vi[h].data(), x, y, count);
    return static_cast<double>(peak) / (double{kSyncBlock} * kSyncBlock);
}

// The library's vectors for the sync transforms, released on every path.
struct SyncBuffers {
    vec16 samples;
    cvec16 spectrum;
    SyncBuffers()
    {
        vec16_init(&samples);
        cvec16_init(&spectrum);
    }
    ~SyncBuffers()
    {
        cvec16_free(&spectrum);
        vec16_free(&samples);
    }
    SyncBuffers(const SyncBuffers &) = delete;
    SyncBuffers &operator=(const SyncBuffers &) = delete;
};

SyncTemplates buildTemplates()
{
    SyncTemplates r;
    std::vector<float> part(kBody);
    SyncBuffers buffers;
    std::vector<Complex> bins(kSyncBins);
    for (std::size_t h = 0; h < SyncTemplates::kAll; ++h) {
        const double step = h < SyncCorrelator::kClocks ? SyncCorrelator::kClockSteps[h]
                                                        : SyncCorrelator::kDriftSteps[h - SyncCorrelator::kClocks];
        const std::vector<Complex> q = syncReference(1.0 + step);
        for (int which = 0; which < 2; ++which) {
            for (int i = 0; i < kBody; ++i) {
                part[i] = static_cast<float>(which == 0 ? q[i].real() : q[i].imag());
            }
            if (!forwardSyncPortable(part.data(), part.size(), &buffers.samples, &buffers.spectrum, bins.data())) {
                return r;
            }
            std::vector<Complex> &dst = which == 0 ? r.a[h] : r.b[h];
            dst.resize(kSyncBins);
            for (int k = 0; k < kSyncBins; ++k) {
                dst[k] = std::conj(bins[k]);
            }
        }
    }
    for (std::size_t h = 0; h < SyncTemplates::kAll; ++h) {
        r.ur[h].assign(kSyncBins, 0.0f);
        r.ui[h].assign(kSyncBins, 0.0f);
        r.vr[h].assign(kSyncBins, 0.0f);
        r.vi[h].assign(kSyncBins, 0.0f);
        const Complex j(0.0, 1.0);
        for (int k = 0; k < kSyncBins; ++k) {
            const Complex u = r.a[h][k] + j * r.b[h][k];
            r.ur[h][k] = static_cast<float>(u.real());
            r.ui[h][k] = static_cast<float>(u.imag());
            if (k > 0) {
                const Complex v = std::conj(r.a[h][kSyncBins - k]) + j * std::conj(r.b[h][kSyncBins - k]);
                r.vr[h][k] = static_cast<float>(v.real());
                r.vi[h][k] = static_cast<float>(v.imag());
            }
        }
    }
    r.ok = true;
    return r;
}

// Built once; a build that ran out of memory is tried again by the next
// call rather than kept. Once built the templates are never written again.
// Once built, every later call takes the pointer without the lock.
const SyncTemplates *syncTemplates()
{
    static std::atomic<const SyncTemplates *> built{nullptr};
    if (const SyncTemplates *t = built.load(std::memory_order_acquire)) {
        return t;
    }
    static std::mutex guard;
    static SyncTemplates templates;
    const std::lock_guard<std::mutex> lock(guard);
    if (!templates.ok) {
        templates = buildTemplates();
    }
    if (!templates.ok) {
        return nullptr;
    }
    built.store(&templates, std::memory_order_release);
    return &templates;
}

}  // namespace

EvenPeak evenPeakKernel()
{
    return kernels().look;
}

SyncCorrelator::SyncCorrelator()
    : bins_(kSyncBins), product_(kSyncBins), productB_(kSyncBins), ra_(kSyncBlock), rb_(kSyncBlock),
      coarse_(6 * kSyncBins)
{
    vec16_init(&samples_);
    cvec16_init(&spectrum_);
}

SyncCorrelator::~SyncCorrelator()
{
    cvec16_free(&spectrum_);
    vec16_free(&samples_);
}

bool SyncCorrelator::block(const float *x, std::size_t have, std::size_t outputs, float *out, bool wide, float *drift)
{
    const SyncTemplates *templates = syncTemplates();
    if (templates == nullptr || x == nullptr || have > std::size_t{kSyncBlock} || outputs > kStep) {
        return false;
    }
    const SyncTemplates &T = *templates;
    const Kernels run = kernels();
    if (!run.forward(x, have, &samples_, &spectrum_, bins_.data())) {
        return false;
    }
    const std::size_t clocks = wide ? kClocks : 1;
    float floor = 0.0f;
    if (wide || drift != nullptr) {
        float *xr = coarse_.data(), *xi = xr + kSyncBins, *xrr = xi + kSyncBins, *xir = xrr + kSyncBins;
        for (int k = 0; k < kSyncBins; ++k) {
            xr[k] = static_cast<float>(bins_[k].real());
            xi[k] = static_cast<float>(bins_[k].imag());
        }
        xrr[0] = 0.0f;
        xir[0] = 0.0f;
        for (int k = 1; k < kSyncBins; ++k) {
            xrr[k] = xr[kSyncBins - k];
            xir[k] = xi[kSyncBins - k];
        }
    }
    if (drift != nullptr) {
        // The drift clocks at every second body start, from the first
        // look's transform (in bit-reversed order).
        const CoarseTransform &t = coarseTransform();
        const int32_t *rev = t.reversed.data();
        const float *yr = coarse_.data() + 4 * kSyncBins;
        const float *yi = yr + kSyncBins;
        constexpr auto kScale = static_cast<float>(1e-12 / (double{kSyncBlock} * kSyncBlock));
        const auto values = static_cast<int32_t>((outputs + 1) / 2);
        for (std::size_t d = 0; d < kDriftClocks; ++d) {
            float *to = drift + d * kDriftValues;
            evenPeak(run.look, T, kClocks + d, coarse_.data(), coarse_.data() + 4 * kSyncBins, outputs);
            for (int i = 0; i < kSyncBins; ++i) {
                if (rev[i] < values) {
                    to[rev[i]] = (yr[i] * yr[i] + yi[i] * yi[i]) * kScale;
                }
            }
        }
    }
    for (std::size_t h = 0; h < clocks; ++h) {
        if (h > 0 && !(evenPeak(run.look, T, h, coarse_.data(), coarse_.data() + 4 * kSyncBins, outputs) * 1e-12 >
                       kCoarseShare * floor)) {
            continue;  // nothing of this clock comes near the threshold
        }
        if (!run.correlate(bins_.data(), T.a[h].data(), T.b[h].data(), product_.data(), productB_.data(), &spectrum_,
                           &samples_, ra_.data(), rb_.data(), outputs)) {
            return false;
        }
        if (h == 0) {
            for (std::size_t tau = 0; tau < outputs; ++tau) {
                out[tau] = static_cast<float>((ra_[tau] * ra_[tau] + rb_[tau] * rb_[tau]) * 1e-12);
            }
            // In four lanes, then in order: the same threshold on every path,
            // without a chain of dependent additions over the block.
            double lanes[4] = {};
            std::size_t tau = 0;
            for (; tau + 4 <= outputs; tau += 4) {
                for (std::size_t l = 0; l < 4; ++l) {
                    lanes[l] += out[tau + l];
                }
            }
            double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
            for (; tau < outputs; ++tau) {
                sum += out[tau];
            }
            floor = static_cast<float>(kWideRatio * sum / static_cast<double>(std::max<std::size_t>(outputs, 1)));
            continue;
        }
        // Another clock's value counts only where it stands far above the
        // nominal mean, so that the search at the nominal clock keeps its
        // sensitivity.
        for (std::size_t tau = 0; tau < outputs; ++tau) {
            const auto v = static_cast<float>((ra_[tau] * ra_[tau] + rb_[tau] * rb_[tau]) * 1e-12);
            out[tau] = v > floor && v > out[tau] ? v : out[tau];
        }
    }
    return true;
}

std::vector<float> syncCorrelation(const float *x, std::size_t n)
{
    if (x == nullptr || n < std::size_t{kBody}) {
        return {};
    }
    const std::size_t outputs = n - kBody + 1;
    std::vector<float> out(outputs);
    SyncCorrelator correlator;
    for (std::size_t t0 = 0; t0 < outputs; t0 += SyncCorrelator::kStep) {
        const std::size_t have = std::min<std::size_t>(SyncCorrelator::kBlock, n - t0);
        if (!correlator.block(x + t0, have, std::min(SyncCorrelator::kStep, outputs - t0), out.data() + t0)) {
            return {};
        }
    }
    return out;
}

}  // namespace oxrx::detail
