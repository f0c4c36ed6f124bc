/*
 * Runs one transmission through the library's process-wide session and copies its samples to a
 * sink. runSession sets the options first, since OxSession_init prepares the object with them,
 * then works out the number of frames and pulls buffers until that many samples are written. Every
 * return after init destroys the session first. Library events arrive through printEvent, which
 * also records the last code so that a failed start is reported once.
 */
#include "session_run.h"

#include <ox/ox.h>
#include <ox/bridge.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "passphrase.h"

namespace oxtx {
namespace {

// Each frame's chunk window advances by this many positions of each coded
// stream, so ceil(K / kWindowAdvance) frames visit every coded bit once.
constexpr int kWindowAdvance = OX_CHUNK_WINDOW;

// last stays 0 until an event arrives; runSession reads it to see whether printEvent has already
// been called.
struct EventSink {
    bool quiet;
    int last = 0;
};

void printEvent(void *user, int code)
{
    auto *events = static_cast<EventSink *>(user);
    events->last = code;
    // A failure is an error and is said even with --quiet.
    if (!events->quiet || code != OX_EVENT_READY) {
        std::fprintf(stderr, "oxtx: event %d %s\n", code, eventWord(code));
    }
}

}  // namespace

const char *eventWord(int code)
{
    switch (code) {
    case OX_EVENT_PACK_FAILED:
        return "packing-failed";
    case OX_EVENT_COMPRESS_FAILED:
        return "compression-failed";
    case OX_EVENT_ENCRYPT_FAILED:
        return "encryption-failed";
    case OX_EVENT_READY:
        return "ready";
    case OX_EVENT_FAILED:
        return "failed";
    default:
        return "unknown";
    }
}

// Turns the reader's status into an exit code. A missing passphrase gets its own message here; for
// the other failures error stays as oxtool::readPassphrase left it. exitCode is not touched on
// success.
bool readPassphrase(const std::string &file, std::string &passphrase, std::string &error, int &exitCode)
{
    switch (oxtool::readPassphrase(file, passphrase, error)) {
    case oxtool::PassphraseStatus::Ok:
        return true;
    case oxtool::PassphraseStatus::None:
        error = "--encrypt needs a passphrase: --passphrase-file PATH or the environment variable OX_PASSPHRASE";
        exitCode = kSessionUsage;
        return false;
    case oxtool::PassphraseStatus::Unreadable:
        exitCode = kSessionIo;
        return false;
    case oxtool::PassphraseStatus::TooLong:
    case oxtool::PassphraseStatus::Empty:
        break;
    }
    // A passphrase that is too long or empty counts as a usage error, unlike an unreadable file.
    exitCode = kSessionUsage;
    return false;
}

int runSession(const SessionOptions &opt, const std::string &passphrase)
{
    OxSession_enableCompression(opt.compress ? 1 : 0);
    OxSession_enableEncryption(opt.encrypt ? 1 : 0);
    if (opt.encrypt) {
        OxSession_setPassphrase(passphrase.data(), static_cast<int32_t>(passphrase.size()));
    }
    // The session is given a pointer to this local, so it must be destroyed before the function
    // returns.
    EventSink events{opt.quiet};
    // For a file, object holds the path and -1 stands in place of a length; a message passes its
    // byte count.
    const int32_t objectLength = opt.kind == OX_KIND_FILE ? -1 : static_cast<int32_t>(opt.object.size());
    if (OxSession_init(opt.kind, opt.object.c_str(), objectLength, opt.pullBytes, nullptr, &printEvent, &events) != 1) {
        OxSession_destroy();
        if (events.last == 0) {
            std::fprintf(stderr, "oxtx: the transmission could not be started\n");
        }
        // The file to send was checked before: what fails here is the library.
        return kSessionFailure;
    }
    std::string sinkError;
    std::unique_ptr<SampleSink> output = openSink(opt.output, OX_SAMPLE_RATE, opt.replace, sinkError);
    if (!output) {
        OxSession_destroy();
        std::fprintf(stderr, "oxtx: cannot write '%s': %s\n", opt.output.c_str(), sinkError.c_str());
        return kSessionIo;
    }
    SampleSink &sink = *output;
    const int32_t bits = OxSession_containerBits();
    // Rounds up so that a partly filled last window gets a frame too. If the window were 100 and
    // the stream 250 bits, this would give (250 + 99) / 100 = 3 passes and, by default, 6 frames.
    const int passes = (bits + kWindowAdvance - 1) / kWindowAdvance;
    const int frames = opt.frames > 0 ? opt.frames : std::max(2, 2 * passes);
    // Widened before multiplying, so a large frame count does not overflow int.
    const int64_t total = static_cast<int64_t>(frames) * OX_FRAME_LENGTH;

    // Each pull hands over pullBytes bytes and moves on by pullBytes / 2
    // samples: only those are written.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(opt.pullBytes));
    // The loop moves on by this many samples, so pullBytes has to be at least 2 for it to advance.
    const int64_t perPull = opt.pullBytes / 2;
    int64_t written = 0;
    int code = kSessionOk;
    std::vector<int16_t> samples(static_cast<std::size_t>(perPull));
    while (written < total) {
        if (OxSession_pull(buffer.data(), opt.pullBytes) != 1) {
            std::fprintf(stderr, "oxtx: the frame pump stopped\n");
            code = kSessionFailure;
            break;
        }
        // The last pull may deliver more than is wanted. With 10000 samples to write and 4096 per
        // pull, the writes are 4096, 4096 and 1808.
        const int64_t n = std::min(perPull, total - written);
        // Copying avoids reading a byte buffer through an int16_t pointer; the samples are taken
        // in the host's byte order.
        std::memcpy(samples.data(), buffer.data(), static_cast<std::size_t>(n) * 2);
        if (!sink.write(samples.data(), static_cast<std::size_t>(n))) {
            std::fprintf(stderr, "oxtx: cannot write '%s': %s\n", opt.output.c_str(), sink.error().c_str());
            code = kSessionIo;
            break;
        }
        written += n;
    }
    // Asked before the session is destroyed, because the verbose line below needs it afterwards.
    const bool encrypted = OxSession_isObjectEncrypted() != 0;
    OxSession_destroy();
    if (code != kSessionOk) {
        return code;
    }
    // Buffered data and the WAV sizes may reach the file only now, so a full disk can first show
    // up here. After an earlier error this step is skipped and the sink's destructor does the
    // cleanup.
    if (!sink.finish()) {
        std::fprintf(stderr, "oxtx: cannot write '%s': %s\n", opt.output.c_str(), sink.error().c_str());
        return kSessionIo;
    }
    if (opt.verbose) {
        std::fprintf(stderr,
                     "oxtx: %s of %zu bytes%s%s, %d bits per coded stream, %d frames, %lld samples (%.2f s) "
                     "pulled %d bytes at a time into %s\n",
                     opt.kind == OX_KIND_FILE ? "file" : "message",
                     opt.kind == OX_KIND_FILE ? std::size_t{0} : opt.object.size(), opt.compress ? ", compressed" : "",
                     encrypted ? ", encrypted" : "", bits, frames, static_cast<long long>(written),
                     static_cast<double>(written) / OX_SAMPLE_RATE, opt.pullBytes,
                     opt.output == "-" ? "standard output" : opt.output.c_str());
    }
    return kSessionOk;
}

}  // namespace oxtx
