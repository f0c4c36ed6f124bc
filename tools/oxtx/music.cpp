#include "music.h"

#include <ox/psycho.h>

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace oxtx {
namespace {

constexpr int kMusicRate = OX_MUSIC_SAMPLE_RATE;
constexpr std::size_t kMinSamples = OX_MUSIC_BUFFER_SAMPLES;
// The library opens paths of at most 255 bytes.
constexpr std::size_t kMaxPath = 255;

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

// The 44-byte header of the accepted layout: "fmt " then "data", nothing else.
std::vector<uint8_t> wavHeader(uint32_t samples)
{
    std::vector<uint8_t> b;
    const uint32_t dataBytes = 2 * samples;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, kMusicRate);
    put32(b, 2 * kMusicRate);
    put16(b, 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, dataBytes);
    return b;
}

std::string temporaryTemplate()
{
    const char *dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    if (base.back() != '/') {
        base += '/';
    }
    const std::string candidate = base + "oxtx-music-XXXXXX";
    return candidate.size() <= kMaxPath ? candidate : std::string("/tmp/oxtx-music-XXXXXX");
}

}  // namespace

ConvertedMusic::~ConvertedMusic()
{
    if (!path_.empty()) {
        std::remove(path_.c_str());
    }
}

bool ConvertedMusic::convert(const std::string &source, std::string &error)
{
    SF_INFO info{};
    SNDFILE *in = sf_open(source.c_str(), SFM_READ, &info);
    if (in == nullptr) {
        error = "cannot read the music file '" + source + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
        sf_close(in);
        error = "the music file '" + source + "' holds no audio";
        return false;
    }
    sourceRate_ = info.samplerate;
    sourceChannels_ = info.channels;
    seconds_ = static_cast<double>(info.frames) / info.samplerate;

    // Channels mixed down to one, in floating point.
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(in, frames.data(), info.frames);
    sf_close(in);
    if (got <= 0) {
        error = "cannot read the samples of the music file '" + source + "'";
        return false;
    }
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) {
            sum += frames[static_cast<std::size_t>(i) * static_cast<std::size_t>(info.channels) + c];
        }
        mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(info.channels);
    }

    std::vector<float> resampled;
    if (info.samplerate == kMusicRate) {
        resampled = std::move(mono);
    } else {
        const double ratio = static_cast<double>(kMusicRate) / info.samplerate;
        resampled.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = static_cast<long>(mono.size());
        d.data_out = resampled.data();
        d.output_frames = static_cast<long>(resampled.size());
        d.src_ratio = ratio;
        const int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
        if (rc != 0) {
            error = std::string("cannot resample the music: ") + src_strerror(rc);
            return false;
        }
        resampled.resize(static_cast<std::size_t>(d.output_frames_gen));
    }
    if (resampled.empty()) {
        error = "the music file '" + source + "' holds no audio";
        return false;
    }

    // The music source needs at least one buffer of data; it loops anyway,
    // so a short piece is repeated.
    std::vector<int16_t> pcm;
    const std::size_t n = std::max(resampled.size(), kMinSamples);
    repeated_ = resampled.size() < kMinSamples;
    pcm.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = std::round(resampled[i % resampled.size()] * 32768.0f);
        pcm.push_back(static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
    }

    std::string name = temporaryTemplate();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot make a temporary file for the music: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    std::vector<uint8_t> bytes = wavHeader(static_cast<uint32_t>(pcm.size()));
    for (const int16_t s : pcm) {
        put16(bytes, static_cast<uint16_t>(s));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            error = std::string("cannot write the converted music: ") + std::strerror(errno);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (close(fd) != 0) {
        error = std::string("cannot write the converted music: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace oxtx
