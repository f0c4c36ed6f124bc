// End-to-end tests of the oxtx command-line transmitter: the built program is
// run as a child process and its output read back with libsndfile.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ox/protocol.h"
#include "ox/version.h"
#include "ox_rx/receiver.h"

// Starts the transmitter with chosen arguments, streams and environment, then checks its exit
// status, its messages and the samples it produced. POSIX leaves the declaration of environ to the
// program; runOxtx() copies it for each child, so a test can hand over a variable with setenv()
// before the call. makeWav() and makeRaw() build on runOxtx() and return samples. Their checks are
// non-fatal, so tests that index or compare samples should check the size first.
extern char **environ;

namespace {

constexpr int kFrameLength = OX_FRAME_LENGTH;
constexpr int kSymbolLength = OX_SYMBOL_LENGTH;
constexpr int kSymbolsPerFrame = 35;
// Both limits are written out here instead of being taken from the library. The error messages are
// searched for the same numbers as text, "191992" and "191737", so those strings must change along
// with these constants.
constexpr int kMaxMessage = 191992;
constexpr int kMaxFile = 191737;

struct RunResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// The same name gives the same path throughout the process, so a test can call this again to reach
// its file. The process id separates test programs running at the same time.
std::string tempPath(const std::string &name)
{
    return testing::TempDir() + "oxtx_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened reads as empty. runOxtx() relies on this when standard output is
// redirected and its usual output file was never created.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for folders and devices as well. Any failure of stat() counts as absent.
bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Where the child's standard streams go instead of the defaults below.
struct Redirect {
    const char *stdinPath = nullptr;   // opened for reading instead of stdinData or /dev/null
    const char *stdoutPath = nullptr;  // opened for writing; the result's out stays empty
};

// Runs oxtx with args, standard input from stdinData (or /dev/null), and
// collects its standard output and error through files.
RunResult runOxtx(const std::vector<std::string> &args, const std::string *stdinData = nullptr,
                  const Redirect &redirect = {})
{
    // The counter gives each call its own three files, so a second run within a test does not
    // touch those of the first. It is unguarded, so calls must come from one thread.
    static int serial = 0;
    const std::string tag = std::to_string(serial++);
    const std::string inPath = tempPath("in" + tag);
    const std::string outPath = tempPath("out" + tag);
    const std::string errPath = tempPath("err" + tag);
    if (stdinData != nullptr) {
        // The temporary stream is closed at the end of the statement, so all bytes are in the file
        // before the child opens it.
        std::ofstream(inPath, std::ios::binary) << *stdinData;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A redirect wins over stdinData. With neither, the child reads /dev/null and sees the end of
    // input at once instead of waiting on the terminal of whoever runs the tests.
    const char *in = redirect.stdinPath != nullptr ? redirect.stdinPath
                     : stdinData != nullptr        ? inPath.c_str()
                                                   : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    if (redirect.stdoutPath != nullptr) {
        // There is no O_CREAT here, so the target must exist already, as /dev/full does; otherwise
        // the child cannot start properly.
        posix_spawn_file_actions_addopen(&actions, 1, redirect.stdoutPath, O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The first argument is the program's own path, as is customary for argv[0]. The pointers
    // collected below point into these strings, so argStore must stay unchanged until the child
    // has been started.
    std::vector<std::string> argStore{OXTX_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The child's library log must not depend on the caller's environment.
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) {
        // The seven compared characters include the equals sign, so only OX_LOG itself is dropped.
        // Other variables pass through, among them OX_PASSPHRASE and TMPDIR, which some tests set
        // for the child.
        if (std::strncmp(*e, "OX_LOG=", 7) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    // posix_spawn() returns the error number instead of setting errno, so rc is what strerror()
    // needs. It takes the path as given, without a search through PATH.
    const int rc = posix_spawn(&pid, OXTX_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << OXTX_PATH << ": " << std::strerror(rc);
        return result;
    }
    int status = 0;
    // Because the child writes to files and not to pipes, it cannot stall on a full pipe while the
    // parent waits here, and both files are complete when they are read below.
    waitpid(pid, &status, 0);
    // A child killed by a signal leaves exitCode at -1, which matches no status that a test
    // expects, so a crash fails the test.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

// After a failed open the samples are empty, so a test that checks the size stops there.
struct Wav {
    SF_INFO info{};
    std::vector<int16_t> samples;
};

Wav readWav(const std::string &path)
{
    Wav wav;
    // When reading, libsndfile requires the format field to be zero before the call, which the
    // initialiser in Wav provides; it then fills in the rest from the file's header.
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return wav;
    }
    // Samples are interleaved, so the buffer needs frames times channels. The second resize cuts
    // it to what was really read, so a file shorter than its header claims shows up as a smaller
    // vector.
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    const sf_count_t got = sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
    wav.samples.resize(static_cast<size_t>(got));
    sf_close(file);
    return wav;
}

// Joins the bytes with the low one first, whatever the host's byte order. The casts to uint8_t
// stop sign extension: bytes 0x34 0xff give 0xff34, which as int16_t is -204. An odd last byte is
// dropped, so makeRaw() checks for an even count beforehand.
std::vector<int16_t> decodeRaw(const std::string &bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return samples;
}

// Runs the tool into a WAV file and reads it back.
Wav makeWav(const std::string &name, std::vector<std::string> args)
{
    // The tool refuses to overwrite without --force, so the path must be free. Removing the file
    // after reading lets a test use the same name again, as the round-trip test does.
    const std::string path = tempPath(name + ".wav");
    args.push_back("-o");
    args.push_back(path);
    const RunResult r = runOxtx(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    Wav wav = readWav(path);
    std::remove(path.c_str());
    return wav;
}

// Runs the tool with "-o -" and decodes its standard output.
std::vector<int16_t> makeRaw(std::vector<std::string> args, const std::string *stdinData = nullptr)
{
    args.push_back("-o");
    args.push_back("-");
    const RunResult r = runOxtx(args, stdinData);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // decodeRaw() would silently drop half a sample, so an odd byte count is reported here.
    EXPECT_EQ(r.out.size() % 2, 0u);
    return decodeRaw(r.out);
}

TEST(OxtxOutput, WavIsMono16BitAt44100HzWithWholeFrames)
{
    const Wav wav = makeWav("format", {"--text", "Hello", "--frames", "3"});
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.frames, 3 * kFrameLength);
    EXPECT_EQ(wav.samples.size(), size_t{3} * kFrameLength);
}

TEST(OxtxOutput, ShortTextDefaultsToTwoFrames)
{
    const Wav wav = makeWav("default", {"--text", "Hello"});
    EXPECT_EQ(wav.info.frames, 2 * kFrameLength);
}

// Comparing two separate runs works only because the same message and switches give the same
// samples each time; other tests here depend on that too.
TEST(OxtxOutput, RawStandardOutputHoldsTheWavSamples)
{
    const Wav wav = makeWav("same", {"--text", "Hello", "--frames", "2"});
    const std::vector<int16_t> raw = makeRaw({"--text", "Hello", "--frames", "2"});
    ASSERT_EQ(raw.size(), size_t{2} * kFrameLength);
    EXPECT_EQ(raw, wav.samples);
}

TEST(OxtxOutput, MessageFromStandardInputMatchesTheArgument)
{
    const std::string hello = "Hello";
    const std::vector<int16_t> piped = makeRaw({"--text", "-", "--frames", "1"}, &hello);
    const std::vector<int16_t> argument = makeRaw({"--text", "Hello", "--frames", "1"});
    // The control case: one changed letter must change the signal. Without it, the equality of the
    // other two would also hold for a tool that ignored its message.
    const std::vector<int16_t> other = makeRaw({"--text", "Hellp", "--frames", "1"});
    ASSERT_EQ(piped.size(), size_t{kFrameLength});
    EXPECT_EQ(piped, argument);
    EXPECT_NE(other, argument);
}

TEST(OxtxOutput, SymbolPathGivesWholeSymbolsAndItsOwnSignal)
{
    const std::vector<int16_t> symbols = makeRaw({"--text", "Hello", "--frames", "2", "--symbols"});
    const std::vector<int16_t> frames = makeRaw({"--text", "Hello", "--frames", "2"});
    // Whole symbols only: 2 frames of 35 symbols, with nothing added before, between or after
    // them.
    EXPECT_EQ(symbols.size(), size_t{2} * kSymbolsPerFrame * kSymbolLength);
    // The symbol path has no transmit filter and restarts the phase
    // scrambling per symbol, so the flag must change the signal.
    EXPECT_NE(symbols, frames);
}

// What a receiver makes of the tool's output: the message, recovered by the
// reference receiver from the frames of the signal, every frame's header
// decoded on the way.
std::string receive(const std::vector<int16_t> &samples, int frames)
{
    // The conversion keeps the 16-bit scale, up to 32767 in size; the samples are not brought to
    // the range -1 to 1.
    const std::vector<float> x(samples.begin(), samples.end());
    const oxrx::Result r = oxrx::receive(x.data(), x.size(), oxrx::Config{});
    EXPECT_EQ(r.status, oxrx::Status::Delivered);
    EXPECT_EQ(r.stats.headersDecoded, frames) << "frames whose header checks";
    // Anything but exactly one received object gives an empty string, so the caller's comparison
    // with its text fails instead of reading objects[0] from an empty list.
    return r.objects.size() == 1 ? std::string(r.objects[0].data.begin(), r.objects[0].data.end()) : "";
}

TEST(OxtxOutput, ReceiverRecoversTheMessageFromTheWav)
{
    const std::string text = "Meet me at the station at ten; bring the blue umbrella.";
    // Plain and, as the session sends by default, compressed.
    for (const bool plain : {true, false}) {
        // No frame count is given, so this also relies on the default of two frames for a short
        // text.
        std::vector<std::string> args{"--text", text};
        if (plain) {
            args.push_back("--no-compress");
        }
        const Wav wav = makeWav("roundtrip", args);
        ASSERT_EQ(wav.samples.size(), size_t{2} * kFrameLength);
        EXPECT_EQ(receive(wav.samples, 2), text) << (plain ? "plain" : "compressed");
    }
    // The symbol path produces a different signal, but the receiver must still get the same
    // message and both headers from it.
    const std::vector<int16_t> symbols = makeRaw({"--text", text, "--symbols"});
    EXPECT_EQ(receive(symbols, 2), text);
}

// The resampler emits on average ONE / ratio outputs per input sample, with
// ONE = 0x3fffffff and the Q30 ratio that the library derives from the rate.
struct RateCase {
    // The rate stays text because it goes to the command line as it is and also ends the test's
    // name, as in Hz44400. The ratio is rate / 44100 scaled by 2^30: for 44400 it is 1.0068 *
    // 2^30, or 0x406f7480.
    const char *rate;
    uint32_t ratio;
};

class OxtxRate : public testing::TestWithParam<RateCase> {};

TEST_P(OxtxRate, ResamplesEachFrame)
{
    const RateCase &c = GetParam();
    const int frames = 2;
    const std::vector<int16_t> raw = makeRaw({"--text", "Hello", "--frames", std::to_string(frames), "--rate", c.rate});
    // At 44400 the count shrinks to about 0.9932 of the input, at 43800 it grows to about 1.0068.
    // With a ratio of exactly 2^30 the interpolator is off and the count is that of whole frames.
    const double expected = c.ratio == 0x40000000u ? double(frames) * kFrameLength
                                                   : double(frames) * kFrameLength * 0x3fffffff / c.ratio;
    // No output sample is dropped, not even at the slowest rate.
    EXPECT_NEAR(double(raw.size()), expected, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, OxtxRate,
                         testing::Values(RateCase{"44400", 0x406f7480},  // faster playback: fewer samples
                                         RateCase{"44000", 0x3fdad900},
                                         RateCase{"43800", 0x3f908b40},  // slowest accepted rate: more samples
                                         RateCase{"44100", 0x40000000}),  // interpolator off: whole frames
                         [](const testing::TestParamInfo<RateCase> &info) {
                             return std::string("Hz") + info.param.rate;
                         });

// Mean power per bin over a few Hann-windowed 1024-sample blocks, by a
// direct double-precision DFT of bins 0..511.
std::vector<double> binPowers(const std::vector<int16_t> &x, size_t first, int blocks)
{
    constexpr int n = 1024;
    std::vector<double> cosTable(n), sinTable(n), window(n);
    for (int i = 0; i < n; ++i) {
        // The sine and cosine of one full turn are computed once, since the loops below use them
        // over eight million times for 16 blocks.
        cosTable[i] = std::cos(2 * std::numbers::pi * i / n);
        sinTable[i] = std::sin(2 * std::numbers::pi * i / n);
        window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
    }
    std::vector<double> power(n / 2, 0.0);
    std::vector<double> block(n);
    for (int b = 0; b < blocks; ++b) {
        const size_t start = first + size_t(b) * 4999;  // spread over the frame, unaligned with symbols
        for (int i = 0; i < n; ++i) {
            // at() throws when the signal is too short for the blocks asked for. With first = 1000
            // and 16 blocks, the last one starts at 1000 + 15 * 4999 = 75985 and needs 1024
            // samples more.
            block[i] = x.at(start + i) * window[i];
        }
        for (int k = 0; k < n / 2; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                // The angle repeats after n steps and n is a power of two, so the mask does the
                // work of a modulo: k = 3 and i = 500 give 1500, which becomes 476.
                const int idx = (k * i) & (n - 1);
                re += block[i] * cosTable[idx];
                im -= block[i] * sinTable[idx];
            }
            power[k] += re * re + im * im;
        }
    }
    return power;
}

TEST(OxtxOutput, SignalIsAudibleAndLiesAboveSixKilohertz)
{
    const Wav wav = makeWav("band", {"--text", "Hello", "--frames", "2"});
    ASSERT_EQ(wav.samples.size(), size_t{2} * kFrameLength);

    double energy = 0;
    for (int16_t s : wav.samples) {
        energy += double(s) * s;
    }
    const double rms = std::sqrt(energy / wav.samples.size());
    // An rms of 300 is a little under one percent of 16-bit full scale; silence or a nearly silent
    // file fails here.
    EXPECT_GT(rms, 300.0);

    // Bin k of a 1024-point DFT at 44100 Hz is k * 43.07 Hz; bin 139 is 6 kHz.
    const std::vector<double> power = binPowers(wav.samples, 1000, 16);
    double total = 0, low = 0;
    for (size_t k = 0; k < power.size(); ++k) {
        total += power[k];
        if (k < 139) {
            low += power[k];
        }
    }
    ASSERT_GT(total, 0.0);
    // A share is compared and not a level, so neither the loudness nor the number of blocks
    // matters. The bound of 0.001 means 30 dB below the total.
    EXPECT_LT(low / total, 0.001) << "share of the energy below 6 kHz";
}

TEST(OxtxOutput, LongestMessageIsSent)
{
    // The exact limit must be accepted; OxtxLimit sends one byte more. The message goes through
    // standard input because Linux allows a single argument only 128 KiB, less than this length.
    const std::string longest(kMaxMessage, 'x');
    const std::vector<int16_t> raw = makeRaw({"--text", "-", "--frames", "1"}, &longest);
    EXPECT_EQ(raw.size(), size_t{kFrameLength});
}

TEST(OxtxOutput, VerboseLogsToStandardErrorOnly)
{
    // runOxtx() removes OX_LOG from the environment, so the difference between these two runs
    // comes from the switches alone.
    const RunResult quiet = runOxtx({"--text", "Hello", "--frames", "1", "--quiet", "-o", "-"});
    const RunResult verbose = runOxtx({"--text", "Hello", "--frames", "1", "--verbose", "-o", "-"});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(verbose.err.find("[packMessage]"), std::string::npos) << verbose.err;
    // Logging must not leak into the audio stream.
    EXPECT_EQ(verbose.out.size(), size_t{2} * kFrameLength);
    EXPECT_EQ(verbose.out, quiet.out);
}

TEST(OxtxOutput, HelpShowsExamplesAndExitStatus)
{
    const RunResult r = runOxtx({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Examples"), std::string::npos);
    // The number is taken from the library's header, so the help text has to keep up when the
    // chunk window changes.
    EXPECT_NE(r.out.find(std::to_string(OX_CHUNK_WINDOW)), std::string::npos);
    EXPECT_NE(r.out.find("--version"), std::string::npos);
    EXPECT_NE(r.out.find("2  usage error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3  input/output failure"), std::string::npos) << r.out;
}

TEST(OxtxOutput, VersionPrintsTheLibraryVersion)
{
    const RunResult r = runOxtx({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(OX_VERSION) + "\n");
    EXPECT_EQ(r.err, "");
}

constexpr int kExitUsage = 2;
constexpr int kExitIo = 3;

// Every refused invocation exits with its status (2 for a usage error, 3 when
// the output cannot be opened or written), says why on standard error, writes
// nothing to standard output and leaves no output file behind.
struct ErrorCase {
    // Used both as the end of the test's name and in the output path, so it must be unique and
    // made of letters and digits.
    const char *name;
    std::vector<std::string> args;  // "@FILE" stands for a fresh output path
    const char *expectInError;      // a word the message must contain, or null
    int exitCode = kExitUsage;
};

class OxtxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(OxtxError, ExitsWithItsStatus)
{
    const ErrorCase &c = GetParam();
    const std::string file = tempPath(std::string(c.name) + ".wav");
    // A leftover from an earlier run would make the final check blame this one, and would be
    // refused as an existing file before the intended error was reached.
    std::remove(file.c_str());
    // The parameter is shared and constant, so the placeholders are replaced in a copy. Only an
    // argument that equals a placeholder as a whole is replaced.
    std::vector<std::string> args = c.args;
    for (std::string &a : args) {
        if (a == "@FILE") {
            a = file;
        } else if (a == "@DIR") {
            a = testing::TempDir();
        } else if (a == "@MISSING") {
            // The parent folder does not exist, so the path fails for reading and for writing
            // alike; cases use it as input, as music and as output.
            a = tempPath("no_such_folder/out.wav");
        } else if (a == "@NOTAUDIO") {
            a = tempPath("not_audio.txt");
            std::ofstream(a) << "these bytes are no audio file\n";
        } else if (a == "@ONEHERTZ") {
            // A WAV that claims one sample per second: refused before any
            // buffer is sized for it.
            a = tempPath("one_hertz.wav");
            SF_INFO info{};
            info.samplerate = 1;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE *f = sf_open(a.c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            // At one sample per second, 40000 samples claim a length of more than eleven hours,
            // although the file itself is small.
            const std::vector<short> samples(40000, 1000);
            sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
            sf_close(f);
        } else if (a == "@BIG") {
            a = tempPath("big.bin");
            // One byte over the limit, the smallest size that must be refused.
            std::ofstream(a) << std::string(kMaxFile + 1, 'b');
        }
    }
    const RunResult r = runOxtx(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
    if (c.expectInError != nullptr) {
        EXPECT_NE(r.err.find(c.expectInError), std::string::npos) << r.err;
    }
    // Cases that write elsewhere or name no output never use this path, so for them the check
    // holds trivially.
    EXPECT_FALSE(fileExists(file)) << "a refused run must not create its output";
}

// The cases with a bad level, volume or combination name x.wav, which no test creates. They expect
// status 2, while missing music gives 3, so the switches have to be checked before the music is
// opened. A file over the limit also counts as a usage error, not as an input failure.
// FileMissingQuiet shows that --quiet does not silence errors.
INSTANTIATE_TEST_SUITE_P(
    Refused, OxtxError,
    testing::Values(ErrorCase{"MissingText", {"-o", "@FILE"}, "--text"},
                    ErrorCase{"MissingOutput", {"--text", "Hi"}, "--output"},
                    ErrorCase{"UnknownOption", {"--text", "Hi", "--loud", "-o", "@FILE"}, "--loud"},
                    ErrorCase{"ZeroFrames", {"--text", "Hi", "--frames", "0", "-o", "@FILE"}, "--frames"},
                    ErrorCase{"NegativeFrames", {"--text", "Hi", "--frames", "-3", "-o", "@FILE"}, nullptr},
                    ErrorCase{"AbsurdFrames", {"--text", "Hi", "--frames", "100000", "-o", "@FILE"}, "--frames"},
                    ErrorCase{"FramesNotANumber", {"--text", "Hi", "--frames", "two", "-o", "@FILE"}, nullptr},
                    ErrorCase{"RateTooHigh", {"--text", "Hi", "--rate", "44400.5", "-o", "@FILE"}, "--rate"},
                    ErrorCase{"RateTooLow", {"--text", "Hi", "--rate", "43799", "-o", "@FILE"}, "--rate"},
                    ErrorCase{"RateNotANumber", {"--text", "Hi", "--rate", "nan", "-o", "@FILE"}, nullptr},
                    ErrorCase{"QuietAndVerbose", {"--text", "Hi", "-q", "-v", "-o", "@FILE"}, nullptr},
                    ErrorCase{"OutputIsAFolder", {"--text", "Hi", "-o", "@DIR"}, "cannot write", kExitIo},
                    ErrorCase{"OutputFolderMissing", {"--text", "Hi", "-o", "@MISSING"}, "cannot write", kExitIo},
                    ErrorCase{"OutputDeviceFull", {"--text", "Hi", "--frames", "1", "-o", "/dev/full"},
                              "cannot write", kExitIo},
                    ErrorCase{"FileMissing", {"--file", "@MISSING", "-o", "@FILE"}, "cannot read", kExitIo},
                    ErrorCase{"FileMissingQuiet", {"-q", "--file", "@MISSING", "-o", "@FILE"}, "cannot read",
                              kExitIo},
                    ErrorCase{"FileIsAFolder", {"--file", "@DIR", "-o", "@FILE"}, "is a directory", kExitIo},
                    ErrorCase{"FileIsADevice", {"--file", "/dev/zero", "-o", "@FILE"}, "not a regular file", kExitIo},
                    ErrorCase{"FileTooBig", {"--file", "@BIG", "-o", "@FILE"}, "191737"},
                    ErrorCase{"MusicMissing", {"--text", "Hi", "--music", "@MISSING", "-o", "@FILE"},
                              "music file", kExitIo},
                    ErrorCase{"MusicNotAudio", {"--text", "Hi", "--music", "@NOTAUDIO", "-o", "@FILE"},
                              "music file", kExitIo},
                    ErrorCase{"MusicAtOneHertz", {"--text", "Hi", "--music", "@ONEHERTZ", "-o", "@FILE"},
                              "claims 1 Hz", kExitIo},
                    ErrorCase{"MusicIsADevice", {"--text", "Hi", "--music", "/dev/zero", "-o", "@FILE"},
                              "not a regular file", kExitIo},
                    ErrorCase{"LevelTooHigh", {"--text", "Hi", "--music", "x.wav", "--level", "8", "-o", "@FILE"},
                              "--level"},
                    ErrorCase{"VolumeTooHigh", {"--text", "Hi", "--music", "x.wav", "--volume", "11", "-o", "@FILE"},
                              "--volume"},
                    ErrorCase{"VolumeWithoutMusic", {"--text", "Hi", "--volume", "3", "-o", "@FILE"}, "--music"},
                    ErrorCase{"MusicWithSymbols", {"--text", "Hi", "--music", "x.wav", "--symbols", "-o", "@FILE"},
                              "--symbols"}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

TEST(OxtxLimit, MessageOverTheLimitIsRefused)
{
    // One byte over the limit. It arrives on standard input, so the tool learns the length only by
    // reading, yet must refuse before it creates the output file.
    const std::string tooLong(kMaxMessage + 1, 'x');
    const std::string file = tempPath("toolong.wav");
    std::remove(file.c_str());
    const RunResult r = runOxtx({"--text", "-", "-o", file}, &tooLong);
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_NE(r.err.find("191992"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(file));
}

// Input and output failures exit with 3 and say why on standard error.
TEST(OxtxIo, RawOutputThatCannotBeWrittenExitsWithThree)
{
    Redirect full;
    // The output here is the stream the child inherits, so the tool does not open anything by
    // name; the failure shows up only when samples are written.
    full.stdoutPath = "/dev/full";
    const RunResult r = runOxtx({"--text", "Hi", "--frames", "1", "-o", "-"}, nullptr, full);
    EXPECT_EQ(r.exitCode, kExitIo) << r.err;
    EXPECT_NE(r.err.find("cannot write '-'"), std::string::npos) << r.err;
}

TEST(OxtxIo, UnreadableStandardInputExitsWithThreeAndCreatesNothing)
{
    // A folder opens for reading, but reading it fails.
    const std::string folder = testing::TempDir();
    Redirect unreadable;
    // Redirect only borrows the pointer, so folder must outlive the call to runOxtx(); a temporary
    // string here would leave it dangling.
    unreadable.stdinPath = folder.c_str();
    const std::string file = tempPath("unreadable.wav");
    std::remove(file.c_str());
    const RunResult r = runOxtx({"--text", "-", "-o", file}, nullptr, unreadable);
    EXPECT_EQ(r.exitCode, kExitIo) << r.err;
    EXPECT_NE(r.err.find("cannot read the message from standard input"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(file));
}

// ---- On the session: the host's switches.

TEST(OxtxSession, EventsAreWordsOnStandardError)
{
    const RunResult ok = runOxtx({"--text", "Hello", "--frames", "1", "-o", "-"});
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_NE(ok.err.find("oxtx: event 203 ready"), std::string::npos) << ok.err;
    // With --quiet the ready event goes unsaid.
    const RunResult quiet = runOxtx({"-q", "--text", "Hello", "--frames", "1", "-o", "-"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// An existing output file is replaced only with --force; a device is
// written to as it is.
TEST(OxtxIo, ExistingOutputNeedsForce)
{
    const std::string file = tempPath("existing.wav");
    // The stream is closed at the end of the statement, so the text is on disk before the tool
    // looks at the path. It is no WAV, so the later successful readWav() proves a real
    // replacement.
    std::ofstream(file) << "keep me";
    const RunResult refused = runOxtx({"--text", "Hi", "--frames", "1", "-o", file});
    EXPECT_EQ(refused.exitCode, kExitIo);
    EXPECT_NE(refused.err.find("cannot write '" + file + "': it exists; --force replaces it"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(file), "keep me");
    const RunResult forced = runOxtx({"--text", "Hi", "--frames", "1", "--force", "-o", file});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(readWav(file).samples.size(), size_t{kFrameLength});
    std::remove(file.c_str());
    // /dev/null exists as well, but as a device it needs no --force.
    EXPECT_EQ(runOxtx({"--text", "Hi", "--frames", "1", "-o", "/dev/null"}).exitCode, 0);
}

TEST(OxtxSession, StreamDoesNotDependOnThePullSize)
{
    const std::vector<int16_t> base = makeRaw({"--text", "Hello", "--frames", "3"});
    EXPECT_EQ(base.size(), size_t{3} * kFrameLength);
    // The sizes run from very small to large and include the odd values 3, 4095 and 200001, so
    // that boundaries between pulls fall at varying places in the signal.
    for (const char *pull : {"2", "3", "4095", "88620", "200001"}) {
        EXPECT_EQ(makeRaw({"--text", "Hello", "--frames", "3", "--pull", pull}), base) << pull;
    }
    // The counterpart to the loop: these two switches must change the signal, which shows that the
    // comparison with base can tell streams apart.
    EXPECT_NE(makeRaw({"--text", "Hello", "--frames", "3", "--no-compress"}), base);
    EXPECT_NE(makeRaw({"--text", "Hello", "--frames", "3", "--kind", "4"}), base);
}

TEST(OxtxSession, FileIsSentFrameByFrame)
{
    const std::string path = tempPath("photo.jpg");
    {
        // The inner block closes the stream, so the contents are written out before the child
        // reads the file.
        std::ofstream f(path, std::ios::binary);
        f << "not really a photo";
    }
    const RunResult r = runOxtx({"--file", path, "--frames", "2", "-o", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Counted in bytes: two frames of kFrameLength samples with two bytes each.
    EXPECT_EQ(r.out.size(), size_t{2} * kFrameLength * 2);
}

TEST(OxtxSession, EncryptionTakesThePassphraseFromAFileOrTheEnvironmentOnly)
{
    const std::string secret = tempPath("passphrase.txt");
    {
        std::ofstream f(secret);
        f << "correct horse\n";
    }
    // The child inherits this process's environment, so a passphrase set by the caller would make
    // the first run succeed instead of being refused.
    unsetenv("OX_PASSPHRASE");
    std::remove(tempPath("enc0.wav").c_str());
    const RunResult none = runOxtx({"--text", "Hi", "--encrypt", "-o", tempPath("enc0.wav")});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("OX_PASSPHRASE"), std::string::npos) << none.err;
    EXPECT_FALSE(fileExists(tempPath("enc0.wav")));

    const RunResult fromFile = runOxtx({"--text", "Hi", "--encrypt", "--passphrase-file", secret, "--frames", "1",
                                        "-o", "-"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.err.find("event 203 ready"), std::string::npos);

    // The variable is removed again right after the run, so that later tests in this process do
    // not pass it on to their children.
    setenv("OX_PASSPHRASE", "correct horse", 1);
    const RunResult fromEnv = runOxtx({"--text", "Hi", "--encrypt", "--frames", "1", "-o", "-", "--verbose"});
    unsetenv("OX_PASSPHRASE");
    EXPECT_EQ(fromEnv.exitCode, 0) << fromEnv.err;
    EXPECT_NE(fromEnv.err.find(", encrypted"), std::string::npos) << fromEnv.err;
    // --verbose is what gives this check its force: the log is as talkative as it gets and reports
    // the encryption, yet must not contain the passphrase.
    EXPECT_EQ(fromEnv.err.find("correct horse"), std::string::npos) << "the passphrase reached the log";

    // A passphrase on the command line could be read by other users in the process list; here such
    // a call ends as a usage error.
    const RunResult onCommandLine = runOxtx({"--text", "Hi", "--encrypt", "--passphrase", "x", "-o", "-"});
    EXPECT_EQ(onCommandLine.exitCode, 2);
}

TEST(OxtxSession, DirectEngineSwitchesRefuseTheSessionOnes)
{
    // --symbols bypasses the session, and --no-compress is a session switch, so together they are
    // refused instead of one being ignored.
    const RunResult r = runOxtx({"--text", "Hi", "--symbols", "--no-compress", "-o", "-"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--symbols and --rate"), std::string::npos) << r.err;
}

// A music file of 44100 Hz stereo, written with libsndfile.
std::string writeStereoMusic(const std::string &path, double seconds)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    const int n = static_cast<int>(seconds * 44100);
    // Two values per frame, interleaved: even indices carry 440 Hz, odd ones 3000 Hz. Both
    // amplitudes, 9000 and 6000, stay well inside the 16-bit range.
    std::vector<int16_t> x(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / 44100.0;
        x[2 * i] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * 440 * t)));
        x[2 * i + 1] = static_cast<int16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * 3000 * t)));
    }
    // This call counts frames, not single values, so it takes n although x holds 2 * n numbers;
    // 2.5 seconds make 110250 frames.
    sf_writef_short(f, x.data(), n);
    sf_close(f);
    return path;
}

// --music converts the file in a temporary file (and says so), removes it
// again, and gives masked frames with the music mixed in.
TEST(OxtxMusic, MaskedFramesUnderConvertedMusic)
{
    const std::string music = writeStereoMusic(tempPath("song.wav"), 2.5);
    const std::string tmp = tempPath("tmpdir");
    const std::string out = tempPath("masked.wav");
    mkdir(tmp.c_str(), 0700);
    // The child gets its own empty folder for temporary files, so whatever it leaves behind can be
    // told from the files of other programs.
    setenv("TMPDIR", tmp.c_str(), 1);
    const RunResult r =
        runOxtx({"--text", "Hello", "--music", music, "--level", "5", "--volume", "7", "--frames", "3", "-o", out});
    unsetenv("TMPDIR");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("converted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("temporary file"), std::string::npos) << r.err;
    // rmdir() succeeds only on an empty folder, so this one call both cleans up and proves that
    // the converted music was removed.
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the temporary music file was left behind: " << std::strerror(errno);
    const Wav masked = readWav(out);
    std::remove(out.c_str());
    EXPECT_EQ(masked.info.samplerate, 44100);
    // The length follows from the three frames alone; the 2.5 seconds of music do not change it.
    ASSERT_EQ(masked.samples.size(), size_t{3} * kFrameLength);

    const Wav plain = makeWav("plain_for_music", {"--text", "Hello", "--frames", "3"});
    ASSERT_EQ(plain.samples.size(), masked.samples.size());
    EXPECT_NE(plain.samples, masked.samples);
    // The music (440 Hz and 3 kHz, pitched up by 44100 / 32000) lies below
    // the carriers (above 6 kHz): a 16-sample moving average, which keeps
    // little above 2.7 kHz, finds it in the masked output only.
    auto lowBandEnergy = [](const std::vector<int16_t> &x) {
        double e = 0;
        double sum = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            sum += x[i];
            if (i >= 16) {
                // The running sum drops the sample that leaves the window: at i = 16 it covers
                // samples 1 to 16. The values are whole numbers well within double's exact range,
                // so no rounding error builds up.
                sum -= x[i - 16];
                e += (sum / 16) * (sum / 16);
            }
        }
        return e;
    };
    // Pitched up by 44100 / 32000, the tones lie near 606 Hz and 4134 Hz, so it is mostly the
    // lower one that passes the average. The factor 50 demands a clear difference, not just some
    // leakage.
    EXPECT_GT(lowBandEnergy(masked.samples), 50 * lowBandEnergy(plain.samples));

    // Level and volume are left out, so this run also shows that music works with their defaults,
    // and that --quiet suppresses the notice about the conversion.
    const RunResult quiet = runOxtx({"--text", "Hello", "--music", music, "--frames", "1", "-q", "-o", "-"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out.size(), size_t{2} * kFrameLength);
    std::remove(music.c_str());
}

}  // namespace
