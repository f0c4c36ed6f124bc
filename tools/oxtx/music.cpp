#include "music.h"

#include <ox/psycho.h>

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxtx {
namespace {

constexpr int kMusicRate = OX_MUSIC_SAMPLE_RATE;
constexpr std::size_t kMinSamples = OX_MUSIC_BUFFER_SAMPLES;
// The library opens paths of at most 255 bytes.
constexpr std::size_t kMaxPath = 255;

// The 44-byte header of the accepted layout: "fmt " then "data", nothing else.
std::array<uint8_t, 44> wavHeader(uint32_t samples)
{
    std::array<uint8_t, 44> b{};
    std::size_t at = 0;
    auto tag = [&](const char (&t)[5]) {
        for (int i = 0; i < 4; ++i) {
            b[at++] = static_cast<uint8_t>(t[i]);
        }
    };
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            b[at++] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    const uint32_t dataBytes = 2 * samples;
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(kMusicRate, 4);
    put(2 * kMusicRate, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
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

namespace {

// The rates libsamplerate converts to 32000 Hz (ratios within 1/256..256)
// cover every real recording; the rate is checked before anything is sized.
constexpr int kMinSourceRate = 1000;
constexpr int kMaxSourceRate = 384000;
constexpr int kMaxChannels = 64;
// At most four hours of converted music (922 MB): the music source's file
// positions stay far inside 32 bits.
constexpr double kMaxSeconds = 4 * 3600.0;
constexpr sf_count_t kBlock = 8192;  // frames read and converted at a time

bool writeAll(int fd, const uint8_t *data, std::size_t n, off_t at)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = pwrite(fd, data + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

std::vector<uint8_t> littleEndian(const std::vector<float> &v, std::size_t n)
{
    std::vector<uint8_t> bytes(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x = std::round(v[i] * 32768.0f);
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(x, -32768.0f, 32767.0f)));
        bytes[2 * i] = static_cast<uint8_t>(u);
        bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return bytes;
}

}  // namespace

// The music is read, mixed down, resampled and written a block at a time,
// so memory stays small whatever length the file claims.
bool ConvertedMusic::convert(const std::string &source, std::string &error)
{
    const std::string what = "the music file '" + source + "'";
    const int inFd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (inFd < 0) {
        error = "cannot read " + what + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(inFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(inFd);
        error = "cannot read " + what + ": it is not a regular file";
        return false;
    }
    SF_INFO info{};
    SNDFILE *in = sf_open_fd(inFd, SFM_READ, &info, SF_TRUE);
    if (in == nullptr) {
        error = "cannot read " + what + ": " + sf_strerror(nullptr);
        return false;
    }
    struct InputGuard {
        SNDFILE *file;
        ~InputGuard() { sf_close(file); }
    } inputGuard{in};
    if (info.channels <= 0 || info.frames <= 0) {
        error = what + " holds no audio";
        return false;
    }
    if (info.samplerate < kMinSourceRate || info.samplerate > kMaxSourceRate || info.channels > kMaxChannels) {
        error = what + " claims " + std::to_string(info.samplerate) + " Hz and " + std::to_string(info.channels) +
                " channels; music is taken at " + std::to_string(kMinSourceRate) + " to " +
                std::to_string(kMaxSourceRate) + " Hz with at most " + std::to_string(kMaxChannels) + " channels";
        return false;
    }
    seconds_ = static_cast<double>(info.frames) / info.samplerate;
    if (seconds_ > kMaxSeconds) {
        error = what + " is longer than four hours";
        return false;
    }
    sourceRate_ = info.samplerate;
    sourceChannels_ = info.channels;

    const bool resample = info.samplerate != kMusicRate;
    int rc = 0;
    struct StateGuard {
        SRC_STATE *state;
        ~StateGuard()
        {
            if (state != nullptr) {
                src_delete(state);
            }
        }
    } converter{resample ? src_new(SRC_SINC_MEDIUM_QUALITY, 1, &rc) : nullptr};
    if (resample && converter.state == nullptr) {
        error = std::string("cannot resample the music: ") + src_strerror(rc);
        return false;
    }

    std::string name = temporaryTemplate();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot make a temporary file for the music: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } output{fd};

    const double ratio = static_cast<double>(kMusicRate) / info.samplerate;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> frames(static_cast<std::size_t>(kBlock) * channels);
    std::vector<float> mono(static_cast<std::size_t>(kBlock));
    std::vector<float> converted(static_cast<std::size_t>(std::ceil(kBlock * ratio)) + 64);
    const off_t kHeader = 44;
    std::size_t written = 0;  // samples after the header
    auto put = [&](std::size_t n) {
        const std::vector<uint8_t> bytes = littleEndian(converted, n);
        if (!writeAll(fd, bytes.data(), bytes.size(), kHeader + static_cast<off_t>(2 * written))) {
            error = std::string("cannot write the converted music: ") + std::strerror(errno);
            return false;
        }
        written += n;
        return true;
    };
    bool end = false;
    while (!end) {
        const sf_count_t got = sf_readf_float(in, frames.data(), kBlock);
        end = got < kBlock;
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += frames[static_cast<std::size_t>(i) * channels + c];
            }
            mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
        }
        if (!resample) {
            std::copy(mono.begin(), mono.begin() + got, converted.begin());
            if (!put(static_cast<std::size_t>(got))) {
                return false;
            }
            continue;
        }
        // The converter is drained at the end of the input.
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = static_cast<long>(got);
        d.src_ratio = ratio;
        d.end_of_input = end ? 1 : 0;
        do {
            d.data_out = converted.data();
            d.output_frames = static_cast<long>(converted.size());
            rc = src_process(converter.state, &d);
            if (rc != 0) {
                error = std::string("cannot resample the music: ") + src_strerror(rc);
                return false;
            }
            if (!put(static_cast<std::size_t>(d.output_frames_gen))) {
                return false;
            }
            d.data_in += d.input_frames_used;
            d.input_frames -= d.input_frames_used;
        } while (d.input_frames > 0 || (end && d.output_frames_gen > 0));
    }
    if (written == 0) {
        error = what + " holds no audio";
        return false;
    }

    // The music source needs at least one buffer of data; it loops anyway,
    // so a short piece is repeated.
    repeated_ = written < kMinSamples;
    if (repeated_) {
        std::vector<uint8_t> piece(2 * written);
        if (pread(fd, piece.data(), piece.size(), kHeader) != static_cast<ssize_t>(piece.size())) {
            error = std::string("cannot read the converted music back: ") + std::strerror(errno);
            return false;
        }
        const std::size_t once = written;
        while (written < kMinSamples) {
            const std::size_t n = std::min(once, kMinSamples - written);
            if (!writeAll(fd, piece.data(), 2 * n, kHeader + static_cast<off_t>(2 * written))) {
                error = std::string("cannot write the converted music: ") + std::strerror(errno);
                return false;
            }
            written += n;
        }
    }
    const std::array<uint8_t, 44> header = wavHeader(static_cast<uint32_t>(written));
    if (!writeAll(fd, header.data(), header.size(), 0)) {
        error = std::string("cannot write the converted music: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace oxtx
