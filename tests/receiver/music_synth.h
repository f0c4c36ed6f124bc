// Music for the masked-mode tests, synthesised: sustained chords, a drum
// track (kick, snare, hi-hats, crash) or both, written as a WAV file the
// library's music source reads, and masked transmissions under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxrx::test {

enum class Track { Chords, Drums, Both };

const char *trackName(Track track);

// `samples` samples of the track, one per output sample (44100 per
// second), 16-bit; deterministic for a seed.
std::vector<int16_t> synthesize(Track track, std::size_t samples, uint32_t seed);

// Writes the samples as a mono 16-bit PCM WAV in the layout the music
// source accepts ("fmt " then "data", the rate it declares); false on error.
bool writeMusicWav(const std::string &path, const std::vector<int16_t> &samples);

struct MaskedSource {
    std::string text;
    Track track = Track::Both;
    int level = 3;
    int volume = 5;
    int frames = 8;
    uint32_t seed = 1;
};

// The samples (16-bit scale) of `frames` masked frames of a message
// carrying `text`, with the track under them; empty when anything failed.
// Uses the process-wide music source (opened and closed here).
std::vector<float> transmitMasked(const MaskedSource &source);

// The same with white noise added at an SNR of the carriers' own: its
// power within 6-22 kHz is that of the transmission without music (the
// same mask; it does not depend on the volume) over 10^(snrDb / 10).
std::vector<float> transmitMasked(const MaskedSource &source, double snrDb, uint32_t seed);
// The noise of that from both transmissions: `signal` plus white noise
// scaled to the power of `carriers` (the same without music). The same
// samples under every standard library.
std::vector<float> withCarrierNoise(const std::vector<float> &signal, const std::vector<float> &carriers, double snrDb,
                                    uint32_t seed);

}  // namespace oxrx::test
