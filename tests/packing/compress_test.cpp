// Container compression: zlib's own uncompress gives the capsule back; the
// envelope form; failures leave the capsule as it was.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "ox/crypto.h"
#include "ox/packing.h"

namespace {

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override { bvec_init(&c_); }
    void TearDown() override { bvec_free(&c_); }

    static std::vector<uint8_t> payload(size_t n)
    {
        std::vector<uint8_t> v(n);
        uint32_t x = 7;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            v[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>('a' + i % 7);
        }
        return v;
    }
    std::vector<uint8_t> range(int from, int to) const { return std::vector<uint8_t>(c_.data + from, c_.data + to); }
    uint32_t le(int at, int bytes) const
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(c_.data[at + i]) << (8 * i);
        }
        return v;
    }
    // zlib's uncompress of bytes from..to, expected to give `length` bytes.
    std::vector<uint8_t> inflate(int from, int to, size_t length) const
    {
        std::vector<uint8_t> out(length + 16);
        uLongf produced = out.size();
        EXPECT_EQ(uncompress(out.data(), &produced, c_.data + from, static_cast<uLong>(to - from)), Z_OK);
        out.resize(produced);
        return out;
    }

    bvec c_;
};

TEST_F(CompressTest, PlainCapsuleInflatesBack)
{
    for (size_t n : {size_t{5}, size_t{100}, size_t{5000}, size_t{OX_MAX_MESSAGE_LENGTH}}) {
        const auto p = payload(n);
        const int L = packMessage(p.data(), static_cast<uint32_t>(n), 3, &c_, OX_PACK_PLAIN);
        const std::vector<uint8_t> capsule = range(0, L);
        const int N = compressContainer(&c_, L, 9, 0);
        ASSERT_GT(N, 7) << n;
        EXPECT_EQ(c_.data[0], OX_OBJECT_COMPRESSED);
        EXPECT_EQ(le(1, 3), static_cast<uint32_t>(N));
        EXPECT_EQ(getCapsuleLength(&c_), N);
        EXPECT_EQ(getUnpackedCapsuleLength(&c_), L);
        EXPECT_EQ(c_.length, calculateContainerLength(N));
        EXPECT_EQ(inflate(7, N, static_cast<size_t>(L)), capsule) << n;
        // Byte for byte what zlib's compress2 makes at level 9.
        std::vector<uint8_t> direct(compressBound(static_cast<uLong>(L)));
        uLongf size = direct.size();
        ASSERT_EQ(compress2(direct.data(), &size, capsule.data(), static_cast<uLong>(L), 9), Z_OK);
        direct.resize(size);
        EXPECT_EQ(range(7, N), direct) << n;
    }
}

TEST_F(CompressTest, TenByteCapsule)
{
    const uint8_t p[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(packMessage(p, 5, 2, &c_, OX_PACK_PLAIN), 10);
    const auto capsule = range(0, 10);
    const int N = compressContainer(&c_, 10, 9, 0);
    ASSERT_GT(N, 7);
    EXPECT_EQ(inflate(7, N, 10), capsule);
}

TEST_F(CompressTest, EnvelopeAroundTheCompressedCapsule)
{
    const auto p = payload(3000);
    const int L = 3005;
    const int E0 = packMessage(p.data(), 3000, 9, &c_, OX_PACK_ENVELOPE);
    ASSERT_GT(E0, L);
    const int E = compressContainer(&c_, E0, 9, 1);
    ASSERT_GT(E, 0);
    EXPECT_EQ(c_.data[0], OX_OBJECT_ENCRYPTED);
    EXPECT_EQ(getCapsuleLength(&c_), E);
    EXPECT_EQ((E - 4) % 8, 0);
    EXPECT_EQ(c_.length, calculateContainerLength(E));
    EXPECT_EQ(c_.data[E - 40], OX_OBJECT_COMPRESSED);
    const int N = static_cast<int>(le(E - 39, 4));
    EXPECT_EQ(get_aligned64_length(N - 4) + 44, E);
    uint8_t digest[32];
    sha_memory(c_.data + 4, E - 36, digest);
    EXPECT_EQ(range(E - 32, E), std::vector<uint8_t>(digest, digest + 32));
    // Bytes 4..N-1 are L and the stream; the stream inflates to the plain
    // message capsule the envelope was built around.
    EXPECT_EQ(le(4, 3), static_cast<uint32_t>(L));
    std::vector<uint8_t> plain = {2, static_cast<uint8_t>(L), static_cast<uint8_t>(L >> 8), 0, 9};
    plain.insert(plain.end(), p.begin(), p.end());
    EXPECT_EQ(inflate(7, N, static_cast<size_t>(L)), plain);
}

TEST_F(CompressTest, FailuresLeaveTheCapsuleAsItWas)
{
    const auto p = payload(50);
    const int E0 = packMessage(p.data(), 50, 3, &c_, OX_PACK_ENVELOPE);
    const auto before = range(0, c_.length);
    const uint8_t *block = c_.data;
    // An impossible level: zlib refuses, and the envelope header is back.
    EXPECT_EQ(compressContainer(&c_, E0, 42, 1), -1);
    EXPECT_EQ(compressContainer(&c_, E0, 42, 0), -1);
    // Lengths outside the vector, and too short for an envelope.
    EXPECT_EQ(compressContainer(&c_, c_.length + 1, 9, 0), -1);
    EXPECT_EQ(compressContainer(&c_, 0, 9, 0), -1);
    EXPECT_EQ(compressContainer(&c_, 43, 9, 1), -1);
    EXPECT_EQ(compressContainer(nullptr, 10, 9, 0), -1);
    EXPECT_EQ(c_.data, block);
    EXPECT_EQ(range(0, c_.length), before);

    // A trailer naming an inner capsule longer than the envelope holds.
    c_.data[E0 - 39] = 0xFF;
    c_.data[E0 - 38] = 0xFF;
    const auto forged = range(0, c_.length);
    EXPECT_EQ(compressContainer(&c_, E0, 9, 1), -1);
    EXPECT_EQ(range(0, c_.length), forged);
}

}  // namespace
