// End to end through both tools: oxtx writes a WAV, oxrx reads it back to
// the object, byte for byte; passphrases, rates, channels, hostile input.
#include <gtest/gtest.h>

#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "signal_source.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder, created before it and deleted after it, in which shell
// commands run with bare file names. Tests plant inputs with write(), run the transmitter and then
// the receiver through run(), and compare the exit status, the captured standard output and files
// read back with read(). run() sends standard error to stderr.txt, which the next run() in the
// same folder overwrites, so stderrText() has to be read before another command is started.
class Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test processes apart. A parameterised test's name contains
        // a slash, as in ArriveOnStandardOutput/OneByte, so dir_ may be two levels deep;
        // create_directories() makes the missing parents as well.
        dir_ = fs::temp_directory_path() /
               ("oxrx_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a shell command in the test folder; the exit status, stdout in *out.
    int run(const std::string &command, std::string *out = nullptr)
    {
        // The redirect binds to the last command of the string. In a pipeline, stderr.txt
        // therefore holds only what the final program says, just as the shell's status is that of
        // the final program.
        const std::string full = "cd '" + dir_.string() + "' && " + command + " 2>stderr.txt";
        FILE *p = ::popen(full.c_str(), "r");
        std::string text;
        char buffer[4096];
        std::size_t got;
        // The pipe is drained to its end before pclose(), which closes the read end: a command
        // still writing would then be killed by SIGPIPE instead of returning its status.
        while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            text.append(buffer, got);
        }
        const int status = ::pclose(p);
        if (out != nullptr) {
            *out = text;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Replaces an existing file. The name is relative to dir_ and may include a subfolder, as in
    // out/photo.jpg, which must exist already.
    void write(const std::string &name, const std::string &bytes)
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // Takes a full path, unlike write(). A file that cannot be opened yields an empty string, so a
    // comparison with non-empty contents also proves that the file exists.
    std::string read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string stderrText() { return read(dir_ / "stderr.txt"); }

    fs::path dir_;
};

// The single quotes keep a tool path with spaces in one piece when the shell splits the command.
const std::string kTx = std::string("'") + OXTX_PATH + "'";
const std::string kRx = std::string("'") + OXRX_PATH + "'";

// mt19937 gives the same sequence for the same seed on every platform, so failures repeat. Each
// draw keeps its low 8 bits; zero bytes, newlines and values above 127 may all occur, which checks
// that files are handled as binary.
std::string randomBytes(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The switches go into the shell command unquoted, which lets one string carry several, as in
// "--encrypt --no-compress".
struct TextCase {
    const char *name;
    std::string text;
    const char *switches;
};

class Texts : public Tools, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Texts, ArriveOnStandardOutput)
{
    const TextCase &c = GetParam();
    write("msg.txt", c.text);
    // The text travels through a file, so the shell never interprets it. The passphrase is set for
    // unencrypted cases too, which shows that having one at hand does not disturb a plain message.
    ASSERT_EQ(run("OX_PASSPHRASE=sesame " + kTx + " --text - -q -o a.wav " + c.switches + " < msg.txt"), 0);
    std::string out;
    EXPECT_EQ(run("OX_PASSPHRASE=sesame " + kRx + " -q a.wav", &out), 0) << stderrText();
    EXPECT_EQ(out, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Texts,
    ::testing::Values(TextCase{"OneByte", "x", ""}, TextCase{"Plain", "Hello from the air", "--no-compress"},
                      TextCase{"Compressed", std::string(3000, 'q') + "!", ""},
                      TextCase{"KindFour", "message of another kind", "--kind 4"},
                      TextCase{"Encrypted", "under a passphrase", "--encrypt"},
                      TextCase{"EncryptedPlain", "under a passphrase, uncompressed", "--encrypt --no-compress"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file written for a player at another rate is, read at 44100 Hz, a
// recording whose clock is up to 6800 ppm off; the progress line shows the
// offset found.
TEST_F(Tools, FilesWrittenForOtherPlaybackRatesDecode)
{
    const std::string text = "written for a player at another rate";
    write("msg.txt", text);
    for (const char *rate : {"43800", "44000", "44400"}) {
        // Each pass writes r.wav again, which needs --force from the second one on.
        ASSERT_EQ(run(kTx + " --text - -q --force -o r.wav --rate " + rate + " < msg.txt"), 0) << rate;
        std::string out;
        EXPECT_EQ(run(kRx + " r.wav", &out), 0) << rate << stderrText();
        EXPECT_EQ(out, text) << rate;
        // Samples meant for the given rate but read at 44100 Hz run fast or slow by the ratio of
        // the two: 44100 / 43800 = 1.00685, or +6849 ppm, while 44400 gives about -6757 ppm.
        const double ppm = 44100.0 / std::atof(rate) * 1e6 - 1e6;
        const std::string line = stderrText();
        // Searching from the end picks the last offset reported. The 6 added below skips the
        // length of "clock ", and atof() stops at the first character that is not part of the
        // number.
        const std::size_t at = line.rfind("clock ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_NEAR(std::atof(line.c_str() + at + 6), ppm, 30.0) << rate << ": " << line;
    }
}

TEST_F(Tools, FilesArriveInTheOutputFolderUnderTheirNames)
{
    const std::string body = randomBytes(3000, 3);
    write("photo.jpg", body);
    write("pw", "open sesame\n");
    for (const std::string switches : {"", "--no-compress", "--encrypt --passphrase-file pw"}) {
        // Without this removal the second pass would be refused because the file exists, and a
        // stale copy could pass for a received one.
        fs::remove(dir_ / "out" / "photo.jpg");
        ASSERT_EQ(run(kTx + " --file photo.jpg -q --force -o f.wav " + switches), 0);
        EXPECT_EQ(run(kRx + " -q f.wav --out-dir out --passphrase-file pw"), 0) << switches << stderrText();
        EXPECT_EQ(read(dir_ / "out" / "photo.jpg"), body) << switches;
    }
    // An existing file stays unless --force.
    write("out/photo.jpg", "mine");
    // f.wav still holds the last pass, the encrypted one, so the passphrase file is needed here as
    // well; the status 3 then comes from the existing file alone.
    EXPECT_EQ(run(kRx + " -q f.wav --out-dir out --passphrase-file pw"), 3);
    EXPECT_NE(stderrText().find("exists; --force replaces it"), std::string::npos) << stderrText();
    EXPECT_EQ(read(dir_ / "out" / "photo.jpg"), "mine");
    EXPECT_EQ(run(kRx + " -q f.wav --out-dir out --passphrase-file pw --force"), 0);
    EXPECT_EQ(read(dir_ / "out" / "photo.jpg"), body);
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir_ / "out")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// With --force, what stands at the name is replaced, never opened: a FIFO
// does not block, a hard link to a file outside the folder leaves that file
// as it was, a symbolic link is not followed.
TEST_F(Tools, ForceReplacesWhatStandsThereWithoutWritingThroughIt)
{
    const std::string body = randomBytes(500, 4);
    write("doc.bin", body);
    ASSERT_EQ(run(kTx + " --file doc.bin -q -o f.wav"), 0);
    write("outside.bin", "outside");
    struct Case {
        const char *what;
        // ASSERT_EQ needs a function returning void, and on failure it leaves only the lambda; the
        // loop below then goes on with its checks.
        std::function<void()> plant;
    };
    const fs::path target = dir_ / "out" / "doc.bin";
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
        {"hard link", [&] { fs::create_hard_link(dir_ / "outside.bin", target); }},
        {"symbolic link", [&] { fs::create_symlink(dir_ / "outside.bin", target); }},
    };
    for (const Case &c : cases) {
        // remove() deletes the directory entry itself and does not follow a symbolic link, so
        // outside.bin survives the clean-up between cases.
        fs::remove(target);
        c.plant();
        // Opening a FIFO for writing blocks until a reader appears. The timeout turns such a hang
        // into a non-zero status, so the test fails instead of standing still.
        EXPECT_EQ(run("timeout 60 " + kRx + " -q f.wav --out-dir out --force"), 0) << c.what << stderrText();
        // symlink_status() looks at the entry itself. Plain status() would follow a symbolic link
        // to outside.bin and report a regular file even if the link were still there.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.what;
        EXPECT_EQ(read(target), body) << c.what;
        EXPECT_EQ(read(dir_ / "outside.bin"), "outside") << c.what;
    }
}

// Into a file or a pipe the text is byte for byte and the progress is one
// line at the end, with no carriage returns; a failed write to standard
// output is an output failure.
TEST_F(Tools, OutputIntoFilesIsPlainAndChecked)
{
    ASSERT_EQ(run(kTx + " --text 'no newline' -q -o a.wav"), 0);
    std::string out;
    EXPECT_EQ(run(kRx + " a.wav", &out), 0);
    EXPECT_EQ(out, "no newline");
    const std::string progress = stderrText();
    EXPECT_EQ(progress.find('\r'), std::string::npos) << progress;
    EXPECT_NE(progress.find("oxrx: frames "), std::string::npos) << progress;
    // Every write to /dev/full fails with "no space left", so the receiver can decode the message
    // but cannot deliver it.
    EXPECT_EQ(run(kRx + " -q a.wav > /dev/full"), 3);
    EXPECT_NE(stderrText().find("cannot write the text to standard output"), std::string::npos) << stderrText();
    EXPECT_EQ(run(kRx + " --version", &out), 0);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(run(kRx + " --help", &out), 0);
    EXPECT_NE(out.find("Examples:"), std::string::npos) << out;
}

TEST_F(Tools, WrongOrMissingPassphraseExitsFour)
{
    write("pw", "right\n");
    write("bad", "wrong\n");
    ASSERT_EQ(run(kTx + " --text secret -q --encrypt --passphrase-file pw -o e.wav"), 0);
    std::string out;
    EXPECT_EQ(run(kRx + " -q e.wav --passphrase-file bad", &out), 4);
    EXPECT_NE(stderrText().find("wrong passphrase"), std::string::npos);
    // env -u drops any OX_PASSPHRASE inherited from the caller, so the receiver has no passphrase
    // at all. The empty output checked next shows that nothing of the message leaks out.
    EXPECT_EQ(run("env -u OX_PASSPHRASE " + kRx + " -q e.wav", &out), 4);
    EXPECT_EQ(out, "");
    EXPECT_EQ(run(kRx + " -q e.wav --passphrase-file pw", &out), 0);
    EXPECT_EQ(out, "secret");
}

TEST_F(Tools, RawPcmOnStandardInput)
{
    std::string out;
    // With "-o -" the samples are piped without a file in between. Only the receiver's status is
    // seen here, as the last program of the pipeline.
    EXPECT_EQ(run(kTx + " --text piped -q -o - | " + kRx + " -q -", &out), 0);
    EXPECT_EQ(out, "piped");
}

// Live: a long transmission piped in is heard while it plays; oxrx leaves
// after the first object, events on standard error, the text on standard
// output. With --keep-listening it stays for the next transmission.
TEST_F(Tools, LiveExitsAfterTheFirstObjectOrKeepsListening)
{
    std::string out;
    // Thirty frames leave much of the signal unsent when the receiver exits. The transmitter may
    // then die writing to the closed pipe, which does not affect the pipeline's status.
    EXPECT_EQ(run(kTx + " --text first -q --frames 30 -o - | " + kRx + " --live -", &out), 0) << stderrText();
    EXPECT_EQ(out, "first");
    const std::string events = stderrText();
    EXPECT_NE(events.find("oxrx: frame "), std::string::npos) << events;
    EXPECT_NE(events.find("oxrx: header, chunk "), std::string::npos) << events;
    EXPECT_NE(events.find("oxrx: object complete"), std::string::npos) << events;

    // The parentheses join both transmitters' output into one continuous stream. The texts arrive
    // back to back with no separator, hence "onetwo".
    EXPECT_EQ(run("(" + kTx + " --text one -q --frames 2 -o -; " + kTx + " --text two -q --frames 2 -o -) | " + kRx +
                      " --live --keep-listening -q -",
                  &out),
              0)
        << stderrText();
    EXPECT_EQ(out, "onetwo");
    // No a.wav exists in this test, yet the status is 2 and not the 3 of a missing file: --live
    // with a file name is refused as a usage error.
    EXPECT_EQ(run(kRx + " --live -q a.wav"), 2);
}

// A phone's recording: 48 kHz, stereo.
TEST_F(Tools, StereoAt48kHzIsMixedDownAndResampled)
{
    std::vector<float> x = oxrx::test::transmit(oxrx::test::Source{.text = "at 48 kHz", .fileName = {}, .frames = 2});
    ASSERT_FALSE(x.empty());
    for (float &v : x) {
        // The samples come on the 16-bit scale, while sf_writef_float() by default expects values
        // between -1 and 1 for a PCM file.
        v /= 32768.0f;
    }
    // The resampled signal is 48000 / 44100, about 1.088 times as long; 16 spare samples absorb
    // rounding. How many were really produced is in output_frames_gen, which bounds the loop
    // below.
    std::vector<float> y(x.size() * 48000 / 44100 + 16);
    SRC_DATA d{};
    d.data_in = x.data();
    d.input_frames = static_cast<long>(x.size());
    d.data_out = y.data();
    d.output_frames = static_cast<long>(y.size());
    d.src_ratio = 48000.0 / 44100.0;
    ASSERT_EQ(src_simple(&d, SRC_SINC_BEST_QUALITY, 1), 0);
    std::vector<float> stereo;
    for (long i = 0; i < d.output_frames_gen; ++i) {
        stereo.push_back(y[i]);
        // The second channel is half as loud, so the two differ and the mix-down works on unequal
        // inputs.
        stereo.push_back(y[i] * 0.5f);
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open((dir_ / "phone.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, stereo.data(), d.output_frames_gen);
    sf_close(f);
    std::string out;
    EXPECT_EQ(run(kRx + " -q phone.wav", &out), 0) << stderrText();
    EXPECT_EQ(out, "at 48 kHz");
}

// A capsule whose file name climbs out of the folder: the name is made safe.
TEST_F(Tools, AClimbingFileNameStaysInTheOutputFolder)
{
    // The 7 is the length of "../../x"; the contents follow the name with no separator. The byte
    // at index 1 is then set to the whole size, 5 + 7 + 8 = 20, which fits in one byte.
    std::vector<uint8_t> capsule = {3, 0, 0, 0, 7};
    for (char c : std::string("../../x") + "contents") {
        capsule.push_back(static_cast<uint8_t>(c));
    }
    capsule[1] = static_cast<uint8_t>(capsule.size());
    std::vector<float> x = oxrx::test::transmitCapsule(capsule, 1);
    std::vector<int16_t> pcm(x.begin(), x.end());
    write("climb.raw", std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2));
    // The depth makes an escape visible inside dir_: "../../x" taken from the working folder
    // deep/er would land at dir_/x, and taken from deep/er/out at deep/x. Both places are checked
    // below.
    fs::create_directories(dir_ / "deep" / "er" / "out");
    EXPECT_EQ(run("cd deep/er && " + kRx + " -q - --out-dir out < ../../climb.raw"), 0) << stderrText();
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "deep" / "x"));
    std::vector<fs::path> made;
    for (const auto &e : fs::directory_iterator(dir_ / "deep" / "er" / "out")) {
        made.push_back(e.path().filename());
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].string().find('/'), std::string::npos);
    // rfind() with position 0 looks at the first character only, so this says that the name does
    // not begin with a dot.
    EXPECT_NE(made[0].string().rfind('.', 0), 0u);
    EXPECT_EQ(read(dir_ / "deep" / "er" / "out" / made[0]), "contents");
}

TEST_F(Tools, HostileInputGivesCleanStatuses)
{
    ASSERT_EQ(run(kTx + " --text 'cut short' -q -o a.wav --frames 1"), 0);
    const std::string wav = read(dir_ / "a.wav");
    write("header.wav", wav.substr(0, 30));      // not even a header
    write("half.wav", wav.substr(0, wav.size() / 2));  // a truncated frame: what is missing counts as silence
    // The usual WAV header takes 44 bytes; 2 * 2000 more leave 2000 samples of 16 bits. The file
    // is readable audio, so the status is 1, nothing decoded, and not 3.
    write("sliver.wav", wav.substr(0, 44 + 2 * 2000));  // too little of the frame to decode
    write("junk.wav", randomBytes(5000, 9));
    EXPECT_EQ(run(kRx + " -q header.wav"), 3);
    std::string out;
    EXPECT_EQ(run(kRx + " -q half.wav", &out), 0);
    EXPECT_EQ(out, "cut short");
    EXPECT_EQ(run(kRx + " -q sliver.wav"), 1);
    EXPECT_EQ(run(kRx + " -q junk.wav"), 3);
    EXPECT_EQ(run(kRx + " -q missing.wav"), 3);
    EXPECT_EQ(run(kRx + " -q a.wav --out-dir nowhere"), 3);
    EXPECT_EQ(run(kRx), 2);
    EXPECT_EQ(run("head -c 300000 /dev/zero | " + kRx + " -q -"), 1);
    // The odd count leaves half a sample at the end, after 150000 whole ones. The bytes differ on
    // each run, so the noise is not repeatable.
    EXPECT_EQ(run("head -c 300001 /dev/urandom | " + kRx + " -q -"), 1);
}

}  // namespace
