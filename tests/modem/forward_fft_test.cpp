// Forward transforms: the kernel and the real 1024- and 8192-point
// transforms against a double-precision DFT, their exact edge cases, the
// sync round trip, and the sync reference tied to the modulated symbol.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "kernel_paths.h"
#include "ox/modem.h"
#include "ox/oxtx.h"
#include "ox/support.h"
#include "sync_reference.h"
#include "transmitter.h"

namespace {

using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Bin k of sum_n x[n] e^(-j 2 pi k n / N), by a direct sum.
cd dftBin(const std::vector<double> &x, int k)
{
    const int n = static_cast<int>(x.size());
    cd acc = 0;
    for (int i = 0; i < n; ++i) {
        const double a = -kTwoPi * ((static_cast<int64_t>(i) * k) % n) / n;
        acc += x[i] * cd(std::cos(a), std::sin(a));
    }
    return acc;
}

struct OwnedVec16 {
    vec16 v;
    OwnedVec16() { vec16_init(&v); }
    explicit OwnedVec16(const std::vector<int16_t> &x)
    {
        vec16_init(&v);
        vec16_set_length(&v, static_cast<int32_t>(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            v.data[i] = x[i];
        }
    }
    ~OwnedVec16() { vec16_free(&v); }
};
struct OwnedCvec16 {
    cvec16 v;
    OwnedCvec16() { cvec16_init(&v); }
    ~OwnedCvec16() { cvec16_free(&v); }
};

std::vector<int16_t> tone(int n, double amplitude, int bin, bool sine)
{
    std::vector<int16_t> x(n);
    for (int i = 0; i < n; ++i) {
        const double a = kTwoPi * bin * i / n;
        x[i] = static_cast<int16_t>(std::lround(amplitude * (sine ? std::sin(a) : std::cos(a))));
    }
    return x;
}

TEST(FixFft, RefusesMoreThan8192PointsAndTouchesNothing)
{
    std::vector<int16_t> fr(16384, 7);
    std::vector<int16_t> fi(16384, -3);
    EXPECT_EQ(fix_fft(fr.data(), fi.data(), 14, 0), -1);
    for (size_t i = 0; i < fr.size(); ++i) {
        ASSERT_EQ(fr[i], 7);
        ASSERT_EQ(fi[i], -3);
    }
    EXPECT_EQ(fix_fft(nullptr, fi.data(), 4, 0), -1);
}

// The forward kernel halves a stage for a magnitude above 14000, not at
// 14000 (a two-point transform has one stage, so s is that one decision).
TEST(FixFft, HalvingThresholdIs14000)
{
    for (const auto &[value, halvings] : {std::pair{14000, 0}, std::pair{14001, 1}, std::pair{-14001, 1},
                                          std::pair{-14000, 0}}) {
        int16_t fr[2] = {static_cast<int16_t>(value), 0};
        int16_t fi[2] = {0, 0};
        EXPECT_EQ(fix_fft(fr, fi, 1, 0), halvings) << value;
    }
}

// Both directions against the direct sum, on random data of a few sizes.
TEST(FixFft, MatchesDoublePrecisionDftInBothDirections)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> d(-12000, 12000);
    for (const int m : {3, 6, 9, 10}) {
        for (const int inverse : {0, 1}) {
            const int n = 1 << m;
            std::vector<int16_t> fr(n), fi(n);
            std::vector<cd> x(n);
            for (int i = 0; i < n; ++i) {
                fr[i] = static_cast<int16_t>(d(rng));
                fi[i] = static_cast<int16_t>(d(rng));
                x[i] = cd(fr[i], fi[i]);
            }
            const int s = fix_fft(fr.data(), fi.data(), m, static_cast<int16_t>(inverse));
            ASSERT_GE(s, 0);
            double err = 0;
            double sig = 0;
            for (int k = 0; k < n; ++k) {
                cd acc = 0;
                for (int i = 0; i < n; ++i) {
                    const double a = (inverse != 0 ? 1 : -1) * kTwoPi * ((static_cast<int64_t>(i) * k) % n) / n;
                    acc += x[i] * cd(std::cos(a), std::sin(a));
                }
                acc /= std::ldexp(1.0, s);
                err += std::norm(acc - cd(fr[k], fi[k]));
                sig += std::norm(acc);
            }
            EXPECT_LT(std::sqrt(err / sig), 2e-3) << "m = " << m << " inverse = " << inverse;
        }
    }
}

TEST(ForwardFft, ConstantGivesBinZeroOnly)
{
    OwnedVec16 in(std::vector<int16_t>(1024, 1000));
    OwnedCvec16 out;
    EXPECT_EQ(QuorFft_fft_fxp_new(&in.v, &out.v), 5);
    ASSERT_EQ(out.v.length, 512);
    EXPECT_EQ(out.v.data[0].re, 31959);
    EXPECT_EQ(out.v.data[0].im, 0);
    for (int k = 1; k < 512; ++k) {
        ASSERT_LE(std::abs(out.v.data[k].re), 10) << k;  // truncating halvings
        ASSERT_LE(std::abs(out.v.data[k].im), 10) << k;
    }
}

// A cosine lands on the real part, a sine on a positive imaginary part:
// the bins are the conjugates of the standard spectrum.
TEST(ForwardFft, ToneLandsOnItsBinConjugated)
{
    for (const bool sine : {false, true}) {
        OwnedVec16 in(tone(1024, 8000, 10, sine));
        OwnedCvec16 out;
        EXPECT_EQ(QuorFft_fft_fxp_new(&in.v, &out.v), 7);
        const cplx16 b = out.v.data[10];
        if (sine) {
            EXPECT_NEAR(b.re, 0, 40);
            EXPECT_NEAR(b.im, 32000, 60);
        } else {
            EXPECT_NEAR(b.re, 32000, 60);
            EXPECT_NEAR(b.im, 0, 40);
        }
    }
}

// Every bin against conj(DFT) / 2^s, for the 1024- and the 8192-point transform.
TEST(ForwardFft, RealTransformsMatchConjugatedDft)
{
    std::mt19937 rng(99);
    std::normal_distribution<double> noise(0.0, 3000.0);
    for (const int n : {1024, 8192}) {
        std::vector<int16_t> x(n);
        std::vector<double> xd(n);
        for (int i = 0; i < n; ++i) {
            const double v = std::clamp(noise(rng), -32000.0, 32000.0);
            x[i] = static_cast<int16_t>(std::lround(v));
            xd[i] = x[i];
        }
        OwnedVec16 in(x);
        OwnedCvec16 out;
        const int s = n == 1024 ? QuorFft_fft_fxp_new(&in.v, &out.v) : QuorFft_fftSync_fxp(&in.v, &out.v);
        ASSERT_GE(s, 0);
        ASSERT_EQ(out.v.length, n / 2);
        double err = 0;
        double sig = 0;
        const int step = n == 1024 ? 1 : 7;  // a sample of the 4096 bins keeps the test fast
        for (int k = 0; k < n / 2; k += step) {
            const cd ref = std::conj(dftBin(xd, k)) / std::ldexp(1.0, s);
            err += std::norm(ref - cd(out.v.data[k].re, out.v.data[k].im));
            sig += std::norm(ref);
        }
        EXPECT_LT(std::sqrt(err / sig), 5e-3) << n;
    }
}

TEST(ForwardFft, ShortInputIsPaddedWithZerosNotLost)
{
    std::vector<int16_t> x(1000, 1000);
    OwnedVec16 in(x);
    OwnedCvec16 out;
    ASSERT_GE(QuorFft_fft_fxp_new(&in.v, &out.v), 0);
    ASSERT_EQ(in.v.length, 1024);
    EXPECT_EQ(in.v.data[999], 1000);
    EXPECT_EQ(in.v.data[1000], 0);
    EXPECT_EQ(in.v.data[1023], 0);
}

// The inverse sync transform rebuilds a signal from its standard spectrum;
// the forward transform's conjugated bins return it read backwards.
TEST(SyncTransforms, RoundTrip)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 2500.0);
    std::vector<int16_t> x(8192);
    for (auto &v : x) {
        v = static_cast<int16_t>(std::lround(std::clamp(noise(rng), -30000.0, 30000.0)));
    }
    // Without a DC term or a Nyquist term, which the bin layout cannot carry.
    double mean = 0;
    for (const int16_t v : x) {
        mean += v;
    }
    mean /= 8192.0;
    OwnedVec16 in(x);
    OwnedCvec16 bins;
    const int s1 = QuorFft_fftSync_fxp(&in.v, &bins.v);
    ASSERT_GE(s1, 0);
    // Standard spectrum = conjugate of the forward output.
    OwnedCvec16 standard;
    cvec16_copy(&bins.v, &standard.v);
    for (int k = 0; k < 4096; ++k) {
        standard.v.data[k].im = static_cast<int16_t>(-standard.v.data[k].im);
    }
    OwnedVec16 back;
    const int s2 = QuorFft_ifftSync_fxp(&standard.v, &back.v);
    ASSERT_GE(s2, 0);
    ASSERT_EQ(back.v.length, 8192);
    OwnedVec16 reversed;
    ASSERT_GE(QuorFft_ifftSync_fxp(&bins.v, &reversed.v), 0);

    // out = x * 4096 / 2^(s1 + s2) up to the DC handling: compare after
    // removing each side's mean, by correlation and by scale.
    const double scale = 4096.0 / std::ldexp(1.0, s1 + s2);
    double err = 0;
    double sig = 0;
    double errRev = 0;
    for (int n = 0; n < 8192; ++n) {
        const double want = (x[n] - mean) * scale;
        const double wantRev = (x[(8192 - n) % 8192] - mean) * scale;
        err += (back.v.data[n] - want) * (back.v.data[n] - want);
        errRev += (reversed.v.data[n] - wantRev) * (reversed.v.data[n] - wantRev);
        sig += want * want;
    }
    // The DC bin is rebuilt as a plain offset; subtract the output means too.
    EXPECT_LT(std::sqrt(err / sig), 0.08);
    EXPECT_LT(std::sqrt(errRev / sig), 0.08);
}

// syncVectorTime_fxp follows its rule: the double-precision body of the sync
// symbol divided by OX_SYNC_VECTOR_DIVISOR.
TEST(SyncVectorTime, FollowsItsRule)
{
    const std::vector<double> body = syncSymbolBody();
    for (int n = 0; n < OX_FFT_SIZE; ++n) {
        ASSERT_EQ(syncVectorTime_fxp[n], std::lround(body[n] / OX_SYNC_VECTOR_DIVISOR)) << "sample " << n;
    }
}

// ... and it is the modulated sync symbol: the body of symbol 0 of a real
// frame (before the window) is the table times the divisor, to within the
// rounding of the fixed-point transform.
TEST(SyncVectorTime, IsTheModulatedSyncSymbol)
{
    OxTx tx;
    ASSERT_GT(ox::test::openWithMessage(&tx, "sync"), 0);
    ox::test::FrameBits bits(tx);
    OwnedVec16 frame;
    vec16_set_length(&frame.v, OX_FRAME_LENGTH);
    ASSERT_EQ(modulateFrame_fxp(&bits.chunk, &bits.header, &frame.v), 0);
    double err = 0;
    double sig = 0;
    int worst = 0;
    for (int n = 0; n < OX_FFT_SIZE; ++n) {
        const int got = frame.v.data[OX_PREFIX_LENGTH + n];
        const int want = OX_SYNC_VECTOR_DIVISOR * syncVectorTime_fxp[n];
        worst = std::max(worst, std::abs(got - want));
        err += double(got - want) * (got - want);
        sig += double(want) * want;
    }
    // The halving stages round down; against a peak of about 6500 the
    // symbol stays within 2 % everywhere and 0.5 % in power.
    EXPECT_LE(worst, 130);
    EXPECT_LT(std::sqrt(err / sig), 5e-3);
    OxTx_close(&tx);
}

}  // namespace

namespace {

// The sync transforms on every kernel path, bit for bit as the portable
// one: noise, full-scale values of either sign, and patterns whose halved
// sums and differences round at every odd value.
TEST(SyncTransforms, EveryKernelPathGivesThePortableValues)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<std::function<int16_t(int)>> patterns = {
        [&](int) { return static_cast<int16_t>(any(rng)); },
        [](int) { return int16_t{-32768}; },
        [](int) { return int16_t{32767}; },
        [](int i) { return static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768); },
        [](int i) { return static_cast<int16_t>((i * 2654435761u) >> 16); },
        [](int i) { return static_cast<int16_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? -1 : 0); },
    };
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        std::vector<int16_t> x(8192);
        std::vector<cplx16> bins(4096);
        for (int i = 0; i < 8192; ++i) {
            x[i] = patterns[p](i);
        }
        for (int i = 0; i < 4096; ++i) {
            bins[i] = cplx16{patterns[p](2 * i), patterns[p](2 * i + 1)};
        }
        std::vector<cplx16> forward[2];
        std::vector<int16_t> inverse[2];
        int shifts[2][2] = {};
        const std::vector<ox::cpu::Path> paths = ox::test::kernelPaths();
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const ox::test::OnPath on(paths[k]);
            OwnedVec16 in(x);
            OwnedCvec16 out;
            shifts[k == 0 ? 0 : 1][0] = QuorFft_fftSync_fxp(&in.v, &out.v);
            OwnedCvec16 spectrum;
            cvec16_set_length(&spectrum.v, 4096);
            ASSERT_EQ(spectrum.v.length, 4096);
            std::copy(bins.begin(), bins.end(), spectrum.v.data);
            OwnedVec16 back;
            shifts[k == 0 ? 0 : 1][1] = QuorFft_ifftSync_fxp(&spectrum.v, &back.v);
            std::vector<cplx16> &f = forward[k == 0 ? 0 : 1];
            f.assign(out.v.data, out.v.data + out.v.length);
            std::vector<int16_t> &b = inverse[k == 0 ? 0 : 1];
            b.assign(back.v.data, back.v.data + back.v.length);
            if (k == 0) {
                continue;
            }
            EXPECT_EQ(shifts[1][0], shifts[0][0]) << ox::cpu::name(paths[k]) << ", pattern " << p;
            EXPECT_EQ(shifts[1][1], shifts[0][1]) << ox::cpu::name(paths[k]) << ", pattern " << p;
            ASSERT_EQ(forward[1].size(), forward[0].size());
            int differ = 0;
            for (std::size_t i = 0; i < forward[0].size(); ++i) {
                differ += forward[1][i].re != forward[0][i].re || forward[1][i].im != forward[0][i].im;
            }
            EXPECT_EQ(differ, 0) << ox::cpu::name(paths[k]) << ", pattern " << p;
            EXPECT_EQ(inverse[1], inverse[0]) << ox::cpu::name(paths[k]) << ", pattern " << p;
        }
    }
}

}  // namespace
