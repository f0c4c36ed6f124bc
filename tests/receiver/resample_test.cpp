// The 48000 -> 44100 Hz converter against double-precision sines: flat over
// the carriers, what would fold onto them removed, no lag; the same samples
// whatever the push sizes; its portable and AVX2 inner products alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <random>
#include <vector>

#include "resample.h"

namespace oxrx {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> convert(Resampler48k &r, const std::vector<float> &x, std::size_t step)
{
    std::vector<float> out;
    std::vector<float> buffer(Resampler48k::maxOutput(step));
    for (std::size_t at = 0; at < x.size(); at += step) {
        const std::size_t n = std::min(step, x.size() - at);
        const std::size_t made = r.push(x.data() + at, n, buffer.data());
        EXPECT_LE(made, Resampler48k::maxOutput(n));
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(made));
    }
    return out;
}

std::vector<float> sine(double hz, std::size_t n, double rate, double amplitude)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

struct Tone {
    double hz;
    double lowDb, highDb;  // the output's level over the input's
    bool inBand;           // also the same sine at 44100 Hz, without lag
};

// Printed by value: gtest's fallback prints the bytes, the padding among them.
void PrintTo(const Tone &t, std::ostream *os) { *os << t.hz << " Hz"; }

class Tones : public ::testing::TestWithParam<Tone> {};

TEST_P(Tones, LevelWithinItsBand)
{
    const Tone t = GetParam();
    Resampler48k r;
    const std::vector<float> y = convert(r, sine(t.hz, 48000, 48000.0, 0.5), 4096);
    // Past the start (the history of silence) and the filter's reach.
    const std::size_t from = 1000, to = y.size() - 100;
    ASSERT_GT(y.size(), to);
    double power = 0.0, error = 0.0;
    for (std::size_t k = from; k < to; ++k) {
        power += static_cast<double>(y[k]) * y[k];
        const double want = 0.5 * std::sin(2.0 * kPi * t.hz * static_cast<double>(k) / 44100.0);
        error += (y[k] - want) * (y[k] - want);
    }
    const double count = static_cast<double>(to - from);
    const double levelDb = 10.0 * std::log10(power / count / 0.125);
    EXPECT_GE(levelDb, t.lowDb) << t.hz;
    EXPECT_LE(levelDb, t.highDb) << t.hz;
    if (t.inBand) {
        EXPECT_LT(10.0 * std::log10(error / count / 0.125), -40.0) << t.hz;
    }
}

INSTANTIATE_TEST_SUITE_P(Resample, Tones,
                         ::testing::Values(Tone{1000.0, -0.05, 0.05, true}, Tone{10000.0, -0.05, 0.05, true},
                                           Tone{20000.0, -0.05, 0.05, true}, Tone{21500.0, -0.05, 0.05, true},
                                           Tone{21900.0, -0.1, 0.1, true}, Tone{22200.0, -200.0, -55.0, false},
                                           Tone{23000.0, -200.0, -55.0, false}, Tone{23900.0, -200.0, -55.0, false}));

// Random input in pieces of many sizes gives the samples of one push, as
// many as the input has reached (half a row past each output's time), and
// a reset gives those of a new converter.
TEST(Resample, PushSizesGiveTheSameSamples)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(30011);
    for (float &v : x) {
        v = u(rng);
    }
    Resampler48k whole;
    const std::vector<float> reference = convert(whole, x, x.size());
    const long reach = Resampler48k::kTaps / 2;
    const long expected = (static_cast<long>(x.size()) - reach) * 147 / 160 +
                          ((static_cast<long>(x.size()) - reach) * 147 % 160 != 0 ? 1 : 0);
    EXPECT_EQ(static_cast<long>(reference.size()), expected);
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{160}, std::size_t{4095},
                                   std::size_t{4096}, std::size_t{4097}, std::size_t{9999}}) {
        Resampler48k r;
        EXPECT_EQ(convert(r, x, step), reference) << step;
        r.reset();
        EXPECT_EQ(convert(r, x, step), reference) << step << " after a reset";
    }
}

TEST(Resample, PortableAndNativeProductsAlike)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(20000);
    for (float &v : x) {
        v = u(rng);
    }
    setenv("OX_KERNELS", "portable", 1);
    Resampler48k portable;
    unsetenv("OX_KERNELS");
    Resampler48k native;
    EXPECT_EQ(convert(portable, x, 333), convert(native, x, 333));
}

}  // namespace
}  // namespace oxrx
