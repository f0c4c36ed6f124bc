// Frame header: the 1280 bits are decoded back (repetitions, interleaver,
// convolutional code, whitening, pre-interleaver) to the eight bytes, which
// are checked field by field against the state, with an independent
// CRC-16/GENIBUS. Also the encoder's impulse response and fillCryptoInfo.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "reference.h"

namespace {

using ox::test::ref::convEncode;
using ox::test::ref::crc16Genibus;

std::vector<uint8_t> header(const OxTx &tx)
{
    bvec h;
    bvec_init(&h);
    OxTx_getHeader(&tx, &h);
    std::vector<uint8_t> out(h.data, h.data + h.length);
    bvec_free(&h);
    return out;
}

// The shared strict decoder: the header must be five equal repetitions of a
// codeword whose input ends in the zero tail.
std::array<uint8_t, OX_HEADER_BYTES> decodeHeader(const std::vector<uint8_t> &bits)
{
    const ox::test::ref::HeaderDecode d = ox::test::ref::decodeHeader(bits);
    EXPECT_TRUE(d.lengthOk) << bits.size() << " bits";
    EXPECT_TRUE(d.repetitionsAgree);
    EXPECT_TRUE(d.codeword) << "not a codeword of (133, 171, 145, 133)";
    EXPECT_TRUE(d.tailZero);
    return d.bytes;
}

struct HeaderCase {
    const char *name;
    uint8_t flags;
    uint8_t hash;
    int32_t containerBits;
    uint32_t chunkId;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class HeaderLayout : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLayout, DecodesBackToTheDocumentedBytes)
{
    const HeaderCase hc = GetParam();
    OxTx tx{};
    tx.headerFlags = hc.flags;
    tx.containerHash = hc.hash;
    tx.containerBits = hc.containerBits;
    tx.chunkId = hc.chunkId;
    const std::array<uint8_t, OX_HEADER_BYTES> b = decodeHeader(header(tx));

    const uint32_t Q = static_cast<uint32_t>(hc.containerBits / OX_HEADER_UNIT_BITS);
    EXPECT_EQ(b[0], hc.flags & 3);
    EXPECT_EQ(b[1], hc.hash);
    EXPECT_EQ(b[2], (Q >> 8) & 0xFF);
    EXPECT_EQ(b[3], Q & 0xFF);
    EXPECT_EQ(b[4], (((hc.flags >> 2) & 3) << 6) | ((hc.chunkId >> 8) & 0x3F));
    EXPECT_EQ(b[5], hc.chunkId & 0xFF);
    const uint16_t crc = crc16Genibus(b.data(), 6);
    EXPECT_EQ(b[6], crc & 0xFF);
    EXPECT_EQ(b[7], crc >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    States, HeaderLayout,
    ::testing::Values(HeaderCase{"AllZero", 0, 0, 0, 0}, HeaderCase{"Masked", 1, 0x5A, 2064, 1},
                      HeaderCase{"EncryptedKeyBits", 0x0E, 0xA5, 240, 16383},
                      HeaderCase{"LargestContainer", 0x03, 0xFF, 1560528, 0x2AAA},
                      HeaderCase{"HighFlagsIgnored", 0xF5, 0x01, 96, 0x1555}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Header, ReferenceCrcIsGenibusAndTheZeroHeaderIsNotZero)
{
    const char *digits = "123456789";
    EXPECT_EQ(crc16Genibus(reinterpret_cast<const uint8_t *>(digits), 9), 0xD64E);
    OxTx tx{};
    const std::array<uint8_t, OX_HEADER_BYTES> b = decodeHeader(header(tx));
    const uint8_t zeros[6] = {};
    const uint16_t crc = crc16Genibus(zeros, 6);
    EXPECT_NE(crc, 0);
    EXPECT_EQ(b[6] | (b[7] << 8), crc);
}

// The strict decoder's checks can fail: a flip in one repetition breaks
// their agreement, the same flip in all five leaves no codeword.
TEST(Header, StrictDecoderRejectsCorruptedBits)
{
    OxTx tx{};
    tx.containerBits = 4560;
    tx.chunkId = 300;
    const std::vector<uint8_t> good = header(tx);
    ASSERT_TRUE(ox::test::ref::decodeHeader(good).valid());
    for (int i : {0, 17, 128, 255}) {
        std::vector<uint8_t> one = good;
        one[256 + i] ^= 1;
        const ox::test::ref::HeaderDecode a = ox::test::ref::decodeHeader(one);
        EXPECT_FALSE(a.repetitionsAgree) << i;
        EXPECT_FALSE(a.valid()) << i;
        std::vector<uint8_t> all = good;
        for (int k = 0; k < OX_HEADER_REPETITIONS; ++k) {
            all[OX_HEADER_CODED_BITS * k + i] ^= 1;
        }
        const ox::test::ref::HeaderDecode b = ox::test::ref::decodeHeader(all);
        EXPECT_TRUE(b.repetitionsAgree) << i;
        EXPECT_FALSE(b.codeword) << i;
        EXPECT_FALSE(b.valid()) << i;
    }
    EXPECT_FALSE(ox::test::ref::decodeHeader(std::vector<uint8_t>(good.begin(), good.end() - 1)).valid());
}

TEST(Header, FlagBitsAboveThreeNeverReachTheHeader)
{
    OxTx a{};
    OxTx b{};
    a.headerFlags = 0x05;
    b.headerFlags = 0xF5;
    a.chunkId = b.chunkId = 77;
    a.containerBits = b.containerBits = 4560;
    EXPECT_EQ(header(a), header(b));
}

TEST(Header, ChunkNumbers16383And0DifferInAllFourteenBits)
{
    OxTx a{};
    OxTx b{};
    a.chunkId = 16383;
    const std::array<uint8_t, OX_HEADER_BYTES> x = decodeHeader(header(a));
    const std::array<uint8_t, OX_HEADER_BYTES> y = decodeHeader(header(b));
    const int idA = ((x[4] & 0x3F) << 8) | x[5];
    const int idB = ((y[4] & 0x3F) << 8) | y[5];
    EXPECT_EQ(idA ^ idB, 0x3FFF);
}

TEST(Header, NoAllocationWhenTheOutputIsAlreadySized)
{
    OxTx tx{};
    bvec h;
    bvec_init(&h);
    bvec_set_length(&h, OX_HEADER_BITS);
    uint8_t *block = h.data;
    OxTx_getHeader(&tx, &h);
    EXPECT_EQ(h.data, block);
    bvec_free(&h);
}

TEST(ConvEncoder, ZeroInGivesZeroOut)
{
    int16_t u[64] = {};
    int16_t v[256];
    std::memset(v, 0x55, sizeof v);
    EXPECT_EQ(QuorConv_encode(u, v), 64);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(v[i], 0) << "v[" << i << "]";
    }
}

TEST(ConvEncoder, ImpulseResponseIsTheGeneratorPattern)
{
    int16_t u[64] = {};
    u[0] = 1;
    int16_t v[256];
    QuorConv_encode(u, v);
    // At delay t the outputs are bit 6 - t of 133, 171, 145 and 133 (octal).
    const unsigned gens[4] = {0133, 0171, 0145, 0133};
    for (int t = 0; t < 64; ++t) {
        for (int j = 0; j < 4; ++j) {
            const int expected = t <= 6 ? static_cast<int>((gens[j] >> (6 - t)) & 1) : 0;
            EXPECT_EQ(v[4 * t + j], expected) << "v[" << 4 * t + j << "]";
        }
    }
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(v[j], 1);
        EXPECT_EQ(v[24 + j], 1);
    }
}

TEST(ConvEncoder, MatchesTheTapTableOnArbitraryInput)
{
    std::array<int, 64> u{};
    int16_t in[64];
    uint32_t x = 12345;
    for (int t = 0; t < 64; ++t) {
        x = x * 1103515245u + 12345u;
        u[t] = t < 58 ? static_cast<int>((x >> 16) & 1) : 0;
        in[t] = static_cast<int16_t>(u[t]);
    }
    int16_t v[256];
    QuorConv_encode(in, v);
    const std::array<int, 256> expected = convEncode(u);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(v[i], expected[i]) << "v[" << i << "]";
    }
}

TEST(CryptoInfo, KeyHashTwoBitsPerFrame)
{
    OxTx tx{};
    tx.encrypted = 1;
    tx.keyHash = 0xB4;  // 10 11 01 00
    tx.headerFlags = 0x0D;  // bit 0 from the masked path, stale key bits
    const unsigned expectedBits[5] = {0, 1, 3, 2, 0};
    for (uint32_t n = 0; n < 5; ++n) {
        tx.chunkId = n;
        const int flags = fillCryptoInfo(&tx);
        EXPECT_EQ(flags, tx.headerFlags) << "frame " << n;
        EXPECT_EQ((tx.headerFlags >> 2) & 3u, expectedBits[n]) << "frame " << n;
        EXPECT_EQ(tx.headerFlags & 0x03, 0x03) << "frame " << n;
        EXPECT_EQ(tx.headerFlags & 0xF0, 0) << "frame " << n;
    }
    tx.headerFlags = 0xF0;
    tx.chunkId = 1;
    EXPECT_EQ(fillCryptoInfo(&tx), 0xF6);  // bits 4-7 are left as they are
}

TEST(CryptoInfo, WithoutEncryptionNothingChanges)
{
    OxTx tx{};
    tx.keyHash = 0xB4;
    for (uint8_t flags : {0x00, 0x01, 0x0F}) {
        tx.headerFlags = flags;
        EXPECT_EQ(fillCryptoInfo(&tx), 0);
        EXPECT_EQ(tx.headerFlags, flags);
    }
    EXPECT_EQ(fillCryptoInfo(nullptr), 0);
}

}  // namespace
