// RS(255, 251) encoder: parity checked through an independent field
// multiply (shift-and-add modulo 0x11D), never through the library tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "reference.h"
#include "ox/coding.h"

namespace {

using ox::test::ref::gfMul;

uint8_t alphaPow(int e)
{
    uint8_t v = 1;
    for (int i = 0; i < e; ++i) {
        v = gfMul(v, 2);
    }
    return v;
}

// Codeword c(x) = d(x) x^4 + p(x): c[k] is the coefficient of x^k.
std::array<uint8_t, 255> codeword(const std::array<uint8_t, 251> &data,
                                  const std::array<uint8_t, 4> &parity)
{
    std::array<uint8_t, 255> c{};
    for (int k = 0; k < 4; ++k) {
        c[k] = parity[k];
    }
    for (int i = 0; i < 251; ++i) {
        c[i + 4] = data[i];
    }
    return c;
}

// Horner's rule from the highest coefficient down.
uint8_t evaluate(const std::array<uint8_t, 255> &c, uint8_t x)
{
    uint8_t acc = 0;
    for (int k = 254; k >= 0; --k) {
        acc = static_cast<uint8_t>(gfMul(acc, x) ^ c[k]);
    }
    return acc;
}

std::array<uint8_t, 4> encode(const std::array<uint8_t, 251> &data)
{
    std::array<uint8_t, 4> p{0xAA, 0xAA, 0xAA, 0xAA};
    QuorRs_encode(data.data(), p.data());
    return p;
}

TEST(ReedSolomonTables, ListedValuesAndFieldStructure)
{
    EXPECT_EQ(gfLogs[0], -1);
    EXPECT_EQ(gfLogs[1], 0);
    EXPECT_EQ(gfLogs[2], 1);
    EXPECT_EQ(gfPowers[8], 0x1D);
    const int expectedGenerator[5] = {6, 78, 249, 75, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(rsGenerator[k], expectedGenerator[k]) << "g" << k;
    }
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(gfPowers[i], alphaPow(i)) << "power " << i;
        ASSERT_EQ(gfLogs[gfPowers[i]], i) << "log of power " << i;
    }
    // The kept entry points change nothing.
    generate_gf();
    gen_poly();
    EXPECT_EQ(gfPowers[8], 0x1D);
    EXPECT_EQ(rsGenerator[1], 78);
}

TEST(ReedSolomonEncode, ZeroAndUnitWords)
{
    std::array<uint8_t, 251> data{};
    EXPECT_EQ(encode(data), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    data[0] = 1;
    EXPECT_EQ(encode(data), (std::array<uint8_t, 4>{0x40, 0x78, 0x36, 0x0F}));
}

TEST(ReedSolomonEncode, NullPointersDoNothing)
{
    std::array<uint8_t, 251> data{};
    std::array<uint8_t, 4> p{1, 2, 3, 4};
    QuorRs_encode(nullptr, p.data());
    EXPECT_EQ(p, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    QuorRs_encode(data.data(), nullptr);
}

// Random full words and shortened words (n data bytes at the low indices,
// zeros above): every codeword has roots alpha^0..alpha^3 and, as the code
// has exactly those roots, generally not alpha^4.
TEST(ReedSolomonEncode, CodewordsVanishAtTheFourRoots)
{
    std::mt19937 rng(20240611);
    const int lengths[] = {251, 251, 251, 251, 251, 250, 200, 64, 17, 2, 1};
    int nonZeroAtAlpha4 = 0;
    int words = 0;
    for (int n : lengths) {
        for (int rep = 0; rep < 4; ++rep) {
            std::array<uint8_t, 251> data{};
            for (int i = 0; i < n; ++i) {
                data[i] = static_cast<uint8_t>(rng());
            }
            data[n - 1] |= 1;  // degree exactly n + 3
            const auto c = codeword(data, encode(data));
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(evaluate(c, alphaPow(j)), 0) << "n=" << n << " root a^" << j;
            }
            nonZeroAtAlpha4 += evaluate(c, alphaPow(4)) != 0;
            ++words;
        }
    }
    // A random codeword vanishes at a^4 with probability 1/256.
    EXPECT_GE(nonZeroAtAlpha4, words - 2);
}

// The parity is unique: any other 4 bytes break at least one root.
TEST(ReedSolomonEncode, AnyOtherParityFailsARoot)
{
    std::array<uint8_t, 251> data{};
    for (int i = 0; i < 251; ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const auto p = encode(data);
    for (int k = 0; k < 4; ++k) {
        auto q = p;
        q[k] ^= 0x01;
        const auto c = codeword(data, q);
        bool allZero = true;
        for (int j = 0; j < 4; ++j) {
            allZero = allZero && evaluate(c, alphaPow(j)) == 0;
        }
        EXPECT_FALSE(allZero) << "parity byte " << k;
    }
}

}  // namespace
