// Decibel arithmetic: the listed values, the tables against their formula,
// and both directions against double precision over their range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dbmath_reference.h"
#include "ox/modem.h"
#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "psycho/model.h"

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

// The exported functions and the packed kernels the model runs (four lanes,
// and eight where the processor has AVX2) give what the shift-and-add steps as first written give
// (dbmath_reference.h): every input within 2^16 of zero and of each step's
// boundary, a sweep over the ranges the model uses, and random inputs.
// bench/dbmath_exhaustive runs all 2^32 inputs.
TEST(DbFastForms, MatchTheReferenceBitForBit)
{
    namespace ref = ox::test::dbref;
    std::vector<int32_t> inputs;
    auto around = [&](int64_t centre, int64_t half, int64_t stride) {
        for (int64_t v = centre - half; v <= centre + half; v += stride) {
            if (v >= INT32_MIN && v <= INT32_MAX) {
                inputs.push_back(static_cast<int32_t>(v));
            }
        }
    };
    around(0, 1 << 16, 1);
    constexpr auto steps = powersOfTwoInQ20();
    for (const int32_t step : steps) {
        around(step, 64, 1);  // the octave and jump steps, both signs
        around(-step, 64, 1);
    }
    for (int n = 0; n <= 31; ++n) {
        around(int64_t{1} << n, 8, 1);  // the logarithms' shift boundaries
    }
    around(0, int64_t{140} << 20, 997);  // -140 dB .. +140 dB
    around(0, INT32_MAX, 1999993);
    around(INT32_MIN, 16, 1);
    around(INT32_MAX, 16, 1);
    std::mt19937 rng(11);
    for (int i = 0; i < 400000; ++i) {
        inputs.push_back(static_cast<int32_t>(rng()));
    }
    while (inputs.size() % 8 != 0) {
        inputs.push_back(0);
    }
    const int n = static_cast<int>(inputs.size());
    std::vector<int32_t> want[4] = {std::vector<int32_t>(n), std::vector<int32_t>(n), std::vector<int32_t>(n),
                                    std::vector<int32_t>(n)};
    for (int i = 0; i < n; ++i) {
        const int32_t v = inputs[i];
        want[0][i] = ref::fxexp10d10(v);
        want[1][i] = ref::fxexp10d20(v);
        want[2][i] = ref::fxlog10m10(v);
        want[3][i] = ref::fxlog10m10fmt2_30(v);
        const int32_t scalar[4] = {fxexp10d10(v), fxexp10d20(v), fxlog10m10(v), fxlog10m10fmt2_30(v)};
        for (int f = 0; f < 4; ++f) {
            ASSERT_EQ(scalar[f], want[f][i]) << "function " << f << " at " << v;
        }
    }
    for (const int lanes : {4, ox::psycho::modelLanes()}) {
        std::vector<int32_t> got[4] = {std::vector<int32_t>(n), std::vector<int32_t>(n), std::vector<int32_t>(n),
                                       std::vector<int32_t>(n)};
        ox::psycho::decibelsOn(lanes, inputs.data(), n, got[0].data(), got[1].data(), got[2].data(),
                               got[3].data());
        for (int f = 0; f < 4; ++f) {
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(got[f][i], want[f][i]) << "function " << f << ", " << lanes << " lanes, at " << inputs[i];
            }
        }
    }
}

// The mask's integer root is sqrtApprox's: both are non-decreasing, so
// agreeing at every square and one below it, and at the top, they agree
// on all of 0 .. 2^31 - 1.
TEST(DbFastForms, IntegerRootIsSqrtApprox)
{
    for (int32_t m = 0; m <= 46340; ++m) {
        const int32_t sq = m * m;
        ASSERT_EQ(ox::psycho::integerRoot(sq), sqrtApprox(sq)) << sq;
        ASSERT_EQ(ox::psycho::integerRoot(sq), m) << sq;
        if (sq > 0) {
            ASSERT_EQ(ox::psycho::integerRoot(sq - 1), sqrtApprox(sq - 1)) << sq - 1;
        }
    }
    for (const int32_t a : {INT32_MAX, INT32_MAX - 1, -1, INT32_MIN}) {
        EXPECT_EQ(ox::psycho::integerRoot(a), sqrtApprox(a)) << a;
    }
}

}  // namespace
