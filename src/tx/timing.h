// Processor-time measurement of the frame path's timing lines.
#pragma once

#include <ctime>

namespace ox {

// Whole milliseconds between two clock() readings, as the timing lines print
// them: the difference in single precision, times 1000 / 1000000, truncated.
inline long stepMilliseconds(std::clock_t start, std::clock_t stop)
{
    return static_cast<long>(static_cast<float>(stop - start) * 1000.0f / 1000000.0f);
}

}  // namespace ox
