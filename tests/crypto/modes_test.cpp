// The cipher modes: gamma word and buffer forms, the counter step, feedback
// mode and its error propagation, the MAC, the string envelope.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto_test_util.h"
#include "ox/protocol.h"

namespace {

using ox::test::Key;
using ox::test::Keyed;
using ox::test::testKey;
using ox::test::testWords;

// Checks a block cipher's stream, feedback and MAC calls, and the string envelope built on them,
// by reaching one result along two routes: word stream against buffer form, buffer calls against
// single-block calls, MAC against a reference round function. A stream keeps its position in the
// context, so tests that compare two runs give them separate contexts made from the same key. The
// helper here starts a stream and pushes words through it in order. The envelope tests open the
// result by hand with feedback decryption and the digest before trusting the library's own way
// back.
std::vector<uint32_t> ofbWords(GostContext *ctx, const uint32_t *synchro, const std::vector<uint32_t> &in)
{
    gost_ofb_start(ctx, synchro);
    std::vector<uint32_t> out;
    for (uint32_t w : in) {
        out.push_back(gost_ofb_encrypt(ctx, w));
    }
    return out;
}

TEST(GammaTest, WordStreamEqualsBufferForm)
{
    const Key key = testKey(3);
    const uint32_t synchro[2] = {0x01234567u, 0x89ABCDEFu};
    for (size_t blocks : {1, 2, 7}) {
        // A block is two 32-bit words, and the buffer calls count blocks, not words: 7 blocks take
        // 14 words.
        const auto data = testWords(2 * blocks, static_cast<uint32_t>(blocks));
        Keyed words(key), buffer(key);
        const auto streamed = ofbWords(&words.ctx, synchro, data);
        std::vector<uint32_t> out(data.size());
        gost_ofb_encrypt_buffer(data.data(), out.data(), static_cast<int>(blocks), synchro, &buffer.ctx);
        EXPECT_EQ(streamed, out) << blocks;
        // The buffer form keeps its own counter.
        EXPECT_EQ(buffer.ctx.counter[0], 0u);
        EXPECT_EQ(buffer.ctx.counter[1], 0u);
        // Twice from the same start restores the data, in place too.
        gost_ofb_encrypt_buffer(out.data(), out.data(), static_cast<int>(blocks), synchro, &buffer.ctx);
        EXPECT_EQ(out, data) << blocks;
    }
}

TEST(GammaTest, FirstGammaBlockComesFromTheSteppedCounter)
{
    Keyed k(testKey(9));
    // Choose the synchro so that its encryption is the counter that wraps:
    // 0xFEFEFEFF + 0x01010101 and 0xFEFEFEFC + 0x01010104 both become 1.
    const uint32_t target[2] = {0xFEFEFEFFu, 0xFEFEFEFCu};
    uint32_t synchro[2];
    // Starting a stream encrypts the synchro into the counter, so decrypting the wanted counter
    // gives the synchro that leads to it.
    gost_decrypt(target, synchro, &k.ctx);
    gost_ofb_start(&k.ctx, synchro);
    EXPECT_EQ(k.ctx.counter[0], target[0]);
    EXPECT_EQ(k.ctx.counter[1], target[1]);
    EXPECT_EQ(k.ctx.gammaPending, 1);

    const uint32_t one[2] = {1, 1};
    uint32_t gamma[2];
    gost_crypt(one, gamma, &k.ctx);
    // The gamma is XORed into the input, so a zero word returns the gamma itself. The counter is
    // stepped before this first word, not by the start call.
    EXPECT_EQ(gost_ofb_encrypt(&k.ctx, 0), gamma[0]);
    // 0xFEFEFEFF + 0x01010101 is exactly 2^32: the low 32 bits are 0 and the carry is added back,
    // giving 1. A sum that dropped the carry would leave 0 here.
    EXPECT_EQ(k.ctx.counter[0], 1u);
    EXPECT_EQ(k.ctx.counter[1], 1u);
    // The second word takes the other half of the same gamma block; the third word is the one that
    // steps the counter again.
    EXPECT_EQ(gost_ofb_encrypt(&k.ctx, 0), gamma[1]);
    // Next block: plain additions from 1.
    const uint32_t next[2] = {1u + 0x01010101u, 1u + 0x01010104u};
    gost_crypt(next, gamma, &k.ctx);
    // An all-ones input returns the complement of the gamma, which shows that the input really
    // enters by XOR.
    EXPECT_EQ(gost_ofb_encrypt(&k.ctx, 0xFFFFFFFFu), ~gamma[0]);
}

TEST(GammaTest, StopWipesTheStream)
{
    Keyed k(testKey(4));
    const uint32_t synchro[2] = {5, 6};
    // Three words stop halfway through the second block, so half a gamma block is still unused
    // when the stream is stopped.
    ofbWords(&k.ctx, synchro, testWords(3, 1));
    EXPECT_EQ(gost_ofb_stop(&k.ctx), 0);
    const auto *raw = reinterpret_cast<const uint8_t *>(&k.ctx);
    // The count covers the whole structure, key material included, so a stopped context must be
    // keyed again before further use.
    EXPECT_EQ(std::count(raw, raw + sizeof k.ctx, 0), static_cast<long>(sizeof k.ctx));
}

TEST(GammaTest, InterleavedStreamsDoNotDisturbEachOther)
{
    const uint32_t s1[2] = {1, 2}, s2[2] = {3, 4};
    const auto data = testWords(10, 8);
    // The reference contexts run their streams without interruption. Counter or gamma state shared
    // between contexts would make the alternating run below differ from them.
    Keyed a(testKey(1)), b(testKey(2)), refA(testKey(1)), refB(testKey(2));
    const auto expectA = ofbWords(&refA.ctx, s1, data);
    const auto expectB = ofbWords(&refB.ctx, s2, data);
    gost_ofb_start(&a.ctx, s1);
    gost_ofb_start(&b.ctx, s2);
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(gost_ofb_encrypt(&a.ctx, data[i]), expectA[i]) << i;
        EXPECT_EQ(gost_ofb_encrypt(&b.ctx, data[i]), expectB[i]) << i;
    }
}

TEST(FeedbackTest, DecryptRestoresInPlaceOrNot)
{
    Keyed k(testKey(12));
    const uint32_t synchro[2] = {0xDEADBEEFu, 0x0BADF00Du};
    const auto data = testWords(16, 3);
    std::vector<uint32_t> enc(16), dec(16);
    gost_cfb_encrypt_buffer(data.data(), enc.data(), 8, synchro, &k.ctx);
    gost_cfb_decrypt_buffer(enc.data(), dec.data(), 8, synchro, &k.ctx);
    EXPECT_EQ(dec, data);
    // First block: E(synchro) XOR the input.
    uint32_t s[2];
    gost_crypt(synchro, s, &k.ctx);
    EXPECT_EQ(enc[0], data[0] ^ s[0]);
    EXPECT_EQ(enc[1], data[1] ^ s[1]);

    // In place, writing a decrypted block overwrites the ciphertext that the next block's gamma is
    // made from, so decryption has to keep that ciphertext aside first.
    std::vector<uint32_t> inPlace = data;
    gost_cfb_encrypt_buffer(inPlace.data(), inPlace.data(), 8, synchro, &k.ctx);
    EXPECT_EQ(inPlace, enc);
    gost_cfb_decrypt_buffer(inPlace.data(), inPlace.data(), 8, synchro, &k.ctx);
    EXPECT_EQ(inPlace, data);

    // No blocks: nothing written.
    std::vector<uint32_t> untouched = {7, 7};
    gost_cfb_encrypt_buffer(data.data(), untouched.data(), 0, synchro, &k.ctx);
    gost_cfb_decrypt_buffer(data.data(), untouched.data(), 0, synchro, &k.ctx);
    EXPECT_EQ(untouched, (std::vector<uint32_t>{7, 7}));
}

TEST(FeedbackTest, ChangedCiphertextGarblesItsBlockBitwiseAndTheNext)
{
    Keyed k(testKey(13));
    const uint32_t synchro[2] = {1, 1};
    const auto data = testWords(12, 4);
    std::vector<uint32_t> enc(12);
    gost_cfb_encrypt_buffer(data.data(), enc.data(), 6, synchro, &k.ctx);
    // These words fall in the first half of block 0 and the second halves of blocks 1 and 2. A
    // block must follow the changed one, or the last check would read past the end.
    for (int word : {0, 3, 5}) {
        const uint32_t flip = 0x00010200u;
        std::vector<uint32_t> bad = enc;
        bad[word] ^= flip;
        std::vector<uint32_t> dec(12);
        gost_cfb_decrypt_buffer(bad.data(), dec.data(), 6, synchro, &k.ctx);
        const int block = word / 2;
        for (int w = 0; w < 12; ++w) {
            // For word 3 the block is 1: words 0 and 1 are intact, word 2 is intact, word 3
            // differs by exactly the flip, words 4 and 5 are garbled, and 6 to 11 are intact
            // again.
            if (w / 2 < block || w / 2 > block + 1) {
                EXPECT_EQ(dec[w], data[w]) << "word " << word << " -> " << w;
            } else if (w / 2 == block) {
                EXPECT_EQ(dec[w] ^ data[w], w == word ? flip : 0u) << "word " << word << " -> " << w;
            }
        }
        // One word of the garbled block may match by chance, so the check fails only when both do.
        EXPECT_FALSE(dec[2 * block + 2] == data[2 * block + 2] && dec[2 * block + 3] == data[2 * block + 3]);
    }
}

TEST(MacTest, OneBlockIsTheFirstSixteenRounds)
{
    const Key key = testKey(21);
    Keyed k(key);
    // Nonzero start values show that a MAC over no blocks writes zeros rather than leaving the
    // output alone.
    uint32_t mac[2] = {9, 9};
    gost_mac(nullptr, 0, mac, &k.ctx);
    EXPECT_EQ(mac[0], 0u);
    EXPECT_EQ(mac[1], 0u);

    const auto data = testWords(6, 2);
    gost_mac(data.data(), 1, mac, &k.ctx);
    auto ref = ox::test::referenceRounds(data[0], data[1], key, false, 16);
    EXPECT_EQ(mac[0], ref[0]);
    EXPECT_EQ(mac[1], ref[1]);

    // Further blocks are XORed into the running halves.
    gost_mac(data.data(), 3, mac, &k.ctx);
    ref = ox::test::referenceRounds(ref[0] ^ data[2], ref[1] ^ data[3], key, false, 16);
    ref = ox::test::referenceRounds(ref[0] ^ data[4], ref[1] ^ data[5], key, false, 16);
    EXPECT_EQ(mac[0], ref[0]);
    EXPECT_EQ(mac[1], ref[1]);
}

// GoogleTest builds a new fixture for each test, so every envelope test starts with a freshly
// keyed context.
class StringEnvelopeTest : public ::testing::Test {
protected:
    StringEnvelopeTest() : key_(testKey(77)) {}
    Keyed key_;
};

TEST_F(StringEnvelopeTest, LengthsAndRoundTrip)
{
    // Text length and envelope length: 32 bytes of digest plus the text rounded up to 8. So 9
    // gives 16 + 32 = 48, and 100 gives 104 + 32 = 136.
    const std::vector<std::pair<int, int>> cases = {{0, 32}, {1, 40}, {5, 40}, {8, 40}, {9, 48}, {100, 136}};
    for (auto [n, m] : cases) {
        std::vector<uint8_t> text(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            text[i] = static_cast<uint8_t>('a' + i % 26);
        }
        // An empty text still needs a pointer.
        const uint8_t *src = n > 0 ? text.data() : reinterpret_cast<const uint8_t *>("");
        std::vector<uint8_t> env(static_cast<size_t>(m));
        EXPECT_EQ(EncryptString(src, n, env.data(), m, &key_.ctx), m) << n;
        // One byte too little room: refused.
        EXPECT_EQ(EncryptString(src, n, env.data(), m - 1, &key_.ctx), 0) << n;
        // Encrypted again so that the checks below read a complete envelope, whatever the refused
        // call left in the buffer.
        EXPECT_EQ(EncryptString(src, n, env.data(), m, &key_.ctx), m) << n;

        // Deciphered by hand: digest of the padded text, then the text.
        std::vector<uint32_t> words(static_cast<size_t>(m / 4));
        for (int i = 0; i < m / 4; ++i) {
            // Words are little-endian: bytes 01 02 03 04 become 0x04030201. The top byte is
            // widened first because shifting a promoted int by 24 could reach the sign bit.
            words[i] = env[4 * i] | (env[4 * i + 1] << 8) | (env[4 * i + 2] << 16) |
                       (static_cast<uint32_t>(env[4 * i + 3]) << 24);
        }
        // The synchro is a fixed constant and takes no room in the envelope, which is why the
        // digest starts at byte 0.
        constexpr std::array<uint32_t, 2> synchro = OX_STRING_SYNCHRO;
        gost_cfb_decrypt_buffer(words.data(), words.data(), m / 8, synchro.data(), &key_.ctx);
        std::vector<uint8_t> plain(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            plain[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
        }
        uint8_t digest[32];
        // The digest covers the padding too: for a text of 5 bytes it is taken over 8.
        sha_memory(plain.data() + 32, m - 32, digest);
        EXPECT_TRUE(std::equal(digest, digest + 32, plain.begin())) << n;
        EXPECT_TRUE(std::equal(text.begin(), text.end(), plain.begin() + 32)) << n;

        std::vector<uint8_t> out(static_cast<size_t>(m));
        if (m > 32) {
            // What comes back is the padded length, 8 for a text of 5, so a caller that needs the
            // exact length must keep it elsewhere.
            EXPECT_EQ(DecryptString(env.data(), m, out.data(), m, &key_.ctx), m - 32) << n;
            EXPECT_TRUE(std::equal(plain.begin() + 32, plain.end(), out.begin())) << n;
        } else {
            // The envelope of an empty text has no body to return.
            EXPECT_EQ(DecryptString(env.data(), m, out.data(), m, &key_.ctx), 0);
        }
    }
}

TEST_F(StringEnvelopeTest, InPlace)
{
    std::vector<uint8_t> buf(48, 0);
    const char text[] = "in place";
    std::copy(text, text + 8, buf.begin());
    // The digest goes in front, so the text has to move up 32 bytes within the same buffer. The
    // result is the envelope's size, 40, not the room offered.
    EXPECT_EQ(EncryptString(buf.data(), 8, buf.data(), 48, &key_.ctx), 40);
    EXPECT_EQ(DecryptString(buf.data(), 40, buf.data(), 48, &key_.ctx), 8);
    EXPECT_TRUE(std::equal(text, text + 8, buf.begin()));
}

TEST_F(StringEnvelopeTest, RejectsBadLengthsAndEveryFlippedBit)
{
    // 13 bytes are padded to 16, which with the digest makes the 48 used throughout this test.
    std::vector<uint8_t> text(13, 0x42), env(48), out(48);
    ASSERT_EQ(EncryptString(text.data(), 13, env.data(), 48, &key_.ctx), 48);
    // 32 bytes hold a digest but no body; 36 and 44 are not whole blocks.
    EXPECT_EQ(DecryptString(env.data(), 32, out.data(), 48, &key_.ctx), 0);
    EXPECT_EQ(DecryptString(env.data(), 36, out.data(), 48, &key_.ctx), 0);
    EXPECT_EQ(DecryptString(env.data(), 44, out.data(), 48, &key_.ctx), 0);
    // The output room is measured against the envelope's length, although the body is just 16
    // bytes.
    EXPECT_EQ(DecryptString(env.data(), 48, out.data(), 47, &key_.ctx), 0);
    EXPECT_EQ(DecryptString(nullptr, 48, out.data(), 48, &key_.ctx), 0);
    EXPECT_EQ(EncryptString(nullptr, 13, out.data(), 48, &key_.ctx), 0);
    EXPECT_EQ(EncryptString(text.data(), -1, out.data(), 48, &key_.ctx), 0);

    for (int bit = 0; bit < 48 * 8; ++bit) {
        std::vector<uint8_t> bad = env;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        // A nonzero fill makes the zero count below prove that the failed call wrote to the whole
        // output.
        std::fill(out.begin(), out.end(), 0xCC);
        ASSERT_EQ(DecryptString(bad.data(), 48, out.data(), 48, &key_.ctx), 0) << bit;
        // Nothing of the deciphered bytes stays behind.
        ASSERT_EQ(std::count(out.begin(), out.end(), 0), 48) << bit;
    }
    // Another key: the digest does not match either.
    Keyed other(testKey(78));
    EXPECT_EQ(DecryptString(env.data(), 48, out.data(), 48, &other.ctx), 0);
}

}  // namespace
