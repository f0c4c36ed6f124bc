// Fixed-point steps against 64-bit and real-number references: wrapping at
// the 16- and 32-bit edges, the rounding direction of the shifts on negative
// values, and the one Q15 product that does not fit 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/fixed.h"

namespace {

// The steps are usable in constant expressions.
static_assert(ox::wrap16(0x18000) == -32768);
static_assert(ox::mulQ15(16384, 16384) == 8192);
static_assert(ox::shr32Round(-3, 1) == -1);

// Reference: the int64 value reduced modulo 2^32 into int32's range.
int32_t mod32(int64_t v)
{
    int64_t r = v % (int64_t{1} << 32);
    if (r < 0) {
        r += int64_t{1} << 32;
    }
    return r >= (int64_t{1} << 31) ? static_cast<int32_t>(r - (int64_t{1} << 32)) : static_cast<int32_t>(r);
}

// Reference: floor(v / 2^s) for any sign, by real division.
int64_t floorDiv(int64_t v, int s) { return static_cast<int64_t>(std::floor(std::ldexp(static_cast<long double>(v), -s))); }

const std::vector<int32_t> kEdges32 = {0, 1, -1, 2, -2, 3, -3, 16383, 16384, -16384, 32767, -32768, 32768, -32769,
                                      65535, 65536, -65536, 0x12345678, -0x12345678, INT32_MAX, INT32_MIN,
                                      INT32_MAX - 1, INT32_MIN + 1};
const std::vector<int16_t> kEdges16 = {0, 1, -1, 2, -3, 255, -256, 16383, 16384, -16384, 23705, -7964, 32767, -32767,
                                      -32768};
const std::vector<int> kShifts = {0, 1, 2, 14, 15, 16, 30, 31};

TEST(FixedPoint, NarrowingWrapsOrSaturatesAtTheSixteenBitEdges)
{
    for (const int32_t v : kEdges32) {
        const int32_t low = ((v & 0xffff) ^ 0x8000) - 0x8000;
        EXPECT_EQ(ox::wrap16(v), low) << v;
        EXPECT_EQ(ox::sat16(v), v > 32767 ? 32767 : (v < -32768 ? -32768 : v)) << v;
    }
    EXPECT_EQ(ox::wrap32(int64_t{1} << 32), 0);
    EXPECT_EQ(ox::wrap32((int64_t{1} << 31) + 5), INT32_MIN + 5);
    EXPECT_EQ(ox::wrap32(-(int64_t{1} << 31) - 1), INT32_MAX);
}

TEST(FixedPoint, ThirtyTwoBitSumsAndProductsWrapModulo2To32)
{
    for (const int32_t a : kEdges32) {
        for (const int32_t b : kEdges32) {
            EXPECT_EQ(ox::add32(a, b), mod32(int64_t{a} + b)) << a << " + " << b;
            EXPECT_EQ(ox::sub32(a, b), mod32(int64_t{a} - b)) << a << " - " << b;
            EXPECT_EQ(ox::mul32(a, b), mod32(int64_t{a} * b)) << a << " * " << b;
            EXPECT_EQ(ox::mac32(7, a, b), mod32(7 + int64_t{a} * b)) << a << " * " << b;
        }
    }
}

TEST(FixedPoint, ShiftsRoundDownOrToNearestForEverySign)
{
    for (const int32_t v : kEdges32) {
        for (const int s : kShifts) {
            EXPECT_EQ(ox::shr32(v, s), floorDiv(v, s)) << v << " >> " << s;
            EXPECT_EQ(ox::shl32(v, s), mod32(int64_t{v} * (int64_t{1} << s))) << v << " << " << s;
            // Away from the top edge, where the rounding offset wraps, the
            // rounded shift is floor(v / 2^s + 1/2): halves go up.
            if (s == 0 || int64_t{v} + (int64_t{1} << (s - 1)) <= INT32_MAX) {
                const long double exact = std::ldexp(static_cast<long double>(v), -s);
                EXPECT_EQ(ox::shr32Round(v, s), static_cast<int64_t>(std::floor(exact + 0.5L))) << v << " >> " << s;
            }
        }
    }
    EXPECT_EQ(ox::shr32Round(-5, 1), -2);  // -2.5 rounds up
    EXPECT_EQ(ox::shr32Round(-7, 2), -2);  // -1.75
    EXPECT_EQ(ox::shr32Round(INT32_MAX, 1), INT32_MIN >> 1);  // the offset wraps
    for (const int16_t v : kEdges16) {
        for (const int s : {0, 1, 2, 15}) {
            EXPECT_EQ(ox::shr16(v, s), floorDiv(v, s)) << v << " >> " << s;
        }
    }
}

TEST(FixedPoint, Q15ProductIsTheExactProductShiftedDown)
{
    for (const int16_t a : kEdges16) {
        for (const int16_t b : kEdges16) {
            const int64_t exact = int64_t{a} * b;
            EXPECT_EQ(ox::mul16(a, b), exact) << a << " * " << b;
            EXPECT_EQ(ox::mulQ15(a, b), floorDiv(exact, 15)) << a << " * " << b;
        }
    }
    EXPECT_EQ(ox::mulQ15(-32768, -32768), 32768);  // 1.0, one past int16
    EXPECT_EQ(ox::mulQ15(-1, 1), -1);              // truncation toward minus infinity
}

}  // namespace
