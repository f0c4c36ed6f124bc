/*
 * Turns a sound file into a temporary WAV file in one pass. libsndfile hands out blocks of floats,
 * MusicConverter::push mixes and resamples them, and a sink lambda writes the results behind a gap
 * left for the header. The header goes in last, once the sample count is known. The path is stored
 * as soon as the temporary file exists, so the destructor removes it after a failed conversion
 * too.
 */
#include "music.h"

#include <ox/psycho.h>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "music_pcm.h"

namespace oxtx {
namespace {

constexpr std::size_t kMinSamples = OX_MUSIC_BUFFER_SAMPLES;
// The library opens paths of at most 255 bytes.
constexpr std::size_t kMaxPath = 255;
// At most four hours of converted music (922 MB): the music source's file
// positions stay far inside 32 bits.
constexpr double kMaxSeconds = 4 * 3600.0;
// Samples start here; this has to equal the size of the array musicWavHeader returns.
constexpr off_t kHeaderBytes = 44;

// An unset or empty TMPDIR becomes /tmp, so base.back() has a character to look at. A directory
// that would push the name past kMaxPath is dropped for /tmp as well.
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

// pwrite may take part of the data, so the loop goes on from done; an interrupted call is
// repeated. A return of 0 counts as failure, since retrying it could loop forever.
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

}  // namespace

ConvertedMusic::~ConvertedMusic()
{
    if (!path_.empty()) {
        std::remove(path_.c_str());
    }
}

// The music is read, converted and written a block at a time, so memory
// stays small whatever length the file claims.
bool ConvertedMusic::convert(const std::string &source, std::string &error)
{
    const std::string what = "the music file '" + source + "'";
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG check then
    // turns such a file away.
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
    // SF_TRUE hands the descriptor to libsndfile: sf_close in the guard closes inFd too, so it
    // must not be closed again here.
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
    // The rate and the channels are checked before anything is sized.
    MusicConverter converter;
    std::string refused;
    // This must come before the division below: start refuses a rate under kMinMusicRate, which
    // rules out zero.
    if (!converter.start(info.samplerate, info.channels, refused)) {
        error = what + " claims " + std::to_string(info.samplerate) + " Hz and " + std::to_string(info.channels) +
                " channels; " + refused;
        return false;
    }
    seconds_ = static_cast<double>(info.frames) / info.samplerate;
    if (seconds_ > kMaxSeconds) {
        error = what + " is longer than four hours";
        return false;
    }
    sourceRate_ = info.samplerate;
    sourceChannels_ = info.channels;

    std::string name = temporaryTemplate();
    // mkstemp replaces the X characters inside name, so the path can be taken only after this
    // call.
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

    std::size_t written = 0;  // samples after the header
    std::vector<uint8_t> bytes;
    int writeError = 0;
    // Each block lands right behind the previous one. With 8192 samples written, the next goes to
    // byte 44 + 16384 = 16428.
    const MusicConverter::Sink sink = [&](const int16_t *s, std::size_t n) {
        bytes.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto u = static_cast<uint16_t>(s[i]);
            bytes[2 * i] = static_cast<uint8_t>(u);
            bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        if (!writeAll(fd, bytes.data(), bytes.size(), kHeaderBytes + static_cast<off_t>(2 * written))) {
            // Kept at once because later calls may change errno; a nonzero value also tells push's
            // caller that the write failed, not the resampler.
            writeError = errno;
            return false;
        }
        written += n;
        return true;
    };
    std::vector<float> frames(kMusicBlock * static_cast<std::size_t>(info.channels));
    for (bool end = false; !end;) {
        const sf_count_t got = sf_readf_float(in, frames.data(), static_cast<sf_count_t>(kMusicBlock));
        // A short read marks the end. A source of 16384 frames gives 8192, 8192 and 0; the empty
        // third block still carries the end flag that drains the resampler.
        end = got < static_cast<sf_count_t>(kMusicBlock);
        std::string why;
        if (!converter.push(frames.data(), static_cast<std::size_t>(std::max<sf_count_t>(got, 0)), end, sink, why)) {
            error = writeError != 0 ? why + ": " + std::strerror(writeError) : why;
            return false;
        }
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
        if (pread(fd, piece.data(), piece.size(), kHeaderBytes) != static_cast<ssize_t>(piece.size())) {
            error = std::string("cannot read the converted music back: ") + std::strerror(errno);
            return false;
        }
        // The length of one copy is fixed here because written grows in the loop. The last copy is
        // cut so that the total is exactly kMinSamples.
        const std::size_t once = written;
        while (written < kMinSamples) {
            const std::size_t n = std::min(once, kMinSamples - written);
            if (!writeAll(fd, piece.data(), 2 * n, kHeaderBytes + static_cast<off_t>(2 * written))) {
                error = std::string("cannot write the converted music: ") + std::strerror(errno);
                return false;
            }
            written += n;
        }
    }
    const std::array<uint8_t, 44> header = musicWavHeader(static_cast<uint32_t>(written));
    if (!writeAll(fd, header.data(), header.size(), 0)) {
        error = std::string("cannot write the converted music: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace oxtx
