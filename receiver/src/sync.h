// Sync search, first part: the correlation of the samples with the sync
// body, block by block (see sync.cpp). The streaming search over it is in
// seek.h.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "ox/protocol.h"
#include "ox/support.h"

namespace oxrx::detail {

// Squared magnitude of the correlation of the samples with one sync body,
// one block at a time: a block of up to 8192 samples gives the values for
// body starts 0 .. 7168 of it. Holds the library's transform buffers.
class SyncCorrelator {
public:
    static constexpr std::size_t kBlock = 8192;
    static constexpr std::size_t kStep = kBlock - OX_FFT_SIZE + 1;
    // Sender clocks (as steps from 1: recorded samples per sent sample,
    // minus one) the wide search correlates with, the nominal one first. A
    // sync body 1000 ppm away from the nearest of them is stretched by a
    // sample and keeps about half its peak (3 dB).
    static constexpr std::size_t kClocks = 7;
    static constexpr double kClockSteps[kClocks] = {0.0, 2.5e-3, -2.5e-3, 5e-3, -5e-3, 7.5e-3, -7.5e-3};
    // Clocks the drift folds (seek.h) correlate with at every second body
    // start, beside the nominal one: between them they leave every clock
    // within +-1400 ppm at most 400 ppm from one of the three.
    static constexpr std::size_t kDriftClocks = 2;
    static constexpr double kDriftSteps[kDriftClocks] = {1e-3, -1e-3};
    static constexpr std::size_t kDriftValues = (kStep + 1) / 2;
    SyncCorrelator();
    ~SyncCorrelator();
    SyncCorrelator(const SyncCorrelator &) = delete;
    SyncCorrelator &operator=(const SyncCorrelator &) = delete;
    // outputs (<= kStep) values into out from `have` (<= kBlock) samples,
    // missing ones taken as silence; false when the library's transforms
    // have no memory. Wide: the largest value over the sender clocks of
    // kClockSteps rather than the nominal clock's.
    // With drift, also the drift clocks' values at every second body start
    // from the block's first: kDriftValues each.
    bool block(const float *x, std::size_t have, std::size_t outputs, float *out, bool wide = false,
               float *drift = nullptr);
    // Bytes held.
    static constexpr std::size_t footprint()
    {
        return kBlock / 2 * 3 * sizeof(std::complex<double>) + 2 * kBlock * sizeof(double) + kBlock * 2 +
               kBlock / 2 * 4 + kBlock / 2 * 6 * sizeof(float);
    }

private:
    vec16 samples_;
    cvec16 spectrum_;
    std::vector<std::complex<double>> bins_;
    std::vector<std::complex<double>> product_;
    std::vector<std::complex<double>> productB_;
    std::vector<double> ra_;
    std::vector<double> rb_;
    std::vector<float> coarse_;  // the other clocks' first look (evenPeak)
};

// The whole recording's correlation: element t belongs to a sync body
// starting at sample t. Empty when the recording is shorter than one body or
// the library's transforms run out of memory. Computed with the library's
// 16-bit sync transforms, within about 1% of the largest value; a
// non-finite sample counts as silence.
std::vector<float> syncCorrelation(const float *x, std::size_t n);

}  // namespace oxrx::detail
