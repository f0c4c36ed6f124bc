// The encrypted envelope (packing mode 2): layout for every inner length,
// the digest over the stated bytes, the filler, and the masked dump.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/crypto.h"
#include "ox/packing.h"

namespace {

class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override { bvec_init(&c_); }
    void TearDown() override { bvec_free(&c_); }

    // Packs a message capsule of L bytes (payload L - 5) in mode 2.
    int packInner(int innerLength, uint8_t fill = 0x61)
    {
        payload_.assign(static_cast<size_t>(innerLength - 5), fill);
        for (size_t i = 0; i < payload_.size(); ++i) {
            payload_[i] = static_cast<uint8_t>(fill + i);
        }
        return packMessage(payload_.data(), static_cast<uint32_t>(payload_.size()), 8, &c_, OX_PACK_ENVELOPE);
    }
    uint32_t le32(int at) const
    {
        return c_.data[at] | (c_.data[at + 1] << 8) | (c_.data[at + 2] << 16) |
               (static_cast<uint32_t>(c_.data[at + 3]) << 24);
    }
    std::vector<uint8_t> range(int from, int to) const { return std::vector<uint8_t>(c_.data + from, c_.data + to); }

    bvec c_;
    std::vector<uint8_t> payload_;
};

TEST_F(EnvelopeTest, LayoutForInnerLengths5To20)
{
    for (int L = 5; L <= 20; ++L) {
        const int E = packInner(L);
        EXPECT_EQ(E, L <= 12 ? 52 : 60) << L;
        EXPECT_EQ(c_.length, L <= 12 ? 60 : 72) << L;
        EXPECT_EQ((E - 4) % 8, 0) << L;
        EXPECT_GE(E - L, 40) << L;
        EXPECT_LE(E - L, 47) << L;
        EXPECT_EQ(getObjectType(&c_), OX_OBJECT_ENCRYPTED) << L;
        EXPECT_EQ(getCapsuleLength(&c_), E) << L;
        // The inner body (message type and payload) stays at bytes 4..L-1.
        EXPECT_EQ(c_.data[4], 8) << L;
        EXPECT_EQ(range(5, L), payload_) << L;
        EXPECT_EQ(c_.data[E - 40], OX_OBJECT_MESSAGE) << L;
        EXPECT_EQ(le32(E - 39), static_cast<uint32_t>(L)) << L;
        uint8_t digest[32];
        sha_memory(c_.data + 4, E - 36, digest);
        EXPECT_EQ(range(E - 32, E), std::vector<uint8_t>(digest, digest + 32)) << L;
        // Channel coding's room behind the envelope is zeroed.
        EXPECT_EQ(range(E, c_.length), std::vector<uint8_t>(static_cast<size_t>(c_.length - E), 0)) << L;
    }
}

TEST_F(EnvelopeTest, TwelveByteCapsuleHasNoFillerBeforeTheTrailer)
{
    ASSERT_EQ(packInner(12), 52);
    EXPECT_EQ(c_.data[12], OX_OBJECT_MESSAGE);
    EXPECT_EQ(le32(13), 12u);
    uint8_t digest[32];
    sha_memory(c_.data + 4, 16, digest);
    EXPECT_EQ(range(20, 52), std::vector<uint8_t>(digest, digest + 32));
}

TEST_F(EnvelopeTest, MessageResultIsTheEnvelopeLength)
{
    for (uint32_t n = 0; n < 16; ++n) {
        std::vector<uint8_t> p(n + 1, 1);
        EXPECT_EQ(packMessage(p.data(), n, 3, &c_, OX_PACK_ENVELOPE), n < 8 ? 52 : 60) << n;
    }
}

TEST_F(EnvelopeTest, TwoEnvelopesDifferOnlyInFillerAndDigest)
{
    ASSERT_EQ(packInner(9), 52);
    const std::vector<uint8_t> first = range(0, 52);
    // The filler is seeded from the processor time: wait until it moves.
    const int32_t t0 = get_system_time();
    while (get_system_time() == t0) {
    }
    ASSERT_EQ(packInner(9), 52);
    const std::vector<uint8_t> second = range(0, 52);
    // Header and body, trailer type and length are the same.
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 9),
              std::vector<uint8_t>(second.begin(), second.begin() + 9));
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 12, first.begin() + 17),
              std::vector<uint8_t>(second.begin() + 12, second.begin() + 17));
    EXPECT_NE(first, second);
}

TEST_F(EnvelopeTest, RefusesContainersThatDoNotFit)
{
    CapsuleInfo info{};
    info.capsuleLength = 12;
    ASSERT_EQ(calculateContainerLengthAndAllocateMemory(&c_, &info, OX_PACK_ENVELOPE), 60);
    EXPECT_EQ(info.bodyLength, 8);
    EXPECT_EQ(info.encryptedLength, 52);
    // An encryptedLength that does not belong to capsuleLength is refused.
    CapsuleInfo wrong = info;
    wrong.encryptedLength = 100;
    EXPECT_EQ(putCapsule(&c_, &wrong, OX_PACK_ENVELOPE, 2), -1);
    // Too short a vector for the envelope: refused, nothing written.
    bvec shortVec;
    bvec_init(&shortVec);
    bvec_set_length(&shortVec, 51);
    for (int i = 0; i < 51; ++i) {
        shortVec.data[i] = 0xEE;
    }
    EXPECT_EQ(putCapsule(&shortVec, &info, OX_PACK_ENVELOPE, 2), -1);
    EXPECT_EQ(shortVec.data[0], 0xEE);
    EXPECT_EQ(shortVec.data[50], 0xEE);
    EXPECT_EQ(info.capsuleLength, 12);
    bvec_free(&shortVec);
    // The trailer setters leave a vector shorter than E alone.
    bvec tiny;
    bvec_init(&tiny);
    bvec_set_length(&tiny, 10);
    putEncrytpedObjectType(&tiny, 52, 3);
    putEncryptedCapsuleLength(&tiny, 52, 12);
    bvec_free(&tiny);
}

TEST_F(EnvelopeTest, DumpShowsOnlyTheHeader)
{
    const std::string secret = "attack at dawn";
    ox::test::LogCapture log;
    ASSERT_EQ(packMessage(reinterpret_cast<const uint8_t *>(secret.data()), static_cast<uint32_t>(secret.size()), 3,
                          &c_, OX_PACK_ENVELOPE),
              60);
    EXPECT_EQ(log.count("DATA[0]: 10, 60, 0, 0, 0, 0, 0, 0, 0, 0\n"), 1);
    EXPECT_EQ(log.count("DATA[1]: 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"), 1);
    printPackedCapusle(&c_);
    EXPECT_EQ(log.count("DATA[0]: 10, 60, 0, 0, 0, 0, 0, 0, 0, 0\n"), 2);
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.text.find(std::to_string(static_cast<int>('a'))), std::string::npos) << line.text;
    }
}

}  // namespace
