// oxrx: recovers the texts and files sent in a recording, or live from a
// microphone pipe. The input is a WAV (or any file libsndfile reads; stereo
// is mixed down) or raw little-endian 16-bit mono PCM on standard input; it
// is read in blocks and pushed into a streaming receiver, so its length does
// not matter. A text goes to standard output, a file into --out-dir under its
// transmitted name made safe.

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "passphrase.h"

#include "ox/rx.h"

namespace {

// The statuses oxtx uses too (0 success, 1 failure, 2 usage, 3 input or
// output), and one of the receiver's own for the passphrase.
constexpr int kExitDelivered = 0;
constexpr int kExitNothing = 1;  // nothing decodable, or the receiver failed
constexpr int kExitUsage = 2;    // bad arguments
constexpr int kExitIo = 3;       // unreadable input, an output that cannot be written
constexpr int kExitKey = 4;      // wrong or missing passphrase, digest mismatch

constexpr int kBlockFrames = 4096;
// Silence pushed after the end of a recording, so that the rate converter
// and the receiver's pending decoding attempts see the last frame through.
constexpr int kTailSeconds = 2;

struct Options {
    std::string input;
    std::string outDir = ".";
    std::string passphraseFile;
    int rawRate = 44100;
    bool force = false;
    bool quiet = false;
    bool live = false;
    bool keepListening = false;
    // On a terminal the progress line is redrawn in place and a text ends
    // with a newline; into a file or a pipe both are left out.
    bool stderrIsTerminal = false;
    bool stdoutIsTerminal = false;
};

void say(const std::string &line) { std::fprintf(stderr, "oxrx: %s\n", line.c_str()); }

struct RxDeleter {
    void operator()(OxRx *rx) const { OxRx_close(rx); }
};
using RxHandle = std::unique_ptr<OxRx, RxDeleter>;

// What the events and the delivered objects add up to, and the printing of
// both as they happen.
class Listener {
public:
    Listener(const Options &opt, OxRx *rx) : opt_(opt), rx_(rx) {}

    static void onEvent(void *user, int32_t event, int32_t value)
    {
        static_cast<Listener *>(user)->event(event, value);
    }

    // Takes and delivers every waiting object; false once a live run that
    // does not keep listening has what it came for.
    bool drain()
    {
        OxRxObject o{};
        while (OxRx_takeObject(rx_, &o) == 1) {
            deliver(o);
            OxRxObject_free(&o);
        }
        return !(opt_.live && !opt_.keepListening && delivered_ > 0);
    }

    void finish()
    {
        if (progressShown_) {
            std::fputc('\n', stderr);
        } else if (!opt_.quiet && !opt_.live && !opt_.stderrIsTerminal) {
            say(progressLine());
        }
    }

    int exitStatus() const
    {
        if (writeFailed_) {
            return kExitIo;
        }
        if (delivered_ > 0) {
            return kExitDelivered;
        }
        if (keyProblem_) {
            return kExitKey;
        }
        if (problems_.empty()) {
            say("nothing decodable in the recording");
        }
        return kExitNothing;
    }

private:
    void event(int32_t event, int32_t value)
    {
        switch (event) {
        case OX_RX_EVENT_FRAME:
        case OX_RX_EVENT_HEADER:
            progress(event, value);
            return;
        case OX_RX_EVENT_OBJECT:
            if (opt_.live && !opt_.quiet) {
                say("object complete (" + std::to_string(value) + " waiting)");
            }
            return;
        case OX_RX_EVENT_NEED_PASSPHRASE:
            keyProblem_ = true;
            problem(event, value, "an encrypted object of " + std::to_string(value) +
                                      " bytes and no passphrase (OX_PASSPHRASE or --passphrase-file)");
            return;
        case OX_RX_EVENT_WRONG_PASSPHRASE:
            keyProblem_ = true;
            problem(event, value, "wrong passphrase: the key hash in the frame headers names another key");
            return;
        case OX_RX_EVENT_DIGEST_MISMATCH:
            keyProblem_ = true;
            problem(event, value, "the envelope digest does not match: a wrong passphrase or a damaged object");
            return;
        case OX_RX_EVENT_CORRUPT:
            problem(event, value, "a container of " + std::to_string(value) +
                                      " bytes decoded, but its capsule contradicts itself");
            return;
        case OX_RX_EVENT_DROPPED:
            problem(event, value, "a container of " + std::to_string(value) +
                                      " bytes was dropped to stay within the memory budget");
            return;
        default:
            return;
        }
    }

    // Each distinct problem is said once, even with --quiet.
    void problem(int32_t event, int32_t value, const std::string &line)
    {
        if (!problems_.insert({event, value}).second) {
            return;
        }
        if (progressShown_) {
            std::fputc('\n', stderr);
            progressShown_ = false;
        }
        say(line);
    }

    void progress(int32_t event, int32_t value)
    {
        if (opt_.quiet) {
            return;
        }
        if (opt_.live) {
            say(event == OX_RX_EVENT_FRAME ? "frame " + std::to_string(value)
                                           : "header, chunk " + std::to_string(value));
            return;
        }
        if (!opt_.stderrIsTerminal) {
            return;  // one summary line at the end instead
        }
        std::fprintf(stderr, "\r%s", progressLine().c_str());
        std::fflush(stderr);
        progressShown_ = true;
    }

    std::string progressLine() const
    {
        OxRxStats s{};
        OxRx_getStats(rx_, &s);
        char line[160];
        std::snprintf(line, sizeof line, "frames %d, headers %d, coverage %.0f%%, attempts %d, clock %+.0f ppm",
                      s.framesSeen, s.headersDecoded, 100.0 * s.coverage, s.attempts,
                      static_cast<double>(s.clockPpm));
        return line;
    }

    void deliver(const OxRxObject &o)
    {
        ++delivered_;
        const auto length = static_cast<std::size_t>(o.length);
        if (o.kind == OX_RX_MESSAGE) {
            const bool endLine = opt_.stdoutIsTerminal && (length == 0 || o.data[length - 1] != '\n');
            const bool written = (length == 0 || std::fwrite(o.data, 1, length, stdout) == length) &&
                                 (!endLine || std::fputc('\n', stdout) != EOF) && std::fflush(stdout) == 0;
            if (!written) {
                say(std::string("cannot write the text to standard output: ") + std::strerror(errno));
                writeFailed_ = true;
            }
            return;
        }
        std::string path;
        if (writeFile(o, path)) {
            if (!opt_.quiet) {
                say("wrote " + path + " (" + std::to_string(o.length) + " bytes)");
            }
        } else {
            writeFailed_ = true;
        }
    }

    // Writes a file into the folder under a temporary name of its own, then
    // moves it into place: whatever stands at the name (a link, a FIFO, a
    // hard link to a file elsewhere) is never opened or written through. An
    // existing entry is replaced only with --force.
    bool writeFile(const OxRxObject &o, std::string &path)
    {
        path = opt_.outDir + "/" + o.safeName;
        std::string temp = opt_.outDir + "/.oxrx-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            say("cannot create a file in '" + opt_.outDir + "': " + std::strerror(errno));
            return false;
        }
        struct TempGuard {
            const std::string &name;
            bool keep = false;
            ~TempGuard()
            {
                if (!keep) {
                    ::unlink(name.c_str());
                }
            }
        } guard{temp};
        std::size_t done = 0;
        const auto length = static_cast<std::size_t>(o.length);
        while (done < length) {
            const ssize_t w = ::write(fd, o.data + done, length - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                say("cannot write '" + path + "': " + std::strerror(errno));
                ::close(fd);
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) {
            say("cannot write '" + path + "': " + std::strerror(errno));
            return false;
        }
        if (opt_.force) {
            if (::rename(temp.c_str(), path.c_str()) != 0) {
                say("cannot write '" + path + "': " + std::strerror(errno));
                return false;
            }
            guard.keep = true;
            return true;
        }
        // A new link fails on any existing entry, without following it.
        if (::link(temp.c_str(), path.c_str()) != 0) {
            say(errno == EEXIST ? "'" + path + "' exists; --force replaces it"
                                : "cannot write '" + path + "': " + std::strerror(errno));
            return false;
        }
        return true;
    }

    const Options &opt_;
    OxRx *rx_;
    int delivered_ = 0;
    bool writeFailed_ = false;
    bool keyProblem_ = false;
    bool progressShown_ = false;
    std::set<std::pair<int32_t, int32_t>> problems_;
};

// How a pump ended: read to the end (or heard what it came for), failed to
// read its input, or the receiver failed.
enum class Pumped { Done, InputFailed, ReceiverFailed };

bool pushed(int32_t rc)
{
    if (rc < 0) {
        say(rc == OX_RX_ERROR_NO_MEMORY ? "the receiver ran out of memory" : "the receiver refused the samples");
        return false;
    }
    return true;
}

// Raw little-endian 16-bit PCM from standard input, pushed as it arrives
// (read() returns what the pipe holds, so a live source is heard at once).
Pumped pumpRaw(OxRx *rx, Listener &listener)
{
    std::vector<uint8_t> bytes(2 * kBlockFrames + 1);
    std::vector<int16_t> pcm(kBlockFrames);
    std::size_t carry = 0;  // an odd byte left from the last read
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + carry, bytes.size() - 1 - carry);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            say(std::string("cannot read standard input: ") + std::strerror(errno));
            return Pumped::InputFailed;
        }
        if (got == 0) {
            return Pumped::Done;
        }
        const std::size_t have = carry + static_cast<std::size_t>(got);
        const std::size_t samples = have / 2;
        for (std::size_t i = 0; i < samples; ++i) {
            // Little-endian on the wire whatever the host's order.
            pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        carry = have % 2;
        if (carry != 0) {
            bytes[0] = bytes[have - 1];
        }
        if (!pushed(OxRx_pushPcm16(rx, pcm.data(), static_cast<int32_t>(samples)))) {
            return Pumped::ReceiverFailed;
        }
        if (!listener.drain()) {
            return Pumped::Done;
        }
    }
}

// A recording libsndfile reads, mixed down to mono and pushed block by block.
Pumped pumpFile(SNDFILE *f, int channels, OxRx *rx, Listener &listener)
{
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * channels);
    std::vector<float> mono(kBlockFrames);
    sf_count_t got;
    while ((got = sf_readf_float(f, block.data(), kBlockFrames)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                sum += block[static_cast<std::size_t>(i) * channels + ch];
            }
            mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
        }
        if (!pushed(OxRx_pushFloat(rx, mono.data(), static_cast<int32_t>(got)))) {
            return Pumped::ReceiverFailed;
        }
        if (!listener.drain()) {
            return Pumped::Done;
        }
    }
    if (got < 0 || sf_error(f) != SF_ERR_NO_ERROR) {
        say(std::string("cannot read the recording: ") + sf_strerror(f));
        return Pumped::InputFailed;
    }
    return Pumped::Done;
}

bool pushTail(OxRx *rx, int rate, Listener &listener)
{
    const std::vector<int16_t> silence(kBlockFrames, 0);
    for (long done = 0; done < long{kTailSeconds} * rate; done += kBlockFrames) {
        if (!pushed(OxRx_pushPcm16(rx, silence.data(), kBlockFrames))) {
            return false;
        }
        if (!listener.drain()) {
            return true;
        }
    }
    return true;
}

RxHandle openReceiver(int rate, const std::string &passphrase)
{
    RxHandle rx(OxRx_open(rate));
    if (!rx) {
        say("cannot open a receiver at " + std::to_string(rate) + " Hz (8000 to 192000 Hz are taken)");
        return rx;
    }
    if (!passphrase.empty() &&
        OxRx_setPassphrase(rx.get(), passphrase.data(), static_cast<int32_t>(passphrase.size())) != 0) {
        say("the receiver refused the passphrase");
        rx.reset();
    }
    return rx;
}

int run(const Options &opt)
{
    struct stat st{};
    if (::stat(opt.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        say("the output folder '" + opt.outDir + "' does not exist");
        return kExitIo;
    }
    if (opt.live && opt.input != "-") {
        say("--live listens to raw PCM on standard input: give '-' as the input");
        return kExitUsage;
    }
    std::string passphrase;
    std::string error;
    const oxtool::PassphraseStatus status = oxtool::readPassphrase(opt.passphraseFile, passphrase, error);
    if (status != oxtool::PassphraseStatus::Ok && status != oxtool::PassphraseStatus::None) {
        say(error);
        return status == oxtool::PassphraseStatus::Unreadable ? kExitIo : kExitUsage;
    }

    SNDFILE *file = nullptr;
    SF_INFO info{};
    int rate = opt.rawRate;
    if (opt.input != "-") {
        file = sf_open(opt.input.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            oxtool::wipe(passphrase);
            say("cannot read '" + opt.input + "': " + sf_strerror(nullptr));
            return kExitIo;
        }
        rate = info.samplerate;
        // Refused before a sample is read.
        if (info.channels < 1 || info.channels > 64 || rate < 8000 || rate > 192000) {
            sf_close(file);
            oxtool::wipe(passphrase);
            say("'" + opt.input + "' has " + std::to_string(info.channels) + " channels at " + std::to_string(rate) +
                " Hz; oxrx takes 1 to 64 channels at 8000 to 192000 Hz");
            return kExitIo;
        }
    }
    RxHandle rx = openReceiver(rate, passphrase);
    oxtool::wipe(passphrase);
    if (!rx) {
        if (file != nullptr) {
            sf_close(file);
        }
        return kExitNothing;
    }
    Listener listener(opt, rx.get());
    OxRx_setEventCallback(rx.get(), &Listener::onEvent, &listener);

    Pumped pumped =
        file != nullptr ? pumpFile(file, info.channels, rx.get(), listener) : pumpRaw(rx.get(), listener);
    if (file != nullptr) {
        sf_close(file);
    }
    if (pumped == Pumped::Done && listener.drain() && !pushTail(rx.get(), rate, listener)) {
        pumped = Pumped::ReceiverFailed;
    }
    listener.finish();
    OxRx_setEventCallback(rx.get(), nullptr, nullptr);
    switch (pumped) {
    case Pumped::Done:
        return listener.exitStatus();
    case Pumped::InputFailed:
        return kExitIo;
    case Pumped::ReceiverFailed:
        break;
    }
    return kExitNothing;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    CLI::App app{"Recover the texts and files sent in a data-over-sound recording, or live."};
    app.add_option("input", opt.input, "Recording (WAV or any format libsndfile reads); '-' reads raw 16-bit PCM")
        ->required();
    app.add_option("--out-dir", opt.outDir, "Folder for a received file (default: the current folder)");
    app.add_flag("--force", opt.force, "Replace an existing file of the same name");
    app.add_option("--passphrase-file", opt.passphraseFile, "File holding the passphrase (one line); "
                                                            "else OX_PASSPHRASE");
    app.add_option("--raw-rate", opt.rawRate, "Sample rate of raw input on standard input (default 44100)")
        ->check(CLI::Range(8000, 192000));
    app.add_flag("--live", opt.live, "Listen to raw PCM on standard input as it arrives: events on standard "
                                     "error as they happen, exit after the first object");
    app.add_flag("--keep-listening", opt.keepListening, "With --live: go on after the first object until the "
                                                        "input ends");
    app.add_flag("-q,--quiet", opt.quiet, "No progress line and no events (problems are still said)");
    app.set_version_flag("--version", OxRx_version(), "Print the library's version and exit");
    app.footer("Examples:\n"
               "  oxrx in.wav                          a text goes to standard output\n"
               "  oxrx in.wav --out-dir inbox          a file goes into inbox/ under a safe name\n"
               "  OX_PASSPHRASE=secret oxrx in.wav     an encrypted object\n"
               "  oxtx --text Hi -o - | oxrx -         raw 16-bit PCM on standard input\n"
               "  arecord -f S16_LE -r 48000 -c 1 | oxrx --live --raw-rate 48000 -\n"
               "\n"
               "Exit status:\n"
               "  0  delivered\n"
               "  1  nothing decodable, or the receiver failed\n"
               "  2  bad arguments\n"
               "  3  input/output failure: the input cannot be read or is outside what oxrx\n"
               "     takes, the output folder is missing, a file exists (without --force)\n"
               "     or cannot be written, standard output cannot be written\n"
               "  4  wrong or missing passphrase, or the envelope digest does not match");
    app.failure_message([](const CLI::App *a, const CLI::Error &e) {
        return "oxrx: " + CLI::FailureMessage::simple(a, e);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }
    opt.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    opt.stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    // Memory that cannot be had ends the run with a message, never an abort.
    try {
        return run(opt);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "oxrx: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "oxrx: %s\n", e.what());
    }
    return kExitNothing;
}
