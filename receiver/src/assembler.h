// Frames, demodulated and with their headers read, taken in time order into
// the containers they belong to: a decoding attempt after each frame, and
// the unwrapping of what decodes. receive() feeds it from a recording; a
// caller that has the cells some other way feeds it the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "demod.h"
#include "ox_rx/receiver.h"

namespace oxrx::detail {

// The one-byte hash of the key a passphrase gives; *ok false when no key
// can be derived from it.
uint8_t keyHashOf(const std::string &passphrase, bool *ok);

// A decoded container turned into its object: the key-hash check, the
// whitening undone and the capsule unwrapped. Returns the status; problem
// receives a one-line reason when it is not Delivered.
Status openContainer(const Container &c, const std::string &passphrase, bool keyOk, uint8_t keyHash, Object *out,
                     std::string *problem);

// Every frame a recording holds, as receive() finds it, in time order: its
// header and its chunk soft values (FrameDemod::chunk()). For sweeps over the
// decoding chain, which feed them to an Assembler under other settings.
struct FrameChunk {
    Header header;
    std::vector<double> chunk;
};
std::vector<FrameChunk> frameChunks(const float *samples, std::size_t count);

class Assembler {
public:
    // Objects, problems and counters go into *result. Both are held by
    // reference, so a temporary configuration is refused. Containers are
    // made with `tuning`.
    Assembler(const Config &config, Result *result, const Tuning &tuning = defaultTuning());
    Assembler(Config &&, Result *, const Tuning & = defaultTuning()) = delete;
    ~Assembler();
    Assembler(const Assembler &) = delete;
    Assembler &operator=(const Assembler &) = delete;

    // Whether a frame with this header can still add anything (its container
    // is new or not yet decoded); counts the header as decoded.
    bool wants(const Header &h);
    // Takes one frame's chunk soft values (FrameDemod::chunk()).
    void take(const Header &h, const std::vector<double> &chunk);
    // Sets result->status from what was delivered and what failed.
    void finish();

private:
    Container *containerFor(const Header &h);

    const Config &config_;
    Result &result_;
    Tuning tuning_;
    std::vector<std::unique_ptr<Container>> containers_;
    bool keyOk_ = false;
    uint8_t keyHash_ = 0;
    Status worst_ = Status::NothingDecodable;
};

}  // namespace oxrx::detail
