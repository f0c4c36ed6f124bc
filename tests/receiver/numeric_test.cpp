// The receiver's inline rounding against std::lround: halves, the values
// next to them, signed zeros, large values and random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numeric.h"

namespace oxrx::detail {
namespace {

// Inputs shared by both tests; each must round to a value that fits int32, since the roundToInt
// test takes them all.
std::vector<double> edgeValues()
{
    // 0.49999999999999994 is the largest double below 0.5: adding 0.5 gives exactly 1.0, so
    // floor(x + 0.5) returns 1 where lround returns 0. 2147483646.5 rounds away from zero to
    // 2147483647, the int32 maximum.
    std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                             std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                             32767.5, -32768.5, 2147483646.5, -2147483646.5, 2147483645.49999994};
    // Tripling and adding one keeps the fraction at one half: 0.5, 2.5, 8.5, 26.5.
    for (double h = 0.5; h < 2e9; h = h * 3.0 + 1.0) {
        for (double x : {h, -h}) {
            v.push_back(x);
            v.push_back(std::nextafter(x, 0.0));
            // Aiming at 2x steps away from zero for either sign.
            v.push_back(std::nextafter(x, 2.0 * x));
        }
    }
    return v;
}

TEST(Rounding, RoundToIntIsLroundWithinInt32)
{
    std::vector<double> v = edgeValues();
    std::mt19937_64 rng(5);
    // Stays inside int32, which ends near 2.147e9.
    std::uniform_real_distribution<double> wide(-2.1e9, 2.1e9);
    std::uniform_real_distribution<double> narrow(-40000.0, 40000.0);
    for (int i = 0; i < 200000; ++i) {
        v.push_back(wide(rng));
        v.push_back(narrow(rng));
        v.push_back(std::floor(narrow(rng)) + 0.5);  // exact halves
    }
    for (double x : v) {
        ASSERT_EQ(roundToInt(x), std::lround(x)) << x;
    }
}

TEST(Rounding, RoundToLongIsLroundEverywhere)
{
    std::vector<double> v = edgeValues();
    // 4503599627370495.5 is the last half a double can hold; from 2^52 up they are all whole. For
    // infinities, NaN and 1e300 the standard leaves lround's result unspecified, so the library's
    // own answer is the reference.
    for (double x : {4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e18, -1e18,
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        v.push_back(x);
    }
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> wide(-1e17, 1e17);
    for (int i = 0; i < 100000; ++i) {
        v.push_back(wide(rng));
    }
    for (double x : v) {
        ASSERT_EQ(roundToLong(x), std::lround(x)) << x;
    }
}

}  // namespace
}  // namespace oxrx::detail
