// Processor-time measurement of the frame path's timing lines, and the
// timed chunk-and-header step the prepared and masked paths share.
#pragma once

#include <ctime>

#include "ox/oxtx.h"

namespace ox {

// Whole milliseconds between two clock() readings, as the timing lines print
// them: the difference in single precision, times 1000 / 1000000, truncated.
inline long stepMilliseconds(std::clock_t start, std::clock_t stop)
{
    return static_cast<long>(static_cast<float>(stop - start) * 1000.0f / 1000000.0f);
}

// The same as int, for the lines printed with %i.
inline int stepMillisecondsInt(std::clock_t start, std::clock_t stop)
{
    return static_cast<int>(stepMilliseconds(start, stop));
}

// Selects the frame's chunk and builds its header (both vectors already
// sized), logging "getChunk: %i ms" and "getHeader: %i ms".
void timedChunkAndHeader(const OxTx *tx, bvec *chunk, bvec *header);

}  // namespace ox
