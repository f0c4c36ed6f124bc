// What the masked frame source of the frame room takes from the music
// source, one frame at a time. This is psycho's interface to the layer
// above it (the one header of this folder that src/tx may include); the
// music source's record itself stays private to this folder.
#pragma once

#include <cstdint>

#include "ox/psycho.h"

namespace ox::psycho {

// The music under one masked frame.
struct FrameMusic {
    PsychoParams *params;  // the process-wide mask and level; music at the frame's first sample
    int volume;            // 0..10
    int16_t *filterState;  // the music filter's delay line, carried from frame to frame
};

// With a music file open: makes sure the buffer holds the next frame
// (refreshBuffer), points params->music at its first sample, fills *music
// and returns true. Without one, returns false and does nothing.
bool takeFrameMusic(FrameMusic *music);

// Moves the read position past the samples a frame used (0 for a frame
// that was not made, which consumes no music).
void advanceFrameMusic(uint32_t samples);

}  // namespace ox::psycho
