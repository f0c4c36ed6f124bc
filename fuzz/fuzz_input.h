// What the fuzz targets share: reading a fuzzed input as a sequence of
// values, and a file of fuzzed bytes for the parsers that read a path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace oxfuzz {

// Takes values off the front of the input; past the end it gives zeros.
class Input {
public:
    Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= uint32_t{byte()} << (8 * i);
        }
        return v;
    }
    const uint8_t *rest() const { return data_ + at_; }
    std::size_t left() const { return size_ - at_; }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A temporary file holding the bytes, removed when the object goes.
class TempFile {
public:
    TempFile(const uint8_t *data, std::size_t size)
    {
        char name[] = "/tmp/oxfuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t w = ::write(fd, data + done, size - done);
            if (w <= 0) {
                std::abort();
            }
            done += static_cast<std::size_t>(w);
        }
        ::close(fd);
        path_ = name;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace oxfuzz
