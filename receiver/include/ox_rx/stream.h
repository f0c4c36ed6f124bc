// ox_rx: the streaming receiver. A host pushes samples as they arrive, in
// buffers of any size; the receiver keeps about two frames of them, finds
// and tracks the frames, gathers each container's soft values and delivers
// every object once, as soon as it decodes. Events report progress and
// failures while the samples are still arriving.
//
// Everything read from the air is hostile: memory is bounded by a budget
// (containers beyond it are dropped, with an event), and a push never runs
// more than one decoding attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "ox_rx/receiver.h"

namespace oxrx {

// What a receiver reports while samples arrive. The value of each:
enum class Event {
    Frame,            // a frame position was asked: frames seen so far
    Header,           // a frame header checked: its chunk number
    Object,           // an object was completed: objects waiting
    NeedPassphrase,   // encrypted and no passphrase: the container's bytes
    WrongPassphrase,  // the key hash names another key: the container's bytes
    DigestMismatch,   // deciphered, but the digest is wrong: the container's bytes
    Corrupt,          // the CRC checked, the capsule's fields did not: the container's bytes
    Dropped,          // a container was dropped to stay within the budget: its bytes
};

using EventFn = std::function<void(Event event, int value)>;

struct StreamConfig {
    Config decode;  // passphrase and turbo settings
    // Soft values and decoder state held for containers at once, in bytes.
    std::size_t memoryBudget = std::size_t{40} << 20;
};

class Stream {
public:
    // Throws std::bad_alloc when it cannot get its buffers.
    explicit Stream(const StreamConfig &config = {});
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Replaces the passphrase (the old copy is wiped); empty for none.
    void setPassphrase(std::string_view passphrase);
    // Called on the pushing thread, during push().
    void setEventHandler(EventFn handler);
    // Forgets every sample, frame, container and waiting object (the
    // passphrase and the handler stay).
    void reset();

    // Samples at 44100 Hz, 16-bit scale (+-32768 full scale). Non-finite
    // samples count as silence. Returns the objects waiting. When memory
    // runs out on the way, every container is dropped (each reported) and
    // std::bad_alloc is thrown; the stream stays usable.
    std::size_t push(const float *samples, std::size_t count);

    std::size_t waiting() const;
    // Moves the oldest waiting object into *out; false when none waits.
    bool take(Object *out);
    Stats stats() const;
    // Estimated in-band signal-to-noise ratio of the last frame, in dB.
    double snrDb() const;
    // Estimated offset of the sender's sampling clock against 44100 Hz in
    // the samples pushed, in parts per million: positive when the pushed
    // samples run faster than the sender's (more samples per frame). 0
    // until a frame checks.
    double clockPpm() const;

    // Bytes the receiver holds now: its sample window and search state,
    // every container and the objects waiting.
    std::size_t memoryInUse() const;
    // Whether decoding attempts wait for later pushes (a push runs at most
    // one; a push of no samples runs the next).
    bool busy() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace oxrx
