// Music for the masked mode: any file libsndfile reads, converted to the
// layout the library's music source accepts (RIFF/WAVE, PCM, mono, 16-bit,
// 32000 samples per second, "fmt " directly followed by "data") in a
// temporary file that is removed when the object goes.
#pragma once

#include <string>

namespace oxtx {

class ConvertedMusic {
public:
    ConvertedMusic() = default;
    ~ConvertedMusic();
    ConvertedMusic(const ConvertedMusic &) = delete;
    ConvertedMusic &operator=(const ConvertedMusic &) = delete;

    // Reads `source`, mixes its channels down, resamples it to 32000 Hz and
    // writes the temporary file. A piece shorter than the music source's
    // buffer (354480 bytes) is repeated until it fills it. False with
    // `error` set when the source cannot be read or the file not written.
    bool convert(const std::string &source, std::string &error);

    const std::string &path() const { return path_; }
    int sourceRate() const { return sourceRate_; }
    int sourceChannels() const { return sourceChannels_; }
    double seconds() const { return seconds_; }
    bool repeated() const { return repeated_; }

private:
    std::string path_;
    int sourceRate_ = 0;
    int sourceChannels_ = 0;
    double seconds_ = 0;
    bool repeated_ = false;
};

}  // namespace oxtx
