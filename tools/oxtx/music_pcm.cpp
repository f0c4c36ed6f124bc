#include "music_pcm.h"

#include <ox/psycho.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace oxtx {
namespace {

constexpr int kMusicRate = OX_MUSIC_SAMPLE_RATE;
constexpr std::size_t kMinSamples = OX_MUSIC_BUFFER_SAMPLES;

void put16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}
void putTag(std::vector<uint8_t> &b, const char (&tag)[5])
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(tag[i]));
    }
}

}  // namespace

MusicPcm musicPcm(const float *interleaved, std::size_t frames, int channels, int rate, std::vector<int16_t> &pcm,
                  bool &repeated, std::string &error)
{
    if (interleaved == nullptr || frames == 0 || channels <= 0 || rate <= 0) {
        return MusicPcm::NoAudio;
    }
    // Channels mixed down to one, in floating point.
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        }
        mono[i] = sum / static_cast<float>(channels);
    }

    std::vector<float> resampled;
    if (rate == kMusicRate) {
        resampled = std::move(mono);
    } else {
        const double ratio = static_cast<double>(kMusicRate) / rate;
        resampled.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = static_cast<long>(mono.size());
        d.data_out = resampled.data();
        d.output_frames = static_cast<long>(resampled.size());
        d.src_ratio = ratio;
        const int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
        if (rc != 0) {
            error = src_strerror(rc);
            return MusicPcm::ResampleFailed;
        }
        resampled.resize(static_cast<std::size_t>(d.output_frames_gen));
    }
    if (resampled.empty()) {
        return MusicPcm::NoAudio;
    }

    // The music source needs at least one buffer of data; it loops anyway,
    // so a short piece is repeated.
    const std::size_t n = std::max(resampled.size(), kMinSamples);
    repeated = resampled.size() < kMinSamples;
    pcm.clear();
    pcm.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::round(resampled[i % resampled.size()] * 32768.0f);
        pcm.push_back(static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
    }
    return MusicPcm::Ok;
}

std::vector<uint8_t> musicWav(const std::vector<int16_t> &pcm)
{
    std::vector<uint8_t> b;
    const auto samples = static_cast<uint32_t>(pcm.size());
    const uint32_t dataBytes = 2 * samples;
    b.reserve(44 + dataBytes);
    putTag(b, "RIFF");
    put32(b, 36 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, kMusicRate);
    put32(b, 2 * kMusicRate);
    put16(b, 2);
    put16(b, 16);
    putTag(b, "data");
    put32(b, dataBytes);
    for (const int16_t s : pcm) {
        put16(b, static_cast<uint16_t>(s));
    }
    return b;
}

}  // namespace oxtx
