// Container encryption: under a key (the frame room's OxTx_encryptContainer)
// and under the session's passphrase (encryptContainer), with the dump of the
// encoded container showing only the header.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/passphrase.h"
#include "log_capture.h"
#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/oxtx.h"
#include "ox/packing.h"
#include "ox/protocol.h"

namespace {

using KeyBytes = std::array<uint8_t, 32>;

// Gives each test an opened transmitter, an initialized container and no passphrase. The
// passphrase lives outside the fixture, so it is cleared before and after each test; otherwise one
// left behind would let a later test encrypt where it expects a failure.
class ContainerEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tx_ = OxTx{};
        OxTx_open(&tx_);
        bvec_init(&c_);
        ox::bridge::clearPassphrase();
    }
    void TearDown() override
    {
        OxTx_close(&tx_);
        bvec_free(&c_);
        ox::bridge::clearPassphrase();
    }
    // Packs n bytes that follow i * 13 + 1 modulo 256 (1, 14, 27, ...) into c_ and returns the
    // capsule length L in bytes. The container can be longer than L, which is why the tests
    // compare the bytes behind L separately.
    int pack(size_t n)
    {
        std::vector<uint8_t> p(n);
        for (size_t i = 0; i < n; ++i) {
            p[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        return packMessage(p.data(), static_cast<uint32_t>(n), 3, &c_, OX_PACK_ENVELOPE);
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(c_.data, c_.data + c_.length); }
    static KeyBytes key(const std::string &pass)
    {
        KeyBytes k{};
        EXPECT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>(pass.data()), static_cast<int>(pass.size()), k.data()),
                  1);
        return k;
    }
    // The gamma stream over the words from byte 4, as a receiver runs it.
    static void decipher(std::vector<uint8_t> &v, int L, const KeyBytes &k)
    {
        std::array<uint32_t, 8> words{};
        for (int i = 0; i < 8; ++i) {
            // The lowest byte comes first: bytes 01 02 03 04 give 0x04030201. The top byte is cast
            // before its shift because it would otherwise be promoted to int, where a value of
            // 0x80 or more shifted by 24 does not fit.
            words[i] =
                k[4 * i] | (k[4 * i + 1] << 8) | (k[4 * i + 2] << 16) | (static_cast<uint32_t>(k[4 * i + 3]) << 24);
        }
        GostContext ctx{};
        gost_set_key(words.data(), &ctx);
        const std::array<uint32_t, 2> synchro = OX_CONTAINER_SYNCHRO;
        gost_ofb_start(&ctx, synchro.data());
        // Word 0 is the clear header and takes no gamma, so the first gamma word belongs to word
        // 1. With L = 52 the loop covers words 1 to 12, which are bytes 4 to 51. Starting at 0
        // would shift the whole stream by one word.
        for (int j = 1; j < L / 4; ++j) {
            uint8_t *p = v.data() + 4 * j;
            // The encrypt call also deciphers: output feedback XORs each word with a gamma word
            // that does not depend on the data, so a second pass with the same key and synchro
            // cancels the first.
            const uint32_t w =
                gost_ofb_encrypt(&ctx, p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
            for (int b = 0; b < 4; ++b) {
                p[b] = static_cast<uint8_t>(w >> (8 * b));
            }
        }
        gost_ofb_stop(&ctx);
    }

    OxTx tx_;
    bvec c_;
};

TEST_F(ContainerEncryptionTest, HeaderStaysBodyChangesAndDeciphersBack)
{
    // The sizes include an empty payload, which still packs into a capsule, and 7, which does not
    // fill whole words.
    for (size_t n : {size_t{0}, size_t{7}, size_t{100}, size_t{1000}}) {
        const int L = pack(n);
        const auto plain = bytes();
        const KeyBytes k = key("pass phrase");
        ox::test::LogCapture log;
        EXPECT_EQ(OxTx_encryptContainer(&tx_, &c_, L, k.data()), 0);
        EXPECT_TRUE(log.lines().empty()) << n;
        auto enc = bytes();
        EXPECT_EQ(std::vector<uint8_t>(enc.begin(), enc.begin() + 4),
                  std::vector<uint8_t>(plain.begin(), plain.begin() + 4));
        for (int j = 1; j < L / 4; ++j) {
            // XOR leaves a word unchanged only when its gamma word is zero, so an equal word here
            // points to one that the cipher skipped.
            EXPECT_FALSE(std::equal(enc.begin() + 4 * j, enc.begin() + 4 * j + 4, plain.begin() + 4 * j)) << j;
        }
        // Nothing behind the capsule is touched.
        EXPECT_TRUE(std::equal(enc.begin() + L, enc.end(), plain.begin() + L));
        EXPECT_EQ(tx_.encrypted, 1);
        // The state keeps only the low 8 bits of the hash over the 32 key bytes.
        EXPECT_EQ(tx_.keyHash, static_cast<uint8_t>(calculateHash(k.data(), 32)));
        decipher(enc, L, k);
        EXPECT_EQ(enc, plain) << n;
        // The same transmitter serves the next size, so the flag is reset to let the next round
        // prove that its own call sets it.
        tx_.encrypted = 0;
    }
}

TEST_F(ContainerEncryptionTest, MismatchesAreLoggedAndEncryptionGoesOn)
{
    const int L = pack(20);
    bvec_set_length(&c_, c_.length + 6);  // contents do not matter here
    ox::test::LogCapture log;
    // One call meets both mismatches: the container is six bytes longer than packed, and the
    // capsule length is two short. Each is logged once, with the calculated container length
    // before the actual one, and the encrypted flag is still set.
    OxTx_encryptContainer(&tx_, &c_, L - 2, key("k").data());
    EXPECT_EQ(log.count("Incorrect container parameters! (" + std::to_string(calculateContainerLength(L - 2)) + " / " +
                        std::to_string(c_.length) + ")\n"),
              1);
    EXPECT_EQ(log.count("Incorrect container length! (" + std::to_string(L - 2) + ")\n"), 1);
    EXPECT_EQ(tx_.encrypted, 1);
}

TEST_F(ContainerEncryptionTest, ContainerShorterThanTheCapsuleIsNotTouched)
{
    bvec_set_length(&c_, 40);
    for (int i = 0; i < 40; ++i) {
        c_.data[i] = static_cast<uint8_t>(i);
    }
    const auto before = bytes();
    const KeyBytes k = key("k");
    // The four calls pass a capsule of 52 bytes for a container of 40, a capsule that is no more
    // than the 4-byte header, no key, and no transmitter. The return value is 0 here as it is
    // after a successful encryption, so only the unchanged bytes and flag show that nothing was
    // done.
    EXPECT_EQ(OxTx_encryptContainer(&tx_, &c_, 52, k.data()), 0);
    EXPECT_EQ(OxTx_encryptContainer(&tx_, &c_, 4, k.data()), 0);
    EXPECT_EQ(OxTx_encryptContainer(&tx_, &c_, 40, nullptr), 0);
    EXPECT_EQ(OxTx_encryptContainer(nullptr, &c_, 40, k.data()), 0);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(tx_.encrypted, 0);
}

TEST_F(ContainerEncryptionTest, NoOrEmptyPassphraseFails)
{
    const int L = pack(10);
    const auto before = bytes();
    // Round 0 has no passphrase and round 1 an empty one. Round 2 has the passphrase set at the
    // end of round 1, but passes a length one byte beyond the container. Unlike
    // OxTx_encryptContainer, encryptContainer returns 0 for failure and 1 for success.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            ASSERT_TRUE(ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>(""), 0));
        }
        ox::test::LogCapture log;
        EXPECT_EQ(encryptContainer(&tx_, &c_, round == 2 ? c_.length + 1 : L), 0) << round;
        // This must stop the test on a mismatch, since the lines below index both entries.
        ASSERT_EQ(log.lines().size(), 2u) << round;
        EXPECT_EQ(log.lines()[0].text, "Trying to encrypt...");
        EXPECT_EQ(log.lines()[0].prio, 3);
        EXPECT_EQ(log.lines()[0].tag, "libox");
        EXPECT_EQ(log.lines()[1].text, "Encryption failed");
        EXPECT_EQ(log.lines()[1].prio, 6);
        EXPECT_EQ(log.lines()[1].tag, "libox");
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(tx_.encrypted, 0);
        if (round == 1) {
            // A container that cannot hold L fails even with a passphrase.
            ASSERT_TRUE(ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>("ok"), 2));
        }
    }
}

TEST_F(ContainerEncryptionTest, PassphraseEncryptsLikeItsKey)
{
    const std::string pass = "s3cret";
    ASSERT_TRUE(
        ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>(pass.data()), static_cast<int>(pass.size())));
    const int L = pack(33);
    auto expected = bytes();
    {
        // The reference is encrypted on a copy with a transmitter of its own, so c_ is still plain
        // and tx_ still unmarked when the passphrase path runs.
        bvec copy;
        bvec_init(&copy);
        bvec_copy(&c_, &copy);
        OxTx other{};
        OxTx_open(&other);
        OxTx_encryptContainer(&other, &copy, L, key(pass).data());
        expected.assign(copy.data, copy.data + copy.length);
        OxTx_close(&other);
        bvec_free(&copy);
    }
    ox::test::LogCapture log;
    EXPECT_EQ(encryptContainer(&tx_, &c_, L), 1);
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(tx_.encrypted, 1);
    EXPECT_EQ(log.count("Trying to encrypt..."), 1);
    EXPECT_EQ(log.count("Encrypted!"), 1);
    // The passphrase must not appear in any line logged during encryption.
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.text.find(pass), std::string::npos);
    }
}

TEST_F(ContainerEncryptionTest, PassphraseStoreOwnsACopy)
{
    char buf[] = "first";
    ASSERT_TRUE(ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>(buf), 5));
    // Changing the caller's buffer after the call shows whether the store kept the pointer or the
    // bytes.
    buf[0] = 'X';
    auto view = ox::bridge::passphrase();
    ASSERT_NE(view.bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(view.bytes), 5), "first");
    ASSERT_TRUE(ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>("second!"), 7));
    // The view is fetched again because the earlier one described the passphrase that has just
    // been replaced.
    view = ox::bridge::passphrase();
    EXPECT_EQ(view.length, 7);
    // A zero byte follows the 7 stored bytes and is not counted in the length.
    EXPECT_EQ(view.bytes[7], 0);
    // A refused null pointer also drops the stored passphrase: the next view is empty rather than
    // still "second!".
    EXPECT_FALSE(ox::bridge::setPassphrase(nullptr, 3));
    EXPECT_EQ(ox::bridge::passphrase().bytes, nullptr);
    ox::bridge::clearPassphrase();
    EXPECT_EQ(ox::bridge::passphrase().length, 0);
}

TEST_F(ContainerEncryptionTest, EncodedContainerDumpShowsOnlyTheHeader)
{
    ASSERT_TRUE(ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>("pw"), 2));
    const int L = pack(30);
    ASSERT_EQ(encryptContainer(&tx_, &c_, L), 1);
    // Capturing starts after encryption, so the log holds only what encoding writes.
    ox::test::LogCapture log;
    ASSERT_GT(OxTx_encodeContainer(&tx_, &c_, L), 0);
    // The second value is the capsule length. The places after the header print as 0 although the
    // container holds enciphered bytes there.
    EXPECT_EQ(log.count("DATA[0]: 10, " + std::to_string(L) + ", 0, 0, 0, 0, 0, 0, 0, 0\n"), 1);
    EXPECT_EQ(log.count("DATA[1]: 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"), 1);
}

}  // namespace
