// The streaming sync search's own invariants: the wide correlation gives the
// same values on every kernel path, the search decides the same candidates
// however its values arrive, and the drift folds find frames at their period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "seek.h"
#include "signal_source.h"
#include "sync.h"

namespace oxrx::detail {
namespace {

// A frame from a player at 44400 Hz (the wide search's -6757 ppm step) in
// noise, behind noise whose level steps: on the portable kernels and on the
// processor's own, every value to the last bit, over blocks where another
// clock is correlated in full and blocks where only its first look runs.
TEST(SyncSearch, WideCorrelationSameOnEveryKernel)
{
    std::vector<float> x(20000, 0.0f);
    const std::vector<float> sent = test::resampleBest(
        test::transmit(test::Source{.text = test::letters(100, 1), .fileName = "", .frames = 1}), 44100.0 / 44400.0);
    x.insert(x.end(), sent.begin(), sent.end());
    test::addNoise(x, 10.0, 5, 20000, x.size());
    for (std::size_t i = 0; i < 10000; ++i) {
        x[i] *= 0.01f;
    }
    constexpr std::size_t kStep = SyncCorrelator::kStep;
    const std::size_t blocks = (x.size() - SyncCorrelator::kBlock) / kStep;
    std::vector<float> out[2];
    std::vector<float> nominal(blocks * kStep);
    for (int k = 0; k < 2; ++k) {
        setenv("OX_KERNELS", k == 0 ? "portable" : "native", 1);
        SyncCorrelator c;
        out[k].assign(blocks * kStep, 0.0f);
        for (std::size_t b = 0; b < blocks; ++b) {
            ASSERT_TRUE(c.block(x.data() + b * kStep, SyncCorrelator::kBlock, kStep, out[k].data() + b * kStep, true));
            if (k == 0) {
                ASSERT_TRUE(c.block(x.data() + b * kStep, SyncCorrelator::kBlock, kStep, nominal.data() + b * kStep));
            }
        }
    }
    unsetenv("OX_KERNELS");
    std::size_t raised = 0;  // values another clock raised
    for (std::size_t t = 0; t < out[0].size(); ++t) {
        ASSERT_EQ(out[0][t], out[1][t]) << t;
        raised += out[0][t] != nominal[t] ? 1 : 0;
    }
    EXPECT_GT(raised, 0u);
    EXPECT_LT(raised, out[0].size() / 4);
}

// The search's rule by brute force over the whole sequence: a body start is
// a candidate when it is the largest within half a frame either side, or
// kRatio times that window's mean and the first largest within a symbol,
// at most one a symbol apart and kPerFrame a frame period.
std::vector<uint64_t> referenceCandidates(const std::vector<float> &v, uint64_t start)
{
    const std::size_t half = Seek::kHalf;
    std::vector<double> prefix(v.size() + 1, 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        prefix[i + 1] = prefix[i] + v[i];
    }
    std::deque<std::size_t> maxq;  // positions of decreasing values in the window
    std::size_t added = 0;
    double tokens = Seek::kPerFrame;
    bool have = false;
    std::size_t last = 0;
    std::vector<uint64_t> out;
    for (std::size_t i = 0; i + half < v.size(); ++i) {
        const std::size_t from = i >= half ? i - half : 0;
        const std::size_t to = i + half;
        for (; added <= to; ++added) {
            while (!maxq.empty() && v[maxq.back()] <= v[added]) {
                maxq.pop_back();
            }
            maxq.push_back(added);
        }
        while (maxq.front() < from) {
            maxq.pop_front();
        }
        tokens = std::min(Seek::kPerFrame, tokens + Seek::kPerFrame / kFrameLength);
        const float x = v[i];
        if (!(x > 0.0f) || tokens < 1.0) {
            continue;
        }
        bool candidate = x >= v[maxq.front()];
        const auto width = static_cast<double>(to + 1 - from);
        if (!candidate && x * width >= Seek::kRatio * (prefix[to + 1] - prefix[from])) {
            candidate = true;
            const std::size_t lo = i > kSymbolLength ? i - kSymbolLength : 0;
            for (std::size_t u = lo; u <= i + kSymbolLength && candidate; ++u) {
                candidate = u == i || v[u] < x || (v[u] == x && u > i);
            }
        }
        if (!candidate || (have && i - last < kSymbolLength)) {
            continue;
        }
        tokens -= 1.0;
        have = true;
        last = i;
        out.push_back(start + i);
    }
    return out;
}

// Correlation-like values (exponential noise with level steps, sync-like
// peaks, runs of equal values and silence) added one at a time, a block at a
// time and in uneven pieces, after a reset at a start off every power of two:
// the candidates of the rule itself, and the same values held.
TEST(SyncSearch, SeekDecidesTheSameInAnyPieces)
{
    constexpr std::size_t kCount = 1000000;
    std::mt19937 rng(3);
    auto uniform = [&rng] { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
    std::vector<float> v(kCount);
    auto level = [](std::size_t i) {
        const std::size_t second = i / 44100;
        return second % 4 == 3 ? 0.0 : 1.0 + 50.0 * static_cast<double>(second % 3);
    };
    for (std::size_t i = 0; i < kCount; ++i) {
        v[i] = static_cast<float>(-std::log(uniform()) * level(i));
    }
    // Peaks about half a window apart, strong ones and ones that only the
    // window's largest makes candidates, so that which one is its window's
    // largest turns on the window's ends.
    for (std::size_t at = 5000; at + 100 < kCount; at += 16000 + rng() % 12000) {
        const double height = rng() % 2 == 0 ? 20.0 + 200.0 * uniform() : 12.0 + 3.0 * uniform();
        v[at] = static_cast<float>(height * level(at));
        if (rng() % 2 == 0 && at + 30000 < kCount) {
            // A taller one just past this one's window.
            const std::size_t next = at + Seek::kHalf + 1 + rng() % 2000;
            v[next] = static_cast<float>(1.1 * height * level(next));
            at = next;
        }
        if (rng() % 3 == 0) {
            std::fill(v.begin() + static_cast<std::ptrdiff_t>(at) + 1, v.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                      v[at]);  // a plateau: the first of equals counts
        }
    }
    constexpr uint64_t kStart = 1000003;
    struct Run {
        std::vector<uint64_t> candidates;
        uint64_t decided = 0;
        std::vector<float> held;
    };
    auto run = [&](auto pieceSize) {
        Seek s;
        s.reset(kStart);
        Run r;
        for (std::size_t at = 0; at < kCount;) {
            const std::size_t n = std::min<std::size_t>(pieceSize(), kCount - at);
            s.add(v.data() + at, n);
            at += n;
            for (uint64_t c : s.candidates()) {
                r.candidates.push_back(c);
            }
            s.candidates().clear();
        }
        r.decided = s.decided();
        for (uint64_t t = kStart; t < kStart + kCount; t += 997) {
            r.held.push_back(s.at(t));
        }
        return r;
    };
    const std::vector<uint64_t> want = referenceCandidates(v, kStart);
    ASSERT_GT(want.size(), 30u);
    const Run one = run([] { return std::size_t{1}; });
    EXPECT_EQ(one.candidates, want);
    EXPECT_EQ(one.decided, kStart + kCount - Seek::kHalf);
    std::mt19937 sizes(8);
    const Run pieces[] = {
        run([] { return std::size_t{SyncCorrelator::kStep}; }),
        run([] { return std::size_t{50000}; }),
        run([&sizes] { return std::size_t{1} + sizes() % 9000; }),
    };
    for (const Run &r : pieces) {
        EXPECT_EQ(r.candidates, one.candidates);
        EXPECT_EQ(r.decided, one.decided);
        EXPECT_EQ(r.held, one.held);
    }
}

// The drift folds on correlation-like values at every second body start
// (exponential noise): four peaks a frame period and a drift apart, in the
// values of the clock on the drift's side, are named at the last one within
// a sample and at a fold within its reach of their period, whichever parity
// the blocks start at; noise alone, and noise whose level steps up two
// hundredfold, are never named.
TEST(SyncSearch, DriftFoldsNameFramesAtTheirPeriodAndNotNoise)
{
    constexpr double kRatio = 7.0;
    constexpr std::size_t kStep = SyncCorrelator::kStep;
    constexpr std::size_t kValues = SyncCorrelator::kDriftValues;
    struct Case {
        int drift;       // samples a frame period beyond the frame's; 0: no peaks
        uint64_t first;  // body start of the first peak
        double step;     // the noise level from the middle of the run on
    };
    const Case cases[] = {{44, 30001, 1.0}, {-44, 52000, 1.0}, {25, 40000, 1.0}, {-62, 61111, 1.0},
                          {0, 0, 1.0},      {0, 0, 200.0}};
    for (const Case &c : cases) {
        std::mt19937 rng(static_cast<uint32_t>(100 + c.drift));
        auto uniform = [&rng] { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
        const auto period = static_cast<uint64_t>(static_cast<int64_t>(kFrameLength) + c.drift);
        std::vector<uint64_t> peaks;
        for (int k = 0; c.drift != 0 && k < 4; ++k) {
            peaks.push_back(c.first + static_cast<uint64_t>(k) * period);
        }
        DriftFolds folds;
        std::vector<float> faster(kValues), slower(kValues);
        bool named = false;
        DriftFolds::Named n;
        const uint64_t start = 777;  // odd: the blocks start at either parity
        const std::size_t blocks = c.drift != 0 ? (peaks.back() - start) / kStep + 1 : 40 * kFrameLength / kStep;
        for (std::size_t b = 0; b < blocks; ++b) {
            const uint64_t from = start + b * kStep;
            const double level = c.step != 1.0 && b >= blocks / 2 ? c.step : 1.0;
            for (std::size_t m = 0; m < kValues; ++m) {
                faster[m] = static_cast<float>(-std::log(uniform()) * level);
                slower[m] = static_cast<float>(-std::log(uniform()) * level);
                const uint64_t t = from + 2 * m;
                for (uint64_t p : peaks) {
                    if (t == p || t + 1 == p) {
                        (c.drift > 0 ? faster : slower)[m] = 20.0f;
                    }
                }
            }
            folds.add(from, faster.data(), slower.data(), kStep);
            DriftFolds::Named now;
            if (folds.name(kRatio, &now)) {
                named = true;
                n = now;
            }
        }
        if (c.drift == 0) {
            EXPECT_FALSE(named) << "noise, level step " << c.step << ": named " << n.body << " at " << n.ratio;
            continue;
        }
        ASSERT_TRUE(named) << c.drift;
        EXPECT_LE(n.body, peaks.back()) << c.drift;
        EXPECT_GE(n.body + 1, peaks.back()) << c.drift;
        EXPECT_LE(std::abs(static_cast<double>(n.period) - static_cast<double>(period)), 2 * DriftFolds::kReach + 1)
            << c.drift;
    }
}

}  // namespace
}  // namespace oxrx::detail
