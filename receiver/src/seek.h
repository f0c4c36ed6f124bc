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

#include <array>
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

// The correlation folded over a few periods around the frame period, for a
// sender whose clock differs from ours by more than about 500 ppm: there a
// frame's sync peak moves by tens of samples from one frame to the next (44
// at 1000 ppm), so that the fold over the nominal period spreads what it
// should add, and the sync body is stretched (by a sample at 1000 ppm,
// which halves its peak at the nominal clock). Each fold takes the
// correlation at the drift clock on its side (SyncCorrelator::kDriftSteps,
// every second body start), and each period's value carries on the largest
// value of the last period within kReach pooled values (of two body
// starts) of it: a peak moving by up to 2 kReach + 1 samples a period from
// the fold's own period is followed. The folds' periods lie kSpacing
// samples apart, 2 to 4 kSpacing either side of the frame period, so that
// together they follow every clock from about 470 to 1420 ppm either way.
class DriftFolds {
public:
    static constexpr int kReach = 3;
    static constexpr int kSpacing = 2 * (2 * kReach + 1);
    static constexpr int kSide = 3;                      // folds either side of the nominal period
    static constexpr int kFolds = 2 * kSide;
    // Fold i's period less the frame period, in samples: +-2, 3, 4 kSpacing.
    static constexpr int offset(int i)
    {
        return i < kSide ? -(kSide + 1 - i) * kSpacing : (2 + i - kSide) * kSpacing;
    }
    static constexpr float kDecay = 0.8f;                // each earlier period's weight, as the nominal fold
    static constexpr std::size_t kChunk = 64;            // pooled values per kept maximum
    static constexpr std::size_t kAround = kSymbolLength * 2;  // pooled values either side for the local mean
    // A fold names a phase only where its mean is this many times that of
    // the latest values (about 5 times in steady noise, 3 after two periods).
    static constexpr double kSteady = 2.0;
    static constexpr std::size_t kScratch = 4096 + 8;  // pooled values of one add, at most (and a run's margin)

    // A phase a fold names: the latest body start at it (within a sample),
    // the fold's period in samples and its peak over the mean around it.
    struct Named {
        uint64_t body = 0;
        uint64_t period = 0;
        double ratio = 0.0;
    };

    DriftFolds();
    void reset();
    // The correlation values at the drift clocks (SyncCorrelator::
    // kDriftSteps, the faster and the slower) of body starts from,
    // from + 2, ... ((count + 1) / 2 each), for the count body starts from
    // `from` on.
    void add(uint64_t from, const float *faster, const float *slower, std::size_t count);
    // The fold whose largest value stands highest above its mean, among
    // those whose largest value came in with the last add and stands at
    // least `ratio` times above the larger of its means either side (a
    // step of the noise level is no peak), where the fold holds more than
    // the latest period (kSteady); false when none does.
    bool name(double ratio, Named *out) const;
    static std::size_t footprint();

private:
    struct Fold {
        uint64_t half = 0;             // the period in pooled values
        int source = 0;                // the values it folds: the faster clock's or the slower's
        std::vector<float> values;     // by pooled time modulo half
        std::vector<float> chunkMax;   // the largest of each kChunk values
        float carry[kReach] = {};      // the values the last kReach writes replaced, oldest first
    };
    void addPooled(uint64_t s0, const std::vector<float> *w, std::size_t m);

    std::array<Fold, kFolds> folds_;
    std::array<std::vector<float>, 2> pooled_;
    std::vector<float> scratch_;
    uint64_t next_ = 0;        // the body start after the last added
    bool pending_ = false;     // the first of a pair came without its second
    float pendingValue_[2] = {};
    uint64_t newFrom_ = 0;     // pooled times written by the last add: [newFrom_, newTo_)
    uint64_t newTo_ = 0;
    double newMean_[2] = {};   // the mean of each source's values of the last add
};

}  // namespace oxrx::detail
