// The frame header's convolutional code, shared by its encoder and its
// Viterbi decoders: six delay stages, four coded bits per input bit.
#pragma once

#include <array>
#include <bit>

#include "ox/protocol.h"

namespace ox::coding {

// The six zero tail bits return the encoder to state 0.
inline constexpr int kHeaderCodeMemory = OX_HEADER_ENCODER_INPUT - OX_HEADER_SENT_BITS;
inline constexpr int kHeaderCodeOutputs = OX_HEADER_CODED_BITS / OX_HEADER_ENCODER_INPUT;
static_assert(kHeaderCodeMemory == 6 && kHeaderCodeOutputs == 4);

// The generator of each coded bit of a step, in output order; the fourth
// repeats the first.
inline constexpr std::array<unsigned, kHeaderCodeOutputs> kHeaderGenerators = {
    OX_HEADER_GENERATOR_A, OX_HEADER_GENERATOR_B, OX_HEADER_GENERATOR_C, OX_HEADER_GENERATOR_A};

// The coded bits of one step (bit k is output k) for the encoder register
// reg, whose bit 6 is the current input and bit 6 - d the input d steps back.
constexpr unsigned headerCodeOutputs(unsigned reg)
{
    unsigned bits = 0;
    for (int k = 0; k < kHeaderCodeOutputs; ++k) {
        bits |= static_cast<unsigned>(std::popcount(reg & kHeaderGenerators[k]) & 1) << k;
    }
    return bits;
}

}  // namespace ox::coding
