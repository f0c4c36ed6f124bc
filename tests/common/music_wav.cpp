/*
 * Builds the whole WAV image in memory, header then samples, and writes it with one call.
 */
#include "music_wav.h"

#include <cstdio>

namespace ox::test {

std::string writeMusicWav(const std::string &path, const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> b;
    b.reserve(44 + 2 * samples.size());
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // Shifting gives least significant byte first on any host.
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char *t) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(t[i]));
        }
    };
    const auto dataBytes = static_cast<uint32_t>(2 * samples.size());
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: two samples
    // give 36 + 4 = 40.
    put32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);      // PCM
    put16(1);      // mono
    put32(32000);  // samples per second
    put32(64000);  // bytes per second
    put16(2);      // block
    put16(16);     // bits
    tag("data");
    put32(dataBytes);
    for (int16_t s : samples) {
        put16(static_cast<uint16_t>(s));
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return "";
    }
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first in the condition, so the file is closed even after a short write, and an
    // error while flushing also gives "".
    return std::fclose(f) == 0 && ok ? path : "";
}

}  // namespace ox::test
