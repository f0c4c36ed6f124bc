// The masked mode's music conversion without any file format: interleaved
// float samples of any rate and channel count become the music source's
// layout (mono, 16-bit, 32000 Hz) a block at a time, and its WAV header.
// oxtx feeds it what libsndfile reads, block by block; the WebAssembly
// build the whole piece the page decoded (through musicPcm, in the same
// blocks, so that both give the same samples).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace oxtx {

// Source rates and channel counts the conversion takes (libsamplerate's
// ratios stay within 1/256..256); checked before anything is sized.
inline constexpr int kMinMusicRate = 1000;
inline constexpr int kMaxMusicRate = 384000;
inline constexpr int kMaxMusicChannels = 64;
// Frames of the source converted at a time.
inline constexpr std::size_t kMusicBlock = 8192;

class MusicConverter {
public:
    // Samples at 32000 Hz, as they come; false stops the conversion.
    using Sink = std::function<bool(const int16_t *samples, std::size_t count)>;

    MusicConverter() = default;
    ~MusicConverter();
    MusicConverter(const MusicConverter &) = delete;
    MusicConverter &operator=(const MusicConverter &) = delete;

    // False with error set for a rate or channel count outside the limits,
    // or when the resampler cannot be had.
    bool start(int rate, int channels, std::string &error);
    // Mixes frames (at most kMusicBlock) down (their mean), resamples them
    // with libsamplerate's medium sinc converter and rounds them to 16 bits
    // with saturation; `last` drains the converter. False with error set
    // when the resampler or the sink fails.
    bool push(const float *interleaved, std::size_t frames, bool last, const Sink &sink, std::string &error);

private:
    int channels_ = 0;
    double ratio_ = 1.0;
    SRC_STATE *state_ = nullptr;  // null when the rate is already 32000 Hz
    std::vector<float> mono_;
    std::vector<float> out_;
    std::vector<int16_t> pcm_;
};

// The 44-byte header of the accepted layout ("fmt " directly followed by
// "data") for a piece of `samples` samples.
std::array<uint8_t, 44> musicWavHeader(uint32_t samples);

// The whole piece at once: converted, and repeated until it fills the
// music source's buffer when it is shorter.
enum class MusicPcm { Ok, NoAudio, Refused, ResampleFailed };
MusicPcm musicPcm(const float *interleaved, std::size_t frames, int channels, int rate, std::vector<int16_t> &pcm,
                  bool &repeated, std::string &error);

// The header and the samples, little-endian.
std::vector<uint8_t> musicWav(const std::vector<int16_t> &pcm);

}  // namespace oxtx
