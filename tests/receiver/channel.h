// A simulated acoustic channel for the receiver's tests and figures: what a
// transmission goes through between a loudspeaker and a microphone. In
// order: the loudspeaker's band, the room (a direct path and a decaying
// reverberant tail), ambient noise at an in-band SNR, the recorder's
// automatic gain driving it into clipping, and the recorder's sampling clock
// (an offset in ppm, and 48 kHz instead of 44.1 kHz). Samples are floats at
// 16-bit scale (+-32768 full scale), as signal_source makes them.
// Deterministic for a seed.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace oxrx::test {

enum class Noise { None, White, Pink };

enum class Rate {
    Native,      // delivered at 44100 Hz
    Through48k,  // converted to 48000 Hz and back to 44100 Hz
    At48k,       // delivered at 48000 Hz (for the C interface)
};

struct Channel {
    // The recorder's clock runs fast by this much: a second of air gives
    // 44100 * (1 + ppm 1e-6) samples, and a tone reads that much lower.
    double clockPpm = 0.0;
    Rate rate = Rate::Native;

    // Reverberation time (s) of the room's tail, 0 for no room; the tail's
    // energy against the direct path's.
    double rt60 = 0.0;
    double directToReverbDb = 0.0;

    // A loudspeaker: -12 dB per octave below lowHz and above highHz (second
    // order Butterworth edges, minimum phase).
    bool loudspeaker = false;
    double lowHz = 300.0;
    double highHz = 18000.0;

    // Automatic gain into clipping: 0.7 scales the recording so that its
    // peak would be full scale / 0.7, and clips at full scale; 0 for none.
    double clipping = 0.0;

    // Noise whose power within 6-22 kHz is the signal's mean power (after
    // the loudspeaker and the room) over its samples, divided by
    // 10^(snrDb / 10): the definition of signal_source's addNoise.
    Noise noise = Noise::None;
    double snrDb = 30.0;

    uint32_t seed = 1;

    int outputRate() const { return rate == Rate::At48k ? 48000 : 44100; }
};

// x (44100 Hz) through the channel. Samples [signalFrom, signalTo) carry
// the signal (signalTo 0: to the end); the room does not lengthen the
// recording, so leave silence after the signal for its tail. The length
// changes only with the clock and the rate.
std::vector<float> apply(const Channel &channel, const std::vector<float> &x, std::size_t signalFrom = 0,
                         std::size_t signalTo = 0);

// The pieces, for the simulator's own tests.

// In place; the length must be a power of two. The inverse is scaled by 1/N.
void fft(std::vector<std::complex<double>> &a, bool inverse);

// The room's impulse response at 44100 Hz: 1 at sample 0, then a tail of
// Gaussian noise from 1 ms whose energy decays by 60 dB in rt60 seconds,
// running until it is 80 dB down.
std::vector<float> roomResponse(double rt60, double directToReverbDb, uint32_t seed);

// The loudspeaker's response at a frequency.
std::complex<double> loudspeakerResponse(double hz, double lowHz, double highHz);

// Mean power per sample of x's part within [fromHz, toHz] (x sampled at rate).
double bandPower(const std::vector<float> &x, int rate, double fromHz, double toHz);

}  // namespace oxrx::test
