// The receiver's body transform against a direct transform in double
// precision, and what it is for: no cell of a clean, loud recording comes
// out confidently wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "body_transform.h"
#include "demod.h"
#include "ox/protocol.h"
#include "signal_source.h"

namespace oxrx::detail {
namespace {

// conj(sum_n x[n] e^(-j 2 pi k n / 1024)) / 512 for the carriers' bins, term by term.
std::vector<Complex> direct(const std::vector<float> &x)
{
    std::vector<Complex> out(OX_CARRIERS);
    for (int c = 0; c < OX_CARRIERS; ++c) {
        const int k = OX_FIRST_BIN + c;
        Complex sum = 0.0;
        for (int n = 0; n < OX_FFT_SIZE; ++n) {
            sum += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * std::numbers::pi * ((k * n) % OX_FFT_SIZE) / OX_FFT_SIZE);
        }
        out[c] = std::conj(sum) / 512.0;
    }
    return out;
}

// The largest error over the bins' root mean square.
double relativeError(const std::vector<float> &x)
{
    std::vector<Complex> got(OX_CARRIERS);
    bodyCarriers()(x.data(), OX_FIRST_BIN, OX_CARRIERS, got.data());
    const std::vector<Complex> want = direct(x);
    double power = 0.0;
    double worst = 0.0;
    for (int c = 0; c < OX_CARRIERS; ++c) {
        power += std::norm(want[c]);
        worst = std::max(worst, std::abs(got[c] - want[c]));
    }
    return worst / std::sqrt(power / OX_CARRIERS);
}

// Both kernel paths: the portable one, then the processor's own.
const char *const kPaths[] = {"portable", "native"};

TEST(BodyTransform, MatchesADirectTransformOnBothPathsAlike)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> noise(OX_FFT_SIZE);
    for (float &v : noise) {
        v = gauss(rng);
    }
    std::vector<float> loud(noise);
    for (float &v : loud) {
        v *= 3e4f;
    }
    // A carrier alone, and a body of a transmitted frame (its carriers 45 dB apart).
    std::vector<float> tone(OX_FFT_SIZE);
    for (int n = 0; n < OX_FFT_SIZE; ++n) {
        tone[n] = static_cast<float>(std::cos(2.0 * std::numbers::pi * (OX_FIRST_BIN + 100) * n / OX_FFT_SIZE + 0.3));
    }
    const std::vector<float> sent = test::transmit(test::Source{.text = "body", .fileName = {}, .frames = 1});
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY + 5 * OX_SYMBOL_LENGTH;
    ASSERT_GE(sent.size(), body + OX_FFT_SIZE);
    const std::vector<float> frameBody(sent.begin() + static_cast<std::ptrdiff_t>(body),
                                       sent.begin() + static_cast<std::ptrdiff_t>(body + OX_FFT_SIZE));
    for (const auto &[name, x] : {std::pair{"noise", noise}, std::pair{"loud noise", loud}, std::pair{"a tone", tone},
                                  std::pair{"a frame's body", frameBody}}) {
        std::vector<Complex> bins[2];
        for (int path = 0; path < 2; ++path) {
            setenv("OX_KERNELS", kPaths[path], 1);
            EXPECT_LT(relativeError(x), 1e-5) << name << ", " << kPaths[path];
            bins[path].resize(OX_CARRIERS);
            bodyCarriers()(x.data(), OX_FIRST_BIN, OX_CARRIERS, bins[path].data());
        }
        unsetenv("OX_KERNELS");
        EXPECT_EQ(bins[0], bins[1]) << name;
    }
}

TEST(BodyTransform, ASubsetOfBinsAndNaNSamples)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(OX_FFT_SIZE);
    for (float &v : x) {
        v = u(rng);
    }
    std::vector<Complex> all(OX_CARRIERS);
    bodyCarriers()(x.data(), OX_FIRST_BIN, OX_CARRIERS, all.data());
    // The highest bin (511) and bin 0 are within reach too.
    std::vector<Complex> some(3);
    bodyCarriers()(x.data(), OX_FIRST_BIN + 10, 3, some.data());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(some[i], all[10 + i]);
    }
    Complex edge[2];
    bodyCarriers()(x.data(), 510, 2, edge);
    Complex dc;
    bodyCarriers()(x.data(), 0, 1, &dc);
    double sum = 0.0;
    Complex bin511 = 0.0;  // conjugated: the positive exponent
    for (int n = 0; n < OX_FFT_SIZE; ++n) {
        sum += x[n];
        bin511 += static_cast<double>(x[n]) * std::polar(1.0, 2.0 * std::numbers::pi * 511 * n / OX_FFT_SIZE);
    }
    EXPECT_NEAR(dc.real(), sum / 512.0, 1e-6);
    EXPECT_NEAR(dc.imag(), 0.0, 1e-6);
    EXPECT_LT(std::abs(edge[1] - bin511 / 512.0), 1e-6);
    // NaN samples count as silence.
    std::vector<float> holes = x;
    std::vector<float> zeros = x;
    for (int n : {0, 1, 333, 1023}) {
        holes[n] = std::numeric_limits<float>::quiet_NaN();
        zeros[n] = 0.0f;
    }
    std::vector<Complex> a(OX_CARRIERS);
    std::vector<Complex> b(OX_CARRIERS);
    bodyCarriers()(holes.data(), OX_FIRST_BIN, OX_CARRIERS, a.data());
    bodyCarriers()(zeros.data(), OX_FIRST_BIN, OX_CARRIERS, b.data());
    EXPECT_EQ(a, b);
}

// At a high in-band SNR no cell may be decided against the bit sent with
// confidence: a soft value beyond 30 natural units against its bit would be
// an error of probability below 1e-13. The library's 16-bit transform, which
// wraps now and then, left two such cells in the noise of seed 13.
TEST(BodyTransform, LoudFramesHaveNoConfidentlyWrongCell)
{
    constexpr int kFrames = 8;
    constexpr std::size_t kLead = 2000;
    const std::vector<float> sent =
        test::transmit(test::Source{.text = test::pattern(3000, 5), .fileName = {}, .frames = kFrames});
    std::vector<float> clean(kLead, 0.0f);
    clean.insert(clean.end(), sent.begin(), sent.end());
    clean.insert(clean.end(), 40000, 0.0f);
    const std::size_t first = kLead + OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    FrameDemod truth;
    FrameDemod demod;
    int wrong = 0;
    for (const uint32_t seed : {13u, 14u}) {
        std::vector<float> y = clean;
        test::addPortableNoise(y, 30.0, seed, kLead, kLead + sent.size());
        for (int f = 1; f < kFrames; ++f) {
            const std::size_t at = first + static_cast<std::size_t>(f) * OX_FRAME_LENGTH;
            ASSERT_TRUE(truth.load(clean.data(), clean.size(), at));
            ASSERT_TRUE(demod.load(y.data(), y.size(), at));
            truth.demodulate(Path::Frame);
            demod.demodulate(Path::Frame);
            for (int q = 0; q < OX_CHUNK_BITS; ++q) {
                const double l = demod.chunk()[q] * (truth.chunk()[q] < 0.0 ? -1.0 : 1.0);
                wrong += l < -30.0 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace oxrx::detail
