// A streaming rational converter from 48000 Hz to the receiver's 44100 Hz
// (147/160), polyphase, float. Its prototype keeps the whole carrier band
// (flat to 21.9 kHz) and removes what would fold onto it (from 22.2 kHz).
#pragma once

#include <cstddef>
#include <vector>

namespace oxrx {

class Resampler48k {
public:
    static constexpr int kUp = 147;
    static constexpr int kDown = 160;
    // Taps per phase row (the prototype has kUp * kTaps); a multiple of the
    // inner product's 16 lanes.
    static constexpr int kTaps = 592;

    Resampler48k();
    Resampler48k(const Resampler48k &) = delete;
    Resampler48k &operator=(const Resampler48k &) = delete;

    // The most outputs one push of n inputs can give.
    static std::size_t maxOutput(std::size_t n) { return n * kUp / kDown + 2; }

    // Converts in[0..n) (any n, state kept from the pushes before) into out,
    // which has room for maxOutput(n); returns how many it wrote. Output k is
    // the input at time k * 160 / 147 input samples (no lag); it comes once
    // the input reaches half a row past that time.
    std::size_t push(const float *in, std::size_t n, float *out);

    // Back to the state after construction.
    void reset();

private:
    // Phase row p (kTaps coefficients).
    const float *row(int p) const { return coefficients_.data() + static_cast<std::size_t>(p) * kTaps; }

    const std::vector<float> &coefficients_;  // kUp rows of kTaps, row p for the fraction p / kUp (shared)
    std::vector<float> buffer_;               // input history and the samples not yet used
    std::size_t filled_ = 0;                  // samples in buffer_
    std::size_t start_ = 0;                   // buffer_ index of the next output's first tap
    int phase_ = 0;                           // the next output's row
    float (*dot_)(const float *, const float *, std::size_t);
};

namespace detail {
// sum of a[i] * b[i], i < n (n a multiple of 16), in 16 lanes added in a
// fixed order: the portable and AVX2 forms give the same value.
using DotProduct = float (*)(const float *a, const float *b, std::size_t n);
DotProduct dotProduct();
}  // namespace detail

}  // namespace oxrx
