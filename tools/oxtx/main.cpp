// oxtx: turns a text message into the transmitter's audio signal, written
// as a 44.1 kHz mono 16-bit WAV file or as raw PCM on standard output.
//
// It drives the library exactly as a host does: pack the message, open a
// zero-filled transmitter state, switch the interpolator off (or set a rate),
// encode the container once and pull frames one after another.

#include <ox/ox.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "passphrase.h"
#include "session_run.h"
#include "music.h"
#include "sink.h"

namespace {

// Exit status: a script can tell a bad invocation from a failed input or
// output. A library failure (it could not pack or encode, which only a failed
// allocation causes) is neither, and gets the generic failure status.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the library failed
constexpr int kExitUsage = 2;    // bad arguments: no output is created
constexpr int kExitIo = 3;       // standard input unreadable, output not opened or not written

// The message type a text is sent with (the host's text object kind).
constexpr int kTextMessageType = 2;

// Each frame's chunk window advances by this many positions of each coded
// stream, so ceil(K / kWindowAdvance) frames visit every coded bit once.
constexpr int kWindowAdvance = OX_CHUNK_WINDOW;

// Upper bound for --frames: one full cycle of the 14-bit frame counter.
// Past it the frames repeat, and the WAV stays below its 4 GiB limit.
constexpr int kMaxFrames = OX_CHUNK_ID_PERIOD;

struct Options {
    std::string text;
    std::string output;
    int frames = 0;  // 0: the default, decided once K is known
    float rate = 0.0f;
    bool hasRate = false;
    bool symbols = false;
    bool quiet = false;
    bool verbose = false;
    bool force = false;  // replace an existing output file
    // The session's switches (the host's): the default path.
    std::string file;
    int kind = 0;
    bool noCompress = false;
    bool encrypt = false;
    std::string passphraseFile;
    int32_t pull = 8192;
    bool direct = false;  // --symbols, --rate or --music: the engine without the session
    // The masked mode: music under the carriers, frames through getFrame.
    std::string music;
    int level = 3;
    int volume = 5;
};

void fail(const std::string &message)
{
    std::fprintf(stderr, "oxtx: %s\n", message.c_str());
}

int defaultFrames(int codedBits)
{
    const int passes = (codedBits + kWindowAdvance - 1) / kWindowAdvance;
    return std::max(2, 2 * passes);
}

// Reads standard input, but never more than limit bytes: anything longer
// than the largest message is refused anyway, so there is no need to hold it.
bool readStdin(std::string &text, std::size_t limit)
{
    text.clear();
    char buffer[65536];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const std::size_t got = std::fread(buffer, 1, want, stdin);
        text.append(buffer, got);
        if (got < want) {
            return std::ferror(stdin) == 0;
        }
    }
    return true;
}

// The library objects of one run, released on every path.
struct Transmission {
    OxTx tx;
    bvec container;
    vec16 samples;

    Transmission()
    {
        // A host zero-fills the record before it opens it, and switches the
        // interpolator off right after (opening leaves the ratio alone).
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec_init(&container);
        vec16_init(&samples);
    }
    ~Transmission()
    {
        vec16_free(&samples);
        bvec_free(&container);
        OxTx_close(&tx);
    }
    Transmission(const Transmission &) = delete;
    Transmission &operator=(const Transmission &) = delete;
};

class Progress {
public:
    Progress(int total, bool enabled) : total_(total), enabled_(enabled && total > 10) {}
    void update(int done)
    {
        if (enabled_) {
            std::fprintf(stderr, "\rframe %d/%d", done, total_);
            std::fflush(stderr);
        }
    }
    void end()
    {
        if (enabled_) {
            std::fputc('\n', stderr);
        }
    }

private:
    int total_;
    bool enabled_;
};

// The transmission on the library's session, pulled as a host pulls it.
int runOnSession(const Options &opt, const std::string &payload)
{
    oxtx::SessionOptions s;
    s.kind = opt.file.empty() ? opt.kind : OX_KIND_FILE;
    s.object = opt.file.empty() ? payload : opt.file;
    s.compress = !opt.noCompress;
    s.encrypt = opt.encrypt;
    s.pullBytes = opt.pull;
    s.frames = opt.frames;
    s.quiet = opt.quiet;
    s.verbose = opt.verbose;
    s.output = opt.output;
    s.replace = opt.force;
    std::string passphrase;
    if (opt.encrypt) {
        std::string error;
        int code = oxtx::kSessionUsage;
        if (!oxtx::readPassphrase(opt.passphraseFile, passphrase, error, code)) {
            fail(error);
            return code;
        }
    }
    if (opt.file.empty() && payload.size() > static_cast<std::size_t>(OX_MAX_MESSAGE_LENGTH)) {
        fail("the message is too long; a message holds at most " + std::to_string(OX_MAX_MESSAGE_LENGTH) + " bytes");
        return kExitUsage;
    }
    const int code = oxtx::runSession(s, passphrase);
    oxtool::wipe(passphrase);
    return code;
}

// The file to send, looked at before the library reads it, so that each
// way it can fail is said with its path and its exit status: unreadable
// (3) or too big (2). The library refuses the same files again.
int checkFileToSend(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot read '" + path + "': " + std::strerror(errno));
        return kExitIo;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int statError = errno;
    ::close(fd);
    if (!statted) {
        fail("cannot read '" + path + "': " + std::strerror(statError));
        return kExitIo;
    }
    if (!S_ISREG(st.st_mode)) {
        fail("cannot send '" + path + "': " + (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
        return kExitIo;
    }
    if (st.st_size > OX_MAX_FILE_LENGTH) {
        fail("cannot send '" + path + "': it has " + std::to_string(static_cast<long long>(st.st_size)) +
             " bytes; a file holds at most " + std::to_string(OX_MAX_FILE_LENGTH) + " bytes");
        return kExitUsage;
    }
    return kExitOk;
}

int run(const Options &opt)
{
    std::string payload;
    if (!opt.file.empty()) {
        // The session reads the file itself.
        if (const int code = checkFileToSend(opt.file); code != kExitOk) {
            return code;
        }
    } else if (opt.text == "-") {
        if (!readStdin(payload, static_cast<std::size_t>(OX_MAX_MESSAGE_LENGTH) + 1)) {
            fail(std::string("cannot read the message from standard input: ") + std::strerror(errno));
            return kExitIo;
        }
    } else {
        payload = opt.text;
    }

    if (opt.output == "-" && isatty(STDOUT_FILENO)) {
        fail("refusing to write raw audio to a terminal; pipe it (e.g. into aplay) or redirect it");
        return kExitUsage;
    }

    if (!opt.direct) {
        return runOnSession(opt, payload);
    }

    Transmission t;

    const int capsuleLength = packMessage(reinterpret_cast<const uint8_t *>(payload.data()),
                                          static_cast<uint32_t>(payload.size()), kTextMessageType,
                                          &t.container, OX_PACK_PLAIN);
    if (capsuleLength < 0) {
        if (payload.size() > static_cast<std::size_t>(OX_MAX_MESSAGE_LENGTH)) {
            // Standard input is read no further than one byte past the limit.
            const std::string length = opt.text == "-" ? "more than " + std::to_string(OX_MAX_MESSAGE_LENGTH)
                                                       : std::to_string(payload.size());
            fail("the message is too long (" + length + " bytes); a message holds at most " +
                 std::to_string(OX_MAX_MESSAGE_LENGTH) + " bytes");
        } else {
            fail("the message could not be packed");
            return kExitFailure;
        }
        return kExitUsage;
    }

    if (opt.hasRate) {
        // The library switches the interpolator off for a rate it refuses;
        // for the tool a refused rate is a bad argument.
        if (OxTx_setFrequency(&t.tx, opt.rate) != 1) {
            char text[160];
            std::snprintf(text, sizeof text, "--rate %g is refused: the playback rate must be 43800 to 44400 Hz",
                          static_cast<double>(opt.rate));
            fail(text);
            return kExitUsage;
        }
    }

    // The music, converted to the layout the music source reads (removed
    // again when the run ends, on every path).
    oxtx::ConvertedMusic music;
    struct MusicSourceGuard {
        bool open = false;
        ~MusicSourceGuard()
        {
            if (open) {
                deinitPsycho();
            }
        }
    } musicSource;
    if (!opt.music.empty()) {
        std::string error;
        if (!music.convert(opt.music, error)) {
            fail(error);
            return kExitIo;
        }
        if (!opt.quiet) {
            std::fprintf(stderr,
                         "oxtx: converted '%s' (%d Hz, %d channel%s, %.2f s%s) to a 32000 Hz mono 16-bit WAV "
                         "in a temporary file for the masked mode\n",
                         opt.music.c_str(), music.sourceRate(), music.sourceChannels(),
                         music.sourceChannels() == 1 ? "" : "s", music.seconds(),
                         music.repeated() ? ", repeated to fill the music buffer" : "");
        }
        if (initPsycho(music.path().c_str(), opt.level, opt.volume) != 1) {
            fail("the converted music was refused by the music source");
            return kExitFailure;
        }
        musicSource.open = true;
    }

    // Opened only once the arguments are known to be good, so that a bad
    // argument never creates or truncates a file.
    std::string sinkError;
    std::unique_ptr<oxtx::SampleSink> sink = oxtx::openSink(opt.output, OX_SAMPLE_RATE, opt.force, sinkError);
    if (!sink) {
        fail("cannot write '" + opt.output + "': " + sinkError);
        return kExitIo;
    }

    const int codedBits = OxTx_encodeContainer(&t.tx, &t.container, capsuleLength);
    if (codedBits <= 0) {
        fail("the message could not be encoded");
        return kExitFailure;
    }
    const int frames = opt.frames > 0 ? opt.frames : defaultFrames(codedBits);

    Progress progress(frames, !opt.quiet && isatty(STDERR_FILENO));
    long long written = 0;
    for (int f = 0; f < frames; ++f) {
        if (opt.symbols) {
            OxTx_prepareFrame_fxp(&t.tx, &t.tx.frameGrid);
            for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                OxTx_getSymbol_fxp(&t.tx, s, &t.samples);
                if (!sink->write(t.samples.data, static_cast<std::size_t>(t.samples.length))) {
                    progress.end();
                    fail("cannot write '" + opt.output + "': " + sink->error());
                    return kExitIo;
                }
                written += t.samples.length;
            }
        } else {
            if (musicSource.open) {
                getFrame(&t.tx, &t.samples);  // masked while the music source is ready
            } else {
                OxTx_getFrame_fxp(&t.tx, &t.samples);
            }
            if (!sink->write(t.samples.data, static_cast<std::size_t>(t.samples.length))) {
                progress.end();
                fail("cannot write '" + opt.output + "': " + sink->error());
                return kExitIo;
            }
            written += t.samples.length;
        }
        progress.update(f + 1);
    }
    progress.end();

    if (!sink->finish()) {
        fail("cannot write '" + opt.output + "': " + sink->error());
        return kExitIo;
    }
    if (opt.verbose) {
        std::fprintf(stderr,
                     "oxtx: %zu message bytes, capsule %d bytes, %d bits per coded stream, "
                     "%d frames, %lld samples (%.2f s) written to %s\n",
                     payload.size(), capsuleLength, codedBits, frames, written,
                     static_cast<double>(written) / OX_SAMPLE_RATE,
                     opt.output == "-" ? "standard output" : opt.output.c_str());
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    CLI::App app{"Transmit a text message as data-over-sound audio (44.1 kHz, mono, 16-bit)."};
    CLI::Option *text =
        app.add_option("--text", opt.text, "The message to send; '-' reads it from standard input");
    CLI::Option *file = app.add_option("--file", opt.file, "A file to send (object kind 1), at most 191737 bytes");
    text->excludes(file);
    app.add_option("--kind", opt.kind, "Object kind of a message (2 -> type 3, 4 -> 8, 5 -> 9, 6 -> 10, other -> 2)")
        ->check(CLI::Range(0, 255) & !CLI::IsMember({1}));
    CLI::Option *noCompress = app.add_flag("--no-compress", opt.noCompress, "Send the capsule without compression");
    CLI::Option *encrypt = app.add_flag("--encrypt", opt.encrypt,
                                        "Encrypt under the passphrase of --passphrase-file or of OX_PASSPHRASE "
                                        "(never given on the command line)");
    CLI::Option *passphraseFile =
        app.add_option("--passphrase-file", opt.passphraseFile, "File holding the passphrase (one line)")
            ->check(CLI::ExistingFile);
    passphraseFile->needs(encrypt);
    CLI::Option *pull = app.add_option("--pull", opt.pull, "Bytes per pull from the frame pump (default 8192)")
                            ->check(CLI::Range(2, OX_MAX_PULL_BYTES));
    app.add_option("-o,--output", opt.output,
                   "Output WAV file; '-' writes raw little-endian 16-bit PCM to standard output")
        ->required();
    app.add_option("--frames", opt.frames,
                   "Number of one-second frames (default: enough that every coded bit is sent at "
                   "least twice, max(2, 2 * ceil(K / " + std::to_string(kWindowAdvance) +
                       ")) for K coded bits per stream)")
        ->check(CLI::Range(1, kMaxFrames));
    CLI::Option *rate = app.add_option("--rate", opt.rate,
                                       "Playback rate in Hz to resample for, 43800 to 44400 "
                                       "(default: none, 44100 Hz as is)");
    CLI::Option *symbols = app.add_flag("--symbols", opt.symbols,
                                        "Generate each frame symbol by symbol (the symbol path: no transmit filter)");
    CLI::Option *music = app.add_option("--music", opt.music,
                                        "Masked mode: hide the carriers under this music (any file libsndfile "
                                        "reads; converted to 32000 Hz mono first) and mix it into the output");
    CLI::Option *level = app.add_option("--level", opt.level, "Psycho level of the masked mode, 0 to 7 (default 3)")
                             ->check(CLI::Range(0, OX_PSYCHO_MAX_LEVEL));
    CLI::Option *volume = app.add_option("--volume", opt.volume, "Music volume in tenths, 0 to 10 (default 5)")
                              ->check(CLI::Range(0, OX_PSYCHO_MAX_VOLUME));
    level->needs(music);
    volume->needs(music);
    music->excludes(symbols);
    app.add_flag("--force", opt.force, "Replace an existing output file");
    CLI::Option *quiet = app.add_flag("-q,--quiet", opt.quiet, "Print nothing but errors");
    CLI::Option *verbose =
        app.add_flag("-v,--verbose", opt.verbose, "Print the library's log and a summary on standard error");
    quiet->excludes(verbose);
    app.set_version_flag("--version", OX_VERSION, "Print the library's version and exit");
    app.footer(
        "Examples:\n"
        "  oxtx --text \"Hello\" -o hello.wav\n"
        "  oxtx --text Hi -o - | aplay -f S16_LE -r 44100\n"
        "  echo \"from a pipe\" | oxtx --text - --frames 4 --rate 44000 -o msg.wav\n"
        "  OX_PASSPHRASE=secret oxtx --file photo.jpg --encrypt -o photo.wav\n"
        "  oxtx --text Hi --music song.flac --level 5 --volume 7 -o masked.wav\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  the library failed (out of memory)\n"
        "  2  usage error: a bad or missing argument, raw audio to a terminal, a\n"
        "     message longer than " + std::to_string(OX_MAX_MESSAGE_LENGTH) + " bytes or a file longer than " +
        std::to_string(OX_MAX_FILE_LENGTH) + "; no output is created\n"
        "  3  input/output failure: standard input, the file to send or the music\n"
        "     file cannot be read, or the output exists (without --force), cannot\n"
        "     be opened or cannot be written");

    app.failure_message([](const CLI::App *a, const CLI::Error &e) {
        return "oxtx: " + CLI::FailureMessage::simple(a, e);
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        // --help, --help-all and --version: printed, status 0.
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }
    opt.hasRate = rate->count() > 0;
    if (text->count() == 0 && file->count() == 0) {
        fail("one of --text and --file is required");
        return kExitUsage;
    }
    opt.direct = opt.hasRate || opt.symbols || music->count() > 0;
    if (opt.direct && (file->count() > 0 || noCompress->count() > 0 || encrypt->count() > 0 || pull->count() > 0)) {
        fail("--symbols and --rate, like --music, drive the engine directly: they take --text only, without "
             "--file, --no-compress, --encrypt or --pull");
        return kExitUsage;
    }

    // The library reads OX_LOG on its first log line.
    if (opt.verbose) {
        setenv("OX_LOG", "1", 1);
    }
    // Memory that cannot be had ends the run with a message, never an abort.
    try {
        return run(opt);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "oxtx: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "oxtx: %s\n", e.what());
    }
    return kExitFailure;
}
