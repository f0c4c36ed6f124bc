// Music files for the masked mode's tests and benchmarks: 16-bit PCM, mono,
// 32000 samples per second, "fmt " then "data", the only layout the music
// source accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ox::test {

// Writes the samples as such a WAV file at path; the path, or "" when the
// file cannot be written.
std::string writeMusicWav(const std::string &path, const std::vector<int16_t> &samples);

}  // namespace ox::test
