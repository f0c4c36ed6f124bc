// A noise-free test receiver: hard decisions on the carriers of a frame of
// audio, and the recovery of a message from the carrier grids of enough
// frames (header decoding, chunk unshuffling, the systematic stream, the
// container CRC, the whitening). It shares only ox/protocol.h and the
// exported layout tables with the transmitter: the generator, the pruning,
// the phase factors, the header code and the CRCs are its own (reference.h),
// so a fault in the transmitter's code cannot round-trip unnoticed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ox/support.h"
#include "reference.h"

namespace ox::test {

// How the frames were made: the frame path (window and transmit filter) or
// the symbol path (window only; the phase scrambling restarts per symbol).
enum class SignalPath { Frame, Symbol };

// Hard decisions on the 35 x 365 carriers of the frame that starts at
// samples[0] of the output stream (44310 samples at 44100 Hz): a double-
// precision DFT of each symbol body, descrambled. Only the signs of the
// cells in grid (sized here) mean anything.
void demodulateFrame(const int16_t *samples, SignalPath path, cmat16 *grid);

class Receiver {
public:
    // Takes one frame's grid; false when its header is not a valid codeword
    // with a right CRC, names another container length, or the chunk's
    // random systematic bits contradict the bits already known.
    bool addFrame(const cmat16 &grid);
    const std::vector<ref::HeaderDecode> &headers() const { return headers_; }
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
    std::vector<ref::HeaderDecode> headers_;
};

}  // namespace ox::test
