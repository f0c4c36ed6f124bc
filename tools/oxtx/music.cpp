#include "music.h"

#include "music_pcm.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace oxtx {
namespace {

// The library opens paths of at most 255 bytes.
constexpr std::size_t kMaxPath = 255;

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

    // Channels interleaved, in floating point.
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(in, frames.data(), info.frames);
    sf_close(in);
    if (got <= 0) {
        error = "cannot read the samples of the music file '" + source + "'";
        return false;
    }
    std::vector<int16_t> pcm;
    std::string reason;
    switch (musicPcm(frames.data(), static_cast<std::size_t>(got), info.channels, info.samplerate, pcm, repeated_,
                     reason)) {
    case MusicPcm::Ok:
        break;
    case MusicPcm::NoAudio:
        error = "the music file '" + source + "' holds no audio";
        return false;
    case MusicPcm::ResampleFailed:
        error = "cannot resample the music: " + reason;
        return false;
    }

    std::string name = temporaryTemplate();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot make a temporary file for the music: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    const std::vector<uint8_t> bytes = musicWav(pcm);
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
