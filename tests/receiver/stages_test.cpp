// The receiver's stages against the transmitter's own outputs: the chunk
// positions against the chunk bits, the soft values against the cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "container.h"
#include "ox/modem.h"
#include "ox/ox.h"
#include "demod.h"

namespace oxrx::detail {
namespace {

class Encoded : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&tx_, 0, sizeof tx_);
        OxTx_open(&tx_);
        tx_.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        const std::string text(300, 'x');
        const int L = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()), 2,
                                  &container, OX_PACK_PLAIN);
        K_ = OxTx_encodeContainer(&tx_, &container, L);
        bvec_free(&container);
    }
    void TearDown() override { OxTx_close(&tx_); }
    // The next two frames as one recording, so that a whole frame follows
    // the first sync body.
    std::vector<float> twoFrames()
    {
        vec16 frame;
        vec16_init(&frame);
        std::vector<float> x;
        for (int i = 0; i < 2; ++i) {
            OxTx_getFrame_fxp(&tx_, &frame);
            x.insert(x.end(), frame.data, frame.data + frame.length);
        }
        vec16_free(&frame);
        return x;
    }
    OxTx tx_;
    int K_ = 0;
};

TEST_F(Encoded, ChunkPositionsName_theCodedBitsOfEveryChunkBit)
{
    ASSERT_GT(K_, 0);
    bvec chunk;
    bvec_init(&chunk);
    std::vector<uint32_t> positions;
    for (uint32_t id : {0u, 1u, 7u, 16383u}) {
        tx_.chunkId = id;
        OxTx_getChunk(&tx_, &chunk);
        chunkPositions(static_cast<uint32_t>(K_), id, &positions);
        ASSERT_EQ(chunk.length, OX_CHUNK_BITS);
        int wrong = 0;
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            ASSERT_LT(positions[q], 3u * static_cast<uint32_t>(K_));
            wrong += (chunk.data[q] != 0) != (tx_.codedBits.data[positions[q]] != 0);
        }
        EXPECT_EQ(wrong, 0) << "chunk " << id;
    }
    bvec_free(&chunk);
}

TEST_F(Encoded, SoftValuesOfACleanFrameHaveTheSignsOfItsBits)
{
    ASSERT_GT(K_, 0);
    tx_.chunkId = 5;
    bvec chunk;
    bvec_init(&chunk);
    OxTx_getChunk(&tx_, &chunk);
    const std::vector<float> x = twoFrames();
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), body));
    demod.demodulate(Path::Frame);
    int wrong = 0;
    for (int q = 0; q < OX_CHUNK_BITS; ++q) {
        wrong += (demod.chunk()[q] < 0) != (chunk.data[q] != 0);
    }
    EXPECT_EQ(wrong, 0);
    Header h;
    ASSERT_TRUE(decodeHeader(demod.header(), &h));
    EXPECT_EQ(h.chunkId(), 5u);
    EXPECT_EQ(h.units() * OX_HEADER_UNIT_BITS, static_cast<uint32_t>(K_));
    // The sync correlation peaks at the body of each frame's sync symbol.
    const std::vector<float> corr = syncCorrelation(x.data(), x.size());
    std::size_t best = 0;
    for (std::size_t t = 0; t < OX_FRAME_LENGTH; ++t) {
        best = corr[t] > corr[best] ? t : best;
    }
    EXPECT_EQ(best, body);
    bvec_free(&chunk);
}

// Frames of one transmission through a room of echoes (some beyond the
// prefix: every carrier its own gain, and interference) in white noise; the
// second frame read alone and with the first's channel as a prior. The
// chunk bits the transmitter sent are the reference. A room that stays
// keeps most of the prior and the second frame's soft values tell more of
// its bits (about 1% more), also when it is read a sample late (the delay
// named); another room in the second frame lets most of the prior go and
// tells about as much as the frame alone (1.4% less).
TEST_F(Encoded, ASecondFrameBuildsOnTheFirstsChannelWhileTheRoomStays)
{
    ASSERT_GT(K_, 0);
    tx_.chunkId = 5;
    const std::vector<float> clean = twoFrames();
    bvec chunk;
    bvec_init(&chunk);
    tx_.chunkId = 6;
    OxTx_getChunk(&tx_, &chunk);
    ASSERT_EQ(chunk.length, OX_CHUNK_BITS);
    const std::vector<int> bits(chunk.data, chunk.data + chunk.length);
    bvec_free(&chunk);

    // Echoes: delay (samples) and gain.
    using Room = std::vector<std::pair<std::size_t, double>>;
    const Room roomA = {{0, 1.0}, {9, 0.6}, {45, -0.5}, {100, 0.4}, {400, -0.12}, {1500, 0.08}};
    const Room roomB = {{0, 1.0}, {17, -0.7}, {70, 0.5}, {110, -0.4}, {600, 0.12}, {2100, -0.08}};
    constexpr std::size_t kFrame = OX_FRAME_LENGTH;
    auto through = [&clean](const Room &first, const Room &second) {
        std::vector<float> y(clean.size() + 4096, 0.0f);
        for (std::size_t i = 0; i < clean.size(); ++i) {
            for (const auto &[d, g] : i < kFrame ? first : second) {
                y[i + d] += static_cast<float>(g * clean[i]);
            }
        }
        // White noise (Box-Muller on the generator's raw output, the same
        // under every standard library) 30 dB below the signal over the
        // whole band (the low carriers are sent far weaker than the high ones).
        double power = 0.0;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            power += static_cast<double>(y[i]) * y[i];
        }
        const double sigma = 0.03 * std::sqrt(power / static_cast<double>(clean.size()));
        std::mt19937 rng(17);
        for (std::size_t i = 0; i + 1 < y.size(); i += 2) {
            const double u = (rng() + 1.0) / 4294967297.0;
            const double v = rng() / 4294967296.0;
            const double r = sigma * std::sqrt(-2.0 * std::log(u));
            y[i] += static_cast<float>(r * std::cos(2.0 * std::numbers::pi * v));
            y[i + 1] += static_cast<float>(r * std::sin(2.0 * std::numbers::pi * v));
        }
        return y;
    };
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    // What the soft values tell of the bits sent, in bits: 1 - log2(1 +
    // e^-(L s)) each (s the sent bit's sign), so that a value sure of the
    // wrong sign costs as much as it claims.
    auto information = [&bits](const FrameDemod &d) {
        double sum = 0.0;
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            const double l = bits[q] != 0 ? -d.chunk()[q] : d.chunk()[q];
            sum += 1.0 - (l > 30.0 ? 0.0 : std::log2(1.0 + std::exp(-l)));
        }
        return sum;
    };
    struct Case {
        const char *name;
        bool sameRoom;
        std::size_t late;  // samples the second frame is read late
        bool keeps;        // the prior mostly kept
    };
    for (const Case &c : {Case{"the room stays", true, 0, true}, Case{"read a sample late", true, 1, true},
                          Case{"another room", false, 0, false}}) {
        const std::vector<float> y = through(roomA, c.sameRoom ? roomA : roomB);
        FrameDemod demod;
        ASSERT_TRUE(demod.load(y.data(), y.size(), body));
        demod.demodulate(Path::Frame);
        ASSERT_TRUE(demod.memory().valid) << c.name;
        const ChannelMemory first = demod.memory();
        ASSERT_TRUE(demod.load(y.data(), y.size(), body + kFrame + c.late));
        demod.demodulate(Path::Frame);
        EXPECT_EQ(demod.priorShare(), 0.0);
        const double alone = information(demod);
        demod.setPrior(&first, static_cast<double>(c.late));
        demod.demodulate(Path::Frame);
        const double with = information(demod);
        const double share = demod.priorShare();
        std::printf("%s: %.0f bits alone, %.0f with the prior (%.2f of it kept)\n", c.name, alone, with, share);
        if (c.keeps) {
            EXPECT_GT(share, 0.8) << c.name;
            EXPECT_GT(with, alone + 0.005 * OX_CHUNK_BITS) << c.name;
        } else {
            EXPECT_LT(share, 0.3) << c.name;
            EXPECT_GT(with, alone - 0.02 * OX_CHUNK_BITS) << c.name;
        }
    }
}

}  // namespace
}  // namespace oxrx::detail

namespace oxrx::detail {
namespace {
// One clean frame of a short container holds every coded bit: it decodes.
TEST_F(Encoded, OneCleanFrameDecodesTheContainer)
{
    const std::vector<float> x = twoFrames();
    const std::size_t body = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;
    FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), body));
    demod.demodulate(Path::Frame);
    Header h;
    ASSERT_TRUE(decodeHeader(demod.header(), &h));
    Container c(h);
    c.add(h, demod.chunk());
    int wrong = 0;
    int zero = 0;
    for (int i = 0; i < 3 * K_; ++i) {
        zero += c.soft()[i] == 0;
        wrong += c.soft()[i] != 0 && (c.soft()[i] < 0) != (tx_.codedBits.data[i] != 0);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(zero, 0);
    ASSERT_TRUE(c.ready());
    ASSERT_TRUE(c.attempt(10, 2867));
    ASSERT_EQ(c.bytes().size(), static_cast<std::size_t>(K_ / 8));
}

}  // namespace
}  // namespace oxrx::detail

namespace oxrx::detail {
namespace {

// The sync correlation against a direct double-precision one: sync bodies at
// several carrier phases, placed across the 8192-sample blocks the
// correlation works in (one at the very start of a block's valid range, one
// just before the next), in white noise. The templates are the library's
// sync body and its Hilbert transform, made here by a 1024-point DFT.
TEST(SyncCorrelation, MatchesADirectCorrelationWithTheAnalyticSyncBody)
{
    constexpr int N = OX_FFT_SIZE;
    std::vector<double> s(N);
    for (int i = 0; i < N; ++i) {
        s[i] = syncVectorTime_fxp[i];
    }
    std::vector<std::complex<double>> S(N);
    for (int k = 0; k < N; ++k) {
        for (int i = 0; i < N; ++i) {
            S[k] += s[i] * std::polar(1.0, -2.0 * std::numbers::pi * ((k * i) % N) / N);
        }
    }
    std::vector<double> h(N);
    for (int i = 0; i < N; ++i) {
        std::complex<double> v = 0;
        for (int k = 1; k < N; ++k) {
            if (k == N / 2) {
                continue;
            }
            const std::complex<double> factor(0.0, k < N / 2 ? -1.0 : 1.0);
            v += factor * S[k] * std::polar(1.0, 2.0 * std::numbers::pi * ((k * i) % N) / N);
        }
        h[i] = v.real() / N;
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 200.0);
    std::vector<float> x(40000);
    for (float &v : x) {
        v = static_cast<float>(noise(rng));
    }
    struct Placement {
        std::size_t at;
        double phase;
    };
    const std::vector<Placement> placed = {{40, 0.0}, {7169, 1.1}, {14337, 2.3}, {21000, 3.9}, {38000, 5.2}};
    for (const Placement &p : placed) {
        for (int i = 0; i < N; ++i) {
            x[p.at + i] += static_cast<float>(3.0 * (std::cos(p.phase) * s[i] + std::sin(p.phase) * h[i]));
        }
    }
    const std::vector<float> corr = syncCorrelation(x.data(), x.size());
    ASSERT_EQ(corr.size(), x.size() - N + 1);
    auto direct = [&](std::size_t t) {
        double a = 0.0;
        double b = 0.0;
        for (int i = 0; i < N; ++i) {
            a += x[t + i] * s[i];
            b += x[t + i] * h[i];
        }
        return a * a + b * b;
    };
    // The output's unit is the correlation's own: fit it at the first peak.
    const double unit = corr[placed[0].at] / direct(placed[0].at);
    ASSERT_GT(unit, 0.0);
    double peak = 0.0;
    for (const Placement &p : placed) {
        peak = std::max(peak, direct(p.at));
        std::size_t best = p.at - 30;
        for (std::size_t t = p.at - 30; t <= p.at + 30; ++t) {
            best = corr[t] > corr[best] ? t : best;
        }
        EXPECT_EQ(best, p.at) << "phase " << p.phase;
    }
    double worst = 0.0;
    for (std::size_t t = 0; t < corr.size(); t += 97) {
        worst = std::max(worst, std::abs(corr[t] / unit - direct(t)));
    }
    for (const Placement &p : placed) {
        for (std::size_t t = p.at - 3; t <= p.at + 3; ++t) {
            worst = std::max(worst, std::abs(corr[t] / unit - direct(t)));
        }
    }
    // The peaks keep their height whatever the phase and the block.
    for (const Placement &p : placed) {
        EXPECT_NEAR(corr[p.at] / unit / direct(p.at), 1.0, 0.005) << "phase " << p.phase;
    }
    // Elsewhere within the fixed-point transforms' precision (the 16-bit
    // blocks, and the library's body against the receiver's analytic one).
    EXPECT_LT(worst, 0.01 * peak);
}

// Silence, a short recording and a non-finite sample.
TEST(SyncCorrelation, EdgeCases)
{
    std::vector<float> x(10000, 0.0f);
    EXPECT_TRUE(syncCorrelation(x.data(), OX_FFT_SIZE - 1).empty());
    EXPECT_TRUE(syncCorrelation(nullptr, x.size()).empty());
    std::vector<float> corr = syncCorrelation(x.data(), x.size());
    ASSERT_EQ(corr.size(), x.size() - OX_FFT_SIZE + 1);
    for (float v : corr) {
        ASSERT_EQ(v, 0.0f);
    }
    for (int i = 0; i < OX_FFT_SIZE; ++i) {
        x[3000 + i] = static_cast<float>(syncVectorTime_fxp[i]);
    }
    x[100] = std::numeric_limits<float>::quiet_NaN();
    corr = syncCorrelation(x.data(), x.size());
    ASSERT_EQ(corr.size(), x.size() - OX_FFT_SIZE + 1);
    std::size_t best = 0;
    for (std::size_t t = 0; t < corr.size(); ++t) {
        ASSERT_TRUE(std::isfinite(corr[t])) << t;
        best = corr[t] > corr[best] ? t : best;
    }
    EXPECT_EQ(best, 3000u);
}

}  // namespace
}  // namespace oxrx::detail
