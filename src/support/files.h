// File positions in 64 bits, for the library's own readers (the exported
// ox_fseek and ox_ftell keep their int positions).
#pragma once

#include <cstdint>
#include <cstdio>

namespace ox {

// Seeks to byte `at` from the start; false on a null handle, a negative
// position or a failed seek.
bool seekTo(FILE *file, int64_t at);

// The current position, or -1.
int64_t positionOf(FILE *file);

}  // namespace ox
