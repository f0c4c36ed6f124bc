// Thin wrappers over the system library for strings, files and time, so the
// rest of the library names no platform function directly. No state, no logs.
// A null handle or pointer gives the failure value of the wrapper (-1, 0 or
// null) instead of reaching the system library.
#include "ox/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/files.h"
#include "support/fixed.h"

namespace ox {
namespace {

constexpr size_t kPathCapacity = 256;  // prefix + name + terminator

const char *modeString(int mode)
{
    switch (mode) {
    case 0:
        return "rb";
    case 1:
        return "wb";
    case 2:
        return "ab+";
    default:
        return nullptr;
    }
}

// Only a regular file is opened for reading: a directory, a device or a
// FIFO is refused (null, errno EISDIR or EINVAL), and a FIFO is looked at without
// blocking on it. What was checked is what is read: the open descriptor is
// examined, not the path again.
FILE *openRegularForReading(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    FILE *file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

}  // namespace

bool seekTo(FILE *file, int64_t at)
{
    return file != nullptr && at >= 0 && ::fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
}

int64_t positionOf(FILE *file)
{
    return file != nullptr ? static_cast<int64_t>(::ftello(file)) : int64_t{-1};
}

}  // namespace ox

extern "C" {

// A null string has length 0.
int ox_strlen(const char *s) { return s != nullptr ? static_cast<int>(std::strlen(s)) : 0; }

int ox_strcpy(char *dst, const char *src)
{
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    std::strcpy(dst, src);
    return 1;
}

int ox_strcat(char *dst, const char *src)
{
    if (dst == nullptr || src == nullptr) {
        return 0;
    }
    std::strcat(dst, src);
    return 1;
}

char *ox_strstr(const char *s, const char *pattern)
{
    if (s == nullptr || pattern == nullptr) {
        return nullptr;
    }
    return const_cast<char *>(std::strstr(s, pattern));
}

// A path that does not fit the 256-byte buffer with its terminator is refused
// rather than truncated: a truncated path could name another file.
FILE *ox_fopen(const char *prefix, const char *name, int mode)
{
    const char *fmode = ox::modeString(mode);
    if (name == nullptr || fmode == nullptr) {
        return nullptr;
    }
    const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    const size_t nameLength = std::strlen(name);
    if (prefixLength >= ox::kPathCapacity || nameLength >= ox::kPathCapacity - prefixLength) {
        return nullptr;
    }
    char path[ox::kPathCapacity];
    if (prefixLength > 0) {
        std::memcpy(path, prefix, prefixLength);
    }
    std::memcpy(path + prefixLength, name, nameLength + 1);
    return mode == 0 ? ox::openRegularForReading(path) : std::fopen(path, fmode);
}

int ox_fclose(FILE *file) { return file != nullptr ? std::fclose(file) : EOF; }

int ox_fread(FILE *file, void *buffer, int count)
{
    if (file == nullptr || buffer == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), file));
}

int ox_fwrite(FILE *file, const void *data, int count)
{
    if (file == nullptr || data == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(count), file));
}

// The size is taken in 64 bits; one that an int cannot hold is -1, like an
// unseekable file, so that no caller reads a truncated size.
int ox_get_file_size(FILE *file)
{
    if (file == nullptr) {
        return -1;
    }
    const int atEnd = ::fseeko(file, 0, SEEK_END);
    std::fflush(file);
    const off_t size = atEnd == 0 ? ::ftello(file) : off_t{-1};
    ::fseeko(file, 0, SEEK_SET);
    std::fflush(file);
    return size >= 0 && size <= INT_MAX ? static_cast<int>(size) : -1;
}

// Origins 0, 1, 2 are start, current and end; any other origin fails.
int ox_fseek(FILE *file, int offset, int origin)
{
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file == nullptr || origin < 0 || origin > 2) {
        return -1;
    }
    return std::fseek(file, offset, kWhence[origin]);
}

// A position an int cannot hold is -1 rather than a wrapped value.
int ox_ftell(FILE *file)
{
    const off_t at = file != nullptr ? ::ftello(file) : off_t{-1};
    return at >= 0 && at <= INT_MAX ? static_cast<int>(at) : -1;
}

// A null handle reads as "at end" (non-zero), so read loops stop.
int ox_feof(FILE *file) { return file != nullptr ? std::feof(file) : -1; }

int ox_remove(const char *path) { return path != nullptr ? std::remove(path) : -1; }

int32_t get_system_time(void)
{
    // clock_t may be wider than 32 bits; the product keeps its low 32 bits.
    const auto ticks = static_cast<uint64_t>(static_cast<int64_t>(std::clock()));
    return ox::wrap32(static_cast<int64_t>(ticks * 10u));
}

}  // extern "C"
