// Keys from passphrases and key files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/crypto.h"
#include "ox/protocol.h"

namespace {

using KeyBytes = std::array<uint8_t, 32>;

// Derives a key and checks the result code on the way. A failed check does not end the test, so
// the caller still gets the array, which starts out zero-filled.
KeyBytes derive(const std::string &pass, int expected = 1)
{
    KeyBytes k{};
    EXPECT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>(pass.data()), static_cast<int>(pass.size()), k.data()),
              expected)
        << pass;
    return k;
}

TEST(KeysTest, PassphraseGivesAStableValidKey)
{
    const KeyBytes a = derive("x");
    EXPECT_EQ(derive("x"), a);
    std::array<uint32_t, 8> words{};
    for (int i = 0; i < 8; ++i) {
        words[i] = a[4 * i] | (a[4 * i + 1] << 8) | (a[4 * i + 2] << 16) | (static_cast<uint32_t>(a[4 * i + 3]) << 24);
    }
    // A valid key has eight different words, so the bytes are first joined into words, lowest byte
    // first.
    EXPECT_EQ(gost_validate_key(words.data()), 1);

    // Almost always the first seed: the digest started from seed 0.
    ShaContext ctx;
    // Rebuilds the key by hand from the first of the 64 seeds. The comparison holds only for a
    // passphrase whose key comes from that seed, so another text in place of "x" could need a
    // later one.
    sha_init_random(&ctx, std::array<uint32_t, 64>(OX_KEY_SEEDS)[0]);
    sha_process(&ctx, reinterpret_cast<const uint8_t *>("x"), 1);
    KeyBytes seeded{};
    sha_done(&ctx, seeded.data());
    EXPECT_EQ(a, seeded);
}

TEST(KeysTest, OneByteApartGivesUnrelatedKeys)
{
    const KeyBytes a = derive("correct horse");
    const KeyBytes b = derive("correct horsf");
    // Counts equal bytes at equal positions. The average for unrelated keys is 0.125, so a limit
    // of 4 leaves wide room for chance.
    int same = 0;
    for (int i = 0; i < 32; ++i) {
        same += a[i] == b[i] ? 1 : 0;
    }
    EXPECT_LE(same, 4);  // about 32 / 256 expected by chance
}

TEST(KeysTest, RefusesMissingOrEmptyPassphrase)
{
    KeyBytes k{};
    // The fill value reveals any write: a refused call must leave the output as it was, not
    // cleared or partly filled.
    k.fill(0x77);
    EXPECT_EQ(gost_genkey(nullptr, 3, k.data()), 0);
    EXPECT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>("abc"), 0, k.data()), 0);
    EXPECT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>("abc"), -1, k.data()), 0);
    EXPECT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>("abc"), 3, nullptr), 0);
    KeyBytes untouched{};
    untouched.fill(0x77);
    EXPECT_EQ(k, untouched);
}

class KeyFileTest : public ::testing::Test {
protected:
    // Creates a file of the given size and returns its path, which TearDown later removes.
    // contents_ keeps the bytes of the latest file only, so a test must use them before it writes
    // another.
    std::string write(const char *name, size_t size)
    {
        // The process id keeps suites run at once (other build trees) apart.
        const std::string p = ::testing::TempDir() + "ox_key_" + std::to_string(::getpid()) + "_" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        contents_.assign(size, 0);
        for (size_t i = 0; i < size; ++i) {
            // i * 7 alone repeats every 256 bytes; the shifted term adds one for each 512-byte
            // block. Byte 0 is 0 and byte 512 is 1, so a block read twice or out of order changes
            // the key.
            contents_[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        }
        if (size > 0) {
            std::fwrite(contents_.data(), 1, size, f);
        }
        std::fclose(f);
        created_.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (const auto &p : created_) {
            std::remove(p.c_str());
        }
    }
    std::vector<uint8_t> contents_;
    std::vector<std::string> created_;
};

TEST_F(KeyFileTest, LargestFileIsAcceptedAndDerivedLikeAPassphrase)
{
    // The limit itself is still accepted; the next test shows that one byte more is refused.
    const std::string p = write("max.bin", OX_MAX_KEY_FILE);
    KeyBytes fromFile{}, fromBytes{};
    EXPECT_EQ(gost_genkey_file(p.c_str(), fromFile.data()), 1);
    EXPECT_EQ(gost_genkey(contents_.data(), static_cast<int>(contents_.size()), fromBytes.data()), 1);
    EXPECT_EQ(fromFile, fromBytes);
}

TEST_F(KeyFileTest, EmptyOversizedMissingAndUnreadableFilesAreRefusedSilently)
{
    ox::test::LogCapture log;
    KeyBytes k{};
    EXPECT_EQ(gost_genkey_file(write("big.bin", OX_MAX_KEY_FILE + 1).c_str(), k.data()), 0);
    EXPECT_EQ(gost_genkey_file(write("empty.bin", 0).c_str(), k.data()), 0);
    EXPECT_EQ(gost_genkey_file((::testing::TempDir() + "ox_key_missing").c_str(), k.data()), 0);
    EXPECT_EQ(gost_genkey_file(::testing::TempDir().c_str(), k.data()), 0);
    EXPECT_EQ(gost_genkey_file(nullptr, k.data()), 0);
    // Neither a FIFO (which would block) nor an endless device is read.
    const std::string fifo = ::testing::TempDir() + "ox_key_fifo_" + std::to_string(::getpid());
    // mkfifo fails when the path exists, so a leftover from a run with the same process id is
    // removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    created_.push_back(fifo);
    EXPECT_EQ(gost_genkey_file(fifo.c_str(), k.data()), 0);
    EXPECT_EQ(gost_genkey_file("/dev/zero", k.data()), 0);
    // 4 GiB + 10 bytes is refused, not taken as a 10-byte key.
    const std::string huge = write("huge.bin", 0);
    // Extends the empty file without writing 4 GiB of data. Cut to 32 bits, the size would be 10,
    // which looks like a valid short key. Where the file system refuses such a size, the check is
    // skipped.
    if (::truncate(huge.c_str(), (off_t{1} << 32) + 10) == 0) {
        EXPECT_EQ(gost_genkey_file(huge.c_str(), k.data()), 0);
    }
    // None of the refused calls may have written to the key, which is still all zero.
    EXPECT_EQ(k, KeyBytes{});
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
