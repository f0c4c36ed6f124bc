// Sync search over a stream: the correlation values arrive in order (from
// SyncCorrelator blocks) and are kept for a little over one frame; each body
// start is decided once the values half a frame either side of it are in.
// It is a candidate when it is the largest value within half a frame (the
// whole-recording search's choice, one per frame period), or when it stands
// far above the mean there and is the largest within a symbol (a second
// transmission, or a sync near a louder one). A candidate is confirmed only
// by its header's CRC, in the stream's verify step; candidates are capped
// per frame period so that hostile input cannot make the search expensive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "demod.h"

namespace oxrx::detail {

class Seek {
public:
    static constexpr std::size_t kHalf = kFrameLength / 2;    // decision lag and window half-width
    static constexpr std::size_t kHistory = std::size_t{1} << 16;  // values kept (a power of two)
    static constexpr double kRatio = 16.0;   // above the window mean, for a second candidate
    static constexpr double kPerFrame = 6.0;  // candidates at most, per frame period

    Seek();
    // Forgets everything; the next value added is the one of body start `start`.
    void reset(uint64_t start);
    // The values of the next `count` body starts.
    void add(const float *values, std::size_t count);
    // Body starts added so far (one past the last).
    uint64_t head() const { return head_; }
    // Every body start before this one has been decided.
    uint64_t decided() const { return decided_; }
    // The value at body start t, 0 when no longer (or not yet) held.
    float at(uint64_t t) const;
    // The largest value in [from, to], as its body start (from when none is held).
    uint64_t best(uint64_t from, uint64_t to) const;
    // Decided candidates, oldest first.
    std::deque<uint64_t> &candidates() { return candidates_; }
    static constexpr std::size_t kChunk = 64;  // values per kept maximum
    static constexpr std::size_t footprint() { return (kHistory + kHistory / kChunk) * sizeof(float); }

private:
    void addSome(const float *values, std::size_t count);
    // The running values decide() updates, in registers for a batch.
    struct Running {
        double windowSum;
        double tokens;
        uint64_t sinceExact;
    };
    void decide(uint64_t t, uint64_t now, float below, Running &r);
    float largest(uint64_t from, uint64_t to) const;

    std::vector<float> values_;     // kHistory, by body start modulo kHistory
    std::vector<float> chunkMax_;   // the largest of each kChunk values from a multiple of kChunk
    uint64_t start_ = 0;
    uint64_t head_ = 0;
    uint64_t decided_ = 0;
    double windowSum_ = 0.0;        // sum over [decided - kHalf, decided + kHalf] of what is held
    uint64_t sinceExact_ = 0;
    double tokens_ = kPerFrame;
    uint64_t lastCandidate_ = 0;
    bool haveCandidate_ = false;
    std::deque<uint64_t> candidates_;
};

}  // namespace oxrx::detail
