// Headers heard across frames: a failing frame's header recovered from a
// neighbour's, several failing frames decoded jointly, and what noise and a
// neighbour of another transmission give (nothing).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "demod.h"
#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::detail {
namespace {

constexpr std::size_t kBodyAt = OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;

// The frames' combined header values under the frame path, frame k's sync body
// at kBodyAt + k frames; `alone` counts the headers that decode by themselves.
std::vector<HeaderSoft> headerValues(const std::vector<float> &x, int frames, int *alone)
{
    FrameDemod demod;
    std::vector<HeaderSoft> soft;
    *alone = 0;
    for (int k = 0; k < frames; ++k) {
        EXPECT_TRUE(demod.load(x.data(), x.size(), kBodyAt + static_cast<std::size_t>(k) * OX_FRAME_LENGTH));
        demod.demodulate(Path::Frame);
        soft.push_back(combineHeader(demod.header()));
        Header h;
        *alone += decodeHeader(soft.back(), &h) ? 1 : 0;
    }
    return soft;
}

std::vector<float> noisy(const std::vector<float> &clean, double snrDb, uint32_t seed)
{
    std::vector<float> x = clean;
    x.insert(x.end(), 5000, 0.0f);
    test::addNoise(x, snrDb, seed, 0, clean.size());
    return x;
}

// At SNRs where single headers mostly fail, the neighbour's fields and the
// joint decode give the frames' headers, and only the right ones.
TEST(HeaderAcross, RecoveredFromNeighboursAndJointly)
{
    const std::vector<float> clean =
        test::transmit(test::Source{.text = test::pattern(100, 3), .fileName = {}, .frames = 4, .firstChunk = 16382});
    Header truth;  // chunk 16382, then 16383, 0, 1
    {
        int alone = 0;
        const std::vector<HeaderSoft> soft = headerValues(clean, 1, &alone);
        ASSERT_TRUE(decodeHeader(soft[0], &truth));
        ASSERT_EQ(truth.chunkId(), 16382u);
    }
    auto at = [&truth](int k) { return withChunk(truth, (truth.chunkId() + static_cast<uint32_t>(k)) % 16384u); };
    struct Case {
        double snrDb;
        int maxAlone;     // of 40 headers, at most this many decode alone
        int minRecover;   // of 30, from frame 0's header
        int minJoint2;    // of 10
        int minJoint4;    // of 10
    };
    for (const Case &c : {Case{-12.0, 36, 30, 10, 10}, Case{-14.0, 8, 29, 3, 10}}) {
        int alone = 0;
        int recovered = 0;
        int joint2 = 0;
        int joint4 = 0;
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            int n = 0;
            const std::vector<HeaderSoft> soft = headerValues(noisy(clean, c.snrDb, seed), 4, &n);
            alone += n;
            Header h;
            for (int k = 1; k < 4; ++k) {
                if (recoverHeader(soft[k], truth, k, &h)) {
                    EXPECT_EQ(h.bytes, at(k).bytes) << c.snrDb << " dB, seed " << seed << ", frame " << k;
                    ++recovered;
                }
                // From the last frame's header backwards.
                if (recoverHeader(soft[k - 1], at(3), k - 4, &h)) {
                    EXPECT_EQ(h.bytes, at(k - 1).bytes);
                }
            }
            if (decodeHeaderJoint({{&soft[1], 0}, {&soft[0], -1}}, &h)) {
                EXPECT_EQ(h.bytes, at(1).bytes);
                ++joint2;
            }
            if (decodeHeaderJoint({{&soft[2], 0}, {&soft[0], -2}, {&soft[1], -1}, {&soft[3], 1}}, &h)) {
                EXPECT_EQ(h.bytes, at(2).bytes);
                ++joint4;
            }
        }
        EXPECT_LE(alone, c.maxAlone) << c.snrDb << " dB";
        EXPECT_GE(recovered, c.minRecover) << c.snrDb << " dB";
        EXPECT_GE(joint2, c.minJoint2) << c.snrDb << " dB";
        EXPECT_GE(joint4, c.minJoint4) << c.snrDb << " dB";
    }
}

// Clean frames of first chunk numbers whose successors carry far, or wrap:
// the joint decode of every frame from the others' positions.
TEST(HeaderAcross, JointDecodeOverCarriesAndTheWrap)
{
    for (int first : {2047, 4095, 16381, 8192}) {
        const std::vector<float> clean =
            test::transmit(test::Source{.text = test::pattern(100, 3), .fileName = {}, .frames = 4, .firstChunk = first});
        int alone = 0;
        const std::vector<HeaderSoft> soft = headerValues(clean, 4, &alone);
        ASSERT_EQ(alone, 4);
        for (int k = 0; k < 4; ++k) {
            std::vector<JointFrame> joint{{&soft[k], 0}};
            for (int j = 0; j < 4; ++j) {
                if (j != k) {
                    joint.push_back({&soft[j], j - k});
                }
            }
            Header h;
            ASSERT_TRUE(decodeHeaderJoint(joint, &h)) << first << " frame " << k;
            EXPECT_EQ(h.chunkId(), static_cast<uint32_t>(first + k) % 16384u);
            Header single;
            ASSERT_TRUE(decodeHeader(soft[k], &single));
            EXPECT_EQ(h.bytes, single.bytes);
        }
    }
}

// An encrypted container's key bits change from frame to frame: recovered
// too, on a clear and on a weak frame.
TEST(HeaderAcross, EncryptedKeyBitsAreRecovered)
{
    const std::vector<float> clean = test::transmit(
        test::Source{.text = test::pattern(100, 3), .fileName = {}, .frames = 4, .firstChunk = 5, .passphrase = "k"});
    int alone = 0;
    const std::vector<HeaderSoft> truthSoft = headerValues(clean, 4, &alone);
    std::array<Header, 4> truth;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(decodeHeader(truthSoft[k], &truth[k]));
        ASSERT_NE(truth[k].flags() & OX_HEADER_FLAG_ENCRYPTED, 0);
    }
    for (double snr : {30.0, -11.0}) {
        const std::vector<HeaderSoft> soft = headerValues(noisy(clean, snr, 8), 4, &alone);
        for (int k = 1; k < 4; ++k) {
            Header h;
            ASSERT_TRUE(recoverHeader(soft[k], truth[0], k, &h)) << snr << " dB, frame " << k;
            EXPECT_EQ(h.bytes, truth[k].bytes);
        }
    }
}

// Noise, and frames of another transmission, give no header.
TEST(HeaderAcross, NoiseAndStrangersGiveNothing)
{
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0.0, 1.0);
    std::exponential_distribution<double> weight(1.0);
    Header neighbour;
    neighbour.bytes = {0x00, 0x5C, 0x00, 0x30, 0x00, 0x07, 0, 0};
    neighbour = withChunk(neighbour, 7);
    for (int t = 0; t < 120; ++t) {
        // Unit normal values, and values of uneven weight as the carriers' SNRs make them.
        std::array<HeaderSoft, 4> soft{};
        for (HeaderSoft &s : soft) {
            for (double &v : s) {
                v = g(rng) * (t % 2 == 0 ? 1.0 : weight(rng) * weight(rng));
            }
        }
        Header h;
        EXPECT_FALSE(recoverHeader(soft[0], neighbour, 1 + t % 3, &h)) << t;
        EXPECT_FALSE(decodeHeaderJoint({{&soft[0], 0}, {&soft[1], 1}}, &h)) << t;
        EXPECT_FALSE(decodeHeaderJoint({{&soft[0], 0}, {&soft[1], 1}, {&soft[2], 2}, {&soft[3], 3}}, &h)) << t;
        std::vector<HeardFrame> frames(4);
        for (int k = 0; k < 4; ++k) {
            frames[k].index = k;
            frames[k].soft = {soft[k], soft[(k + 1) % 4]};
        }
        EXPECT_TRUE(recoverAcross(frames).empty()) << t;
    }
    // A clear frame next to a neighbour of another transmission: the
    // neighbour's fields (one bit off in the hash, or a chunk number off by
    // one) do not fit it, though most of their code bits do.
    const std::vector<float> clean =
        test::transmit(test::Source{.text = test::pattern(100, 3), .fileName = {}, .frames = 1, .firstChunk = 40});
    for (double snr : {30.0, -9.0}) {
        int alone = 0;
        const std::vector<HeaderSoft> soft = headerValues(noisy(clean, snr, 4), 1, &alone);
        Header truth;
        ASSERT_TRUE(decodeHeader(soft[0], &truth));
        Header other = truth;
        other.bytes[1] ^= 0x01;
        Header h;
        EXPECT_FALSE(recoverHeader(soft[0], withChunk(other, 39), 1, &h)) << snr;
        EXPECT_FALSE(recoverHeader(soft[0], withChunk(truth, 38), 1, &h)) << snr;
        EXPECT_TRUE(recoverHeader(soft[0], withChunk(truth, 39), 1, &h)) << snr;
        EXPECT_EQ(h.bytes, truth.bytes);
    }
}

std::vector<Object> streamed(const std::vector<float> &x, Stats *stats)
{
    Stream rx;
    std::vector<Object> objects = test::streamObjects(rx, x);
    *stats = rx.stats();
    return objects;
}

// A text from 2 and from 4 frames at SNRs where at most one header decodes
// alone (fewer frames than the text needs): the whole-recording decode and
// the stream both deliver it, the frames whose header failed alone taken.
TEST(HeaderAcross, ATextArrivesFromFramesWhoseHeadersFailAlone)
{
    struct Case {
        int frames;
        double snrDb;
    };
    const std::string message = test::pattern(100, 11);
    for (const Case &c : {Case{2, -11.5}, Case{4, -13.0}, Case{4, -14.0}}) {
        const std::vector<float> clean = test::transmit(test::Source{.text = message, .fileName = {}, .frames = c.frames});
        int shown = 0;
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            const std::vector<float> x = noisy(clean, c.snrDb, seed);
            int alone = 0;
            headerValues(x, c.frames, &alone);
            const Result r = receive(x.data(), x.size(), Config{});
            Stats stats;
            const std::vector<Object> objects = streamed(x, &stats);
            for (const Object &o : r.objects) {
                EXPECT_EQ(std::string(o.data.begin(), o.data.end()), message);
            }
            for (const Object &o : objects) {
                EXPECT_EQ(std::string(o.data.begin(), o.data.end()), message);
            }
            EXPECT_LE(r.stats.headersDecoded, c.frames);
            EXPECT_LE(stats.headersDecoded, c.frames);
            if (alone <= 1 && r.objects.size() == 1 && objects.size() == 1) {
                EXPECT_EQ(r.stats.headersDecoded, c.frames) << c.frames << " frames at " << c.snrDb << " dB, seed " << seed;
                EXPECT_GE(r.objects[0].framesUsed, 2);
                EXPECT_GE(objects[0].framesUsed, 2);
                ++shown;
            }
        }
        EXPECT_GE(shown, 2) << c.frames << " frames at " << c.snrDb << " dB";
    }
}

// Long noise, never repeated: no header from either receiver.
TEST(HeaderAcross, LongNoiseGivesNoHeader)
{
    int seconds = 120;
    if (const char *env = std::getenv("OX_NOISE_SECONDS")) {
        seconds = std::max(10, std::atoi(env));
    }
    std::mt19937 rng(23);
    std::normal_distribution<float> g(0.0f, 1000.0f);
    std::vector<float> x(static_cast<std::size_t>(seconds) * OX_SAMPLE_RATE);
    for (float &v : x) {
        v = g(rng);
    }
    const Result r = receive(x.data(), x.size(), Config{});
    EXPECT_EQ(r.stats.headersDecoded, 0);
    EXPECT_TRUE(r.objects.empty());
    Stats stats;
    EXPECT_TRUE(streamed(x, &stats).empty());
    EXPECT_EQ(stats.headersDecoded, 0);
    EXPECT_GT(stats.framesSeen, 0);
}

}  // namespace
}  // namespace oxrx::detail
