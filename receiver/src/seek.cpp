// Sync search over a stream (see seek.h): a sliding maximum and mean of the
// correlation over one frame period centred on each body start, decided
// half a frame behind the newest value. The maximum from the largest value
// of every kChunk, looked at only for a value that can be its window's.
#include "seek.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

namespace oxrx::detail {
namespace {
// One run of a drift fold (see addPooled): o holds n + 6 values, m2 and m4
// room for as many; to[k] = v[k] + decay * max(o[k .. k + 6]).
[[gnu::always_inline]] inline void foldRunAt(const float *__restrict o, float *__restrict m2, float *__restrict m4,
                                             const float *__restrict v, float *__restrict to, std::size_t n,
                                             float decay)
{
    // The largest of seven: of pairs, of fours, then of two overlapping fours.
    for (std::size_t k = 0; k < n + 5; ++k) {
        m2[k] = o[k + 1] > o[k] ? o[k + 1] : o[k];
    }
    for (std::size_t k = 0; k < n + 3; ++k) {
        m4[k] = m2[k + 2] > m2[k] ? m2[k + 2] : m2[k];
    }
    for (std::size_t k = 0; k < n; ++k) {
        const float best = m4[k + 3] > m4[k] ? m4[k + 3] : m4[k];
        to[k] = v[k] + decay * best;
    }
}

void foldRunPortable(const float *o, float *m2, float *m4, const float *v, float *to, std::size_t n, float decay)
{
    foldRunAt(o, m2, m4, v, to, n, decay);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void foldRunAvx2(const float *o, float *m2, float *m4, const float *v, float *to,
                                                 std::size_t n, float decay)
{
    foldRunAt(o, m2, m4, v, to, n, decay);
}
#endif

using FoldRun = void (*)(const float *, float *, float *, const float *, float *, std::size_t, float);

// AVX2 where the processor has it, unless OX_KERNELS=portable; the same values on both.
FoldRun foldRun()
{
    const char *name = std::getenv("OX_KERNELS");
    if (name != nullptr && std::strcmp(name, "portable") == 0) {
        return foldRunPortable;
    }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return foldRunAvx2;
    }
#endif
    return foldRunPortable;
}
}  // namespace

DriftFolds::DriftFolds()
{
    for (int i = 0; i < kFolds; ++i) {
        Fold &f = folds_[static_cast<std::size_t>(i)];
        const auto period = static_cast<uint64_t>(static_cast<int64_t>(kFrameLength) + (i - kSide) * kSpacing);
        f.half = period / 2;
        // The nearest of the three clocks: kDriftSteps are +-1e-3 (44 samples a frame).
        const int d = (i - kSide) * kSpacing;
        f.source = d >= 2 * kSpacing ? 1 : d <= -2 * kSpacing ? 2 : 0;
        f.values.assign(f.half, 0.0f);
        f.chunkMax.assign((f.half + kChunk - 1) / kChunk, 0.0f);
    }
    for (std::vector<float> &p : pooled_) {
        p.reserve(kScratch);
    }
    old_.reserve(3 * kScratch);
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
        const std::size_t half = (kFrameLength + static_cast<std::size_t>((i - kSide) * kSpacing)) / 2;
        bytes += (half + (half + kChunk - 1) / kChunk) * sizeof(float);
    }
    return bytes + 6 * kScratch * sizeof(float);
}

void DriftFolds::add(uint64_t from, const float *nominal, const float *faster, const float *slower, std::size_t count)
{
    if (from != next_) {
        pending_ = false;  // a gap: pairs start afresh
    }
    next_ = from + count;
    newFrom_ = newTo_ = 0;
    const float *sources[3] = {nominal, faster, slower};
    const bool second = count > 0 && (from & 1) != 0;  // the block starts with the second of a pair
    const bool joined = second && pending_;
    const uint64_t s0 = joined ? from / 2 : (from + 1) / 2;
    const std::size_t i0 = second ? 1 : 0;
    const std::size_t pairs = (count - i0) / 2;
    std::size_t m = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<float> &pooled = pooled_[static_cast<std::size_t>(k)];
        const float *values = sources[k];
        pooled.resize(pairs + 1);
        std::size_t p = 0;
        if (joined) {
            pooled[p++] = std::max(pendingValue_[k], values[0]);
        }
        float *__restrict to = pooled.data() + p;
        const float *__restrict x = values + i0;
        for (std::size_t j = 0; j < pairs; ++j) {
            to[j] = x[2 * j + 1] > x[2 * j] ? x[2 * j + 1] : x[2 * j];
        }
        m = p + pairs;
        pendingValue_[k] = i0 + 2 * pairs < count ? values[count - 1] : 0.0f;
    }
    pending_ = i0 + 2 * pairs < count;
    if (m > 0) {
        addPooled(s0, pooled_.data(), m);
        newFrom_ = s0;
        newTo_ = s0 + m;
        for (int k = 0; k < 3; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                sum += pooled_[static_cast<std::size_t>(k)][j];
            }
            newMean_[k] = sum / static_cast<double>(m);
        }
    }
}

void DriftFolds::addPooled(uint64_t s0, const std::vector<float> *pooled, std::size_t m)
{
    constexpr std::size_t J = kReach;
    static_assert(J == 3, "foldRun takes the largest of seven");
    const FoldRun run = foldRun();
    for (Fold &f : folds_) {
        const auto half = static_cast<std::size_t>(f.half);
        const float *w = pooled[f.source].data();
        std::size_t done = 0;
        while (done < m) {
            const auto b0 = static_cast<std::size_t>((s0 + done) % half);
            const std::size_t r = std::min<std::size_t>(m - done, half - b0);
            // old[i]: the fold's value one period before pooled time
            // s0 + done + i - J (the first J replaced by the last writes).
            old_.resize(3 * (r + 2 * J));
            float *o = old_.data();
            std::copy(std::begin(f.carry), std::end(f.carry), o);
            const std::size_t direct = std::min(r + J, half - b0);
            std::copy(f.values.begin() + static_cast<std::ptrdiff_t>(b0),
                      f.values.begin() + static_cast<std::ptrdiff_t>(b0 + direct), o + J);
            std::copy(f.values.begin(), f.values.begin() + static_cast<std::ptrdiff_t>(r + J - direct),
                      o + J + direct);
            run(o, o + (r + 2 * J), o + 2 * (r + 2 * J), w + done, f.values.data() + b0, r, kDecay);
            std::copy(o + r, o + r + J, std::begin(f.carry));
            // The touched chunks' maxima, from what they hold.
            for (std::size_t c = b0 / kChunk; c * kChunk < b0 + r; ++c) {
                const std::size_t end = std::min<std::size_t>((c + 1) * kChunk, half);
                const float *__restrict x = f.values.data();
                float mx = 0.0f;
                std::size_t k = c * kChunk;
                if (end == k + kChunk) {
                    // In lanes, so that it vectorises (a maximum is the same in any order).
                    float lanes[8] = {};
                    for (; k < end; k += 8) {
                        for (std::size_t l = 0; l < 8; ++l) {
                            lanes[l] = x[k + l] > lanes[l] ? x[k + l] : lanes[l];
                        }
                    }
                    for (float l : lanes) {
                        mx = l > mx ? l : mx;
                    }
                }
                for (; k < end; ++k) {
                    mx = x[k] > mx ? x[k] : mx;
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
