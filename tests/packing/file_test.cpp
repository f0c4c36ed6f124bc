// File capsules: layout, limits, refusals with their log lines, short reads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/crypto.h"
#include "ox/packing.h"

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { bvec_init(&c_); }
    void TearDown() override
    {
        bvec_free(&c_);
        for (const auto &p : created_) {
            std::remove(p.c_str());
        }
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const std::string p = ::testing::TempDir() + "ox_file_" + name;
        FILE *f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        created_.push_back(p);
        return p;
    }
    static std::vector<uint8_t> mixed(size_t n)
    {
        std::vector<uint8_t> v(n);
        uint32_t x = 12345;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            v[i] = (i / 1000) % 2 == 0 ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>("text "[i % 5]);
        }
        return v;
    }
    void preset()
    {
        bvec_set_length(&c_, 3);
        c_.data[0] = 4;
        c_.data[1] = 5;
        c_.data[2] = 6;
    }
    void expectPreset() const
    {
        ASSERT_EQ(c_.length, 3);
        EXPECT_EQ(c_.data[0], 4);
        EXPECT_EQ(c_.data[2], 6);
    }
    std::vector<uint8_t> range(int from, int to) const { return std::vector<uint8_t>(c_.data + from, c_.data + to); }

    bvec c_;
    std::vector<std::string> created_;
};

TEST_F(FileTest, EmptyFileWithOneLetterName)
{
    const std::string p = write("empty", {});
    EXPECT_EQ(packFile(p.c_str(), "a", &c_, OX_PACK_PLAIN), 6);
    EXPECT_EQ(c_.length, 18);
    EXPECT_EQ(range(0, 6), (std::vector<uint8_t>{3, 6, 0, 0, 1, 'a'}));
}

TEST_F(FileTest, LayoutForNamesAndSizes)
{
    struct Case {
        size_t size;
        size_t nameLength;
    };
    const Case cases[] = {{1, 0}, {10, 9}, {300, 254}, {300, 255}, {OX_MAX_FILE_LENGTH, 12}};
    for (const Case &c : cases) {
        const auto data = mixed(c.size);
        const std::string name(c.nameLength, 'n');
        const std::string p = write("layout", data);
        const int L = static_cast<int>(c.size + c.nameLength) + 5;
        ASSERT_EQ(packFile(p.c_str(), name.c_str(), &c_, OX_PACK_PLAIN), L) << c.size;
        EXPECT_EQ(c_.length, calculateContainerLength(L));
        EXPECT_EQ(getObjectType(&c_), OX_OBJECT_FILE);
        EXPECT_EQ(getCapsuleLength(&c_), L);
        EXPECT_EQ(c_.data[4], c.nameLength);
        EXPECT_EQ(range(5, 5 + static_cast<int>(c.nameLength)), std::vector<uint8_t>(name.begin(), name.end()));
        EXPECT_EQ(range(5 + static_cast<int>(c.nameLength), L), data) << c.size;
    }
}

TEST_F(FileTest, LogLinesInOrder)
{
    const std::string p = write("log", mixed(20));
    ox::test::LogCapture log;
    ASSERT_EQ(packFile(p.c_str(), "log.txt", &c_, OX_PACK_PLAIN), 32);
    std::vector<std::string> texts;
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.tag, "ox_debug");
        EXPECT_EQ(line.prio, 6);
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Prepare message\n", "File size: 20 \n", "containerLength = 42\n",
                                               "capsuleLength = 32\n"}));
}

TEST_F(FileTest, EnvelopeAroundTheFileCapsule)
{
    const auto data = mixed(100);
    const std::string p = write("env", data);
    const int L = 100 + 5 + 5;
    const int E = get_aligned64_length(L - 4) + 44;
    ASSERT_EQ(packFile(p.c_str(), "x.bin", &c_, OX_PACK_ENVELOPE), E);
    EXPECT_EQ(getObjectType(&c_), OX_OBJECT_ENCRYPTED);
    EXPECT_EQ(getCapsuleLength(&c_), E);
    EXPECT_EQ(c_.data[4], 5);
    EXPECT_EQ(range(10, L), data);
    EXPECT_EQ(c_.data[E - 40], OX_OBJECT_FILE);
    EXPECT_EQ(c_.data[E - 39], L);
    uint8_t digest[32];
    sha_memory(c_.data + 4, E - 36, digest);
    EXPECT_EQ(range(E - 32, E), std::vector<uint8_t>(digest, digest + 32));
}

TEST_F(FileTest, RefusalsLeaveTheCapsuleAndLogTheirLine)
{
    const std::string big = write("big", std::vector<uint8_t>(OX_MAX_FILE_LENGTH + 1, 1));
    const std::string small = write("small", {1, 2});
    const std::string missing = ::testing::TempDir() + "ox_file_missing";
    const std::string longName(256, 'z');
    struct Case {
        std::string path;
        std::string name;
        std::string line;
    };
    const Case cases[] = {
        {big, "big", "File size is too big (should be less than 191738 bytes)!"},
        {small, longName, "File name is too long (should be less than 256 bytes)!"},
        {missing, "m", "Unable to open file [" + missing + "]!\n"},
        // Only regular files are read: no directory, no endless device.
        {::testing::TempDir(), "d", "Unable to open file [" + ::testing::TempDir() + "]!\n"},
        {"/dev/zero", "z", "Unable to open file [/dev/zero]!\n"},
    };
    for (const Case &c : cases) {
        preset();
        ox::test::LogCapture log;
        EXPECT_EQ(packFile(c.path.c_str(), c.name.c_str(), &c_, OX_PACK_PLAIN), -1) << c.line;
        EXPECT_EQ(log.count(c.line), 1) << c.line;
        expectPreset();
    }
    // 4 GiB + 10 bytes is too big, not its first 10 bytes.
    const std::string huge = write("huge", {});
    if (::truncate(huge.c_str(), (off_t{1} << 32) + 10) == 0) {
        preset();
        ox::test::LogCapture log;
        EXPECT_EQ(packFile(huge.c_str(), "h", &c_, OX_PACK_PLAIN), -1);
        EXPECT_EQ(log.count("File size is too big (should be less than 191738 bytes)!"), 1);
        expectPreset();
    }
    preset();
    EXPECT_EQ(packFile(nullptr, "a", &c_, OX_PACK_PLAIN), -1);
    EXPECT_EQ(packFile(small.c_str(), nullptr, &c_, OX_PACK_PLAIN), -1);
    EXPECT_EQ(packFile(small.c_str(), "a", nullptr, OX_PACK_PLAIN), -1);
    expectPreset();
}

TEST_F(FileTest, ShortReadFails)
{
    // Attribute files of sysfs claim a size of a page and deliver a few bytes.
    const char *candidates[] = {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/power/state"};
    const char *path = nullptr;
    for (const char *c : candidates) {
        FILE *f = std::fopen(c, "rb");
        if (f == nullptr) {
            continue;
        }
        std::fseek(f, 0, SEEK_END);
        const long claimed = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        char buf[8192];
        const size_t got = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        if (claimed > 0 && claimed <= OX_MAX_FILE_LENGTH && got < static_cast<size_t>(claimed)) {
            path = c;
            break;
        }
    }
    if (path == nullptr) {
        GTEST_SKIP() << "no file here that reads shorter than its size";
    }
    ox::test::LogCapture log;
    EXPECT_EQ(packFile(path, "cpu", &c_, OX_PACK_PLAIN), -1);
    EXPECT_EQ(c_.length, 0);
    EXPECT_EQ(c_.data, nullptr);
    bool logged = false;
    for (const auto &line : log.lines()) {
        logged = logged || line.text.rfind("Short read from file [", 0) == 0;
        EXPECT_EQ(line.text.find("capsuleLength"), std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(FileTest, NameHelpers)
{
    bvec_set_length(&c_, 10);
    ox::test::LogCapture log;
    putFileNameLength(&c_, 256);
    EXPECT_EQ(c_.data[4], 0);
    EXPECT_EQ(log.count("putFileNameLength ERROR: file name length is too long > 255 ! \n"), 1);
    putFileNameLength(&c_, 255);
    EXPECT_EQ(c_.data[4], 255);
    EXPECT_EQ(log.lines().size(), 1u);

    EXPECT_EQ(putFileName(&c_, "abcde", 5), 10);
    EXPECT_EQ(range(5, 10), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    // One byte more than the vector holds: refused, nothing written.
    EXPECT_EQ(putFileName(&c_, "vwxyz!", 6), -1);
    EXPECT_EQ(c_.data[5], 'a');
}

}  // namespace
