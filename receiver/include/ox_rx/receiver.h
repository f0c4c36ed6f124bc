// ox_rx: the reference receiver. It takes a recording at 44.1 kHz and
// recovers the objects sent in it: frame synchronisation from any start,
// demodulation with a channel and noise estimate per carrier, the frame
// header, soft values combined over all frames of one container, the turbo
// and Reed-Solomon decoders, and the unwrapping of the capsule (whitening,
// compression, encryption, message or file).
//
// It is built on the exported C surface of libox_tx and ox/protocol.h only.
// Everything read from the air is treated as hostile: every length is
// checked against what holds it before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oxrx {

// One object recovered from the air.
struct Object {
    enum class Kind { Message, File };
    Kind kind = Kind::Message;
    int messageType = 0;        // a message capsule's byte 4
    std::string name;           // a file's name as transmitted (not yet made safe)
    std::vector<uint8_t> data;  // the message payload or the file's contents
    bool compressed = false;
    bool encrypted = false;
    int framesUsed = 0;         // frames of its container taken in when it decoded
};

// Why a container that decoded could not be delivered, or nothing at all.
enum class Status {
    Delivered,         // at least one object recovered
    NothingDecodable,  // no frame, or no container whose CRC-32 checks
    NeedPassphrase,    // an encrypted object and no passphrase
    WrongPassphrase,   // the key hash in the headers names another key
    DigestMismatch,    // deciphered, but the envelope digest is wrong
    CorruptCapsule,    // the CRC checked but the capsule's fields contradict it
};

// Counters for a progress line.
struct Stats {
    int framesSeen = 0;      // frame positions tried (sync found, header asked)
    int headersDecoded = 0;  // frames whose header CRC-16 checked
    double coverage = 0.0;   // share of the 3K coded values observed (largest container)
    int attempts = 0;        // turbo decoding attempts
    int containers = 0;      // distinct containers heard
};

// The turbo decoder's settings, chosen from the curves of bench/rx_tune_sweep:
// against 10 iterations at 0.7, a 100-byte text from 4 frames decodes 1 dB
// lower and a 10 kB file from a frame fewer at 10 and 0 dB. 20 iterations
// reach as far only at 0.8 itself, 30 from 0.75 to 0.85 (40 to 100 gain
// nothing more); an attempt stops once the CRC checks, so the iterations cost
// only in attempts that fail. The receiver's log-MAP decoder takes its
// extrinsic values unweighted (0.95 to 1.05 alike; max-log-MAP wanted 0.8).
inline constexpr int kTurboIterations = 30;
inline constexpr int kTurboExtrinsicScale = 4096;  // 1.0 in the decoder's 4096 = 1.0

struct Config {
    std::string passphrase;  // empty: none; the receiver wipes its copies
    int maxIterations = kTurboIterations;       // turbo iterations per attempt
    int extrinsicScale = kTurboExtrinsicScale;  // weight of the extrinsic values exchanged
};

struct Result {
    Status status = Status::NothingDecodable;
    std::vector<Object> objects;      // in the order they were completed
    std::vector<std::string> problems;  // one line per container that failed after decoding
    Stats stats;
};

using ProgressFn = std::function<void(const Stats &)>;

// Receives everything in samples (mono, 44100 Hz, 16-bit scale: +-32768
// full scale). The progress function is called after every frame.
Result receive(const float *samples, std::size_t count, const Config &config, const ProgressFn &progress = {});

// The capsule (derandomized, as the container's CRC-32 vouched for it, L
// bytes) turned into its object. Returns the status; on Delivered *out holds
// the object. problem receives a one-line reason otherwise.
Status unwrapCapsule(const uint8_t *capsule, std::size_t length, const std::string &passphrase, Object *out,
                     std::string *problem);

// A transmitted file name made safe to create in a folder: path separators,
// control characters and other troublesome bytes become '_', leading dots
// are dropped, ".." cannot survive, and an empty result becomes "received".
std::string safeFileName(std::string_view raw);

}  // namespace oxrx
