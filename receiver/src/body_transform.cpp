// A 1024-point real transform as a 512-point complex one (even samples the
// real parts, odd ones the imaginary) and a split into the halves' spectra.
// The complex transform is radix 2 by decimation in frequency, each stage's
// butterflies side by side so that the compiler vectorises them; its output
// stays in bit-reversed order, read through a table.
#include "body_transform.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "dif.h"
#include "kernels.h"

namespace oxrx::detail {
namespace {

constexpr int kHalf = 512;
constexpr int kBits = 9;
constexpr float kScale = 1.0f / 1024.0f;  // the split's halving and the 1 / 512 of the result

struct Tables {
    std::array<int16_t, kHalf> reversed{};
    // Stage of half width h at offset h - 1: e^(-j pi k / h), k < h.
    std::array<float, kHalf - 1> wr{}, wi{};
    // The split's e^(-j 2 pi k / 1024) / 1024, k < 512.
    std::array<float, kHalf> splitR{}, splitI{};
    Tables()
    {
        for (int i = 0; i < kHalf; ++i) {
            int r = 0;
            for (int b = 0; b < kBits; ++b) {
                r |= ((i >> b) & 1) << (kBits - 1 - b);
            }
            reversed[static_cast<std::size_t>(i)] = static_cast<int16_t>(r);
            const std::complex<double> w = std::polar(1.0, -std::numbers::pi * i / kHalf);
            splitR[static_cast<std::size_t>(i)] = static_cast<float>(w.real() * kScale);
            splitI[static_cast<std::size_t>(i)] = static_cast<float>(w.imag() * kScale);
        }
        for (int h = 1; h < kHalf; h *= 2) {
            for (int k = 0; k < h; ++k) {
                const std::complex<double> w = std::polar(1.0, -std::numbers::pi * k / h);
                wr[static_cast<std::size_t>(h - 1 + k)] = static_cast<float>(w.real());
                wi[static_cast<std::size_t>(h - 1 + k)] = static_cast<float>(w.imag());
            }
        }
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

[[gnu::always_inline]] inline void carriersAt(const float *x, int first, int count, std::complex<double> *out)
{
    const Tables &t = tables();
    alignas(32) float re[kHalf];
    alignas(32) float im[kHalf];
    for (int i = 0; i < kHalf; ++i) {
        const float a = x[2 * i];
        const float b = x[2 * i + 1];
        re[i] = a == a ? a : 0.0f;  // a NaN is not equal to itself
        im[i] = b == b ? b : 0.0f;
    }
    for (int h = kHalf / 2; h >= 4; h /= 2) {
        difStage(re, im, t.wr.data() + (h - 1), t.wi.data() + (h - 1), h, kHalf);
    }
    // The last two stages, whose twiddles are 1 and -j (h = 2) and 1 (h = 1), four values at a time.
    for (int base = 0; base < kHalf; base += 4) {
        float *r = re + base;
        float *i = im + base;
        const float a0r = r[0] + r[2], a0i = i[0] + i[2];
        const float a1r = r[1] + r[3], a1i = i[1] + i[3];
        const float b0r = r[0] - r[2], b0i = i[0] - i[2];
        const float b1r = i[1] - i[3], b1i = r[3] - r[1];  // (r[1] - r[3]) times -j
        r[0] = a0r + a1r, i[0] = a0i + a1i, r[1] = a0r - a1r, i[1] = a0i - a1i;
        r[2] = b0r + b1r, i[2] = b0i + b1i, r[3] = b0r - b1r, i[3] = b0i - b1i;
    }
    // Z[k] = E[k] + j O[k], E and O the even and odd samples' transforms:
    // E[k] = (Z[k] + conj(Z[512 - k])) / 2, O[k] = (Z[k] - conj(Z[512 - k])) / 2j,
    // X[k] = E[k] + e^(-j 2 pi k / 1024) O[k]; out = conj(X) / 512. Z[k] and
    // Z[512 - k] gathered first, so that the arithmetic runs side by side.
    alignas(32) float ar[kHalf], ai[kHalf], br[kHalf], bi[kHalf], xr[kHalf], xi[kHalf];
    for (int c = 0; c < count; ++c) {
        const int k = first + c;
        const int a = t.reversed[static_cast<std::size_t>(k)];
        const int b = t.reversed[static_cast<std::size_t>((kHalf - k) % kHalf)];
        ar[c] = re[a], ai[c] = im[a], br[c] = re[b], bi[c] = im[b];
    }
    const float *wr = t.splitR.data() + first;
    const float *wi = t.splitI.data() + first;
    for (int c = 0; c < count; ++c) {
        // With conj(Z[512 - k]) = br - j bi: E = (ar + br, ai - bi) / 2 and
        // O = (ai + bi, br - ar) / 2, the halves and the 1 / 512 in the twiddle.
        const float er = ar[c] + br[c], ei = ai[c] - bi[c];
        const float orr = ai[c] + bi[c], oi = br[c] - ar[c];
        xr[c] = er * kScale + (wr[c] * orr - wi[c] * oi);
        xi[c] = ei * kScale + (wr[c] * oi + wi[c] * orr);
    }
    for (int c = 0; c < count; ++c) {
        out[c] = std::complex<double>(xr[c], -xi[c]);
    }
}

void carriersPortable(const float *x, int first, int count, std::complex<double> *out)
{
    carriersAt(x, first, count, out);
}

#if OX_RX_AVX2
// The same operations, eight butterflies side by side.
__attribute__((target("avx2"))) void carriersAvx2(const float *x, int first, int count, std::complex<double> *out)
{
    carriersAt(x, first, count, out);
}
#endif

}  // namespace

BodyCarriers bodyCarriers()
{
#if OX_RX_AVX2
    return avx2Kernels() ? carriersAvx2 : carriersPortable;
#else
    return carriersPortable;
#endif
}

}  // namespace oxrx::detail
