// Small numeric helpers shared by the stages.
#pragma once

#include <cstdint>

namespace oxrx::detail {

// Nearest integer, halves away from zero (std::lround without its cost),
// for values well inside the int32_t range.
inline int32_t roundToInt(double v) { return static_cast<int32_t>(v < 0.0 ? v - 0.5 : v + 0.5); }

}  // namespace oxrx::detail
