// Internal helpers of the decibel arithmetic, shared by the model and tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "psycho/lanes.h"

namespace ox::psycho {

// A value in Q20 (2^20 stands for 1), rounded to nearest, halves away from
// zero. Out of the int32 range it does not compile in a constant.
constexpr int32_t roundQ20(double v)
{
    const double magnitude = (v < 0 ? -v : v) * static_cast<double>(1 << 20) + 0.5;
    const auto q = static_cast<int32_t>(magnitude);
    return v < 0 ? -q : q;
}

// A level written in decibels as a Q20 constant: dbQ20(6.025) is 6317670.
// Only in constant evaluation; beyond +-2048 dB it does not compile.
consteval int32_t dbQ20(double db) { return roundQ20(db); }

inline constexpr int32_t kDb = dbQ20(1);  // 1 dB

// 10 log10(2) dB to double precision.
inline constexpr double kLog2Decibels = 3.010299956639812;

// The level of the power ratio 2^n, 10 log10(2^n), in Q20: the step that a
// shift by n bits of a power (or by n / 2 bits of an amplitude) takes.
consteval int32_t pow2Db(int n) { return dbQ20(n * kLog2Decibels); }

// The logarithms' mark of a missing value.
inline constexpr int32_t kMissingLevel = INT32_MIN;
// 10 log10(2^31 / 2^20): from here on fxexp10d10's result no longer fits 31
// bits and wraps.
inline constexpr int32_t kPowerExpLimit = pow2Db(11);

// round(10 log10(1 + 2^-k) 2^20) for k = 1..22; a test checks the formula.
inline constexpr int32_t kPowerRefine[22] = {1846451, 1016175, 536373, 276079, 140131, 70605, 35439, 17754,
                                             8886,    4445,    2223,   1112,   556,    278,   139,   69,
                                             35,      17,      9,      4,      2,      1};
// round(20 log10(1 + 2^-k) 2^20) for k = 1..20.
inline constexpr int32_t kAmplitudeRefine[20] = {3692901, 2032350, 1072746, 552158, 280263, 141209, 70878,
                                                 35508,   17771,   8890,    4446,   2223,   1112,   556,
                                                 278,     139,     69,      35,     17,     9};

// The octave steps, the levels of the factors 2, 4, 16, 256, 2^16 and 2^20:
// 10 log10(x) for powers, 20 log10(x) = 10 log10(x^2) for amplitudes.
struct OctaveSteps {
    int32_t two, four, sixteen, s256, s2_16, s2_20;
};
inline constexpr OctaveSteps kPowerSteps{pow2Db(1), pow2Db(2), pow2Db(4), pow2Db(8), pow2Db(16), pow2Db(20)};
inline constexpr OctaveSteps kAmplitudeSteps{pow2Db(2), pow2Db(4), pow2Db(8), pow2Db(16), pow2Db(32), pow2Db(40)};
static_assert(kPowerSteps.two == 3156528 && kPowerSteps.four == 6313057 && kPowerSteps.sixteen == 12626113 &&
              kPowerSteps.s256 == 25252226 && kPowerSteps.s2_16 == 50504453 && kPowerSteps.s2_20 == 63130566 &&
              kAmplitudeSteps.s2_16 == 101008905 && kAmplitudeSteps.s2_20 == 126261131);

// The logarithms' start values: the level of 2^31 over the input's unit,
// and of 2^15 over it for an input that the first step shifts up by 16
// bits; the latter lie one unit below -pow2Db(5) and -pow2Db(15).
struct LogStart {
    int32_t large, small;
    int steps;  // refinement steps
};
inline constexpr LogStart kQ20Start{pow2Db(11), dbQ20(-15.0515), 20};  // 2^31 / 2^20, 2^15 / 2^20
inline constexpr LogStart kQ30Start{pow2Db(1), dbQ20(-45.1545), 22};   // 2^31 / 2^30, 2^15 / 2^30
static_assert(kQ20Start.small == -pow2Db(5) - 1 && kQ30Start.small == -pow2Db(15) - 1);

// The refinement tables c_k (22 entries) and d_k (20 entries).
const int32_t *powerRefineTable();
const int32_t *amplitudeRefineTable();

namespace lanes {
#include "psycho/dbmath_lanes.inc"
}  // namespace lanes

// floor(sqrt(a)) for a > 0, else 0: sqrtApprox's value. The double root is
// correctly rounded, and the root of an integer below 2^31 lies more than
// 10^-5 below the next integer, far more than the rounding moves it, so the
// truncation is the integer root (a test checks every step of it).
inline int32_t integerRoot(int32_t a) { return a <= 0 ? 0 : static_cast<int32_t>(std::sqrt(static_cast<double>(a))); }

// fxexp10d10 that gives 2^31 - 1 instead of a wrapped value beyond its range.
int32_t expPowerSaturated(int32_t r);

}  // namespace ox::psycho
