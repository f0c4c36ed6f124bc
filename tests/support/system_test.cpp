// String, file and time wrappers. Files live in a per-test folder under the
// test framework's temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ox/support.h"

namespace {

// True for a file of any kind, including folders and FIFOs. An error from stat counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Returns void because ASSERT macros leave the function with a plain return. A failure is recorded
// but ends only this helper, not the calling test. An existing file is replaced.
void writeFile(const std::string &path, const std::string &content)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
}

// A file that cannot be opened gives an empty string, just like an empty file, so callers compare
// with non-empty text.
std::string readFile(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Appends only the n bytes read, which keeps zero bytes and a short last piece. 600 bytes
        // arrive as 256, 256 and 88.
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

// Gives each test a folder of its own, made and removed with plain system calls so that the setup
// does not rest on the wrappers being tested.
class SystemFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
        // mkdir fails if the folder already exists, so a test does not start among old files.
        dir_ = ::testing::TempDir() + "ox_platform_" + std::to_string(::getpid()) + "_" + info->name();
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0) << dir_;
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so files made by a test have to be listed in
        // created_. Names listed twice or not created are harmless, as the failed remove is
        // ignored.
        for (const std::string &f : created_) {
            std::remove(f.c_str());
        }
        ::rmdir(dir_.c_str());
    }
    // Full path of a file in the folder; it is removed after the test.
    std::string path(const std::string &name)
    {
        // Registers the name before the file exists, so cleanup also covers a test that stops
        // early.
        created_.push_back(dir_ + "/" + name);
        return created_.back();
    }

    std::string dir_;
    std::vector<std::string> created_;
};

TEST_F(SystemFiles, PrefixIsJoinedWithoutSeparator)
{
    // The two paths differ only by the slash, and the contents, 5 and 7 bytes long, tell which
    // file was opened.
    writeFile(path("a.wav"), "slash");
    writeFile(dir_ + "a.wav", "noslash");  // sibling of the folder
    created_.push_back(dir_ + "a.wav");

    // Zeroed once for both reads. The second text is longer than the first, so it covers it fully
    // and the zero after it still ends the string.
    char buf[16] = {};
    FILE *f = ox_fopen((dir_ + "/").c_str(), "a.wav", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox_fread(f, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "slash");
    EXPECT_EQ(ox_fclose(f), 0);

    // No slash is added between prefix and name, so this opens the sibling file; a caller has to
    // end a folder prefix with its own separator.
    f = ox_fopen(dir_.c_str(), "a.wav", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox_fread(f, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "noslash");
    ox_fclose(f);

    // A null prefix means the name alone.
    f = ox_fopen(nullptr, path("a.wav").c_str(), 0);
    ASSERT_NE(f, nullptr);
    ox_fclose(f);
}

TEST_F(SystemFiles, RefusesBadArguments)
{
    const std::string prefix = dir_ + "/";
    // Only modes 0, 1 and 2 are accepted. The exists checks below show that a refused mode creates
    // no file.
    EXPECT_EQ(ox_fopen(prefix.c_str(), "m3", 3), nullptr);
    EXPECT_EQ(ox_fopen(prefix.c_str(), "m-1", -1), nullptr);
    EXPECT_FALSE(exists(prefix + "m3"));
    EXPECT_FALSE(exists(prefix + "m-1"));
    EXPECT_EQ(ox_fopen(prefix.c_str(), nullptr, 1), nullptr);
    // Mode 0 requires the file to exist.
    EXPECT_EQ(ox_fopen(prefix.c_str(), "missing", 0), nullptr);
}

// 255 bytes of path fit the buffer with the terminator; 256 are refused,
// and nothing is created under a truncated name.
TEST_F(SystemFiles, LongPathIsRefusedNotTruncated)
{
    const std::string prefix = dir_ + "/";
    // Keeps the subtraction below from wrapping around, as size() is unsigned. With a prefix of 60
    // characters, fits has 195 and tooLong 196, making paths of 255 and 256.
    ASSERT_LT(prefix.size(), 200u);
    const std::string fits(255 - prefix.size(), 'n');
    const std::string tooLong = fits + "x";
    path(fits);
    path(tooLong);

    // Has to run before fits is created: cutting the 256 characters to 255 would give exactly that
    // path, and its absence is what the next check relies on.
    EXPECT_EQ(ox_fopen(prefix.c_str(), tooLong.c_str(), 1), nullptr);
    EXPECT_FALSE(exists(prefix + fits));
    EXPECT_FALSE(exists(prefix + tooLong));

    FILE *f = ox_fopen(prefix.c_str(), fits.c_str(), 1);
    ASSERT_NE(f, nullptr);
    ox_fclose(f);
    EXPECT_TRUE(exists(prefix + fits));

    // The whole path in the name, prefix null: the same limit applies.
    EXPECT_EQ(ox_fopen(nullptr, (prefix + tooLong).c_str(), 1), nullptr);
    // A prefix alone longer than the buffer.
    EXPECT_EQ(ox_fopen(std::string(300, 'p').c_str(), "", 1), nullptr);
}

TEST_F(SystemFiles, WriteTruncatesAndAppendReads)
{
    const std::string p = path("data.bin");
    writeFile(p, "old contents that are long");

    FILE *f = ox_fopen(nullptr, p.c_str(), 1);
    ASSERT_NE(f, nullptr);
    // Mode 1 discards the old contents, so the file ends up as these three bytes with nothing of
    // the longer text behind them.
    EXPECT_EQ(ox_fwrite(f, "abc", 3), 3);
    EXPECT_EQ(ox_ftell(f), 3);
    ox_fclose(f);
    EXPECT_EQ(readFile(p), "abc");

    f = ox_fopen(nullptr, p.c_str(), 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox_fwrite(f, "de", 2), 2);
    // The C standard requires a reposition between writing and reading on the same stream. Origin
    // 0 counts from the start, so reading begins at the 'b'.
    EXPECT_EQ(ox_fseek(f, 1, 0), 0);
    char buf[8] = {};
    EXPECT_EQ(ox_fread(f, buf, 8), 4);  // short count at end of file
    EXPECT_STREQ(buf, "bcde");
    // The end flag is set because the read asked for 8 bytes and met the end after 4.
    EXPECT_NE(ox_feof(f), 0);
    ox_fclose(f);
    EXPECT_EQ(readFile(p), "abcde");
}

TEST_F(SystemFiles, SeekOriginsAndFileSize)
{
    const std::string p = path("size.bin");
    writeFile(p, std::string(1000, 'z'));
    FILE *f = ox_fopen(nullptr, p.c_str(), 0);
    ASSERT_NE(f, nullptr);

    char buf[500];
    ASSERT_EQ(ox_fread(f, buf, 500), 500);
    EXPECT_EQ(ox_ftell(f), 500);
    EXPECT_EQ(ox_feof(f), 0);
    // Asking for the size moves the stream to the start, from 500 to 0 here, so a caller in the
    // middle of a file has to seek back afterwards.
    EXPECT_EQ(ox_get_file_size(f), 1000);
    EXPECT_EQ(ox_ftell(f), 0);

    EXPECT_EQ(ox_fseek(f, 10, 0), 0);
    // Origin 1 counts from the current position, 10 + 5 = 15, and origin 2 from the end, 1000 - 4
    // = 996. An unknown origin fails and leaves the position alone.
    EXPECT_EQ(ox_fseek(f, 5, 1), 0);
    EXPECT_EQ(ox_ftell(f), 15);
    EXPECT_EQ(ox_fseek(f, -4, 2), 0);
    EXPECT_EQ(ox_ftell(f), 996);
    EXPECT_NE(ox_fseek(f, 0, 3), 0);
    EXPECT_EQ(ox_ftell(f), 996);
    ox_fclose(f);
}

// Reading never blocks on or takes what is not a regular file.
TEST_F(SystemFiles, OnlyRegularFilesAreOpenedForReading)
{
    const std::string fifo = path("fifo");
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
    // wrapper that did this would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Not listed in created_, so it is removed by hand below; otherwise the folder would not be
    // empty at cleanup.
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    for (const std::string &p : {fifo, sub, std::string("/dev/zero"), std::string("/dev/null")}) {
        FILE *f = ox_fopen(nullptr, p.c_str(), 0);
        EXPECT_EQ(f, nullptr) << p;
        // Accepts null and returns EOF, so it can be called whatever the open returned.
        ox_fclose(f);
    }
    ::rmdir(sub.c_str());
    const std::string plain = path("plain.bin");
    writeFile(plain, "abc");
    FILE *f = ox_fopen(nullptr, plain.c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox_get_file_size(f), 3);
    ox_fclose(f);
}

// A size an int cannot hold (4 GiB + 10 bytes, sparse) is refused, not
// taken modulo 2^32 as its first 10 bytes.
TEST_F(SystemFiles, SizeBeyondAnIntIsRefused)
{
    const std::string p = path("huge.bin");
    writeFile(p, "");
    // Extends the file without writing data. The shift is done in off_t, since 1 << 32 does not
    // fit an int.
    if (::truncate(p.c_str(), (off_t{1} << 32) + 10) != 0) {
        GTEST_SKIP() << "this file system takes no sparse 4 GiB file";
    }
    FILE *f = ox_fopen(nullptr, p.c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox_get_file_size(f), -1);
    // Seeks explicitly, so the check does not depend on where the refused size query left the
    // stream. The stream must still be usable.
    EXPECT_EQ(ox_fseek(f, 0, 0), 0);
    EXPECT_EQ(ox_ftell(f), 0);
    ox_fclose(f);
}

TEST_F(SystemFiles, Remove)
{
    const std::string p = path("gone.bin");
    writeFile(p, "x");
    EXPECT_EQ(ox_remove(p.c_str()), 0);
    EXPECT_FALSE(exists(p));
    // The file is already gone, so the second call reports failure.
    EXPECT_NE(ox_remove(p.c_str()), 0);
    EXPECT_EQ(ox_remove(nullptr), -1);
}

TEST(SystemNull, NullHandlesFailWithoutCrashing)
{
    char buf[4];
    EXPECT_EQ(ox_fclose(nullptr), EOF);
    // Null handles give 0 for byte counts and -1 for sizes, positions and seeks. feof gives
    // non-zero, so a loop that waits for the end of the file stops.
    EXPECT_EQ(ox_fread(nullptr, buf, 4), 0);
    EXPECT_EQ(ox_fwrite(nullptr, buf, 4), 0);
    EXPECT_EQ(ox_get_file_size(nullptr), -1);
    EXPECT_EQ(ox_fseek(nullptr, 0, 0), -1);
    EXPECT_EQ(ox_ftell(nullptr), -1);
    EXPECT_NE(ox_feof(nullptr), 0);
    EXPECT_EQ(ox_strlen(nullptr), 0);
    EXPECT_EQ(ox_strcpy(nullptr, "a"), 0);
    EXPECT_EQ(ox_strcpy(buf, nullptr), 0);
    EXPECT_EQ(ox_strcat(nullptr, "a"), 0);
    EXPECT_EQ(ox_strcat(buf, nullptr), 0);
    EXPECT_EQ(ox_strstr(nullptr, "a"), nullptr);
    EXPECT_EQ(ox_strstr("a", nullptr), nullptr);
}

TEST(SystemStrings, CopyAppendSearch)
{
    EXPECT_EQ(ox_strlen(""), 0);
    EXPECT_EQ(ox_strlen("hello"), 5);
    char buf[16];
    // Non-zero filler makes sure the terminator after "dir/" was written by ox_strcpy and was not
    // there already.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ox_strcpy(buf, "dir/"), 1);
    EXPECT_STREQ(buf, "dir/");
    EXPECT_EQ(ox_strcat(buf, "a.wav"), 1);
    EXPECT_STREQ(buf, "dir/a.wav");
    EXPECT_EQ(ox_strlen(buf), 9);
    EXPECT_EQ(ox_strstr(buf, "a.w"), buf + 4);
    EXPECT_EQ(ox_strstr(buf, "wav/"), nullptr);
    // As with strstr, an empty search text is found at the start.
    EXPECT_EQ(ox_strstr(buf, ""), buf);
}

TEST(SystemTime, IsClockTimesTen)
{
    const std::clock_t before = std::clock();
    // volatile keeps the compiler from dropping the loop, which is there to use some processor
    // time.
    volatile double sink = 0;
    for (int i = 0; i < 200000; ++i) {
        sink = sink + i * 0.5;
    }
    const int32_t t = get_system_time();
    const std::clock_t after = std::clock();
    // Brackets the value between two clock readings, widened so the products cannot overflow on
    // the test's side. The value itself is an int32, so ten times the clock fits only up to about
    // 214 seconds of processor time at the million ticks per second of POSIX.
    EXPECT_GE(int64_t{t}, int64_t{before} * 10);
    EXPECT_LE(int64_t{t}, int64_t{after} * 10);
}

}  // namespace
