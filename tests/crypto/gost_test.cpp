// The block cipher: round function values, the 32-round cycles against a
// reference written from the key schedule, inversion, keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "crypto_test_util.h"

namespace {

using ox::test::Key;
using ox::test::Keyed;
using ox::test::testKey;
using ox::test::testWords;

TEST(GostTest, RoundFunctionValues)
{
    // The nodes' first entries assemble to 0x4E5764D1, rotated left by 11.
    EXPECT_EQ(ox::crypto::roundFunction(0), 0xBB268A72u);
    // Only nibble 0 changes, through K8 whose entry 1 is 15.
    EXPECT_EQ(ox::crypto::roundFunction(1), 0xBB26FA72u);
    // Nibble 7 goes through K1 (entry 1 is 10, entry 0 is 4): bits 28..31
    // change by 0xE, which the rotation moves to bits 7..10.
    EXPECT_EQ(ox::crypto::roundFunction(0x10000000u), 0xBB268A72u ^ (0xEu << 7));
}

TEST(GostTest, CyclesMatchTheReferenceSchedule)
{
    for (uint32_t s = 1; s <= 8; ++s) {
        Keyed k(testKey(s));
        const auto words = testWords(2, s * 7);
        uint32_t out[2];
        gost_crypt(words.data(), out, &k.ctx);
        const auto ref = ox::test::referenceRounds(words[0], words[1], testKey(s), false, 32);
        // The halves are not swapped after the last round: N1 = B, N2 = A.
        EXPECT_EQ(out[0], ref[1]) << s;
        EXPECT_EQ(out[1], ref[0]) << s;

        uint32_t back[2];
        gost_decrypt(words.data(), back, &k.ctx);
        const auto dref = ox::test::referenceRounds(words[0], words[1], testKey(s), true, 32);
        EXPECT_EQ(back[0], dref[1]) << s;
        EXPECT_EQ(back[1], dref[0]) << s;
    }
}

TEST(GostTest, DecryptInvertsEncryptInPlaceOrNot)
{
    for (uint32_t s = 1; s <= 16; ++s) {
        Keyed k(testKey(s * 31));
        const auto words = testWords(2, s);
        uint32_t out[2];
        EXPECT_EQ(gost_crypt(words.data(), out, &k.ctx), out);
        uint32_t inPlace[2] = {words[0], words[1]};
        gost_crypt(inPlace, inPlace, &k.ctx);
        EXPECT_EQ(inPlace[0], out[0]);
        EXPECT_EQ(inPlace[1], out[1]);
        EXPECT_FALSE(out[0] == words[0] && out[1] == words[1]);
        gost_decrypt(inPlace, inPlace, &k.ctx);
        EXPECT_EQ(inPlace[0], words[0]) << s;
        EXPECT_EQ(inPlace[1], words[1]) << s;
    }
}

TEST(GostTest, KeysLoadAndWipe)
{
    const Key key = testKey(5);
    GostContext ctx{};
    gost_set_key(key.data(), &ctx);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), ctx.key));
    // Overlapping areas: loading the context's own key keeps it.
    gost_set_key(ctx.key, &ctx);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), ctx.key));
    EXPECT_EQ(gost_reset_key(&ctx), 0);
    EXPECT_TRUE(std::all_of(std::begin(ctx.key), std::end(ctx.key), [](uint32_t w) { return w == 0; }));
}

TEST(GostTest, ValidateKeyNeedsEightDifferentWords)
{
    const Key distinct = testKey(11);
    EXPECT_EQ(gost_validate_key(distinct.data()), 1);
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) {
            Key k = distinct;
            k[j] = k[i];
            EXPECT_EQ(gost_validate_key(k.data()), 0) << i << "," << j;
        }
    }
    EXPECT_EQ(gost_validate_key(nullptr), 0);
}

}  // namespace
