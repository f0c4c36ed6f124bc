// Fixed-point DSP utilities: the exact square root, the CORDIC arctangent
// against atan2, the rotations, the eight-level map and its demappers, and
// the cplx16 magnitude and angle built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "ox/modem.h"
#include "ox/support.h"

namespace {

constexpr double kAngleScale = 536870912.0;  // 2^29

TEST(SqrtApprox, ExactFloorRoot)
{
    EXPECT_EQ(sqrtApprox(0), 0);
    EXPECT_EQ(sqrtApprox(1), 1);
    EXPECT_EQ(sqrtApprox(3), 1);
    EXPECT_EQ(sqrtApprox(4), 2);
    EXPECT_EQ(sqrtApprox(1073741823), 32767);
    EXPECT_EQ(sqrtApprox(1073741824), 32768);
    EXPECT_EQ(sqrtApprox(2147483647), 46340);
    EXPECT_EQ(sqrtApprox(-5), 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> d(0, INT32_MAX);
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = d(rng);
        const int64_t r = sqrtApprox(a);
        ASSERT_LE(r * r, a);
        ASSERT_GT((r + 1) * (r + 1), a) << a;
    }
    // Squares and their neighbours, where a floor root goes wrong first.
    for (int64_t r = 1; r <= 46340; r += 37) {
        ASSERT_EQ(sqrtApprox(static_cast<int>(r * r)), r);
        ASSERT_EQ(sqrtApprox(static_cast<int>(r * r - 1)), r - 1);
    }
}

TEST(Atan2, AngleConstantsArePiScaled)
{
    EXPECT_EQ(OX_ANGLE_PI, std::lround(std::numbers::pi * kAngleScale));
    EXPECT_EQ(OX_ANGLE_HALF_PI, std::lround(std::numbers::pi / 2 * kAngleScale));
}

TEST(Atan2, EdgeValues)
{
    EXPECT_EQ(atan2_fxp(1000, 0), 0);
    EXPECT_EQ(atan2_fxp(-1000, 0), OX_ANGLE_PI);
    EXPECT_EQ(atan2_fxp(0, 1000), 843536188);
    EXPECT_NEAR(atan2_fxp(0, 1000), OX_ANGLE_HALF_PI, kAngleScale / 2048);
}

// Every octant against std::atan2, within the twelve steps' resolution
// (2^-10 rad; the steps shift the coordinates, so they need a few thousand
// units of magnitude to reach it).
TEST(Atan2, AgreesWithDoubleInEveryOctant)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-(1 << 26), 1 << 26);
    for (int i = 0; i < 20000; ++i) {
        const int x = d(rng);
        const int y = d(rng);
        if (std::abs(x) < (1 << 16) && std::abs(y) < (1 << 16)) {
            continue;
        }
        const double want = std::atan2(static_cast<double>(y), static_cast<double>(x)) * kAngleScale;
        const double got = atan2_fxp(x, y);
        double diff = std::fabs(got - want);
        diff = std::min(diff, std::fabs(diff - 2.0 * std::numbers::pi * kAngleScale));  // across +-pi
        ASSERT_LT(diff, kAngleScale / 1024) << x << ", " << y;
    }
}

TEST(Atan2Pi4, AddsToItsBase)
{
    const int z = atan2_pi_4_fxp(500000, 1000000, 1000000);
    EXPECT_NEAR(z - 1000000, std::atan(0.5) * kAngleScale, kAngleScale / 1024);
}

TEST(Rotations, RotateAndDerotate)
{
    const cplxf r = rotatePhase(1, 0, 0, 0);
    EXPECT_EQ(r.re, 1.0f);
    EXPECT_EQ(r.im, 1.0f);
    const cplxf d = derotatePhase(1, 1, 0, 0);
    EXPECT_EQ(d.re, 2.0f);
    EXPECT_EQ(d.im, 0.0f);
    for (int s1 = 0; s1 < 2; ++s1) {
        for (int s2 = 0; s2 < 2; ++s2) {
            const cplxf a = rotatePhase(0.3f, -1.7f, s1, s2);
            const cplxf b = derotatePhase(a.re, a.im, s1, s2);
            EXPECT_FLOAT_EQ(b.re, 0.6f);
            EXPECT_FLOAT_EQ(b.im, -3.4f);
        }
    }
    EXPECT_EQ(sgn(-0.5f), -1.0f);
    EXPECT_EQ(sgn(0.0f), 1.0f);
    EXPECT_EQ(sgn(NAN), 1.0f);
}

TEST(EightLevels, MapAndDemapAgree)
{
    EXPECT_EQ(map3_fxp(1, 0, 0), -17697);
    EXPECT_EQ(map3_fxp(0, 0, 1), 12641);
    EXPECT_EQ(map3_fxp(0, 1, 1), 7584);
    EXPECT_EQ(map3_fxp(0, 1, 0), 2528);
    EXPECT_NEAR(demap1_fxp(7584), -2528, 1);
    EXPECT_NEAR(demap1_fxp(-7584), -2528, 1);
    EXPECT_NEAR(demap1_fxp(17697), 10113, 1);
    EXPECT_NEAR(demap1_fxp(-17697), 10113, 1);
    // Each level demaps to the signs of its own bits.
    for (int sign = 0; sign < 2; ++sign) {
        for (int b1 = 0; b1 < 2; ++b1) {
            for (int b2 = 0; b2 < 2; ++b2) {
                const int a = map3_fxp(sign, b1, b2);
                EXPECT_EQ(demap0_fxp(a) < 0, sign == 1) << a;
                EXPECT_EQ(demap1_fxp(a) < 0, b1 == 1) << a;
                EXPECT_EQ(demap2_fxp(a) < 0, b2 == 1) << a;
            }
        }
    }
    // The soft values are continuous at the decision boundaries.
    for (const int edge : {5056, 10112, 15169}) {
        for (const auto f : {demap0_fxp, demap1_fxp, demap2_fxp}) {
            EXPECT_LE(std::abs(f(edge) - f(edge - 1)), 4) << edge;
        }
    }
}

TEST(Cplx16, MagnitudeAndAngleAreComputed)
{
    EXPECT_EQ(cplx16_abs(cplx16{3, 4}), 5);
    EXPECT_EQ(cplx16_abs(cplx16{-32768, -32768}), 46340);  // re^2 + im^2 = 2^31, no overflow
    EXPECT_EQ(cplx16_abs(cplx16{0, 0}), 0);
    EXPECT_EQ(cplx16_arg(cplx16{-5, 0}), OX_ANGLE_PI);
    EXPECT_EQ(cplx16_arg(cplx16{100, 100}), atan2_fxp(100, 100));
    EXPECT_NEAR(cplx16_arg(cplx16{0, -100}), -std::numbers::pi / 2 * kAngleScale, kAngleScale / 1024);
}

}  // namespace
