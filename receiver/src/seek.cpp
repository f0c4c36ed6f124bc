// Sync search over a stream (see seek.h): a sliding maximum and mean of the
// correlation over one frame period centred on each body start, decided
// half a frame behind the newest value. The maximum from the largest value
// of every kChunk, looked at only for a value that can be its window's.
#include "seek.h"

#include <algorithm>
#include <limits>

#include "kernels.h"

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

namespace oxrx::detail {
namespace {
// The last pass of a drift fold's run: m4 holds the largest of each four
// old values from k on, so that the largest of the seven within kReach of
// k is the larger of m4[k] and m4[k + 3]; to[k] = v[k] + decay times it.
[[gnu::always_inline]] inline void foldRunAt(const float *__restrict m4, const float *__restrict v,
                                             float *__restrict to, std::size_t n, float decay)
{
    for (std::size_t k = 0; k < n; ++k) {
        const float best = m4[k + 3] > m4[k] ? m4[k + 3] : m4[k];
        to[k] = v[k] + decay * best;
    }
}

// y[k] = max(x[k], x[k + d]) for k < n.
[[gnu::always_inline]] inline void pairMaxAt(const float *__restrict x, std::size_t d, float *__restrict y,
                                             std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        y[k] = x[k + d] > x[k] ? x[k + d] : x[k];
    }
}

void foldRunPortable(const float *m8, const float *v, float *to, std::size_t n, float decay)
{
    foldRunAt(m8, v, to, n, decay);
}
void pairMaxPortable(const float *x, std::size_t d, float *y, std::size_t n) { pairMaxAt(x, d, y, n); }

#if OX_RX_AVX2
__attribute__((target("avx2"))) void foldRunAvx2(const float *m8, const float *v, float *to, std::size_t n,
                                                 float decay)
{
    foldRunAt(m8, v, to, n, decay);
}
__attribute__((target("avx2"))) void pairMaxAvx2(const float *x, std::size_t d, float *y, std::size_t n)
{
    pairMaxAt(x, d, y, n);
}
#endif

struct FoldKernels {
    void (*run)(const float *, const float *, float *, std::size_t, float);
    void (*pairs)(const float *, std::size_t, float *, std::size_t);
};

// AVX2 where the processor has it, unless OX_KERNELS=portable; the same values on both.
FoldKernels foldKernels()
{
#if OX_RX_AVX2
    if (avx2Kernels()) {
        return {foldRunAvx2, pairMaxAvx2};
    }
#endif
    return {foldRunPortable, pairMaxPortable};
}
}  // namespace

DriftFolds::DriftFolds()
{
    for (int i = 0; i < kFolds; ++i) {
        Fold &f = folds_[static_cast<std::size_t>(i)];
        const int d = offset(i);
        const auto period = static_cast<uint64_t>(static_cast<int64_t>(kFrameLength) + d);
        f.half = period / 2;
        // The nearest of the three clocks: kDriftSteps are +-1e-3 (44 samples a frame).
        f.source = d > 0 ? 0 : 1;
        f.values.assign(f.half, 0.0f);
        f.chunkMax.assign((f.half + kChunk - 1) / kChunk, 0.0f);
    }
    for (std::vector<float> &p : pooled_) {
        p.reserve(kScratch);
    }
    scratch_.reserve(2 * (kScratch + 2 * kReach));
}

void DriftFolds::reset()
{
    for (Fold &f : folds_) {
        std::fill(f.values.begin(), f.values.end(), 0.0f);
        std::fill(f.chunkMax.begin(), f.chunkMax.end(), 0.0f);
        std::fill(std::begin(f.carry), std::end(f.carry), 0.0f);
    }
    next_ = 0;
    pending_ = false;
    newFrom_ = newTo_ = 0;
}

std::size_t DriftFolds::footprint()
{
    std::size_t bytes = 0;
    for (int i = 0; i < kFolds; ++i) {
        const auto half = static_cast<std::size_t>(static_cast<int64_t>(kFrameLength) + offset(i)) / 2;
        bytes += (half + (half + kChunk - 1) / kChunk) * sizeof(float);
    }
    return bytes + 5 * kScratch * sizeof(float);
}

void DriftFolds::add(uint64_t from, const float *faster, const float *slower, std::size_t count)
{
    if (from != next_) {
        pending_ = false;  // a gap: pairs start afresh
    }
    next_ = from + count;
    newFrom_ = newTo_ = 0;
    // Pooled time s holds body starts 2s and 2s + 1: the drift clocks'
    // value m (at body start from + 2m) is the one of pooled time
    // from / 2 + m, and a block that starts at an odd body start joins its
    // first value to the last one of the block before.
    const bool second = count > 0 && (from & 1) != 0;  // the block starts with the second of a pair
    const bool joined = second && pending_;
    const uint64_t s0 = joined ? from / 2 : (from + 1) / 2;
    const std::size_t i0 = second ? 1 : 0;
    const std::size_t pairs = (count - i0) / 2;
    const std::size_t m = pairs + (joined ? 1 : 0);
    const std::size_t skip = s0 - from / 2;  // drift values before s0
    const bool left = i0 + 2 * pairs < count;  // the last value waits for its pair
    const float *drifts[2] = {faster, slower};
    const std::size_t values = (count + 1) / 2;
    for (int k = 0; k < 2; ++k) {
        std::vector<float> &pooled = pooled_[static_cast<std::size_t>(k)];
        const float *d = drifts[k];
        pooled.assign(d + skip, d + skip + m);
        if (joined) {
            pooled[0] = std::max(pendingValue_[k], pooled[0]);
        }
        // The last drift value shares its pooled time with the next block's first.
        pendingValue_[k] = left && skip + m < values ? d[skip + m] : 0.0f;
    }
    pending_ = left;
    if (m > 0) {
        addPooled(s0, pooled_.data(), m);
        newFrom_ = s0;
        newTo_ = s0 + m;
        for (int k = 0; k < 2; ++k) {
            // In lanes, so that it vectorises.
            const float *x = pooled_[static_cast<std::size_t>(k)].data();
            float lanes[8] = {};
            std::size_t j = 0;
            for (; j + 8 <= m; j += 8) {
                for (std::size_t l = 0; l < 8; ++l) {
                    lanes[l] += x[j + l];
                }
            }
            double sum = 0.0;
            for (; j < m; ++j) {
                sum += x[j];
            }
            for (float l : lanes) {
                sum += l;
            }
            newMean_[k] = sum / static_cast<double>(m);
        }
    }
}

void DriftFolds::addPooled(uint64_t s0, const std::vector<float> *pooled, std::size_t m)
{
    constexpr std::size_t J = kReach;
    static_assert(J == 3, "the largest of seven is taken as pairs, then fours");
    const FoldKernels kernels = foldKernels();
    for (Fold &f : folds_) {
        const auto half = static_cast<std::size_t>(f.half);
        const float *w = pooled[f.source].data();
        float *values = f.values.data();
        std::size_t done = 0;
        while (done < m) {
            const auto b0 = static_cast<std::size_t>((s0 + done) % half);
            const std::size_t r = std::min<std::size_t>(m - done, half - b0);
            // old(i): the fold's value one period before pooled time
            // s0 + done + i - J (the first J replaced by the last writes),
            // for i < r + 2J; held in the fold from b0 on, wrapping at half.
            const std::size_t direct = std::min(r + J, half - b0);
            auto old = [&](std::size_t i) {
                return i < J ? f.carry[i] : i < J + direct ? values[b0 + i - J] : values[i - J - direct];
            };
            const std::size_t n2 = r + 2 * J - 1;
            scratch_.resize(2 * n2);
            float *m2 = scratch_.data();
            float *m4 = m2 + n2;
            // Pairs of old values: those within the fold straight from it.
            std::size_t k = 0;
            for (; k < J && k < n2; ++k) {
                const float a = old(k), b = old(k + 1);
                m2[k] = b > a ? b : a;
            }
            if (direct > 1 && J + direct - 1 > k) {
                kernels.pairs(values + b0, 1, m2 + J, direct - 1);
                k = J + direct - 1;
            }
            for (; k < n2; ++k) {
                const float a = old(k), b = old(k + 1);
                m2[k] = b > a ? b : a;
            }
            kernels.pairs(m2, 2, m4, n2 - 2);
            for (std::size_t i = 0; i < J; ++i) {
                f.carry[i] = old(r + i);
            }
            kernels.run(m4, w + done, values + b0, r, kDecay);
            // The touched chunks' maxima, from what they hold.
            for (std::size_t c = b0 / kChunk; c * kChunk < b0 + r; ++c) {
                const std::size_t end = std::min<std::size_t>((c + 1) * kChunk, half);
                const float *__restrict x = values;
                float mx = 0.0f;
                std::size_t i = c * kChunk;
                if (end == i + kChunk) {
                    // In lanes, so that it vectorises (a maximum is the same in any order).
                    float lanes[8] = {};
                    for (; i < end; i += 8) {
                        for (std::size_t l = 0; l < 8; ++l) {
                            lanes[l] = x[i + l] > lanes[l] ? x[i + l] : lanes[l];
                        }
                    }
                    for (float l : lanes) {
                        mx = l > mx ? l : mx;
                    }
                }
                for (; i < end; ++i) {
                    mx = x[i] > mx ? x[i] : mx;
                }
                f.chunkMax[c] = mx;
            }
            done += r;
        }
    }
}

bool DriftFolds::name(double ratio, Named *out) const
{
    if (newTo_ <= newFrom_) {
        return false;
    }
    const uint64_t now = newTo_ - 1;
    bool found = false;
    for (const Fold &f : folds_) {
        const uint64_t half = f.half;
        if (newTo_ < half) {
            continue;  // not before every phase has a value
        }
        std::size_t c = 0;
        for (std::size_t k = 1; k < f.chunkMax.size(); ++k) {
            c = f.chunkMax[k] > f.chunkMax[c] ? k : c;
        }
        const std::size_t end = std::min<std::size_t>((c + 1) * kChunk, half);
        std::size_t bin = c * kChunk;
        for (std::size_t k = bin; k < end; ++k) {
            bin = f.values[k] > f.values[bin] ? k : bin;
        }
        const uint64_t latest = now - (now % half + half - bin) % half;
        if (latest < newFrom_ || !(f.values[bin] > 0.0f)) {
            continue;  // named when it came in, or not at all
        }
        // Against the larger of the means either side of it (kAround each,
        // around the period's end), so that a step of the noise level
        // does not stand out as a peak.
        auto mean = [&f, half](std::size_t from) {
            const std::size_t first = std::min<std::size_t>(kAround, half - from);
            float lanes[8] = {};
            double sum = 0.0;
            auto run = [&lanes, &sum](const float *x, std::size_t len) {
                std::size_t k = 0;
                for (; k + 8 <= len; k += 8) {
                    for (std::size_t l = 0; l < 8; ++l) {
                        lanes[l] += x[k + l];
                    }
                }
                for (; k < len; ++k) {
                    sum += x[k];
                }
            };
            run(f.values.data() + from, first);
            run(f.values.data(), kAround - first);
            for (float l : lanes) {
                sum += l;
            }
            return sum / static_cast<double>(kAround);
        };
        const double around = std::max(mean((bin + half - kAround) % half), mean((bin + 1) % half));
        const double r = around > 0.0 ? f.values[bin] / around : 0.0;
        // Where the latest period outweighs all before it (the noise
        // louder now, or little before it), the fold is a single period of
        // noise, whose largest stands about 10 times above its mean.
        const bool steady = around >= kSteady * newMean_[f.source];
        if (steady && r >= ratio && (!found || r > out->ratio)) {
            found = true;
            out->body = 2 * latest;
            out->period = 2 * half;
            out->ratio = r;
        }
    }
    return found;
}

}  // namespace oxrx::detail
