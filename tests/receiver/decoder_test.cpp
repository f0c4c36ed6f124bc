// The receiver's turbo decoder against the library's: without the max*
// correction every decision (the bytes after each attempt, and whether the
// CRC checked) is the library decoder's, on clean and noisy containers of
// one and of several constituent blocks; with it, noisy containers the
// max-log decoder loses decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "generator.h"
#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/ox.h"
#include "signal_source.h"

namespace oxrx::detail {
namespace {

using oxrx::test::Coded;

Coded encode(std::size_t length, uint32_t seed) { return oxrx::test::codedText(oxrx::test::letters(length, seed)); }

std::vector<int32_t> softValues(const Coded &c, double sigma, uint32_t seed)
{
    return oxrx::test::softOverNoise(c, sigma, seed);
}

struct Outcome {
    bool ok;
    std::vector<uint8_t> bytes;
};

Outcome library(const std::vector<int32_t> &soft, const ivec &il, int iterations, int scale)
{
    vec32 in{const_cast<int32_t *>(soft.data()), static_cast<int32_t>(soft.size())};
    bvec out;
    bvec_init(&out);
    const int rc = decodeBlock_fxp(&in, &out, &il, iterations, scale);
    Outcome o{rc == 1, std::vector<uint8_t>(out.data, out.data + out.length)};
    bvec_free(&out);
    return o;
}

Outcome receiver(const std::vector<int32_t> &soft, const ivec &il, const TurboParams &p)
{
    const auto K = static_cast<uint32_t>(il.length);
    std::vector<int32_t> la1(K, 0);
    std::vector<uint8_t> bytes(K / 8);
    const TurboResult r = turboDecode(soft.data(), K, il.data, p, la1.data(), bytes.data());
    return Outcome{r.ok, bytes};
}

struct Case {
    std::size_t length;  // text bytes
    double sigma;
    int iterations;
    int scale;
};

TEST(TurboDecoder, WithoutTheCorrectionTakesTheLibraryDecodersDecisions)
{
    // One block (a 300-byte text) and six (10 kB: eight lanes where the
    // processor has them), clean, noisy enough to need iterations, and too
    // noisy to decode.
    const Case cases[] = {{300, 0.0, 10, 2867},   {300, 0.9, 30, 3277},   {300, 1.05, 30, 3277},
                          {300, 1.4, 6, 4096},    {10000, 0.0, 10, 2867}, {10000, 0.85, 30, 3277},
                          {10000, 1.0, 30, 3277}, {10000, 1.3, 4, 2000}};
    int decoded = 0;
    int failed = 0;
    // Eight lanes where the processor has them, and four (OX_KERNELS=portable).
    for (const bool portable : {false, true}) {
        if (portable) {
            setenv("OX_KERNELS", "portable", 1);
        }
        for (const Case &c : cases) {
            const Coded coded = encode(c.length, 7);
            ASSERT_GT(coded.K, 0);
            ivec il;
            ivec_init(&il);
            ASSERT_TRUE(buildInterleaver(static_cast<uint32_t>(coded.K), &il));
            for (uint32_t seed : {1u, 2u}) {
                const std::vector<int32_t> soft = softValues(coded, c.sigma, seed);
                const Outcome want = library(soft, il, c.iterations, c.scale);
                const Outcome got = receiver(soft, il, TurboParams{c.iterations, c.scale, 0, 0});
                EXPECT_EQ(got.ok, want.ok) << c.length << " bytes, sigma " << c.sigma << ", seed " << seed;
                EXPECT_EQ(got.bytes, want.bytes) << c.length << " bytes, sigma " << c.sigma << ", seed " << seed;
                (want.ok ? decoded : failed) += 1;
            }
            ivec_free(&il);
        }
        if (portable) {
            unsetenv("OX_KERNELS");
        }
    }
    // Both outcomes were compared.
    EXPECT_GT(decoded, 4);
    EXPECT_GT(failed, 2);
}

// A 10 kB file's container, coded, and its interleaver.
class TurboDecoderOnAFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ivec_init(&il);
        ASSERT_GT(coded.K, 0);
        ASSERT_TRUE(buildInterleaver(static_cast<uint32_t>(coded.K), &il));
        K = static_cast<uint32_t>(coded.K);
    }
    void TearDown() override { ivec_free(&il); }

    const Coded coded = encode(10000, 7);
    ivec il;
    uint32_t K = 0;
};

// An attempt's state between iterations is the second decoder's extrinsic
// values alone: an attempt resumed from them continues the last one, bit for
// bit (a container that decodes late, and one that does not decode).
TEST_F(TurboDecoderOnAFile, AResumedAttemptContinuesWhereTheLastStopped)
{
    for (const double sigma : {1.15, 1.5}) {
        const std::vector<int32_t> soft = softValues(coded, sigma, 3);
        std::vector<int32_t> straight(K, 0);
        std::vector<uint8_t> want(K / 8);
        const TurboResult whole =
            turboDecode(soft.data(), K, il.data, TurboParams{20, 4096, 40, 0}, straight.data(), want.data());
        std::vector<int32_t> kept(K, 0);
        std::vector<uint8_t> got(K / 8);
        const TurboResult first =
            turboDecode(soft.data(), K, il.data, TurboParams{3, 4096, 40, 0}, kept.data(), got.data());
        ASSERT_FALSE(first.ok) << sigma;
        const TurboResult second =
            turboDecode(soft.data(), K, il.data, TurboParams{17, 4096, 40, 0}, kept.data(), got.data());
        EXPECT_EQ(second.ok, whole.ok) << sigma;
        EXPECT_EQ(first.iterations + second.iterations, whole.iterations) << sigma;
        EXPECT_EQ(got, want) << sigma;
        EXPECT_EQ(kept, straight) << sigma;
        EXPECT_EQ(whole.ok, sigma < 1.4) << sigma;
    }
}

// An attempt whose undecided values (within 4 natural units) no longer
// become fewer stops: one that decodes runs as it would have, bit for bit,
// to the same iteration (at sigma 1.22 after 28 iterations, the slowest
// convergence before 1.23, which 60 iterations do not decode); one that
// cannot decode stops well before its iterations run out.
TEST_F(TurboDecoderOnAFile, AnAttemptThatNoLongerConvergesStops)
{
    struct Noise {
        double sigma;
        bool decodes;
    };
    for (const Noise n : {Noise{1.1, true}, Noise{1.21, true}, Noise{1.22, true}, Noise{1.23, false}, Noise{1.4, false}}) {
        const std::vector<int32_t> soft = softValues(coded, n.sigma, 5);
        TurboParams on{60, 4096, 40, 0};
        on.progress = 0.004;
        on.undecided = 64;
        TurboParams off = on;
        off.progress = 0.0;
        std::vector<int32_t> la(K, 0);
        std::vector<uint8_t> want(K / 8);
        const TurboResult full = turboDecode(soft.data(), K, il.data, off, la.data(), want.data());
        std::fill(la.begin(), la.end(), 0);
        std::vector<uint8_t> got(K / 8);
        const TurboResult judged = turboDecode(soft.data(), K, il.data, on, la.data(), got.data());
        EXPECT_EQ(full.ok, n.decodes) << n.sigma;
        EXPECT_EQ(judged.ok, n.decodes) << n.sigma;
        if (n.decodes) {
            EXPECT_EQ(judged.iterations, full.iterations) << n.sigma;
            EXPECT_EQ(got, want) << n.sigma;
        } else {
            EXPECT_EQ(full.iterations, 60) << n.sigma;
            EXPECT_LT(judged.iterations, 30) << n.sigma;
        }
    }
}

TEST_F(TurboDecoderOnAFile, TheCorrectionDecodesWhatMaxLogLoses)
{
    // Noise at which the max-log decoder (30 iterations at 0.8) loses three
    // of eight containers of 10 kB; log-MAP (the correction's threshold 2.5
    // natural units, the extrinsic values unscaled) loses none.
    int maxLog = 0;
    int logMap = 0;
    for (uint32_t seed = 10; seed < 18; ++seed) {
        const std::vector<int32_t> soft = softValues(coded, 1.2, seed);
        maxLog += receiver(soft, il, TurboParams{30, 3277, 0, 0}).ok;
        const Outcome o = receiver(soft, il, TurboParams{30, 4096, 40, 0});
        logMap += o.ok;
    }
    EXPECT_EQ(logMap, 8);
    EXPECT_LE(maxLog, 5);
}

// With the correction the decoder is its own: eight lanes (where the
// processor has them) and four (OX_KERNELS=portable) leave the same
// extrinsic values and bytes after a few iterations, on noisy soft values
// and on ones at the extremes the metrics are built for (+-2^24, zeros).
TEST_F(TurboDecoderOnAFile, TheCorrectionGivesTheSameValuesOnEveryLaneWidth)
{
    struct Case {
        double sigma;
        int32_t extreme;  // every seventh value set to +-extreme (0: none)
        int32_t correction;
    };
    const Case cases[] = {{1.2, 0, 40}, {0.9, 0, 40}, {1.6, 0, 1}, {1.2, 1 << 24, 40}, {1.2, -1, 40}};
    for (const Case &c : cases) {
        std::vector<int32_t> soft = softValues(coded, c.sigma, 21);
        if (c.extreme != 0) {
            std::mt19937 rng(5);
            for (std::size_t i = 0; i < soft.size(); i += 7) {
                soft[i] = c.extreme < 0 ? 0 : (rng() % 2 != 0 ? c.extreme : -c.extreme);
            }
        }
        std::vector<int32_t> la[2];
        std::vector<uint8_t> bytes[2];
        for (int k = 0; k < 2; ++k) {
            if (k == 1) {
                setenv("OX_KERNELS", "portable", 1);
            }
            la[k].assign(K, 0);
            bytes[k].assign(K / 8, 0);
            turboDecode(soft.data(), K, il.data, TurboParams{4, 4096, c.correction, 0}, la[k].data(), bytes[k].data());
            unsetenv("OX_KERNELS");
        }
        EXPECT_EQ(la[0], la[1]) << c.sigma << " " << c.extreme;
        EXPECT_EQ(bytes[0], bytes[1]) << c.sigma << " " << c.extreme;
    }
}

}  // namespace
}  // namespace oxrx::detail
