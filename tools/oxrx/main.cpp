// oxrx: recovers the text or file sent in a recording. The input is a WAV
// (or any file libsndfile reads; stereo is mixed down, other rates are
// converted to 44.1 kHz) or raw little-endian 16-bit mono PCM on standard
// input. A text goes to standard output, a file into --out-dir under its
// transmitted name made safe.

#include <CLI/CLI.hpp>
#include <samplerate.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "passphrase.h"

#include "ox/protocol.h"
#include "ox_rx/receiver.h"

namespace {

constexpr int kExitDelivered = 0;
constexpr int kExitNothing = 1;   // nothing decodable
constexpr int kExitUsage = 2;     // bad arguments, unreadable input, output not writable
constexpr int kExitKey = 3;       // wrong or missing passphrase, digest mismatch

// Recordings longer than this are refused rather than held in memory.
constexpr double kMaxSeconds = 2.0 * 3600.0;

struct Options {
    std::string input;
    std::string outDir = ".";
    std::string passphraseFile;
    int rawRate = OX_SAMPLE_RATE;
    bool force = false;
    bool quiet = false;
};

void say(const std::string &line) { std::fprintf(stderr, "oxrx: %s\n", line.c_str()); }

// No passphrase at all is fine: only an encrypted object needs one.
bool readPassphrase(const Options &opt, std::string &passphrase)
{
    std::string error;
    const oxtool::PassphraseStatus status = oxtool::readPassphrase(opt.passphraseFile, passphrase, error);
    if (status == oxtool::PassphraseStatus::Ok || status == oxtool::PassphraseStatus::None) {
        return true;
    }
    say(error);
    return false;
}

// Mono samples at `rate`, 16-bit scale.
bool readInput(const Options &opt, std::vector<float> &mono, int &rate)
{
    mono.clear();
    if (opt.input == "-") {
        rate = opt.rawRate;
        const std::size_t limit = static_cast<std::size_t>(kMaxSeconds * rate);
        uint8_t buffer[16384];
        std::size_t got;
        while ((got = std::fread(buffer, 2, sizeof buffer / 2, stdin)) > 0) {
            for (std::size_t i = 0; i < got; ++i) {
                // Little-endian on the wire whatever the host's order.
                mono.push_back(static_cast<float>(static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8))));
            }
            if (mono.size() > limit) {
                say("the input is longer than the " + std::to_string(static_cast<int>(kMaxSeconds)) + " s accepted");
                return false;
            }
        }
        if (std::ferror(stdin) != 0) {
            say("cannot read standard input");
            return false;
        }
        return true;
    }
    SF_INFO info{};
    SNDFILE *f = sf_open(opt.input.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        say("cannot read '" + opt.input + "': " + sf_strerror(nullptr));
        return false;
    }
    rate = info.samplerate;
    if (info.channels < 1 || info.channels > 64 || rate < 8000 || rate > 384000 ||
        static_cast<double>(info.frames) > kMaxSeconds * rate) {
        sf_close(f);
        say("'" + opt.input + "' is not a recording oxrx can take (channels, rate or length)");
        return false;
    }
    const int channels = info.channels;
    std::vector<float> block(static_cast<std::size_t>(4096) * channels);
    sf_count_t got;
    while ((got = sf_readf_float(f, block.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                sum += block[static_cast<std::size_t>(i) * channels + ch];
            }
            mono.push_back(sum / static_cast<float>(channels) * 32768.0f);
        }
    }
    sf_close(f);
    return true;
}

bool resample(std::vector<float> &x, int rate)
{
    if (rate == OX_SAMPLE_RATE || x.empty()) {
        return true;
    }
    const double ratio = static_cast<double>(OX_SAMPLE_RATE) / rate;
    std::vector<float> out(static_cast<std::size_t>(x.size() * ratio) + 16);
    for (float &v : x) {
        v /= 32768.0f;
    }
    SRC_DATA d{};
    d.data_in = x.data();
    d.input_frames = static_cast<long>(x.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    const int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
    if (rc != 0) {
        say(std::string("cannot convert the sample rate: ") + src_strerror(rc));
        return false;
    }
    out.resize(static_cast<std::size_t>(d.output_frames_gen));
    for (float &v : out) {
        v *= 32768.0f;
    }
    x.swap(out);
    return true;
}

// Writes a file into the folder; never through a link, never over an
// existing file unless forced.
bool deliverFile(const Options &opt, const oxrx::Object &o, std::string &path)
{
    const std::string name = oxrx::safeFileName(o.name);
    path = opt.outDir + "/" + name;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (opt.force ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        say(errno == EEXIST ? "'" + path + "' exists; --force overwrites it"
                            : "cannot create '" + path + "': " + std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    while (done < o.data.size()) {
        const ssize_t w = ::write(fd, o.data.data() + done, o.data.size() - done);
        if (w <= 0) {
            say("cannot write '" + path + "': " + std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return ::close(fd) == 0;
}

int run(const Options &opt)
{
    struct stat st{};
    if (::stat(opt.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        say("the output folder '" + opt.outDir + "' does not exist");
        return kExitUsage;
    }
    oxrx::Config config;
    if (!readPassphrase(opt, config.passphrase)) {
        return kExitUsage;
    }
    std::vector<float> x;
    int rate = OX_SAMPLE_RATE;
    if (!readInput(opt, x, rate) || !resample(x, rate)) {
        oxtool::wipe(config.passphrase);
        return kExitUsage;
    }
    const bool progress = !opt.quiet;
    const oxrx::Result r = oxrx::receive(x.data(), x.size(), config, [progress](const oxrx::Stats &s) {
        if (progress) {
            std::fprintf(stderr, "\rframes %d, headers %d, coverage %.0f%%, attempts %d", s.framesSeen,
                         s.headersDecoded, 100.0 * s.coverage, s.attempts);
            std::fflush(stderr);
        }
    });
    oxtool::wipe(config.passphrase);
    if (progress) {
        std::fprintf(stderr, "\rframes %d, headers %d, coverage %.0f%%, attempts %d\n", r.stats.framesSeen,
                     r.stats.headersDecoded, 100.0 * r.stats.coverage, r.stats.attempts);
    }
    for (const std::string &p : r.problems) {
        say(p);
    }
    bool written = true;
    for (const oxrx::Object &o : r.objects) {
        if (o.kind == oxrx::Object::Kind::Message) {
            written = std::fwrite(o.data.data(), 1, o.data.size(), stdout) == o.data.size() && written;
        } else {
            std::string path;
            if (deliverFile(opt, o, path)) {
                if (!opt.quiet) {
                    say("wrote " + path + " (" + std::to_string(o.data.size()) + " bytes)");
                }
            } else {
                written = false;
            }
        }
    }
    std::fflush(stdout);
    switch (r.status) {
    case oxrx::Status::Delivered:
        return written ? kExitDelivered : kExitUsage;
    case oxrx::Status::NeedPassphrase:
    case oxrx::Status::WrongPassphrase:
    case oxrx::Status::DigestMismatch:
        return kExitKey;
    case oxrx::Status::CorruptCapsule:
    case oxrx::Status::NothingDecodable:
        if (r.problems.empty()) {
            say("nothing decodable in the recording");
        }
        return kExitNothing;
    }
    return kExitNothing;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    CLI::App app{"Recover the text or file sent in a data-over-sound recording."};
    app.add_option("input", opt.input, "Recording (WAV or any format libsndfile reads); '-' reads raw 16-bit PCM")
        ->required();
    app.add_option("--out-dir", opt.outDir, "Folder for a received file (default: the current folder)");
    app.add_flag("--force", opt.force, "Overwrite an existing file of the same name");
    app.add_option("--passphrase-file", opt.passphraseFile, "File holding the passphrase (one line); "
                                                            "else OX_PASSPHRASE");
    app.add_option("--raw-rate", opt.rawRate, "Sample rate of raw input on standard input (default 44100)")
        ->check(CLI::Range(8000, 384000));
    app.add_flag("-q,--quiet", opt.quiet, "No progress line");
    app.footer("Exit status:\n"
               "  0  delivered\n"
               "  1  nothing decodable\n"
               "  2  bad arguments, unreadable input or an output that cannot be written\n"
               "  3  wrong or missing passphrase, or the envelope digest does not match");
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
    return run(opt);
}
