// Decibel arithmetic: the listed values, the tables against their formula,
// and both directions against double precision over their range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "ox/psycho.h"
#include "psycho/dbmath.h"

namespace {

constexpr double kQ20 = 1048576.0;

TEST(DbTables, RefinementStepsFollowTheirFormula)
{
    const int32_t *c = ox::psycho::powerRefineTable();
    const int32_t *d = ox::psycho::amplitudeRefineTable();
    for (int k = 1; k <= 22; ++k) {
        EXPECT_EQ(c[k - 1], std::lround(10.0 * std::log10(1.0 + std::ldexp(1.0, -k)) * kQ20)) << k;
    }
    for (int k = 1; k <= 20; ++k) {
        EXPECT_EQ(d[k - 1], std::lround(20.0 * std::log10(1.0 + std::ldexp(1.0, -k)) * kQ20)) << k;
    }
    EXPECT_EQ(ox::psycho::kPowerExpLimit, std::lround(10.0 * std::log10(2048.0) * kQ20));
}

// The decibel constants: dbQ20 rounds like std::lround, halves away from
// zero on both sides, and pow2Db(n) is 10 log10(2^n) rounded.
constexpr std::array<double, 10> kDecibels = {6.025,    2.025,    -7.877149,  27.092699,   3.010301,
                                              -15.0515, -45.1545, 1.5 / kQ20, -2.5 / kQ20, 2047.999};

consteval std::array<int32_t, kDecibels.size()> decibelsInQ20()
{
    std::array<int32_t, kDecibels.size()> q{};
    for (size_t i = 0; i < q.size(); ++i) {
        q[i] = ox::psycho::dbQ20(kDecibels[i]);
    }
    return q;
}

consteval std::array<int32_t, 41> powersOfTwoInQ20()
{
    std::array<int32_t, 41> p{};
    for (int n = 0; n <= 40; ++n) {
        p[n] = ox::psycho::pow2Db(n);
    }
    return p;
}

TEST(DbConstants, RoundLikeTheLibrary)
{
    constexpr auto q20 = decibelsInQ20();
    for (size_t i = 0; i < kDecibels.size(); ++i) {
        EXPECT_EQ(q20[i], std::lround(kDecibels[i] * kQ20)) << kDecibels[i];
    }
    EXPECT_EQ(q20[7], 2);
    EXPECT_EQ(q20[8], -3);
    constexpr auto powers = powersOfTwoInQ20();
    for (int n = 0; n <= 40; ++n) {
        EXPECT_EQ(powers[n], std::lround(10.0 * std::log10(std::ldexp(1.0, n)) * kQ20)) << n;
    }
}

TEST(Logarithm, ListedValues)
{
    EXPECT_EQ(fxlog10m10(1 << 20), 0);
    EXPECT_EQ(fxlog10m10(1 << 21), 3156529);
    EXPECT_EQ(fxlog10m10(1 << 19), -3156528);
    EXPECT_EQ(fxlog10m10(10 << 20), 10485760);
    EXPECT_EQ(fxlog10m10(1), -63130566);
    EXPECT_EQ(fxlog10m10(INT32_MAX), 34721811);
    EXPECT_EQ(fxlog10m10fmt2_30(1 << 30), 0);
    EXPECT_EQ(fxlog10m10fmt2_30(1 << 20), -31565283);
    for (const int32_t x : {0, -1, INT32_MIN}) {
        EXPECT_EQ(fxlog10m10(x), INT32_MIN);
        EXPECT_EQ(fxlog10m10fmt2_30(x), INT32_MIN);
    }
}

TEST(Logarithm, AgreesWithDoubleEverywhere)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> d(1, INT32_MAX);
    for (int i = 0; i < 20000; ++i) {
        const int32_t x = i < 40000 && i % 2 == 0 ? static_cast<int32_t>(d(rng) >> (i % 31)) | 1 : d(rng);
        ASSERT_NEAR(fxlog10m10(x), 10.0 * std::log10(x / kQ20) * kQ20, 8) << x;
        ASSERT_NEAR(fxlog10m10fmt2_30(x), 10.0 * std::log10(x / (kQ20 * 1024.0)) * kQ20, 8) << x;
    }
}

TEST(Exponential, ListedValues)
{
    EXPECT_EQ(fxexp10d10(0), 1048576);
    EXPECT_EQ(fxexp10d10(3156528), 2097152);
    EXPECT_EQ(fxexp10d10(3156527), 2097146);  // the octave step needs the whole step
    EXPECT_EQ(fxexp10d10(10485760), 10485760);
    EXPECT_EQ(fxexp10d10(-10485760), 104857);
    EXPECT_EQ(fxexp10d10(-63130566), 1);
    EXPECT_EQ(fxexp10d10(-63130567), 1);
    EXPECT_EQ(fxexp10d10(INT32_MIN), 1);
    EXPECT_EQ(fxexp10d10(40 * 1048576), 0);  // beyond the range it wraps, as listed
    EXPECT_EQ(fxexp10d20(0), 1048576);
    EXPECT_EQ(fxexp10d20(10485760), 3315885);
    EXPECT_EQ(fxexp10d20(-63130566), 1024);
    EXPECT_EQ(fxexp10d20(-126261131), 1);
    EXPECT_EQ(fxexp10d20(INT32_MIN), 1);
}

// Within the range the result stays a little below the exact value (each
// step truncates), by at most a few parts in 10^5 plus one unit per refinement step.
TEST(Exponential, AgreesWithDoubleWithinItsRange)
{
    for (int32_t r = -60 * 1048576; r < 33 * 1048576; r += 4099) {
        const double p = std::pow(10.0, r / kQ20 / 10.0) * kQ20;
        ASSERT_NEAR(fxexp10d10(r), p, p * 4e-5 + 20) << r;
        const double a = std::pow(10.0, r / kQ20 / 20.0) * kQ20;
        ASSERT_NEAR(fxexp10d20(r), a, a * 4e-5 + 20) << r;
    }
}

TEST(Exponential, SaturatedFormStopsAtTheTop)
{
    EXPECT_EQ(ox::psycho::expPowerSaturated(ox::psycho::kPowerExpLimit - 1),
              fxexp10d10(ox::psycho::kPowerExpLimit - 1));
    EXPECT_GT(fxexp10d10(ox::psycho::kPowerExpLimit - 1), 2147000000);
    EXPECT_LT(fxexp10d10(ox::psycho::kPowerExpLimit), 0);  // the plain form wraps there
    EXPECT_EQ(ox::psycho::expPowerSaturated(ox::psycho::kPowerExpLimit), INT32_MAX);
    EXPECT_EQ(ox::psycho::expPowerSaturated(60 * 1048576), INT32_MAX);
}

}  // namespace
