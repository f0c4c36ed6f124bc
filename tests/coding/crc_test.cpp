// CRC family: catalogued check values, a bit-by-bit reference register, and
// the capsule CRC check of a container.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ox/coding.h"

namespace {

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

struct CrcFn {
    const char *name;
    int (*fn)(const uint8_t *, int, int);
    int width;
    uint32_t poly;
    uint32_t init;
};
const CrcFn kCrc8{"crc8", QuorCrc_getCrc8, 8, 0x07, 0x00};
const CrcFn kCrc16{"crc16", QuorCrc_getCrc16, 16, 0x1021, 0xFFFF};
const CrcFn kCrc32{"crc32", QuorCrc_getCrc32, 32, 0x04C11DB7, 0xFFFFFFFF};

uint32_t lowBits(int v, int width)
{
    const auto u = static_cast<uint32_t>(v);
    return width == 32 ? u : u & ((1u << width) - 1u);
}

// The shift register one bit at a time, in 64 bits so nothing is lost.
uint32_t bitwise(const CrcFn &c, const uint8_t *data, int count, uint32_t mask)
{
    const uint64_t full = (uint64_t{1} << c.width) - 1;
    uint64_t reg = c.init;
    for (int i = 0; i < count; ++i) {
        reg ^= uint64_t{data[i]} << (c.width - 8);
        for (int b = 0; b < 8; ++b) {
            const bool top = (reg >> (c.width - 1)) & 1;
            reg = (reg << 1) & full;
            if (top) {
                reg ^= c.poly;
            }
        }
    }
    return static_cast<uint32_t>(reg ^ (mask & full));
}

TEST(Crc, CatalogueCheckValues)
{
    struct Case {
        const CrcFn &crc;
        uint32_t mask;
        uint32_t check;
    };
    const Case cases[] = {
        {kCrc32, 0xFFFFFFFF, 0xFC891918},  // CRC-32/BZIP2
        {kCrc32, 0, 0x0376E6E7},           // CRC-32/MPEG-2
        {kCrc16, 0xFFFF, 0xD64E},          // CRC-16/GENIBUS
        {kCrc16, 0, 0x29B1},               // CRC-16/IBM-3740
        {kCrc8, 0xFF, 0x0B},               // CRC-8/SMBUS inverted
        {kCrc8, 0, 0xF4},                  // CRC-8/SMBUS
    };
    for (const Case &c : cases) {
        const int got = c.crc.fn(kDigits, 9, static_cast<int>(c.mask));
        EXPECT_EQ(lowBits(got, c.crc.width), c.check) << c.crc.name << " mask " << std::hex << c.mask;
    }
    EXPECT_EQ(calculateHash(kDigits, 9) & 0xFF, 0x0B);
}

TEST(Crc, NothingProcessedGivesInitialXorMask)
{
    for (int count : {0, -1, -100}) {
        EXPECT_EQ(static_cast<uint32_t>(QuorCrc_getCrc32(kDigits, count, static_cast<int>(0xFFFFFFFFu))), 0u);
        EXPECT_EQ(static_cast<uint32_t>(QuorCrc_getCrc32(kDigits, count, 0)), 0xFFFFFFFFu);
        EXPECT_EQ(QuorCrc_getCrc16(kDigits, count, 0xFFFF) & 0xFFFF, 0);
        EXPECT_EQ(QuorCrc_getCrc16(kDigits, count, 0) & 0xFFFF, 0xFFFF);
        EXPECT_EQ(QuorCrc_getCrc8(kDigits, count, 0xFF) & 0xFF, 0xFF);
        EXPECT_EQ(calculateHash(kDigits, count) & 0xFF, 0xFF);
    }
    EXPECT_EQ(QuorCrc_getCrc8(nullptr, 0, 0), 0);
}

TEST(Crc, Abc)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(QuorCrc_getCrc8(abc, 3, 0xFF) & 0xFF, 0xA0);
    EXPECT_EQ(calculateHash(abc, 3) & 0xFF, 0xA0);
}

// Random data of many lengths and masks against the bitwise register.
TEST(Crc, MatchesBitwiseRegister)
{
    std::mt19937 rng(99);
    std::vector<uint8_t> data(1500);
    for (auto &b : data) {
        b = static_cast<uint8_t>(rng());
    }
    for (const CrcFn *c : {&kCrc8, &kCrc16, &kCrc32}) {
        for (int count : {1, 2, 6, 7, 255, 1500}) {
            const uint32_t mask = rng();
            const int got = c->fn(data.data(), count, static_cast<int>(mask));
            EXPECT_EQ(lowBits(got, c->width), bitwise(*c, data.data(), count, mask)) << c->name << " count " << count;
        }
    }
}

// A container as channel coding leaves it: capsule of L bytes, its
// CRC-32/BZIP2 least significant byte first at L..L+3, then other bytes.
class CapsuleCrc : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(5);
        bytes_.resize(kCapsule + 4 + 10);
        for (auto &b : bytes_) {
            b = static_cast<uint8_t>(rng());
        }
        bytes_[0] = 2;
        bytes_[1] = kCapsule & 0xFF;
        bytes_[2] = (kCapsule >> 8) & 0xFF;
        bytes_[3] = (kCapsule >> 16) & 0xFF;
        const uint32_t crc = bitwise(kCrc32, bytes_.data(), kCapsule, 0xFFFFFFFF);
        for (int i = 0; i < 4; ++i) {
            bytes_[kCapsule + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
    }
    int check(std::vector<uint8_t> &bytes)
    {
        bvec v{bytes.data(), static_cast<int32_t>(bytes.size())};
        return checkCapsuleCrc(&v);
    }

    static constexpr int kCapsule = 300;
    std::vector<uint8_t> bytes_;
};

TEST_F(CapsuleCrc, AcceptsTheRightCrc)
{
    EXPECT_EQ(check(bytes_), 1);
    // Bytes after the CRC are not covered.
    bytes_.back() ^= 0xFF;
    EXPECT_EQ(check(bytes_), 1);
    // The CRC may end exactly at the end of the vector.
    bytes_.resize(kCapsule + 4);
    EXPECT_EQ(check(bytes_), 1);
}

TEST_F(CapsuleCrc, AnySingleChangedByteIsRejected)
{
    for (int i = 0; i < kCapsule + 4; ++i) {
        for (uint8_t flip : {0x01, 0x80}) {
            std::vector<uint8_t> bad = bytes_;
            bad[i] ^= flip;
            ASSERT_EQ(check(bad), 0) << "byte " << i << " flip " << int{flip};
        }
    }
}

TEST_F(CapsuleCrc, LengthMustLeaveRoomForTheCrc)
{
    // Vector cut so that the recorded length leaves 3, 1, 0 bytes after the
    // capsule: rejected without reading past the end (copies are exact-size
    // heap blocks, so the sanitizer sees any overread).
    for (size_t size : {kCapsule + 3, kCapsule + 1, kCapsule + 0, 4}) {
        std::vector<uint8_t> cut(bytes_.begin(), bytes_.begin() + size);
        EXPECT_EQ(check(cut), 0) << size;
    }
    std::vector<uint8_t> zero = bytes_;
    zero[1] = zero[2] = zero[3] = 0;
    EXPECT_EQ(check(zero), 0);
    std::vector<uint8_t> huge = bytes_;
    huge[3] = 0xFF;
    EXPECT_EQ(check(huge), 0);
}

TEST(CapsuleCrcArgs, EmptyOrNullIsRejected)
{
    EXPECT_EQ(checkCapsuleCrc(nullptr), 0);
    bvec empty{nullptr, 0};
    EXPECT_EQ(checkCapsuleCrc(&empty), 0);
    std::vector<uint8_t> header = {2, 1, 0};  // too short to hold the header
    bvec shortVec{header.data(), 3};
    EXPECT_EQ(checkCapsuleCrc(&shortVec), 0);
}

}  // namespace
