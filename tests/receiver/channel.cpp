/*
 * Runs a float recording at 44100 Hz through a chain of optional impairments, each stage feeding
 * the next, so every stage sees what the earlier ones did to the signal. Linear filtering is done
 * in the frequency domain on zero-padded power-of-two transforms, and the results are cut back to
 * the input's length. Noise and room tail come from generators seeded per call, so no state
 * survives between calls. Only the last stage, resampling for clock and rate, changes the number
 * of samples.
 */
#include "channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

#include "signal_source.h"

namespace oxrx::test {
namespace {

using Complex = std::complex<double>;
constexpr double kAirRate = 44100.0;
constexpr double kFullScale = 32767.0;

// An exact power is returned unchanged, 5 gives 8, and 0 gives 1, so the result is a length that
// fft accepts.
std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

// x's spectrum over a transform of at least `size` points.
std::vector<Complex> spectrum(const std::vector<float> &x, std::size_t size)
{
    // Taking the larger of the two sizes guarantees that the copy below fits; the points beyond x
    // stay zero.
    std::vector<Complex> a(powerOfTwoAtLeast(std::max(size, x.size())));
    std::copy(x.begin(), x.end(), a.begin());
    fft(a, false);
    return a;
}

// x filtered by a response given per frequency (Hz; the negative half is
// its conjugate), circularly over `size` points, cut back to x's length.
template <typename Response>
std::vector<float> filtered(const std::vector<float> &x, std::size_t size, double rate, Response response)
{
    std::vector<Complex> a = spectrum(x, size);
    const std::size_t n = a.size();
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const Complex h = response(static_cast<double>(k) * rate / static_cast<double>(n));
        a[k] *= h;
        // Bins 0 and n/2 have no mirror partner and are multiplied once only. The others need the
        // conjugate on the mirrored bin, or the inverse transform would no longer be real and
        // taking its real part would lose signal.
        if (k != 0 && k != n / 2) {
            a[n - k] *= std::conj(h);
        }
    }
    fft(a, true);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<float>(a[i].real());
    }
    return y;
}

std::vector<float> convolve(const std::vector<float> &x, const std::vector<float> &h)
{
    // The full convolution has x.size() + h.size() - 1 samples, so at this length the circular
    // product cannot wrap the end of the tail onto the start.
    const std::size_t n = powerOfTwoAtLeast(x.size() + h.size());
    std::vector<Complex> a = spectrum(x, n);
    std::vector<Complex> b = spectrum(h, n);
    for (std::size_t k = 0; k < n; ++k) {
        a[k] *= b[k];
    }
    fft(a, true);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<float>(a[i].real());
    }
    return y;
}

double meanPower(const std::vector<float> &x, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        p += double{x[i]} * x[i];
    }
    // The divisor of at least 1 turns an empty range into 0 instead of 0/0. The subtraction is
    // unsigned, so from must not exceed to.
    return p / static_cast<double>(std::max<std::size_t>(to - from, 1));
}

std::vector<float> whiteNoise(std::size_t n, std::mt19937 &rng)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<float> v(n);
    for (float &s : v) {
        s = static_cast<float>(gauss(rng));
    }
    return v;
}

// Power falling by 3 dB per octave from 20 Hz up (flat below).
std::vector<float> pinkNoise(std::size_t n, std::mt19937 &rng)
{
    // Power proportional to 1/f means amplitude proportional to 1/sqrt(f); the 20 Hz floor also
    // keeps the gain at 0 Hz finite.
    return filtered(whiteNoise(n, rng), n, kAirRate, [](double hz) { return Complex(1.0 / std::sqrt(std::max(hz, 20.0))); });
}

// x resampled by ratio (output rate over input rate) with libsamplerate's
// best converter.
std::vector<float> resample(const std::vector<float> &x, double ratio)
{
    std::vector<float> out = resampleBest(x, ratio);
    if (out.empty() && !x.empty()) {
        throw std::runtime_error("libsamplerate could not convert the recording");
    }
    return out;
}

}  // namespace

void fft(std::vector<Complex> &a, bool inverse)
{
    const std::size_t n = a.size();
    if (n == 0 || (n & (n - 1)) != 0) {
        throw std::invalid_argument("fft: the length must be a power of two");
    }
    // Bit-reversal permutation: j counts with its carry running from the top bit down, for n = 8
    // as 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j exchanges each pair once; a second swap
    // would undo it.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Twiddles of the largest stage, computed directly; smaller stages stride through them.
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<Complex> w(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        w[k] = Complex(std::cos(angle), std::sin(angle));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        // With n = 8 and len = 4 the stride is 2, so this stage uses w[0] and w[2], the twiddles
        // of a 4-point transform.
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const Complex t = a[i + k + half] * w[k * stride];
                a[i + k + half] = a[i + k] - t;
                a[i + k] += t;
            }
        }
    }
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (Complex &v : a) {
            v *= scale;
        }
    }
}

std::vector<float> roomResponse(double rt60, double directToReverbDb, uint32_t seed)
{
    // Written as a negation so that NaN, like zero and negative times, gives the lone unit
    // impulse.
    if (!(rt60 > 0.0)) {
        return {1.0f};
    }
    // Energy falls by 60 dB in rt60: amplitude exp(-3 ln 10 t / rt60).
    const double decay = 3.0 * std::log(10.0) / rt60;
    const std::size_t start = static_cast<std::size_t>(0.001 * kAirRate);
    // At 60 dB per rt60, 80 dB takes 4/3 of it: an rt60 of 0.3 s gives about 17640 samples after
    // the 44 of the initial gap.
    const std::size_t length = static_cast<std::size_t>(rt60 * 80.0 / 60.0 * kAirRate) + start;
    std::vector<float> h(length, 0.0f);
    // The altered seed keeps the tail from being drawn from the same sequence as the noise, which
    // apply seeds with the plain value.
    std::mt19937 rng(seed ^ 0x5eedu);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> tail(length, 0.0);
    double energy = 0.0;
    for (std::size_t i = start; i < length; ++i) {
        tail[i] = gauss(rng) * std::exp(-decay * static_cast<double>(i - start) / kAirRate);
        energy += tail[i] * tail[i];
    }
    // The direct path has energy 1, so the tail is normalised to 10^(-dB/10): a ratio of 10 dB
    // leaves it 0.1. Dividing by the drawn energy makes this hold for each seed, not just on
    // average.
    const double gain = std::sqrt(std::pow(10.0, -directToReverbDb / 10.0) / energy);
    h[0] = 1.0f;
    for (std::size_t i = start; i < length; ++i) {
        h[i] = static_cast<float>(gain * tail[i]);
    }
    return h;
}

std::complex<double> loudspeakerResponse(double hz, double lowHz, double highHz)
{
    // Second-order Butterworth sections, s = j f / fc.
    const Complex sl(0.0, hz / lowHz);
    const Complex sh(0.0, hz / highHz);
    // At hz = lowHz, s is j and the magnitude is 1/sqrt(2), or -3 dB; at 0 Hz the section gives 0,
    // so any constant offset is removed.
    const Complex highPass = sl * sl / (sl * sl + std::numbers::sqrt2 * sl + 1.0);
    const Complex lowPass = 1.0 / (sh * sh + std::numbers::sqrt2 * sh + 1.0);
    return highPass * lowPass;
}

double bandPower(const std::vector<float> &x, int rate, double fromHz, double toHz)
{
    if (x.empty()) {
        return 0.0;
    }
    const std::vector<Complex> a = spectrum(x, x.size());
    const std::size_t n = a.size();
    double energy = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
        if (hz >= fromHz && hz <= toHz) {
            // Only half the spectrum is visited, so each bin with a mirror counts twice. Dividing
            // by x.size() below rather than n keeps the padding from diluting the mean.
            energy += std::norm(a[k]) * (k == 0 || k == n / 2 ? 1.0 : 2.0);
        }
    }
    // Parseval: sum |x|^2 = sum |X|^2 / n.
    return energy / static_cast<double>(n) / static_cast<double>(x.size());
}

std::vector<float> apply(const Channel &channel, const std::vector<float> &x, std::size_t signalFrom,
                         std::size_t signalTo)
{
    if (signalTo == 0 || signalTo > x.size()) {
        signalTo = x.size();
    }
    // Keeps the range from being inverted, which meanPower relies on.
    signalFrom = std::min(signalFrom, signalTo);
    std::vector<float> y = x;
    if (channel.loudspeaker) {
        // The extra 8192 points give the filter's ringing room to die away past the end instead of
        // wrapping round to the first samples.
        y = filtered(y, y.size() + 8192, kAirRate, [&channel](double hz) {
            return loudspeakerResponse(hz, channel.lowHz, channel.highHz);
        });
    }
    if (channel.rt60 > 0.0) {
        y = convolve(y, roomResponse(channel.rt60, channel.directToReverbDb, channel.seed));
    }
    if (channel.noise != Noise::None && !y.empty()) {
        const double target = meanPower(y, signalFrom, signalTo) / std::pow(10.0, channel.snrDb / 10.0);
        std::mt19937 rng(channel.seed);
        std::vector<float> noise = channel.noise == Noise::White ? whiteNoise(y.size(), rng) : pinkNoise(y.size(), rng);
        // White noise's in-band share is known exactly; pink noise's is measured.
        const double inBand = channel.noise == Noise::White ? (22000.0 - 6000.0) / (kAirRate / 2.0)
                                                            : bandPower(noise, 44100, 6000.0, 22000.0) /
                                                                  std::max(meanPower(noise, 0, noise.size()), 1e-30);
        // Both sides are in-band powers: target is what the band should hold, the divisor what the
        // unscaled noise holds there. For white noise the share is 16000 / 22050, about 0.73. The
        // noise covers the whole recording, including the silence around the signal.
        const double gain = std::sqrt(target / (meanPower(noise, 0, noise.size()) * inBand));
        for (std::size_t i = 0; i < y.size(); ++i) {
            y[i] = static_cast<float>(y[i] + gain * noise[i]);
        }
    }
    if (channel.clipping > 0.0) {
        float peak = 0.0f;
        for (float s : y) {
            peak = std::max(peak, std::fabs(s));
        }
        // An all-zero recording has no peak to scale by and passes unchanged. Otherwise the peak
        // includes the noise already added; with clipping 0.7 it would reach about 46810 before
        // the clamp.
        if (peak > 0.0f) {
            const double gain = kFullScale / channel.clipping / peak;
            for (float &s : y) {
                s = static_cast<float>(std::clamp(s * gain, -kFullScale, kFullScale));
            }
        }
    }
    const double clock = 1.0 + channel.clockPpm * 1e-6;
    switch (channel.rate) {
    case Rate::Native:
        // Without an offset the samples skip the converter and stay bit-identical.
        if (channel.clockPpm != 0.0) {
            y = resample(y, clock);
        }
        break;
    case Rate::Through48k:
        // The clock factor enters the first conversion only; the rate ratios cancel, leaving a net
        // ratio of clock, 1.001 for 1000 ppm.
        y = resample(resample(y, 48000.0 / kAirRate * clock), kAirRate / 48000.0);
        break;
    case Rate::At48k:
        y = resample(y, 48000.0 / kAirRate * clock);
        break;
    }
    return y;
}

}  // namespace oxrx::test
