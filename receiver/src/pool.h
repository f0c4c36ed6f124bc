// A stream's containers: every frame whose header checked is taken into
// the container its header names, within a memory budget. Containers not
// heard for a while are forgotten; beyond the budget the ones not heard
// lately and least complete are dropped first (Event::Dropped). Ready
// containers wait in a queue and are decoded one attempt at a time; one
// that decoded is remembered by its identity for a while, so that the rest
// of its transmission does not deliver it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "ox_rx/stream.h"

namespace oxrx::detail {

class Pool {
public:
    // Not heard for this many samples: a container is forgotten, a decoded
    // one's identity too.
    static constexpr uint64_t kIdle = uint64_t{16} * kFrameLength;
    static constexpr uint64_t kRemember = uint64_t{64} * kFrameLength;
    static constexpr std::size_t kMaxRemembered = 256;

    // config and waiting are held by reference; emit is called for every event.
    Pool(const StreamConfig &config, Stats *stats, std::deque<Object> *waiting, const EventFn *emit);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // The passphrase changed: a new key hash, and decoded containers that
    // waited for a key are opened again at the next attempt.
    void passphraseChanged();
    // One frame whose header checked, heard at sample `now`; with its
    // demodulator (cells), its cells are kept for the decoder's feedback
    // where the container keeps frames and the budget has room for them.
    void take(const Header &h, const std::vector<double> &chunk, uint64_t now, const FrameDemod *cells = nullptr);
    // Whether a frame with this header can still add anything: its
    // container is new or not yet decoded (nor refused).
    bool wants(const Header &h);
    // Runs at most one queued decoding attempt (or reopening); true when it
    // did. A failed attempt of a container with kept frames is followed by
    // up to kFeedbackRounds rounds of the decoder's feedback, each an
    // attempt again (counted as part of the one); kSmallFeedbackRounds for
    // a container one frame covers (its attempts are short).
    static constexpr int kFeedbackRounds = 3;
    static constexpr int kSmallFeedbackRounds = 6;
    bool attemptOne();
    // Forgets what has not been heard for too long.
    void expire(uint64_t now);
    bool pending() const { return !queue_.empty(); }
    // Bytes held by containers (and, during an attempt, by the decoder).
    std::size_t memory() const { return held_ + working_; }
    void clear();
    // Drops every container, each with Event::Dropped (out of memory).
    void dropAll();

private:
    struct Entry {
        uint64_t id = 0;
        uint32_t units = 0;
        uint8_t hash = 0;
        bool encrypted = false;
        uint64_t lastHeard = 0;
        std::unique_ptr<Container> container;  // null once decoded and opened (or refused)
        std::size_t held = 0;                  // bytes counted for it
        bool queued = false;
        bool locked = false;                   // decoded, waiting for the right passphrase
    };

    Entry *find(const Header &h);
    Entry *byId(uint64_t id);
    // Drops live containers other than `keep` until `need` more bytes fit.
    bool makeRoom(std::size_t need, uint64_t keep, uint64_t now);
    void drop(std::size_t index, bool event);
    void open(Entry &e);
    void emit(Event e, int value) const;
    void updateCoverage();

    const StreamConfig &config_;
    Stats &stats_;
    std::deque<Object> &waiting_;
    const EventFn &emit_;
    std::vector<Entry> entries_;
    std::deque<uint64_t> queue_;
    uint64_t nextId_ = 1;
    std::size_t held_ = 0;
    std::size_t working_ = 0;
    bool keyOk_ = false;
    uint8_t keyHash_ = 0;
};

}  // namespace oxrx::detail
