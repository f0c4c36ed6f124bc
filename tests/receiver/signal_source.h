// Recordings for the receiver tests, made with the library's exported
// surface as a host makes them: a packed (optionally compressed) object
// encoded into a transmitter state and pulled frame by frame, or symbol by
// symbol, plus white noise of a chosen SNR within the carriers' band.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oxrx::test {

enum class SourcePath { Frame, Symbol };

struct Source {
    std::string text;             // a message payload (used when file is empty)
    std::string fileName;         // a file capsule under this name, with text as contents
    bool compress = false;
    SourcePath path = SourcePath::Frame;
    int frames = 2;
    int firstChunk = 0;           // chunkId of the first frame sent
    std::string passphrase = {};  // non-empty: a message in an encrypted envelope under it
};

// The samples (16-bit scale) of the frames; empty when packing failed.
std::vector<float> transmit(const Source &source);

// A container made by hand: bytes 0..L-1 of capsule, encoded as the
// transmitter encodes a capsule, then `frames` frames of the frame path.
std::vector<float> transmitCapsule(std::vector<uint8_t> capsule, int frames);

// n bytes of a fixed pseudo-random pattern (an incompressible payload).
std::string pattern(std::size_t n, uint32_t seed);

// n pseudo-random lower-case letters (a compressible text).
std::string letters(std::size_t n, uint32_t seed);

// Adds white noise whose power within 6-22 kHz is the signal's mean power
// over `signalSamples` (the part that carries the signal) divided by
// 10^(snrDb / 10). Deterministic for a seed.
void addNoise(std::vector<float> &samples, double snrDb, uint32_t seed, std::size_t signalFrom = 0,
              std::size_t signalTo = 0);

// White Gaussian noise from std::mt19937's raw output (the same under every
// standard library, unlike addNoise), its power over the whole band the mean
// power of samples [from, to) over 10^(snrDb / 10).
void addPortableNoise(std::vector<float> &samples, double snrDb, uint32_t seed, std::size_t from, std::size_t to);

// The recording of the figure programs' trials: the frames behind a random
// lead of silence (under a frame, drawn from the seed), 5000 samples of
// silence after, noise at snrDb in 6-22 kHz over everything.
std::vector<float> trialRecording(const std::vector<float> &frames, double snrDb, uint32_t seed);

// The samples as a receiver whose clock runs `ppm` parts per million faster
// than the sender's records them: resampled at ratio 1 + ppm * 1e-6 by
// libsamplerate's best converter. Empty when the converter fails.
std::vector<float> clockOffset(const std::vector<float> &samples, double ppm);

// samples resampled by ratio (output rate over input rate) with
// libsamplerate's best converter; empty when the converter fails.
std::vector<float> resampleBest(const std::vector<float> &samples, double ratio);

// A message container's 3K coded bits, from the transmitter (K 0 when
// packing or encoding failed).
struct Coded {
    int K = 0;
    std::vector<uint8_t> bits;
};
Coded codedText(const std::string &text);

// A unit normal value from the generator's own words, by Box-Muller (the
// same under every standard library, whose normal distributions differ).
double normal(std::mt19937 &rng);

// Soft values of coded bits sent at unit amplitude through white noise of
// this standard deviation, 16 per natural unit as the receiver makes them
// and held to the decoder's range; sigma 0: clean, a fixed 256.
std::vector<int32_t> softOverNoise(const Coded &c, double sigma, uint32_t seed);

}  // namespace oxrx::test
