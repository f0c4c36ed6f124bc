// Sync search over a stream (see seek.h): a sliding maximum and mean of the
// correlation over one frame period centred on each body start, decided
// half a frame behind the newest value. The maximum from the largest value
// of every kChunk, looked at only for a value that can be its window's.
#include "seek.h"

#include <algorithm>
#include <limits>

namespace oxrx::detail {
namespace {
constexpr std::size_t kMask = Seek::kHistory - 1;
constexpr std::size_t kLocal = kSymbolLength;  // a second candidate is the largest within this
constexpr std::size_t kMaxPending = 64;
constexpr std::size_t kChunks = Seek::kHistory / Seek::kChunk;
// Values added at a time: with the window, within the history.
constexpr std::size_t kBatch = 16384;
static_assert(kBatch + 2 * Seek::kHalf + 1 <= Seek::kHistory && kBatch < 2 * Seek::kHalf);
}  // namespace

Seek::Seek() : values_(kHistory, 0.0f), chunkMax_(kChunks, 0.0f) {}

void Seek::reset(uint64_t start)
{
    std::fill(values_.begin(), values_.end(), 0.0f);
    std::fill(chunkMax_.begin(), chunkMax_.end(), 0.0f);
    start_ = head_ = decided_ = start;
    windowSum_ = 0.0;
    sinceExact_ = 0;
    tokens_ = kPerFrame;
    haveCandidate_ = false;
    candidates_.clear();
}

float Seek::at(uint64_t t) const
{
    if (t < start_ || t >= head_ || head_ - t > kHistory) {
        return 0.0f;
    }
    return values_[t & kMask];
}

uint64_t Seek::best(uint64_t from, uint64_t to) const
{
    uint64_t b = from;
    float v = -1.0f;
    for (uint64_t t = from; t <= to; ++t) {
        const float x = at(t);
        if (x > v) {
            v = x;
            b = t;
        }
    }
    return b;
}

float Seek::largest(uint64_t from, uint64_t to) const
{
    float m = values_[from & kMask];
    uint64_t u = from;
    for (; u <= to && (u & (kChunk - 1)) != 0; ++u) {
        const float x = values_[u & kMask];
        m = x > m ? x : m;
    }
    // Whole chunks: every one of their values was added after the reset.
    for (; u + (kChunk - 1) <= to; u += kChunk) {
        const float x = chunkMax_[(u / kChunk) & (kChunks - 1)];
        m = x > m ? x : m;
    }
    for (; u <= to; ++u) {
        const float x = values_[u & kMask];
        m = x > m ? x : m;
    }
    return m;
}

// now: one past the newest value when t is decided, as if the values
// arrived one at a time; below: at most the largest value of t's window.
// r: windowSum_, tokens_ and sinceExact_ as the batch holds them.
[[gnu::always_inline]] inline void Seek::decide(uint64_t t, uint64_t now, float below, Running &r)
{
    decided_ = t + 1;
    const uint64_t from = t >= start_ + kHalf ? t - kHalf : start_;
    // The window sum covers [from - 1, t + kHalf] before this step's removal.
    if (from > start_) {
        r.windowSum -= values_[(from - 1) & kMask];
    }
    if (++r.sinceExact >= kFrameLength) {
        // The running sum drifts by rounding; taken again exactly once a frame.
        r.sinceExact = 0;
        double exact = 0.0;
        for (uint64_t u = from; u < now; ++u) {
            exact += values_[u & kMask];
        }
        r.windowSum = exact;
    }
    r.tokens = std::min(kPerFrame, r.tokens + kPerFrame / kFrameLength);
    const float v = values_[t & kMask];
    if (!(v > 0.0f) || r.tokens < 1.0) {
        return;
    }
    const auto width = static_cast<double>(t + kHalf + 1 - from);
    bool candidate = !(v < below) && v >= largest(from, t + kHalf);
    if (!candidate && v * width >= kRatio * r.windowSum) {
        candidate = true;
        const uint64_t lo = t > start_ + kLocal ? t - kLocal : start_;
        for (uint64_t u = lo; u <= t + kLocal && candidate; ++u) {
            candidate = u == t || at(u) < v || (at(u) == v && u > t);
        }
    }
    if (!candidate || (haveCandidate_ && t - lastCandidate_ < kLocal)) {
        return;
    }
    r.tokens -= 1.0;
    haveCandidate_ = true;
    lastCandidate_ = t;
    candidates_.push_back(t);
    if (candidates_.size() > kMaxPending) {
        candidates_.pop_front();
    }
}

void Seek::add(const float *values, std::size_t count)
{
    while (count > 0) {
        const std::size_t n = std::min(count, kBatch);
        addSome(values, n);
        values += n;
        count -= n;
    }
}

void Seek::addSome(const float *values, std::size_t count)
{
    const uint64_t first = head_;
    for (std::size_t i = 0; i < count;) {
        // The values up to the end of this chunk, its maximum in a register.
        const uint64_t t0 = first + i;
        const std::size_t n = std::min<std::size_t>(count - i, kChunk - (t0 & (kChunk - 1)));
        float &slot = chunkMax_[(t0 / kChunk) & (kChunks - 1)];
        float m = (t0 & (kChunk - 1)) == 0 ? values[i] : slot;
        float *to = values_.data() + (t0 & kMask);  // a chunk never wraps the ring
        for (std::size_t j = 0; j < n; ++j) {
            const float v = values[i + j];
            to[j] = v;
            m = v > m ? v : m;
        }
        slot = m;
        i += n;
    }
    head_ = first + count;
    // Body start t is decided once t + kHalf is in. Every window of this
    // batch's decisions holds [last - kHalf, first + kHalf] (the batch is
    // shorter than a window), so a value below that span's largest is not
    // its window's largest; the window is looked at in full only otherwise.
    const uint64_t lastAdded = head_ - 1;
    float below = -std::numeric_limits<float>::infinity();
    if (count > 0 && lastAdded >= start_ + kHalf) {
        const uint64_t firstT = std::max(first, start_ + kHalf) - kHalf;
        const uint64_t lastT = lastAdded - kHalf;
        const uint64_t lo = lastT >= start_ + kHalf ? lastT - kHalf : start_;
        const uint64_t hi = firstT + kHalf;
        if (lo <= hi) {
            below = largest(lo, hi);
        }
    }
    Running r{windowSum_, tokens_, sinceExact_};
    for (std::size_t i = 0; i < count; ++i) {
        const uint64_t t = first + i;
        r.windowSum += values[i];
        if (t >= start_ + kHalf) {
            decide(t - kHalf, t + 1, below, r);
        }
    }
    windowSum_ = r.windowSum;
    tokens_ = r.tokens;
    sinceExact_ = r.sinceExact;
}

}  // namespace oxrx::detail
