// Container encoding: layout (whitening, CRC, zero bytes, parity rows),
// the Reed-Solomon words read back by strides, the masked hash, the turbo
// streams, the log lines and the refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "reference.h"

namespace {

// ---- Independent references, written from the definitions.

using ox::test::ref::crc32Bzip2;

uint8_t refHash(const uint8_t *p, int n)
{
    uint8_t r = 0;
    for (int i = 0; i < n; ++i) {
        r ^= p[i];
        for (int b = 0; b < 8; ++b) {
            r = static_cast<uint8_t>((r & 0x80) != 0 ? (r << 1) ^ 0x07 : r << 1);
        }
    }
    return static_cast<uint8_t>(r ^ 0xFF);
}

// GF(2^8) on 0x11D by shift and add.
uint8_t gfMul(uint8_t a, uint8_t b)
{
    unsigned x = a;
    unsigned r = 0;
    for (; b != 0; b >>= 1) {
        if ((b & 1) != 0) {
            r ^= x;
        }
        x <<= 1;
        if ((x & 0x100) != 0) {
            x ^= 0x11D;
        }
    }
    return static_cast<uint8_t>(r);
}

// sum c[k] * x^k at x = point, Horner from the top.
uint8_t gfEval(const std::vector<uint8_t> &c, uint8_t point)
{
    uint8_t acc = 0;
    for (size_t k = c.size(); k-- > 0;) {
        acc = static_cast<uint8_t>(gfMul(acc, point) ^ c[k]);
    }
    return acc;
}

std::vector<uint8_t> makeCapsule(int a, uint32_t seed)
{
    std::vector<uint8_t> c(static_cast<size_t>(a));
    uint32_t x = seed;
    for (int i = 0; i < a; ++i) {
        x = x * 1664525u + 1013904223u;
        c[i] = static_cast<uint8_t>(x >> 24);
    }
    if (a >= 4) {
        c[0] = 2;
        c[1] = static_cast<uint8_t>(a);
        c[2] = static_cast<uint8_t>(a >> 8);
        c[3] = static_cast<uint8_t>(a >> 16);
    }
    return c;
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tx_ = OxTx{};
        OxTx_open(&tx_);
        bvec_init(&container_);
    }
    void TearDown() override
    {
        bvec_free(&container_);
        OxTx_close(&tx_);
    }

    // Puts the capsule at the start of a container of `length` bytes (the
    // proper length by default); the rest is filled with 0xEE.
    void load(const std::vector<uint8_t> &capsule, int length = -1)
    {
        if (length < 0) {
            length = calculateContainerLength(static_cast<int>(capsule.size()));
        }
        bvec_set_length(&container_, length);
        for (int i = 0; i < length; ++i) {
            container_.data[i] = i < static_cast<int>(capsule.size()) ? capsule[i] : 0xEE;
        }
    }

    std::vector<uint8_t> bytes() const { return {container_.data, container_.data + container_.length}; }

    OxTx tx_;
    bvec container_;
};

struct LayoutCase {
    int a;
    int C;
    int R;
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << "a = " << c.a; }

class ContainerLayout : public ContainerTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ContainerLayout, CrcZerosAndParityRowsByStride)
{
    const LayoutCase lc = GetParam();
    const std::vector<uint8_t> capsule = makeCapsule(lc.a, 77u + lc.a);
    load(capsule);
    ASSERT_EQ(container_.length, lc.C);
    ASSERT_EQ(calculateNumRsWords(lc.a), lc.R);

    ASSERT_EQ(OxTx_encodeContainer(&tx_, &container_, lc.a), 8 * lc.C);
    const std::vector<uint8_t> out = bytes();

    // Header in the clear, body whitened with the documented sequence.
    std::vector<uint8_t> whitened = capsule;
    ox::test::ref::whiten(whitened.data(), lc.a, OX_WHITENING_SEED);
    for (int i = 0; i < OX_CAPSULE_CLEAR_BYTES; ++i) {
        ASSERT_EQ(whitened[i], capsule[i]) << "byte " << i;
    }
    for (int i = 0; i < lc.a; ++i) {
        ASSERT_EQ(out[i], whitened[i]) << "byte " << i;
    }

    const uint32_t crc = crc32Bzip2(out.data(), static_cast<size_t>(lc.a));
    for (int k = 0; k < OX_CONTAINER_CRC_BYTES; ++k) {
        EXPECT_EQ(out[lc.a + k], static_cast<uint8_t>(crc >> (8 * k))) << "CRC byte " << k;
    }
    const int parityStart = lc.C - OX_RS_PARITY_BYTES * lc.R;
    for (int i = lc.a + OX_CONTAINER_CRC_BYTES; i < parityStart; ++i) {
        EXPECT_EQ(out[i], 0) << "zero byte " << i;
    }

    // Each word by strides, with its parity from the rows, is a codeword:
    // zero at alpha^0..alpha^3 (and its length is at most 251 + 4).
    for (int i = 0; i < lc.R; ++i) {
        std::vector<uint8_t> cw;
        for (int r = 0; r < OX_RS_PARITY_BYTES; ++r) {
            cw.push_back(out[parityStart + r * lc.R + i]);
        }
        for (int pos = i; pos < lc.a + OX_CONTAINER_CRC_BYTES; pos += lc.R) {
            cw.push_back(out[pos]);
        }
        ASSERT_LE(cw.size(), size_t{OX_RS_DATA_BYTES + OX_RS_PARITY_BYTES});
        uint8_t alpha = 1;
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(gfEval(cw, alpha), 0) << "word " << i << " at alpha^" << j;
            alpha = gfMul(alpha, 2);
        }
    }
    EXPECT_EQ(checkCapsuleCrc(&container_), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ContainerLayout,
                         ::testing::Values(LayoutCase{20, 30, 1}, LayoutCase{247, 258, 1},
                                           LayoutCase{248, 264, 2}, LayoutCase{5, 18, 1},
                                           LayoutCase{1000, 1020, 4}),
                         [](const auto &info) { return std::string("a").append(std::to_string(info.param.a)); });

TEST_F(ContainerTest, Size248AlternatesBetweenTwoWords)
{
    // Words by stride 2: a change at an even position moves only the
    // parity of word 0, at an odd position only that of word 1.
    const std::vector<uint8_t> capsule = makeCapsule(248, 5);
    load(capsule);
    OxTx_encodeContainer(&tx_, &container_, 248);
    const std::vector<uint8_t> base = bytes();

    std::vector<uint8_t> changed = base;
    changed[100] ^= 0x5A;
    addRsFec(changed.data(), 248);
    const int p = 264 - 8;
    for (int r = 0; r < 4; ++r) {
        EXPECT_NE(changed[p + 2 * r], base[p + 2 * r]) << "row " << r << " of word 0";
        EXPECT_EQ(changed[p + 2 * r + 1], base[p + 2 * r + 1]) << "row " << r << " of word 1";
    }
}

TEST_F(ContainerTest, EveryContainerChecksKIsEightCAndAMultipleOf48)
{
    for (int a = 1; a <= 520; a += (a < 300 ? 1 : 7)) {
        load(makeCapsule(a, 1234u + a));
        const int C = calculateContainerLength(a);
        const int K = OxTx_encodeContainer(&tx_, &container_, a);
        ASSERT_EQ(K, 8 * C) << "a = " << a;
        EXPECT_EQ(K % 48, 0) << "a = " << a;  // whole 6-byte units
        EXPECT_EQ(tx_.containerBits, K);
        EXPECT_EQ(tx_.codedBits.length, 3 * K);
        if (a >= 4) {
            EXPECT_EQ(checkCapsuleCrc(&container_), 1) << "a = " << a;
        }
    }
}

TEST_F(ContainerTest, CrcCheckRejectsAnySingleChangedByte)
{
    for (int a : {20, 248}) {
        load(makeCapsule(a, 99));
        OxTx_encodeContainer(&tx_, &container_, a);
        ASSERT_EQ(checkCapsuleCrc(&container_), 1);
        for (int i = 0; i < a + 4; ++i) {
            for (uint8_t flip : {0x01, 0x80}) {
                container_.data[i] ^= flip;
                EXPECT_EQ(checkCapsuleCrc(&container_), 0) << "a = " << a << ", byte " << i;
                container_.data[i] ^= flip;
            }
        }
    }
}

TEST_F(ContainerTest, DerandomizeRestoresTheCapsule)
{
    const std::vector<uint8_t> capsule = makeCapsule(777, 3);
    load(capsule);
    OxTx_encodeContainer(&tx_, &container_, 777);
    std::vector<uint8_t> out = bytes();
    EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 777), capsule);
    derandomizeCapsule(out.data(), 777, OX_WHITENING_SEED);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 777), capsule);
}

TEST(Whitening, CapsulesOfFourBytesOrFewerAreUntouched)
{
    for (int a = 0; a <= 4; ++a) {
        std::vector<uint8_t> buf(16, 0xA5);
        randomizeCapsule(buf.data(), a, OX_WHITENING_SEED);
        EXPECT_EQ(buf, std::vector<uint8_t>(16, 0xA5)) << "a = " << a;
    }
    // From five bytes on only bytes 4..a-1 change.
    std::vector<uint8_t> buf(16, 0);
    randomizeCapsule(buf.data(), 9, OX_WHITENING_SEED);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 9, buf.end()), std::vector<uint8_t>(7, 0));
    EXPECT_NE(std::vector<uint8_t>(buf.begin() + 4, buf.begin() + 9), std::vector<uint8_t>(5, 0));
}

TEST_F(ContainerTest, HashIsTheMaskedCheckValueOfTheWhitenedCapsule)
{
    for (int a : {5, 20, 600}) {
        load(makeCapsule(a, 11u * a));
        OxTx_encodeContainer(&tx_, &container_, a);
        const uint8_t expected =
            static_cast<uint8_t>(refHash(container_.data, a) ^ (ox::test::ref::firstDraw(OX_HASH_MASK_SEED) & 0xFF));
        EXPECT_EQ(tx_.containerHash, expected) << "a = " << a;
    }
}

TEST_F(ContainerTest, CodedStreamsAreTheContainerBitsAndTheirParities)
{
    const int a = 3000;  // K = 24576: the parity encoders restart once
    load(makeCapsule(a, 8));
    const int K = OxTx_encodeContainer(&tx_, &container_, a);
    ASSERT_EQ(K, 8 * container_.length);
    ASSERT_GT(K, OX_TURBO_BLOCK_BITS);
    const uint8_t *coded = tx_.codedBits.data;

    // Element m is bit K-1-m, most significant bit of byte 0 first.
    for (int m = 0; m < K; ++m) {
        const int k = K - 1 - m;
        const int bit = (container_.data[k / 8] >> (7 - k % 8)) & 1;
        ASSERT_EQ(coded[m], bit) << "systematic element " << m;
    }

    // Parity 2 is drawn over the interleaver of seed interleaverSeed, as a
    // receiver rebuilds it.
    ox::test::ref::Generator g(OX_INTERLEAVER_SEED);
    const std::vector<int32_t> pi = ox::test::ref::permutation(g, static_cast<uint32_t>(K));
    for (int stream = 1; stream <= 2; ++stream) {
        unsigned r1 = 0;
        unsigned r2 = 0;
        for (int i = 0; i < K; ++i) {
            if (i % OX_TURBO_BLOCK_BITS == 0) {
                r1 = r2 = 0;
            }
            const unsigned u = stream == 1 ? coded[i] : coded[pi[i]];
            const unsigned w = u ^ r1 ^ r2;
            ASSERT_EQ(coded[stream * K + i], u ^ r1) << "stream " << stream << ", element " << i;
            r2 = r1;
            r1 = w;
        }
    }
}

TEST_F(ContainerTest, LogsTheDocumentedLines)
{
    const std::vector<uint8_t> capsule = makeCapsule(20, 1);
    load(capsule);
    ox::test::LogCapture logs;
    OxTx_encodeContainer(&tx_, &container_, 20);
    std::vector<std::string> texts;
    for (const auto &line : logs.lines()) {
        EXPECT_EQ(line.prio, 6);
        EXPECT_EQ(line.tag, "ox_debug");
        texts.push_back(line.text);
    }
    // The dump shows the capsule before any change (signed bytes).
    auto row = [&capsule](int r) {
        std::string s = "DATA[" + std::to_string(r) + "]: ";
        for (int i = 10 * r; i < 10 * r + 10; ++i) {
            s += std::to_string(static_cast<int8_t>(capsule[i])) + (i % 10 == 9 ? "\n" : ", ");
        }
        return s;
    };
    const std::string rule = "[capsule]" + std::string(77, '=') + "\n";
    const std::vector<std::string> expected = {
        "[OxTx_encodeContainer]" + std::string(64, '-') + "\n",
        rule,
        row(0),
        row(1),
        rule,
        "============>>>>>>> 134923633L\n",
        "info->containerHash=" + std::to_string(tx_.containerHash) + "\n",
        "[Encoding message]\n",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(ContainerTest, LongerContainerIsReportedAndEncodedOverItsFirstCBytes)
{
    load(makeCapsule(20, 2), 36);
    ox::test::LogCapture logs;
    EXPECT_EQ(OxTx_encodeContainer(&tx_, &container_, 20), 240);
    EXPECT_EQ(logs.count("Incorrect container parameters! (30 / 36)\n"), 1);
    EXPECT_EQ(tx_.codedBits.length, 720);
    for (int i = 30; i < 36; ++i) {
        EXPECT_EQ(container_.data[i], 0xEE) << "byte " << i << " beyond C";
    }
    EXPECT_EQ(checkCapsuleCrc(&container_), 1);
}

TEST_F(ContainerTest, BadArgumentsAreRefusedWithoutTouchingAnything)
{
    // A previous message's state stays as it was.
    load(makeCapsule(20, 3));
    const int K = OxTx_encodeContainer(&tx_, &container_, 20);
    const uint8_t *coded = tx_.codedBits.data;
    const uint8_t hash = tx_.containerHash;

    struct Case {
        const char *what;
        bool nullTx;
        bool nullContainer;
        int a;
        int length;
    };
    const Case cases[] = {
        {"null state", true, false, 20, 30},
        {"null container", false, true, 20, 30},
        {"zero capsule length", false, false, 0, 30},
        {"negative capsule length", false, false, -5, 30},
        {"capsule length beyond 24 bits", false, false, 0x1000000, 30},
        {"container one byte short", false, false, 20, 29},
        {"container shorter than the capsule", false, false, 20, 12},
        {"empty container", false, false, 20, 0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> capsule = makeCapsule(20, 4);
        load(capsule, c.length);
        const std::vector<uint8_t> before = bytes();
        ox::test::LogCapture logs;
        EXPECT_EQ(OxTx_encodeContainer(c.nullTx ? nullptr : &tx_, c.nullContainer ? nullptr : &container_, c.a),
                  -1)
            << c.what;
        EXPECT_FALSE(logs.lines().empty()) << c.what;
        EXPECT_EQ(bytes(), before) << c.what;
        EXPECT_EQ(tx_.containerBits, K) << c.what;
        EXPECT_EQ(tx_.codedBits.data, coded) << c.what;
        EXPECT_EQ(tx_.containerHash, hash) << c.what;
    }
    load(makeCapsule(20, 4), 29);
    ox::test::LogCapture logs;
    OxTx_encodeContainer(&tx_, &container_, 20);
    EXPECT_EQ(logs.count("Incorrect container parameters! (30 / 29)\n"), 1);
}

TEST_F(ContainerTest, ANewMessageIsEncodedIntoTheSameStateAfterReset)
{
    load(makeCapsule(600, 5));
    OxTx_encodeContainer(&tx_, &container_, 600);
    OxTx_reset(&tx_);
    load(makeCapsule(20, 6));
    EXPECT_EQ(OxTx_encodeContainer(&tx_, &container_, 20), 240);
    EXPECT_EQ(tx_.codedBits.length, 720);
    EXPECT_EQ(tx_.containerBits, 240);
}

}  // namespace
