/*
 * Writes 16-bit mono samples either to a WAV file through libsndfile or as raw bytes to standard
 * output. openSink picks the kind from the path and returns an owned sink; the caller then calls
 * write repeatedly and finish once. finish matters because it reports errors that the destructor
 * would drop.
 */
#include "sink.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace oxtx {
namespace {

// Owns the libsndfile handle. write must not follow finish, which closes the handle and leaves
// file_ null.
class WavSink final : public SampleSink {
public:
    explicit WavSink(SNDFILE *file) : file_(file) {}
    ~WavSink() override
    {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }

    bool write(const int16_t *samples, std::size_t count) override
    {
        const sf_count_t written = sf_write_short(file_, samples, static_cast<sf_count_t>(count));
        if (written != static_cast<sf_count_t>(count)) {
            error_ = sf_strerror(file_);
            return false;
        }
        return true;
    }

    bool finish() override
    {
        // Closing writes the final chunk sizes into the header.
        const int rc = sf_close(file_);
        // Cleared even when closing failed, so that the destructor does not close the handle a
        // second time.
        file_ = nullptr;
        if (rc != 0) {
            // The handle is gone by now, so the text comes from the returned code instead of
            // sf_strerror(file_).
            error_ = sf_error_number(rc);
            return false;
        }
        return true;
    }

private:
    SNDFILE *file_;
};

class RawSink final : public SampleSink {
public:
    bool write(const int16_t *samples, std::size_t count) override
    {
        // Little-endian whatever the host's byte order.
        bytes_.resize(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            bytes_[2 * i] = static_cast<unsigned char>(v & 0xFF);
            bytes_[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), stdout) != bytes_.size()) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

    bool finish() override
    {
        // The ferror check also catches a write error from earlier, which a successful flush would
        // not show.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

std::unique_ptr<SampleSink> openSink(const std::string &path, int sampleRate, bool replace, std::string &error)
{
    if (path == "-") {
        return std::make_unique<RawSink>();
    }
    // The check for an existing file is the open itself, so nothing can
    // appear between a look and the write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0 && errno == EEXIST) {
        // Without replace, O_EXCL also refuses devices and FIFOs such as /dev/null. Those are
        // opened again without O_CREAT or O_TRUNC, as they hold no earlier contents to protect.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        } else {
            error = "it exists; --force replaces it";
            return nullptr;
        }
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_TRUE makes sf_close close fd as well, so WavSink keeps no descriptor of its own.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        // There is no handle to ask after a failed open; a null argument yields the library's last
        // open error.
        error = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<WavSink>(file);
}

}  // namespace oxtx
