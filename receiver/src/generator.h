// The receiver's own copy of the transmitter's pseudo-random generator, as
// a value: the chunk selection and the turbo interleaver are drawn from it,
// so the receiver never seeds or draws the library's process-wide generator
// (another thread of the host may be transmitting with it).
#pragma once

#include <cstdint>
#include <vector>

#include "ox/protocol.h"
#include "ox/support.h"

namespace oxrx::detail {

// A 32-bit linear congruential generator with a seed-mixing step; all
// arithmetic modulo 2^32, draws of 31 bits (the state shifted down).
class Generator {
public:
    explicit Generator(uint32_t seed) { this->seed(seed); }
    void seed(uint32_t s)
    {
        state_ = (s ^ OX_GENRAND_SEED_XOR) * OX_GENRAND_SEED_MULTIPLIER - OX_GENRAND_SEED_DECREMENT;
    }
    uint32_t int31()
    {
        state_ = state_ * OX_GENRAND_MULTIPLIER + OX_GENRAND_INCREMENT;
        return state_ >> OX_GENRAND_SHIFT;
    }
    // Uniform-ish in 0..n (n >= 0), one draw; a negative n still takes its draw and gives 0.
    uint32_t upTo(int32_t n)
    {
        const uint32_t draw = int31();
        return n < 0 ? 0u : draw % (static_cast<uint32_t>(n) + 1u);
    }

private:
    uint32_t state_ = 0;
};

// The coded position (0 .. 3K - 1) that chunk bit q of frame chunkId came
// from: the transmitter's chunk selection, recording positions instead of
// bits.
void chunkPositions(uint32_t K, uint32_t chunkId, std::vector<uint32_t> *positions);

// The turbo interleaver of K bits, as the transmitter draws it right after
// seeding with OX_INTERLEAVER_SEED. False when the vector cannot be had.
bool buildInterleaver(uint32_t K, ivec *interleaver);

}  // namespace oxrx::detail
