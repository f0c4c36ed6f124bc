// The masked mode's music conversion without any file format: interleaved
// float samples of any rate and channel count become the music source's
// layout (mono, 16-bit, 32000 Hz, at least one buffer long) and its WAV
// bytes. oxtx feeds it what libsndfile read; the WebAssembly build what the
// page decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxtx {

// Mixes the channels down (their mean), resamples to 32000 Hz with
// libsamplerate's medium sinc converter, rounds to 16 bits with saturation
// and repeats a piece shorter than the music source's buffer until it fills
// it. On ResampleFailed, `error` holds libsamplerate's reason.
enum class MusicPcm { Ok, NoAudio, ResampleFailed };
MusicPcm musicPcm(const float *interleaved, std::size_t frames, int channels, int rate, std::vector<int16_t> &pcm,
                  bool &repeated, std::string &error);

// The 44-byte header ("fmt " directly followed by "data") and the samples,
// little-endian.
std::vector<uint8_t> musicWav(const std::vector<int16_t> &pcm);

}  // namespace oxtx
