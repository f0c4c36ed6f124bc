// The 48000 -> 44100 Hz converter (resample.h).
//
// Design: one prototype low-pass at 147 x 48000 Hz, a Kaiser-windowed sinc,
// split into 147 phase rows of 592 taps (12.3 ms of input per output).
//  - Cut-off 22.05 kHz, the output's Nyquist frequency, midway between
//  - the pass band edge, 21.9 kHz: the top carrier. Kaiser's ripple there is
//    the stop band's (about 0.01 dB);
//  - the stop band edge, 22.2 kHz: input above 22.05 kHz folds to 44.1 kHz
//    minus itself, so from 22.2 kHz on it would land on the carriers (below,
//    it lands between the top carrier and 22.05 kHz, where nothing is read).
//  - beta 5.65 asks for 60 dB; 592 taps over the 300 Hz transition give
//    about 61 dB by Kaiser's estimate (7.95 + 14.36 x 592 x 300 / 48000).
// Each row is scaled to a sum of one, so that every phase passes a constant
// alike. The coefficients are computed in double and kept as float.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels.h"

namespace oxrx {
namespace {

constexpr double kInputRate = 48000.0;
constexpr double kCutoffHz = 22050.0;
constexpr double kBeta = 5.65;

// The modified Bessel function of order zero, by its series.
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The prototype at tau input samples from its centre.
double prototype(double tau)
{
    const double half = Resampler48k::kTaps / 2.0;
    const double r = tau / half;
    if (r <= -1.0 || r >= 1.0) {
        return 0.0;
    }
    const double band = 2.0 * kCutoffHz / kInputRate;
    const double x = M_PI * band * tau;
    const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
    return band * sinc * besselI0(kBeta * std::sqrt(1.0 - r * r)) / besselI0(kBeta);
}

typedef float Floats4 __attribute__((vector_size(16)));

// 16 lanes in 16 / w vectors of w (lanes 0 to 15 in order, whatever w),
// added lane by lane and then in lane order: the same value for any w.
template <typename V>
[[gnu::always_inline]] inline float dotAt(const float *a, const float *b, std::size_t n)
{
    constexpr std::size_t w = sizeof(V) / sizeof(float);
    constexpr std::size_t parts = 16 / w;
    V acc[parts] = {};
    for (std::size_t i = 0; i < n; i += 16) {
        for (std::size_t c = 0; c < parts; ++c) {
            V x, y;
            std::memcpy(&x, a + i + w * c, sizeof x);
            std::memcpy(&y, b + i + w * c, sizeof y);
            acc[c] += x * y;
        }
    }
    float sum = 0.0f;
    for (std::size_t c = 0; c < parts; ++c) {
        for (std::size_t l = 0; l < w; ++l) {
            sum += acc[c][l];
        }
    }
    return sum;
}

float dotPortable(const float *a, const float *b, std::size_t n) { return dotAt<Floats4>(a, b, n); }

#if OX_RX_AVX2
typedef float Floats8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) float dotAvx2(const float *a, const float *b, std::size_t n)
{
    return dotAt<Floats8>(a, b, n);
}
#endif

}  // namespace

namespace detail {

DotProduct dotProduct()
{
#if OX_RX_AVX2
    return avx2Kernels() ? dotAvx2 : dotPortable;
#else
    return dotPortable;
#endif
}

}  // namespace detail

static_assert(Resampler48k::kTaps % 16 == 0, "rows are whole vectors of 16 lanes");

// Samples taken per step: the buffer holds a row's history and this many.
constexpr std::size_t kBlock = 4096;

// The rows, computed once for all converters (a few milliseconds): output at
// t = q + p / kUp (q whole) reads inputs q - kTaps / 2 + 1 + i, i < kTaps,
// each at t minus its own time from the prototype's centre.
namespace {

const std::vector<float> &table()
{
    static const std::vector<float> rows = [] {
        std::vector<float> c(static_cast<std::size_t>(Resampler48k::kUp) * Resampler48k::kTaps);
        std::vector<double> r(Resampler48k::kTaps);
        for (int p = 0; p < Resampler48k::kUp; ++p) {
            double sum = 0.0;
            for (int i = 0; i < Resampler48k::kTaps; ++i) {
                r[static_cast<std::size_t>(i)] =
                    prototype(static_cast<double>(p) / Resampler48k::kUp + Resampler48k::kTaps / 2 - 1 - i);
                sum += r[static_cast<std::size_t>(i)];
            }
            for (int i = 0; i < Resampler48k::kTaps; ++i) {
                c[static_cast<std::size_t>(p) * Resampler48k::kTaps + static_cast<std::size_t>(i)] =
                    static_cast<float>(r[static_cast<std::size_t>(i)] / sum);
            }
        }
        return c;
    }();
    return rows;
}

}  // namespace

Resampler48k::Resampler48k() : coefficients_(table()), buffer_(kTaps + kBlock), dot_(detail::dotProduct()) { reset(); }

void Resampler48k::reset()
{
    // The history before the first input is silence: output 0 (time 0)
    // reads kTaps / 2 - 1 samples before it.
    filled_ = kTaps / 2 - 1;
    std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), 0.0f);
    start_ = 0;
    phase_ = 0;
}

std::size_t Resampler48k::push(const float *in, std::size_t n, float *out)
{
    std::size_t written = 0;
    while (n > 0) {
        const std::size_t take = std::min(n, buffer_.size() - filled_);
        std::memcpy(buffer_.data() + filled_, in, take * sizeof(float));
        filled_ += take;
        in += take;
        n -= take;
        // The outputs the buffer holds the input of: output j reads from
        // start_ + (phase_ + j kDown) / kUp with row (phase_ + j kDown) % kUp.
        std::size_t count = 0;
        while (start_ + (static_cast<std::size_t>(phase_) + count * kDown) / kUp + kTaps <= filled_) {
            ++count;
        }
        // Row by row, so that each row is read once a block rather than once
        // an output: outputs j and j + kUp share a row, kDown inputs apart.
        for (std::size_t r = 0; r < std::min<std::size_t>(count, kUp); ++r) {
            const std::size_t total = static_cast<std::size_t>(phase_) + r * kDown;
            const float *coefficients = row(static_cast<int>(total % kUp));
            const float *from = buffer_.data() + start_ + total / kUp;
            for (std::size_t j = r; j < count; j += kUp, from += kDown) {
                out[written + j] = dot_(coefficients, from, kTaps);
            }
        }
        written += count;
        const std::size_t total = static_cast<std::size_t>(phase_) + count * kDown;
        start_ += total / kUp;
        phase_ = static_cast<int>(total % kUp);
        // Keep what the next outputs read (fewer than kTaps samples).
        std::memmove(buffer_.data(), buffer_.data() + start_, (filled_ - start_) * sizeof(float));
        filled_ -= start_;
        start_ = 0;
    }
    return written;
}

}  // namespace oxrx
