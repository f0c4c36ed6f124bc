// Helpers of the tests of libox_rx's C interface: recordings made with the
// transmitter's exported surface (a packed object encoded and pulled frame
// by frame, or the session's pulled stream), the same at another rate through
// libsamplerate's best converter, and an event recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ox/rx.h"

namespace oxrx::apitest {

// A recording at 44100 Hz, 16-bit samples.
using Pcm = std::vector<int16_t>;

// The frames of a text or file (signal_source's frame path), with a quarter
// of a second of silence on either side.
Pcm transmitText(const std::string &text, int frames = 2);
Pcm transmitFile(const std::string &name, const std::string &contents, int frames = 2);
// The same for capsule bytes made by hand (signal_source's transmitCapsule).
Pcm transmitCapsule(const std::vector<uint8_t> &capsule, int frames);

// `frames` frames of the session's stream for a text, encrypted under
// passphrase when it is not empty; silence after it. Runs the process-wide
// session: one at a time.
Pcm sessionStream(const std::string &text, const std::string &passphrase, int frames);

// x converted offline from 44100 Hz to rate (SRC_SINC_BEST_QUALITY), as
// floats of full scale 1.0.
std::vector<float> resampled(const Pcm &x, int rate);
std::vector<float> resampled(const std::vector<float> &x, int rate);
std::vector<float> toFloat(const Pcm &x);

struct Events {
    std::vector<std::pair<int32_t, int32_t>> list;
    static void record(void *user, int32_t event, int32_t value)
    {
        static_cast<Events *>(user)->list.emplace_back(event, value);
    }
    int count(int32_t event) const;
};

// Pushes x in pieces of `step` samples and takes every object.
struct Taken {
    int kind = -1;
    std::string name, safeName, data;
    int encrypted = 0;
};
std::vector<Taken> pushAndTake(OxRx *rx, const Pcm &x, std::size_t step);
std::vector<Taken> pushAndTake(OxRx *rx, const std::vector<float> &x, std::size_t step);
std::vector<Taken> takeAll(OxRx *rx);

}  // namespace oxrx::apitest
