// Internal helpers of the decibel arithmetic, shared by the model and tests.
#pragma once

#include <cstdint>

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

// The refinement tables c_k (22 entries) and d_k (20 entries).
const int32_t *powerRefineTable();
const int32_t *amplitudeRefineTable();

// fxexp10d10 that gives 2^31 - 1 instead of a wrapped value beyond its range.
int32_t expPowerSaturated(int32_t r);

}  // namespace ox::psycho
