// Small numeric helpers shared by the stages.
#pragma once

#include <cmath>
#include <cstdint>

namespace oxrx::detail {

// Nearest integer, halves away from zero: std::lround's result for every
// value well inside the int32_t range (|v| < 2^31 - 1), without its call.
// The truncated part is exact, so a value just below a half stays below it;
// branch-free, so that loops of it vectorise.
inline int32_t roundToInt(double v)
{
    const auto i = static_cast<int32_t>(v);
    const double f = v - static_cast<double>(i);
    return i + static_cast<int32_t>(f >= 0.5) - static_cast<int32_t>(f <= -0.5);
}

// std::lround itself for any value: inline below 2^52 in magnitude (where
// doubles may have a fraction), the library's call for larger values,
// infinities and NaN.
inline long roundToLong(double v)
{
    if (!(std::fabs(v) < 4503599627370496.0)) {
        return std::lround(v);
    }
    const auto i = static_cast<int64_t>(v);
    const double f = v - static_cast<double>(i);
    return static_cast<long>(i + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5));
}

}  // namespace oxrx::detail
