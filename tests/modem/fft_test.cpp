// Fixed-point inverse transform: the sine table, the kernel against a
// double-precision DFT, its exact edge cases, and the half-spectrum wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "log_capture.h"
#include "uniform.h"
#include "ox/modem.h"
#include "ox/support.h"

namespace {

using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// sum_k x[k] e^(sign j 2 pi i k / n)
std::vector<cd> dft(const std::vector<cd> &x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<cd> y(n);
    for (int i = 0; i < n; ++i) {
        cd acc = 0;
        for (int k = 0; k < n; ++k) {
            const double a = sign * kTwoPi * ((static_cast<int64_t>(i) * k) % n) / n;
            acc += x[k] * cd(std::cos(a), std::sin(a));
        }
        y[i] = acc;
    }
    return y;
}

TEST(Sinewave, MatchesRoundedSine)
{
    for (int i = 0; i < 6144; ++i) {
        volatile double angle = 2.0 * std::numbers::pi * i / 8192.0;  // evaluated at run time
        const double v = std::round(32768.0 * std::sin(angle));
        const double clamped = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
        ASSERT_EQ(Sinewave[i], static_cast<int16_t>(clamped)) << "entry " << i;
    }
    EXPECT_EQ(Sinewave[2048], 32767);
    EXPECT_EQ(Sinewave[4096], 0);
    EXPECT_EQ(Sinewave[6143], -32768);
}

// Root-mean-square of a - b, and of b.
struct Rms {
    double error;
    double signal;
};

Rms rms(const std::vector<cd> &a, const std::vector<cd> &b)
{
    double e = 0;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        e += std::norm(a[i] - b[i]);
        s += std::norm(b[i]);
    }
    return Rms{std::sqrt(e / a.size()), std::sqrt(s / a.size())};
}

// Random inputs of several magnitudes, so that no stage, some or all of them
// halve: the result times 2^s matches the exact transform. The error budget
// is a few units at the final scale plus a small fraction of the signal: the
// truncating shifts leave a bias that the unhalved stages accumulate (about
// 2% of the signal for m = 10 when nothing halves), while a wrong twiddle,
// sign or ordering gives an error as large as the signal.
TEST(FixIfft, MatchesDoubleDftAcrossMagnitudes)
{
    struct Case {
        int m;
        int amplitude;
        int halvings;  // expected s
    };
    const Case cases[] = {{1, 30000, 1}, {3, 5, 0},    {4, 16383, 2},    {6, 200, 0},     {8, 32767, 6},
                          {10, 100, 0},  {10, 2000, 3}, {10, 16384, 6}, {10, 32767, 7}};
    std::mt19937 rng(7);
    for (const Case &t : cases) {
        const int n = 1 << t.m;
        const auto value = [a = t.amplitude](std::mt19937 &r) { return ox::test::uniformInt(r, -a, a); };
        std::vector<int16_t> fr(n), fi(n);
        std::vector<cd> x(n);
        for (int i = 0; i < n; ++i) {
            fr[i] = static_cast<int16_t>(value(rng));
            fi[i] = static_cast<int16_t>(value(rng));
            x[i] = cd(fr[i], fi[i]);
        }
        const int s = fix_ifft(fr.data(), fi.data(), t.m);
        EXPECT_EQ(s, t.halvings) << "m=" << t.m << " amplitude=" << t.amplitude;
        std::vector<cd> got(n);
        for (int i = 0; i < n; ++i) {
            got[i] = cd(fr[i], fi[i]) * std::pow(2.0, s);
        }
        const Rms r = rms(got, dft(x, +1));
        EXPECT_LE(r.error, 0.025 * r.signal + 8.0 * std::pow(2.0, s))
            << "m=" << t.m << " amplitude=" << t.amplitude << " s=" << s << " signal " << r.signal;
    }
}

TEST(FixIfft, ImpulseAtLargestSizeUsesTheWholeTable)
{
    constexpr int m = 13;
    constexpr int n = 1 << m;
    constexpr int j = 4095;  // reaches the last twiddles of the table
    std::vector<int16_t> fr(n, 0), fi(n, 0);
    fr[j] = 8000;
    const int s = fix_ifft(fr.data(), fi.data(), m);
    EXPECT_EQ(s, 0);
    for (int i = 0; i < n; ++i) {
        const double a = kTwoPi * ((static_cast<int64_t>(i) * j) % n) / n;
        ASSERT_NEAR(fr[i], 8000 * std::cos(a), 2.0 * m) << i;
        ASSERT_NEAR(fi[i], 8000 * std::sin(a), 2.0 * m) << i;
    }
}

// 16383 passes the first stage unhalved; a magnitude of 16384 halves it. A
// lone value at index 0 spreads unchanged, so the output shows the stages.
TEST(FixIfft, FirstStageHalvingThreshold)
{
    struct Case {
        int16_t re, im;
        int s;
        int16_t outRe, outIm;
    };
    const Case cases[] = {
        {16383, 0, 0, 16383, 0},   {16384, 0, 1, 8192, 0},   {-16383, 0, 0, -16383, 0},
        {-16384, 0, 1, -8192, 0},  {0, 16383, 0, 0, 16383},  {0, -16384, 1, 0, -8192},
        {32767, 0, 1, 16383, 0},   {-32768, 0, 2, -8192, 0},  // -16384 halves again
    };
    for (const Case &t : cases) {
        std::vector<int16_t> fr(1024, 0), fi(1024, 0);
        fr[0] = t.re;
        fi[0] = t.im;
        EXPECT_EQ(fix_ifft(fr.data(), fi.data(), 10), t.s) << t.re << "," << t.im;
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(fr[i], t.outRe) << i;
            ASSERT_EQ(fi[i], t.outIm) << i;
        }
    }
}

TEST(FixIfft, ZeroInputAndRefusedSizes)
{
    std::vector<int16_t> fr(1024, 0), fi(1024, 0);
    EXPECT_EQ(fix_ifft(fr.data(), fi.data(), 10), 0);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(fr[i], 0);
        ASSERT_EQ(fi[i], 0);
    }
    std::vector<int16_t> keptRe(1024, 20000), keptIm(1024, -20000);
    keptRe[1] = 5;
    for (int m : {0, -1, 14, 31}) {
        std::vector<int16_t> a = keptRe, b = keptIm;
        EXPECT_EQ(fix_ifft(a.data(), b.data(), m), 0) << m;
        EXPECT_EQ(a, keptRe) << m;
        EXPECT_EQ(b, keptIm) << m;
    }
    EXPECT_EQ(fix_ifft(nullptr, fi.data(), 10), 0);
    EXPECT_EQ(fix_ifft(fr.data(), nullptr, 10), 0);
}

struct Spectrum {
    cvec16 v;
    explicit Spectrum(int n = 512)
    {
        cvec16_init(&v);
        cvec16_set_length(&v, n);
        for (int i = 0; i < n; ++i) {
            v.data[i] = cplx16{0, 0};
        }
    }
    ~Spectrum() { cvec16_free(&v); }
};

struct Samples {
    vec16 v;
    explicit Samples(int n = 1024, int16_t fill = 0)
    {
        vec16_init(&v);
        vec16_set_length(&v, n);
        for (int i = 0; i < n; ++i) {
            v.data[i] = fill;
        }
    }
    ~Samples() { vec16_free(&v); }
};

TEST(QuorFftIfft, SingleBins)
{
    struct Case {
        int bin;
        int16_t re, im;
        double cosAmp, sinAmp;  // expected cosAmp cos + sinAmp sin of 2 pi bin n / 1024
        double tol;
    };
    const Case cases[] = {
        {0, 16384, 0, 4096, 0, 0},  // exact
        {1, 16384, 0, 4096, 0, 2},
        {1, 0, 16384, 0, 4096, 2},  // + sin: the exponent of a forward transform
        {300, -8000, 0, -2000, 0, 2},
        {511, 0, -16384, 0, -4096, 4},
    };
    for (const Case &t : cases) {
        Spectrum x;
        Samples out(1024, 777);
        x.v.data[t.bin] = cplx16{t.re, t.im};
        QuorFft_ifft_fxp(&x.v, &out.v);
        for (int n = 0; n < 1024; ++n) {
            const double a = kTwoPi * ((t.bin * n) % 1024) / 1024.0;
            ASSERT_NEAR(out.v.data[n], t.cosAmp * std::cos(a) + t.sinAmp * std::sin(a), t.tol)
                << "bin " << t.bin << " n " << n;
        }
    }
}

TEST(QuorFftIfft, ZeroSpectrumGivesZeros)
{
    Spectrum x;
    Samples out(1024, 777);
    QuorFft_ifft_fxp(&x.v, &out.v);
    for (int n = 0; n < 1024; ++n) {
        ASSERT_EQ(out.v.data[n], 0);
    }
}

// out[n] = Re sum_k X[k] e^(-j 2 pi k n / 1024) / 4, whatever the number of
// halving stages (few of them: the final shift goes right; many: it goes
// left). Amplitudes stay where the output fits 16 bits (beyond, it wraps).
TEST(QuorFftIfft, MatchesDoubleReference)
{
    std::mt19937 rng(11);
    for (int amplitude : {40, 600, 2500}) {
        const auto value = [amplitude](std::mt19937 &r) { return ox::test::uniformInt(r, -amplitude, amplitude); };
        Spectrum x;
        std::vector<cd> xd(1024, 0.0);
        for (int k = 0; k < 512; ++k) {
            x.v.data[k] = cplx16{static_cast<int16_t>(value(rng)), static_cast<int16_t>(value(rng))};
            xd[k] = cd(x.v.data[k].re, x.v.data[k].im);
        }
        Samples out;
        QuorFft_ifft_fxp(&x.v, &out.v);
        const std::vector<cd> y = dft(xd, -1);
        std::vector<cd> got(1024), want(1024);
        for (int n = 0; n < 1024; ++n) {
            got[n] = out.v.data[n];
            want[n] = y[n].real() / 4;
        }
        const Rms r = rms(got, want);
        EXPECT_LE(r.error, 0.025 * r.signal + 4.0) << "amplitude " << amplitude << " signal " << r.signal;
    }
}

TEST(QuorFftIfft, RefusesShortBuffers)
{
    ox::test::LogCapture log;
    Spectrum x(511), full;
    Samples out(1024, 777), shortOut(1023, 777);
    full.v.data[3] = cplx16{1000, 0};
    QuorFft_ifft_fxp(&x.v, &out.v);
    QuorFft_ifft_fxp(&full.v, &shortOut.v);
    QuorFft_ifft_fxp(nullptr, &out.v);
    QuorFft_ifft_fxp(&full.v, nullptr);
    EXPECT_EQ(log.count("QuorFft_ifft_fxp: spectrum holds 511 values, needs 512\n"), 1);
    EXPECT_EQ(log.count("QuorFft_ifft_fxp: output holds 1023 samples, needs 1024\n"), 1);
    EXPECT_EQ(log.lines().size(), 2u);
    for (int n = 0; n < 1024; ++n) {
        ASSERT_EQ(out.v.data[n], 777);
    }
    for (int n = 0; n < 1023; ++n) {
        ASSERT_EQ(shortOut.v.data[n], 777);
    }
}

}  // namespace
