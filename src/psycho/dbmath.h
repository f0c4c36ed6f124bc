// Internal helpers of the decibel arithmetic, shared by the model and tests.
#pragma once

#include <cstdint>

namespace ox::psycho {

inline constexpr int32_t kDb = 1 << 20;  // 1 dB in Q20
// The logarithms' mark of a missing value.
inline constexpr int32_t kMissingLevel = INT32_MIN;
// 10 log10(2^31 / 2^20) in Q20: from here on fxexp10d10's result no longer
// fits 31 bits and wraps.
inline constexpr int32_t kPowerExpLimit = 34721811;

// The refinement tables c_k (22 entries) and d_k (20 entries).
const int32_t *powerRefineTable();
const int32_t *amplitudeRefineTable();

// fxexp10d10 that gives 2^31 - 1 instead of a wrapped value beyond its range.
int32_t expPowerSaturated(int32_t r);

}  // namespace ox::psycho
