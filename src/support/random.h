// Internal side of the process-wide generator (ox/support.h has the calls).
#pragma once

#include <cstdint>

namespace ox {

// The next n draws of genrand_int31, in order, leaving the generator where
// n calls of genrand_int31 would. Four interleaved chains (each a jump of
// four draws) instead of one long dependency.
void genrandDraws31(uint32_t *out, int n);

}  // namespace ox
