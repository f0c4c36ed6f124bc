/*
 * Fetches a secret from one of two sources and keeps stray copies of it out of memory. The file
 * path reads block by block into a stack buffer, wipes that buffer, and only then judges the
 * result, wiping the string too on a read error or excess length.
 */
#include "passphrase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oxtool {

void wipe(std::string &s)
{
    // Volatile stores may not be dropped as dead writes, though clear() follows at once.
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

PassphraseStatus readPassphrase(const std::string &file, std::string &passphrase, std::string &error)
{
    wipe(passphrase);
    if (file.empty()) {
        const char *env = std::getenv("OX_PASSPHRASE");
        if (env == nullptr || env[0] == '\0') {
            return PassphraseStatus::None;
        }
        passphrase = env;
        return PassphraseStatus::Ok;
    }
    FILE *f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read the passphrase file '" + file + "': " + std::strerror(errno);
        return PassphraseStatus::Unreadable;
    }
    char buffer[256];
    // Reserved up front, so that growing never leaves an unwiped copy behind.
    passphrase.reserve(kMaxPassphraseBytes + sizeof buffer);
    std::size_t got;
    // After 16 full blocks the size is 4096 and one more is still appended, giving at most 4352
    // bytes, exactly what was reserved.
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && passphrase.size() <= kMaxPassphraseBytes) {
        passphrase.append(buffer, got);
    }
    volatile char *b = buffer;
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
        b[i] = 0;
    }
    // Asked before fclose, after which the stream may not be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        wipe(passphrase);
        error = "cannot read the passphrase file '" + file + "'";
        return PassphraseStatus::Unreadable;
    }
    if (passphrase.size() > kMaxPassphraseBytes) {
        wipe(passphrase);
        error = "the passphrase file '" + file + "' holds more than " + std::to_string(kMaxPassphraseBytes) + " bytes";
        return PassphraseStatus::TooLong;
    }
    // "abc\r\n" becomes "abc", but "abc\n\n" keeps one newline.
    if (!passphrase.empty() && passphrase.back() == '\n') {
        passphrase.pop_back();
        if (!passphrase.empty() && passphrase.back() == '\r') {
            passphrase.pop_back();
        }
    }
    if (passphrase.empty()) {
        error = "the passphrase file '" + file + "' is empty";
        return PassphraseStatus::Empty;
    }
    return PassphraseStatus::Ok;
}

}  // namespace oxtool
