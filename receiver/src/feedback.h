// The decoder's feedback to the channel estimate. A failed decoding attempt
// still knows far more about every coded bit than the channel alone did:
// its a-posteriori values of all 3K coded bits (systematic and both
// parities) go back through each kept frame's chunk positions to that
// frame's cells, whose expected values then serve as soft pilots for a new
// estimate of the frame's channel and noise; the frame's new soft values
// replace its old ones in the container, and the container is attempted
// again (Container::refine, feedback.cpp).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "demod.h"

namespace oxrx::detail {

// A-posteriori log-likelihood ratios (natural units, positive favouring 0)
// of the 3K coded bits (systematic, parity 1, parity 2) from the turbo
// decoder's inputs: soft (3K values, unit decoder units per natural unit),
// the interleaver pi and la1, the second decoder's extrinsic values
// (deinterleaved) as an attempt leaves them. One log-MAP pass of each
// constituent decoder, in floating point with the exact max*; the first's
// extrinsic values, weighted by scale / 4096, are the second's a-priori
// values. out: 3K values.
void codedPosteriors(const int32_t *soft, uint32_t K, const int32_t *pi, const int32_t *la1, double unit, int scale,
                     float *out);

// Working memory of codedPosteriors beyond its output, in bytes.
std::size_t posteriorWorkBytes(uint32_t K);

// One frame kept while its container is undecided: its derandomised cells,
// the signs of its header's cells (the header checked, so they are known)
// and what its chunk added to the container's sums.
struct KeptFrame {
    uint32_t chunkId = 0;
    std::vector<std::complex<float>> cells;  // kSymbols x kCarriers
    std::array<int8_t, OX_HEADER_BITS> header{};
    std::vector<int32_t> added;  // OX_CHUNK_BITS decoder values
    static constexpr std::size_t bytes()
    {
        return sizeof(KeptFrame) + std::size_t{kSymbols} * kCarriers * sizeof(std::complex<float>) +
               std::size_t{OX_CHUNK_BITS} * sizeof(int32_t);
    }
};

// The frame's chunk soft values (natural units, as FrameDemod::chunk())
// estimated again with every cell's expected value known: posterior holds
// the OX_CHUNK_BITS a-posteriori values of the frame's chunk bits.
void reestimate(const KeptFrame &frame, const float *posterior, std::vector<double> *chunk);

// The signs (+1 for bit 0) of a header's OX_HEADER_BITS cells as sent.
std::array<int8_t, OX_HEADER_BITS> headerSigns(const Header &h);

}  // namespace oxrx::detail
