// The resampler in the caller's block (interpolator.cpp), for the frame
// room (the one header of this folder that src/tx includes): a frame below
// one input per output is made straight into the block its outputs take.
#pragma once

#include <cstdint>

#include "ox/oxtx.h"

namespace ox::modem {

// The number of outputs interpolate_fxp makes of n inputs from the state st
// when it can resample them where they are (resampleInPlace): a ratio just
// below one input per output (44100 Hz down to its lower rates) and a phase
// of at most one input; -1 otherwise.
int64_t inPlaceCount(const InterpolatorState *st, int32_t n);

// interpolate_fxp for such a state: the n inputs at block[0 .. n) become
// the count = inPlaceCount(st, n) outputs at block[0 .. count); the block
// holds at least max(n, count) samples.
void resampleInPlace(InterpolatorState *st, int16_t *block, int32_t n, int32_t count);

}  // namespace ox::modem
