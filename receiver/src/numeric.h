// Small numeric helpers shared by the stages.
#pragma once

#include <cmath>
#include <cstdint>

namespace oxrx::detail {

// Nearest integer, halves away from zero (std::lround without its cost:
// no branch, so loops of it vectorise), for values well inside the int32_t
// range.
inline int32_t roundToInt(double v) { return static_cast<int32_t>(v + std::copysign(0.5, v)); }

}  // namespace oxrx::detail
