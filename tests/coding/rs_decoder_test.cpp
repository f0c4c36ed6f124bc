// Reed-Solomon decoder: single and double byte errors at sampled data and
// parity positions (including shortened words), three errors, and the
// container walkers with their status and reliability bytes. Codewords are
// checked through an independent shift-and-add field multiply.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "awgn.h"
#include "log_capture.h"
#include "reference.h"
#include "ox/coding.h"
#include "ox/packing.h"

namespace {

using Word = std::array<uint8_t, 255>;

using ox::test::ref::gfMul;

// Evaluates the word at 1, 2, 4 and 8, the first four powers of alpha, by Horner's rule from
// c[254] down. It is a codeword exactly when all four values are zero.
bool isCodeword(const Word &c)
{
    uint8_t root = 1;
    for (int j = 0; j < 4; ++j) {
        uint8_t s = 0;
        for (int k = 254; k >= 0; --k) {
            s = static_cast<uint8_t>(gfMul(s, root) ^ c[k]);
        }
        if (s != 0) {
            return false;
        }
        root = gfMul(root, 2);
    }
    return true;
}

// A codeword with `dataBytes` random data bytes (the rest of the word zero).
Word randomCodeword(std::mt19937 &rng, int dataBytes)
{
    // The array starts at zero, so a short word keeps zeros above its data. The codeword holds
    // parity in bytes 0 to 3 and data from byte 4 on.
    std::array<uint8_t, 251> d{};
    for (int i = 0; i < dataBytes; ++i) {
        d[i] = static_cast<uint8_t>(rng());
    }
    uint8_t p[4];
    QuorRs_encode(d.data(), p);
    Word c{};
    for (int i = 0; i < 4; ++i) {
        c[i] = p[i];
    }
    for (int i = 0; i < 251; ++i) {
        c[i + 4] = d[i];
    }
    return c;
}

// An error value of 0 would leave the byte unchanged and spoil the expected error count, so the
// result lies in 1 to 255.
uint8_t nonZero(std::mt19937 &rng) { return static_cast<uint8_t>(1 + rng() % 255); }

// Positions: parity, first and last data bytes, the middle, and (for the
// shortened words) the zero region.
const int kPositions[] = {0, 1, 2, 3, 4, 5, 60, 127, 128, 200, 253, 254};

TEST(RsDecoder, CleanWordHasStatusZero)
{
    std::mt19937 rng(1);
    const Word c = randomCodeword(rng, 251);
    Word out{};
    EXPECT_EQ(QuorRs_decode(c.data(), out.data()), 0);
    EXPECT_EQ(out, c);
}

// The status is the number of corrected bytes. With 40 data bytes, positions 44 to 254 lie in the
// zero region, and errors there must be repaired as well.
TEST(RsDecoder, EverySingleErrorIsCorrected)
{
    std::mt19937 rng(2);
    for (int dataBytes : {251, 40}) {
        const Word c = randomCodeword(rng, dataBytes);
        for (int pos = 0; pos < 255; ++pos) {
            Word r = c;
            r[pos] ^= nonZero(rng);
            Word out{};
            ASSERT_EQ(QuorRs_decode(r.data(), out.data()), 1) << "position " << pos;
            EXPECT_EQ(out, c) << "position " << pos;
        }
    }
}

TEST(RsDecoder, DoubleErrorsAreCorrected)
{
    std::mt19937 rng(3);
    for (int dataBytes : {251, 17}) {
        const Word c = randomCodeword(rng, dataBytes);
        for (int a : kPositions) {
            for (int b : kPositions) {
                // Takes each unordered pair once and skips equal positions, where two errors would
                // fall on one byte. The 12 positions give 66 pairs for each word.
                if (b <= a) {
                    continue;
                }
                Word r = c;
                r[a] ^= nonZero(rng);
                r[b] ^= nonZero(rng);
                Word out{};
                ASSERT_EQ(QuorRs_decode(r.data(), out.data()), 2) << a << ", " << b;
                EXPECT_EQ(out, c) << a << ", " << b;
            }
        }
    }
}

TEST(RsDecoder, ThreeErrorsFailOrGiveACodeword)
{
    std::mt19937 rng(4);
    int failures = 0;
    constexpr int kTrials = 300;
    for (int n = 0; n < kTrials; ++n) {
        const Word c = randomCodeword(rng, 251);
        Word r = c;
        int p[3];
        p[0] = static_cast<int>(rng() % 255);
        // The positions are redrawn until all three differ. Two errors on one byte could merge or
        // cancel and leave a word that is correctable.
        do {
            p[1] = static_cast<int>(rng() % 255);
        } while (p[1] == p[0]);
        do {
            p[2] = static_cast<int>(rng() % 255);
        } while (p[2] == p[0] || p[2] == p[1]);
        for (int k : p) {
            r[k] ^= nonZero(rng);
        }
        Word out{};
        const int s = QuorRs_decode(r.data(), out.data());
        if (s == -1) {
            EXPECT_EQ(out, r);  // left as received
            ++failures;
        } else {
            // The received word may lie within two bytes of a different codeword. The decoder
            // cannot tell this from a real repair and reports 1 or 2.
            ASSERT_TRUE(s == 1 || s == 2) << s;
            EXPECT_TRUE(isCodeword(out));
            EXPECT_NE(out, c);  // three errors are never undone by <= 2 corrections
        }
    }
    // About half: a random pattern lies within distance 2 of a codeword
    // with probability 255^2 * C(255, 2) / 256^4, close to 0.49.
    EXPECT_GT(failures, kTrials * 4 / 10);
    // With 300 trials the accepted failure counts are 121 to 179, around an expected value of
    // about 150.
    EXPECT_LT(failures, kTrials * 6 / 10);
}

TEST(RsDecoder, MissingWordsAreRefused)
{
    ox::test::LogCapture log;
    Word w{};
    EXPECT_EQ(QuorRs_decode(nullptr, w.data()), -1);
    EXPECT_EQ(QuorRs_decode(w.data(), nullptr), -1);
    EXPECT_TRUE(log.contains("[QuorRs_decode] missing received or output word\n"));
}

// ---- Walkers over whole containers.

struct Vec {
    // Owned by this wrapper from constructor to destructor. Copying is disabled because two copies
    // would free the same storage.
    bvec v;
    Vec() { bvec_init(&v); }
    ~Vec() { bvec_free(&v); }
    Vec(const Vec &) = delete;
    Vec &operator=(const Vec &) = delete;
    std::vector<uint8_t> get() const { return std::vector<uint8_t>(v.data, v.data + v.length); }
};

// Container positions of word n's data and parity bytes, as the encoder lays them.
std::vector<int> wordPositions(int a, int C, int n)
{
    const int R = calculateNumRsWords(a);
    std::vector<int> pos;
    // The first a + 4 bytes are dealt out to the R words in turn. With a = 248 and R = 2, word 1
    // has the odd positions 1 to 251 and the parity bytes C - 7, C - 5, C - 3 and C - 1.
    for (int p = n; p < a + 4; p += R) {
        pos.push_back(p);
    }
    for (int r = 0; r < 4; ++r) {
        pos.push_back(C - 4 * R + r * R + n);
    }
    return pos;
}

// The parameter is the length a given to makeCodedContainer, and the number of words follows from
// it.
class RsWalker : public ::testing::TestWithParam<int> {};

TEST_P(RsWalker, CleanContainerIsUntouchedAndReliable)
{
    const int a = GetParam();
    const auto cc = ox::test::makeCodedContainer(a, 10);
    const int C = static_cast<int>(cc.container.size());
    std::vector<uint8_t> c = cc.container;
    EXPECT_EQ(checkRsFec(c.data(), C), 0);
    EXPECT_EQ(c, cc.container);

    Vec status, reliability;
    EXPECT_EQ(checkRsFec_ext(c.data(), C, &status.v, &reliability.v), 0);
    EXPECT_EQ(c, cc.container);
    EXPECT_EQ(status.get(), std::vector<uint8_t>(calculateNumRsWords(a), 0));
    // Bytes that belong to no word keep reliability 0, and those read by a clean word are expected
    // to be 255.
    std::vector<uint8_t> expected(C, 0);
    for (int n = 0; n < calculateNumRsWords(a); ++n) {
        for (int p : wordPositions(a, C, n)) {
            expected[p] = 255;
        }
    }
    // Zero fill bytes inside the words' stride range are read as data too.
    const int R = calculateNumRsWords(a);
    // The R words take at most 251 * R data bytes, and the parity starts at C - 4 * R. Fill counts
    // as read only below both limits.
    for (int p = a + 4; p < C - 4 * R && p < 251 * R; ++p) {
        expected[p] = 255;
    }
    EXPECT_EQ(reliability.get(), expected);
}

TEST_P(RsWalker, OneTwoAndThreeErrorsPerWord)
{
    const int a = GetParam();
    const auto cc = ox::test::makeCodedContainer(a, 11);
    const int C = static_cast<int>(cc.container.size());
    const int R = calculateNumRsWords(a);
    std::mt19937 rng(12);
    std::vector<uint8_t> c = cc.container;
    // Word n gets n % 4 errors: 0, 1, 2, 3, 0, ...
    std::vector<int> errors(R);
    for (int n = 0; n < R; ++n) {
        // Word 0 gets no errors, so a container with a single word passes through this test
        // undamaged. The longer ones reach two and three errors.
        errors[n] = n % 4;
        std::vector<int> pos = wordPositions(a, C, n);
        // Taking the first entries of a shuffled list gives distinct positions, so the word really
        // has the planned number of wrong bytes.
        std::shuffle(pos.begin(), pos.end(), rng);
        for (int e = 0; e < errors[n]; ++e) {
            c[pos[e]] ^= nonZero(rng);
        }
    }
    // The walker repairs c in place, so the damaged bytes are kept for comparing failed words and
    // for the second walker.
    const std::vector<uint8_t> received = c;
    Vec status, reliability;
    const int count = checkRsFec_ext(c.data(), C, &status.v, &reliability.v);
    int expectedCount = 0;
    ASSERT_EQ(status.v.length, R);
    for (int n = 0; n < R; ++n) {
        const std::vector<int> pos = wordPositions(a, C, n);
        // Status bytes are unsigned, so a failure is stored as 255 and the cast turns it back into
        // -1.
        const int s = static_cast<int8_t>(status.v.data[n]);
        if (errors[n] < 3) {
            EXPECT_EQ(s, errors[n]) << "word " << n;
            for (int p : pos) {
                EXPECT_EQ(c[p], cc.container[p]);
                // A word with two corrections is restored but still marked 0. Only words with at
                // most one correction count as reliable.
                EXPECT_EQ(reliability.v.data[p], errors[n] <= 1 ? 255 : 0);
            }
        } else if (s == -1) {
            for (int p : pos) {
                EXPECT_EQ(c[p], received[p]);
                EXPECT_EQ(reliability.v.data[p], 0);
            }
        }
        // Failed words count along with repaired ones. A word with three errors may also end in a
        // wrong codeword with status 1 or 2, so the count follows the reported status, not the
        // errors planted.
        expectedCount += s != 0 ? 1 : 0;
    }
    EXPECT_EQ(count, expectedCount);

    // checkRsFec does the same repair.
    std::vector<uint8_t> c2 = received;
    EXPECT_EQ(checkRsFec(c2.data(), C), expectedCount);
    EXPECT_EQ(c2, c);
}

// Containers of 12 bytes (the smallest), one word, a full word, two words, many words.
INSTANTIATE_TEST_SUITE_P(Lengths, RsWalker, ::testing::Values(5, 20, 247, 248, 1300, 5000));

TEST(RsWalkerEdges, NoWordOrNoContainer)
{
    ox::test::LogCapture log;
    uint8_t c[5] = {1, 2, 3, 4, 5};
    Vec status, reliability;
    // Five bytes are too few for a word, so there is nothing to check and the result is 0. A
    // negative length is treated the same way, and both vectors end up empty.
    EXPECT_EQ(checkRsFec(c, 5), 0);
    EXPECT_EQ(checkRsFec_ext(c, 5, &status.v, &reliability.v), 0);
    EXPECT_EQ(checkRsFec(c, -3), 0);
    EXPECT_EQ(status.v.length, 0);
    EXPECT_EQ(reliability.v.length, 0);
    EXPECT_EQ(c[0], 1);
    // With a length that does hold words, a missing pointer gives -1, which differs from any count
    // of damaged words.
    EXPECT_EQ(checkRsFec(nullptr, 30), -1);
    EXPECT_EQ(checkRsFec_ext(c, 30, nullptr, &reliability.v), -1);
    EXPECT_TRUE(log.contains("[checkRsFec] no container of 30 bytes\n"));
    EXPECT_TRUE(log.contains("[checkRsFec_ext] missing container, status or reliability vector\n"));
}

}  // namespace
