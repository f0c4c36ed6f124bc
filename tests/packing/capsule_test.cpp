// Capsule header helpers, container sizing and the capsule dump.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/packing.h"
#include "packing/capsule_dump.h"

namespace {

// Owns one bvec for the duration of a test.
class CapsuleTest : public ::testing::Test {
protected:
    void SetUp() override { bvec_init(&v_); }
    void TearDown() override { bvec_free(&v_); }

    // Resizes to exactly the given bytes (the allocation is exactly that long,
    // so a sanitizer build catches any access past it).
    void fill(const std::vector<uint8_t> &bytes)
    {
        bvec_set_length(&v_, static_cast<int32_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) {
            v_.data[i] = bytes[i];
        }
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(v_.data, v_.data + v_.length); }

    bvec v_;
};

// The container rule evaluated step by step, without the closed form: count
// the Reed-Solomon words one by one and step up to the next multiple of 6.
int referenceContainerLength(int capsuleLength)
{
    const int withCrc = capsuleLength + 4;
    int words = 0;
    for (int covered = 0; covered < withCrc; covered += 251) {
        ++words;
    }
    int total = withCrc + 4 * words;
    while (total % 6 != 0) {
        ++total;
    }
    return total;
}

TEST(ContainerLength, KnownValues)
{
    struct Case {
        int capsule;
        int container;
    };
    const Case cases[] = {
        {5, 18},      {11, 24},          {12, 24},
        {247, 258},   // exactly one parity word
        {248, 264},   // the first byte of a second word
        {191997, 195066},  // the largest message capsule
        {0, 12},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(calculateContainerLength(c.capsule), c.container) << "L = " << c.capsule;
    }
}

TEST(ContainerLength, MatchesStepwiseRule)
{
    for (int L = 0; L <= 20000; ++L) {
        ASSERT_EQ(calculateContainerLength(L), referenceContainerLength(L)) << "L = " << L;
    }
    for (int L = 0xFFFFFF - 3000; L <= 0xFFFFFF; ++L) {
        ASSERT_EQ(calculateContainerLength(L), referenceContainerLength(L)) << "L = " << L;
    }
}

TEST(ContainerLength, OutOfRangeHasNoContainer)
{
    // Negative lengths and lengths beyond the 24-bit field give -1 instead of
    // overflowing.
    for (int L : {-1, -4, -5, INT_MIN, 0x1000000, INT_MAX - 3, INT_MAX}) {
        EXPECT_EQ(calculateContainerLength(L), -1) << "L = " << L;
    }
}

TEST_F(CapsuleTest, AllocateSizesAndLogsPlainContainer)
{
    ox::test::LogCapture log;
    CapsuleInfo info{};
    info.capsuleLength = 248;
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, &info, OX_PACK_PLAIN), 264);
    EXPECT_EQ(v_.length, 264);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "containerLength = 264\n");
    EXPECT_EQ(log.lines()[0].prio, 6);
    EXPECT_EQ(log.lines()[0].tag, "ox_debug");

    // Any other mode but the envelope: exactly the capsule, no coding room.
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, &info, 1), 248);
    EXPECT_EQ(v_.length, 248);
}

TEST_F(CapsuleTest, AllocateRefusesWithoutTouchingContainer)
{
    fill({1, 2, 3});
    const uint8_t *before = v_.data;
    CapsuleInfo info{};
    info.capsuleLength = 10;
    CapsuleInfo negative{};
    negative.capsuleLength = -7;

    ox::test::LogCapture log;
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(nullptr, &info, OX_PACK_PLAIN), -1);
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, nullptr, OX_PACK_PLAIN), -1);
    // An envelope needs a capsule with its 4-byte header.
    CapsuleInfo headless{};
    headless.capsuleLength = 3;
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, &headless, OX_PACK_ENVELOPE), -1);
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, &negative, OX_PACK_PLAIN), -1);
    EXPECT_EQ(calculateContainerLengthAndAllocateMemory(&v_, &negative, 1), -1);
    EXPECT_EQ(v_.data, before);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CapsuleTest, PutCapsuleWritesHeader)
{
    fill(std::vector<uint8_t>(8, 0xEE));
    CapsuleInfo info{};
    info.capsuleLength = 0x123456;
    // Only the low 8 bits of the type are used; the length is little-endian.
    EXPECT_EQ(putCapsule(&v_, &info, OX_PACK_PLAIN, 0x10B), 1);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x0B, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(getObjectType(&v_), 11);
    EXPECT_EQ(getCapsuleLength(&v_), 0x123456);
}

TEST_F(CapsuleTest, PutCapsuleRefusals)
{
    CapsuleInfo info{};
    info.capsuleLength = 5;
    fill({9, 9, 9, 9, 9});
    EXPECT_EQ(putCapsule(nullptr, &info, OX_PACK_PLAIN, 2), -1);
    EXPECT_EQ(putCapsule(&v_, nullptr, OX_PACK_PLAIN, 2), -1);
    // Mode 2 without the envelope sizes (encryptedLength 0): refused.
    EXPECT_EQ(putCapsule(&v_, &info, OX_PACK_ENVELOPE, 2), -1);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{9, 9, 9, 9, 9}));
    // Too short for the header: refused, nothing written.
    fill({9, 9, 9});
    EXPECT_EQ(putCapsule(&v_, &info, OX_PACK_PLAIN, 2), -1);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{9, 9, 9}));
}

TEST_F(CapsuleTest, GettersNeverReadPastTheVector)
{
    // Vector length -> expected type, capsule length, unpacked length.
    const std::vector<uint8_t> full = {11, 0x10, 0x20, 0x30, 0x01, 0x02, 0x03, 0x77};
    struct Case {
        int length;
        int type;
        int capsuleLength;
        int unpackedLength;
    };
    const Case cases[] = {
        {0, -1, -1, -1},
        {1, 11, -1, -1},
        {3, 11, -1, -1},
        {4, 11, 0x302010, -1},
        {6, 11, 0x302010, -1},
        {7, 11, 0x302010, 0x030201},
        {8, 11, 0x302010, 0x030201},
    };
    for (const Case &c : cases) {
        fill(std::vector<uint8_t>(full.begin(), full.begin() + c.length));
        EXPECT_EQ(getObjectType(&v_), c.type) << "length " << c.length;
        EXPECT_EQ(getCapsuleLength(&v_), c.capsuleLength) << "length " << c.length;
        EXPECT_EQ(getUnpackedCapsuleLength(&v_), c.unpackedLength) << "length " << c.length;
    }
    EXPECT_EQ(getObjectType(nullptr), -1);
    EXPECT_EQ(getCapsuleLength(nullptr), -1);
    EXPECT_EQ(getUnpackedCapsuleLength(nullptr), -1);
}

TEST_F(CapsuleTest, TypeByteReadsUnsigned)
{
    fill({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(getObjectType(&v_), 255);
    EXPECT_EQ(getCapsuleLength(&v_), 0xFFFFFF);
    EXPECT_EQ(getUnpackedCapsuleLength(&v_), 0xFFFFFF);
}

TEST_F(CapsuleTest, PutHelpersRoundTripAndKeepNeighbours)
{
    fill(std::vector<uint8_t>(9, 0xAA));
    putObjectType(&v_, 0x103);
    putCapsuleLength(&v_, 0xABCDEF);
    putUnpackedCapsuleLength(&v_, 191997);
    EXPECT_EQ(getObjectType(&v_), 3);
    EXPECT_EQ(getCapsuleLength(&v_), 0xABCDEF);
    EXPECT_EQ(getUnpackedCapsuleLength(&v_), 191997);
    EXPECT_EQ(v_.data[7], 0xAA);
    EXPECT_EQ(v_.data[8], 0xAA);
}

TEST_F(CapsuleTest, PutHelpersLeaveShortVectorsAlone)
{
    // Each helper on a vector one byte short of its field stores nothing.
    putObjectType(&v_, 2);  // empty
    EXPECT_EQ(v_.length, 0);
    fill({1, 2, 3});
    putCapsuleLength(&v_, 0x111111);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3}));
    fill({1, 2, 3, 4, 5, 6});
    putUnpackedCapsuleLength(&v_, 0x222222);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    putObjectType(nullptr, 2);
    putCapsuleLength(nullptr, 2);
    putUnpackedCapsuleLength(nullptr, 2);
}

const std::string kRule = "[capsule]=============================================================================\n";

TEST_F(CapsuleTest, DumpPrintsSignedBytes)
{
    std::vector<uint8_t> data(24);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    data[0] = 200;
    data[1] = 128;
    data[2] = 255;
    data[3] = 127;
    data[19] = 0x80;
    data[20] = 99;  // past the 20 dumped bytes
    fill(data);

    ox::test::LogCapture log;
    printPackedCapusle(&v_);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0].text, kRule);
    EXPECT_EQ(log.lines()[1].text, "DATA[0]: -56, -128, -1, 127, 4, 5, 6, 7, 8, 9\n");
    EXPECT_EQ(log.lines()[2].text, "DATA[1]: 10, 11, 12, 13, 14, 15, 16, 17, 18, -128\n");
    EXPECT_EQ(log.lines()[3].text, kRule);
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.prio, 6);
        EXPECT_EQ(line.tag, "ox_debug");
    }
}

TEST_F(CapsuleTest, DumpOfShortContainerPrintsZerosForMissingBytes)
{
    // The smallest container (18 bytes): bytes 18 and 19 do not exist and
    // print as 0. In a sanitizer build any read past the block would abort.
    std::vector<uint8_t> data(18, 0xFE);
    fill(data);
    ox::test::LogCapture log;
    ox::dumpCapsule(&v_);
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[1].text, "DATA[0]: -2, -2, -2, -2, -2, -2, -2, -2, -2, -2\n");
    EXPECT_EQ(log.lines()[2].text, "DATA[1]: -2, -2, -2, -2, -2, -2, -2, -2, 0, 0\n");

    log.clear();
    fill({});
    printPackedCapusle(&v_);
    printPackedCapusle(nullptr);
    ASSERT_EQ(log.lines().size(), 8u);
    for (int i : {1, 2, 5, 6}) {
        EXPECT_EQ(log.lines()[i].text.substr(9), "0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n");
    }
}

}  // namespace
