// Header Viterbi decoders: clean encodings of a table of words decode in all
// four variants, the tie rule on all-zero input, priors that fix the bits,
// robustness to a flipped value and to moderate noise, and missing pointers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "awgn.h"
#include "log_capture.h"
#include "ox/coding.h"

namespace {

using Word = std::array<int16_t, 64>;  // 58 information bits and a zero tail
using Soft = std::array<int32_t, 256>;

// Floating point and integer, each with and without priors. Most tests loop over all four and
// expect the same word from each.
enum class Variant { Float, Fxp, FloatPriors, FxpPriors };
const Variant kVariants[] = {Variant::Float, Variant::Fxp, Variant::FloatPriors, Variant::FxpPriors};

std::string name(Variant v)
{
    switch (v) {
    case Variant::Float: return "QuorConv_decode";
    case Variant::Fxp: return "QuorConv_decode_fxp";
    case Variant::FloatPriors: return "QuorConv_decodeWithPriors";
    case Variant::FxpPriors: return "QuorConv_decodeWithPriors_fxp";
    }
    return "";
}

// Runs one variant; the float variants see the same values as floats.
Word decode(Variant v, const Soft &soft, const int16_t *priors)
{
    // The conversion is exact up to 2^24 in magnitude, which covers the clean amplitudes given to
    // the float variants here.
    std::array<float, 256> f{};
    for (int i = 0; i < 256; ++i) {
        f[i] = static_cast<float>(soft[i]);
    }
    Word out{};
    // -7 is not a bit value, so a position the decoder fails to write shows up in the comparison.
    out.fill(-7);
    int rc = 0;
    switch (v) {
    case Variant::Float: rc = QuorConv_decode(f.data(), out.data()); break;
    case Variant::Fxp: rc = QuorConv_decode_fxp(soft.data(), out.data()); break;
    case Variant::FloatPriors: rc = QuorConv_decodeWithPriors(f.data(), priors, out.data()); break;
    case Variant::FxpPriors: rc = QuorConv_decodeWithPriors_fxp(soft.data(), priors, out.data()); break;
    }
    // Success returns 64, the number of bits written with the tail included; refused input returns
    // 0.
    EXPECT_EQ(rc, 64) << name(v);
    return out;
}

// Maps a coded 0 to +amplitude and a 1 to -amplitude. The 64 input bits become 256 values, four
// for each bit.
Soft encodeSoft(const Word &u, int32_t amplitude)
{
    std::array<int16_t, 256> v{};
    QuorConv_encode(u.data(), v.data());
    Soft s{};
    for (int i = 0; i < 256; ++i) {
        s[i] = v[i] != 0 ? -amplitude : amplitude;
    }
    return s;
}

// Returns 26 words: all zeros, all ones and 24 random ones. The last six positions stay 0 as the
// tail. The seed is fixed, so an index such as words[2] means the same word in every test.
std::vector<Word> wordTable()
{
    std::vector<Word> words;
    Word zero{};
    words.push_back(zero);
    Word ones{};
    for (int i = 0; i < 58; ++i) {
        ones[i] = 1;
    }
    words.push_back(ones);
    std::mt19937 rng(0x4ead);
    for (int n = 0; n < 24; ++n) {
        Word w{};
        for (int i = 0; i < 58; ++i) {
            w[i] = static_cast<int16_t>(rng() & 1u);
        }
        words.push_back(w);
    }
    return words;
}

// Priors of 0 favour neither bit value, so the variants with priors must decode like those
// without.
const std::array<int16_t, 58> kNoPriors{};

TEST(HeaderViterbi, CleanEncodingsDecodeInEveryVariant)
{
    for (const Word &w : wordTable()) {
        const Soft s = encodeSoft(w, 1);
        for (Variant v : kVariants) {
            EXPECT_EQ(decode(v, s, kNoPriors.data()), w) << name(v);
        }
    }
}

TEST(HeaderViterbi, AllZeroSoftValuesTieTowardsOnes)
{
    // With all soft values 0 each comparison is a tie, so the outcome depends on the tie rule
    // alone. The tail still has to come out as 0.
    Word expected{};
    for (int i = 0; i < 58; ++i) {
        expected[i] = 1;
    }
    const Soft zero{};
    for (Variant v : kVariants) {
        EXPECT_EQ(decode(v, zero, kNoPriors.data()), expected) << name(v);
    }
}

TEST(HeaderViterbi, PriorsFixTheInformationBits)
{
    const Soft zero{};
    for (const Word &w : wordTable()) {
        std::array<int16_t, 58> priors{};
        for (int i = 0; i < 58; ++i) {
            // Priors use the sign convention of the soft values: negative states a 1, positive a
            // 0. The soft values are all 0, so the word can come only from the priors.
            priors[i] = w[i] != 0 ? -1 : 1;
        }
        EXPECT_EQ(decode(Variant::FloatPriors, zero, priors.data()), w);
        EXPECT_EQ(decode(Variant::FxpPriors, zero, priors.data()), w);
    }
}

TEST(HeaderViterbi, PriorsOutweighContradictingSoftValues)
{
    // The clean encoding of one word, priors stating another: B (1000 or
    // 1638400) beats the soft values' correlation of at most 256.
    const std::vector<Word> words = wordTable();
    // The amplitude stays at 1 on purpose of the comparison: the correlation grows with it, and at
    // 100 it could reach 25600, more than the 1000 of the float variant.
    const Soft s = encodeSoft(words[2], 1);
    std::array<int16_t, 58> priors{};
    for (int i = 0; i < 58; ++i) {
        priors[i] = words[3][i] != 0 ? -5 : 5;
    }
    EXPECT_EQ(decode(Variant::FloatPriors, s, priors.data()), words[3]);
    EXPECT_EQ(decode(Variant::FxpPriors, s, priors.data()), words[3]);
}

TEST(HeaderViterbi, SingleFlippedSoftValueChangesNothing)
{
    const std::vector<Word> words = wordTable();
    // Takes words 0, 8, 16 and 24. With 24 flip positions, 0 to 253 in steps of 11, this makes 96
    // inputs for each variant.
    for (size_t n = 0; n < words.size(); n += 8) {
        for (int pos = 0; pos < 256; pos += 11) {
            Soft s = encodeSoft(words[n], 100);
            s[pos] = -s[pos];
            for (Variant v : kVariants) {
                EXPECT_EQ(decode(v, s, kNoPriors.data()), words[n]) << name(v) << " at " << pos;
            }
        }
    }
}

TEST(HeaderViterbi, ModerateNoiseDecodes)
{
    // Rate 58/256 at Eb/N0 = 5 dB: a Viterbi decoder of this code errs far
    // less than once in the 24 words here.
    const std::vector<Word> words = wordTable();
    // Only 58 of the 64 input bits carry information, so the rate used for the noise level is
    // 58/256 and not 1/4.
    ox::test::Awgn channel(5.0, 58.0 / 256.0, 0x5eed);
    for (const Word &w : words) {
        std::array<int16_t, 256> v{};
        QuorConv_encode(w.data(), v.data());
        const std::vector<uint8_t> bits(v.begin(), v.end());
        const std::vector<int32_t> soft = channel.soft(bits, 4096.0);
        Soft s{};
        std::copy(soft.begin(), soft.end(), s.begin());
        for (Variant var : kVariants) {
            EXPECT_EQ(decode(var, s, kNoPriors.data()), w) << name(var);
        }
    }
}

TEST(HeaderViterbi, LargeIntegerSoftValuesStayExact)
{
    // The integer metrics are renormalised to state 0 every step.
    const std::vector<Word> words = wordTable();
    // At 2^22 a full correlation over 256 values is 2^30. The gap between full agreement and full
    // disagreement would be 2^31, one more than an int32_t can hold.
    const Soft s = encodeSoft(words[4], 1 << 22);
    EXPECT_EQ(decode(Variant::Fxp, s, kNoPriors.data()), words[4]);
    EXPECT_EQ(decode(Variant::FxpPriors, s, kNoPriors.data()), words[4]);
}

// Each of the four calls lacks one pointer: the soft values, the output or the priors. The return
// value must be 0 instead of 64, and the zeroed output must stay as it was.
TEST(HeaderViterbi, MissingPointersAreRefused)
{
    ox::test::LogCapture log;
    int16_t out[64] = {};
    const int32_t soft[256] = {};
    const float fsoft[256] = {};
    EXPECT_EQ(QuorConv_decode(nullptr, out), 0);
    EXPECT_EQ(QuorConv_decode_fxp(soft, nullptr), 0);
    EXPECT_EQ(QuorConv_decodeWithPriors(fsoft, nullptr, out), 0);
    EXPECT_EQ(QuorConv_decodeWithPriors_fxp(soft, nullptr, out), 0);
    EXPECT_TRUE(log.contains("[QuorConv_decode] missing soft values, priors or output: nothing decoded\n"));
    EXPECT_TRUE(log.contains("[QuorConv_decodeWithPriors_fxp] missing soft values, priors or output: nothing decoded\n"));
    for (int16_t b : out) {
        EXPECT_EQ(b, 0);
    }
}

}  // namespace
