// Sync search over a stream (see seek.h): a sliding maximum and mean of the
// correlation over one frame period centred on each body start, decided
// half a frame behind the newest value.
#include "seek.h"

#include <algorithm>

namespace oxrx::detail {
namespace {
constexpr std::size_t kMask = Seek::kHistory - 1;
constexpr std::size_t kLocal = kSymbolLength;  // a second candidate is the largest within this
constexpr std::size_t kMaxPending = 64;
}  // namespace

Seek::Seek() : values_(kHistory, 0.0f), maxq_(kHistory, 0) {}

void Seek::reset(uint64_t start)
{
    std::fill(values_.begin(), values_.end(), 0.0f);
    qFront_ = qBack_ = 0;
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

void Seek::add(const float *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float v = values[i];
        const uint64_t t = head_;
        values_[t & kMask] = v;
        ++head_;
        // The window maximum: positions with decreasing values.
        while (qBack_ != qFront_ && values_[maxq_[(qBack_ - 1) & kMask] & kMask] <= v) {
            --qBack_;
        }
        maxq_[qBack_ & kMask] = t;
        ++qBack_;
        windowSum_ += v;
        // Body start t - kHalf now has its whole window, up to t.
        if (t >= start_ + kHalf) {
            decide(t - kHalf);
        }
    }
}

void Seek::decide(uint64_t t)
{
    decided_ = t + 1;
    const uint64_t from = t >= start_ + kHalf ? t - kHalf : start_;
    while (qBack_ != qFront_ && maxq_[qFront_ & kMask] < from) {
        ++qFront_;
    }
    // windowSum_ covers [from - 1, t + kHalf] before this step's removal.
    if (from > start_) {
        windowSum_ -= values_[(from - 1) & kMask];
    }
    if (++sinceExact_ >= kFrameLength) {
        // The running sum drifts by rounding; taken again exactly once a frame.
        sinceExact_ = 0;
        double exact = 0.0;
        for (uint64_t u = from; u < head_; ++u) {
            exact += values_[u & kMask];
        }
        windowSum_ = exact;
    }
    tokens_ = std::min(kPerFrame, tokens_ + kPerFrame / kFrameLength);
    const float v = values_[t & kMask];
    if (!(v > 0.0f) || tokens_ < 1.0) {
        return;
    }
    const float windowMax = values_[maxq_[qFront_ & kMask] & kMask];
    const auto width = static_cast<double>(t + kHalf + 1 - from);
    bool candidate = v >= windowMax;
    if (!candidate && v * width >= kRatio * windowSum_) {
        candidate = true;
        const uint64_t lo = t > start_ + kLocal ? t - kLocal : start_;
        for (uint64_t u = lo; u <= t + kLocal && candidate; ++u) {
            candidate = u == t || at(u) < v || (at(u) == v && u > t);
        }
    }
    if (!candidate || (haveCandidate_ && t - lastCandidate_ < kLocal)) {
        return;
    }
    tokens_ -= 1.0;
    haveCandidate_ = true;
    lastCandidate_ = t;
    candidates_.push_back(t);
    if (candidates_.size() > kMaxPending) {
        candidates_.pop_front();
    }
}

}  // namespace oxrx::detail
