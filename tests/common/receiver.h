// A noise-free test receiver: hard decisions on the carriers of a frame of
// audio, and the recovery of a message from the carrier grids of enough
// frames (header decoding, chunk unshuffling, the systematic stream, the
// container CRC). It shares only the on-air constants and the exported
// tables with the transmitter, so what comes back checks the whole chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ox/support.h"

namespace ox::test {

// How the frames were made: the frame path (window and transmit filter) or
// the symbol path (window only; the phase scrambling restarts per symbol).
enum class SignalPath { Frame, Symbol };

// Hard decisions on the 35 x 365 carriers of the frame that starts at
// samples[0] of the output stream (44310 samples at 44100 Hz): a double-
// precision DFT of each symbol body, descrambled. Only the signs of the
// cells in grid (sized here) mean anything.
void demodulateFrame(const int16_t *samples, SignalPath path, cmat16 *grid);

struct DecodedHeader {
    bool crcOk = false;
    uint8_t flags = 0;   // the four header flag bits
    uint8_t hash = 0;    // the container hash
    uint32_t units = 0;  // container length in units of 6 bytes
    uint32_t chunkId = 0;
};

// The 1280 header bits of a grid (first repetition used) back to its fields.
DecodedHeader decodeHeader(const std::vector<uint8_t> &headerBits);

class Receiver {
public:
    // Takes one frame's grid; false when its header does not check.
    bool addFrame(const cmat16 &grid);
    const std::vector<DecodedHeader> &headers() const { return headers_; }
    // Every position of the systematic stream has been seen.
    bool complete() const;
    // The capsule (derandomized), or empty when the container's CRC fails.
    std::vector<uint8_t> capsule() const;
    // The payload of a message capsule, or "" when there is none.
    std::string message() const;

private:
    uint32_t K_ = 0;
    std::vector<uint8_t> bits_;
    std::vector<bool> seen_;
    std::vector<DecodedHeader> headers_;
};

}  // namespace ox::test
