// Where oxtx puts its samples: a 16-bit mono WAV file, or raw little-endian
// PCM on standard output. Samples are written as frames are produced.
#ifndef OXTX_SINK_H
#define OXTX_SINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace oxtx {

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Appends count samples; false on a write error (see error()).
    virtual bool write(const int16_t *samples, std::size_t count) = 0;
    // Completes the output (WAV header, flush); false on a write error.
    virtual bool finish() = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;
};

// "-" is standard output (raw PCM); anything else a WAV file at 44100 Hz.
// An existing file is replaced only when replace is set (a device or a
// FIFO is written to as it is). Returns null and sets error when the
// output cannot be opened.
std::unique_ptr<SampleSink> openSink(const std::string &path, int sampleRate, bool replace, std::string &error);

}  // namespace oxtx

#endif
