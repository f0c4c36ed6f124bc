// The receiver's figures, reproducible (a fixed seed per trial), for the
// whole-recording decode and for the streaming receiver (pushes of 4096
// samples):
//  - the lowest SNR (signal over white noise within 6-22 kHz) at which a
//    100-byte text is recovered in at least 19 of 20 trials from 1, 2 and
//    4 frames, each trial starting at a random offset;
//  - the same from 1 and 2 frames under a sampling-clock offset of 0, +-200
//    and +-1000 ppm (stream);
//  - the frames needed for a 10 kB file at 30, 10 and 0 dB;
//  - the receiver's speed against real time, synchronisation included;
//  - the stream's peak memory, its latency from the end of the last frame
//    needed to the object, and an hour of noise and silence;
//  - masked transmissions (volume 5) under synthesised music: the frames
//    the stream needs at each psycho level under each track, noise-free,
//    and at level 3 the lowest SNR (recording over white noise within
//    6-22 kHz, music included) for at least 19 of 20 trials.
// Usage: receiver_figures [trials [part]]   (default 20; part: all, snr,
// clock, file, stream, largest, hour, hostile, masked)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "ox/packing.h"
#include "ox/psycho.h"
#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "music_synth.h"
#include "signal_source.h"
#include "stream_run.h"

using oxrx::test::addNoise;
using oxrx::test::Source;
using oxrx::test::transmit;
using oxrx::test::trialRecording;

namespace {

bool streaming = false;

// The objects of a recording, from the whole-recording decode or a stream.
std::vector<oxrx::Object> objectsOf(const std::vector<float> &x)
{
    if (!streaming) {
        return oxrx::receive(x.data(), x.size(), oxrx::Config{}).objects;
    }
    oxrx::Stream rx;
    return oxrx::test::streamObjects(rx, x);
}

bool received(const std::vector<float> &x, const std::string &expected, int *framesUsed = nullptr)
{
    for (const oxrx::Object &o : objectsOf(x)) {
        if (std::string(o.data.begin(), o.data.end()) == expected) {
            if (framesUsed != nullptr) {
                *framesUsed = o.framesUsed;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// The lowest SNR for a 100-byte text from 1 and 2 frames when the
// recording's clock is off the sender's (the frames resampled by
// libsamplerate's best converter before the noise is added).
// The lowest SNR, in 1 dB steps from 6 dB down, at which the text arrives
// in at least `needed` of `trials` recordings of signal; each point printed
// (or only the one that fails).
double lowestSnr(const std::vector<float> &signal, const std::string &text, int frames, int trials, int needed,
                 const std::string &label, bool everyPoint)
{
    double lowest = NAN;
    for (double snr = 6.0; snr >= -14.0; snr -= 1.0) {
        int ok = 0;
        for (int t = 0; t < trials; ++t) {
            const uint32_t seed = static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr));
            ok += received(trialRecording(signal, snr, seed), text) ? 1 : 0;
        }
        if (everyPoint || ok < needed) {
            std::printf("  %s at %5.1f dB: %2d/%d\n", label.c_str(), snr, ok, trials);
        }
        if (ok < needed) {
            break;
        }
        lowest = snr;
    }
    std::printf("=> [%s] %s: lowest SNR %.0f dB\n", streaming ? "stream" : "whole", label.c_str(), lowest);
    return lowest;
}

void clockFigures(int trials)
{
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    const std::string text = oxrx::test::letters(100, 1);
    std::printf("[%s] 100-byte text under a clock offset, %d trials per point, recovered in at least %d:\n",
                streaming ? "stream" : "whole", trials, needed);
    for (int frames : {1, 2}) {
        const std::vector<float> sent = transmit(Source{.text = text, .fileName = {}, .frames = frames});
        for (double ppm : {0.0, 200.0, -200.0, 1000.0, -1000.0}) {
            const std::vector<float> signal = ppm == 0.0 ? sent : oxrx::test::clockOffset(sent, ppm);
            char label[64];
            std::snprintf(label, sizeof label, "%d frame(s) at %+5.0f ppm", frames, ppm);
            lowestSnr(signal, text, frames, trials, needed, label, false);
        }
    }
}

void snrFigures(int trials)
{
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    const std::string text = oxrx::test::letters(100, 1);
    std::printf("[%s] 100-byte text, %d trials per point, recovered in at least %d:\n", streaming ? "stream" : "whole",
                trials, needed);
    for (int frames : {1, 2, 4}) {
        const std::vector<float> signal = transmit(Source{.text = text, .fileName = {}, .frames = frames});
        lowestSnr(signal, text, frames, trials, needed, std::to_string(frames) + " frame(s)", true);
    }
}

void fileFigures()
{
    const std::string text = oxrx::test::letters(100, 1);
    const std::string file = oxrx::test::letters(10000, 2);
    // K for a 10000-byte file named "f": capsule 10006 bytes.
    for (double snr : {30.0, 10.0, 0.0}) {
        const std::vector<float> signal =
            transmit(Source{.text = file, .fileName = "f", .frames = 60});
        int used = 0;
        const std::vector<float> x = trialRecording(signal, snr, 77);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = received(x, file, &used);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("[%s] 10 kB file at %.0f dB: %s after %d frames (%.1f x real time over %.0f s of audio)\n",
                    streaming ? "stream" : "whole", snr,
                    ok ? "recovered" : "NOT recovered", used,
                    static_cast<double>(x.size()) / OX_SAMPLE_RATE / seconds, static_cast<double>(x.size()) / OX_SAMPLE_RATE);
    }

    // Speed: a 100-byte text in 4 frames at 10 dB, from a random start.
    const std::vector<float> signal = transmit(Source{.text = text, .fileName = {}, .frames = 4});
    double audio = 0.0;
    double spent = 0.0;
    for (int t = 0; t < 5; ++t) {
        const std::vector<float> x = trialRecording(signal, 10.0, 500 + t);
        const auto start = std::chrono::steady_clock::now();
        received(x, text);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audio += static_cast<double>(x.size()) / OX_SAMPLE_RATE;
    }
    std::printf("[%s] speed: %.0f x real time (100-byte text, 4 frames, random start, one core)\n",
                streaming ? "stream" : "whole", audio / spent);
}

namespace {

// Resident memory of this process (kB): now, and the peak since the last reset.
long statusKb(const char *field)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

// Returns freed heap to the system first, so that what the receiver takes
// shows in the resident size instead of reusing the transmitter's pages.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

struct StreamRun {
    bool ok = false;
    std::size_t peakAccounted = 0;  // largest memoryInUse() after a push
    double latencyMs = -1.0;        // audio from the frame end to the push end, plus the push's own time
    double processMs = 0.0;         // time of the push that delivered
    double seconds = 0.0;           // time of all pushes
    int framesUsed = 0;
};

// Pushes x in buffers of `size`; frameEnd is the sample after the last
// frame the object needs.
StreamRun runStream(const std::vector<float> &x, const std::string &expected, std::size_t size, std::size_t frameEnd)
{
    StreamRun run;
    oxrx::Stream rx;
    bool delivered = false;
    rx.setEventHandler([&](oxrx::Event e, int) { delivered = delivered || e == oxrx::Event::Object; });
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < x.size() || rx.busy(); at += size) {
        const std::size_t n = at < x.size() ? std::min(size, x.size() - at) : 0;
        const bool before = delivered;
        const auto t0 = Clock::now();
        rx.push(n > 0 ? x.data() + at : nullptr, n);
        const auto t1 = Clock::now();
        run.peakAccounted = std::max(run.peakAccounted, rx.memoryInUse());
        if (delivered && !before) {
            run.processMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
            const double audio = (static_cast<double>(at + n) - static_cast<double>(frameEnd)) / OX_SAMPLE_RATE * 1e3;
            run.latencyMs = std::max(0.0, audio) + run.processMs;
        }
        if (at >= x.size()) {
            at = x.size();
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    oxrx::Object o;
    while (rx.take(&o)) {
        if (std::string(o.data.begin(), o.data.end()) == expected) {
            run.ok = true;
            run.framesUsed = o.framesUsed;
        }
    }
    return run;
}

void streamFigures()
{
    const std::string text = oxrx::test::letters(100, 1);
    {
        // One frame at 10 dB, then silence; pushes of 1024 samples.
        std::vector<float> x(10000, 0.0f);
        const std::vector<float> frame = transmit(Source{.text = text, .fileName = {}, .frames = 1});
        x.insert(x.end(), frame.begin(), frame.end());
        const std::size_t end = x.size();
        x.insert(x.end(), 3 * OX_SAMPLE_RATE, 0.0f);
        addNoise(x, 10.0, 5, 10000, end);
        const StreamRun r = runStream(x, text, 1024, end);
        std::printf("[stream] 100-byte text, 1 frame at 10 dB, pushes of 1024: %s, peak memoryInUse %.2f MB, "
                    "latency %.1f ms (the delivering push took %.1f ms)\n",
                    r.ok ? "recovered" : "NOT recovered", r.peakAccounted / 1048576.0, r.latencyMs, r.processMs);
    }
    {
        // The 10 kB file at 30 dB: 9 frames needed; pushes of 1024 samples.
        const std::string file = oxrx::test::letters(10000, 2);
        const std::vector<float> signal = transmit(Source{.text = file, .fileName = "f", .frames = 60});
        const std::size_t lead = 3000;
        std::vector<float> x(lead, 0.0f);
        x.insert(x.end(), signal.begin(), signal.end());
        x.insert(x.end(), 5000, 0.0f);
        addNoise(x, 30.0, 77, lead, lead + signal.size());
        const StreamRun probe = runStream(x, file, 1024, 0);
        const std::size_t end = lead + static_cast<std::size_t>(probe.framesUsed) * OX_FRAME_LENGTH;
        const StreamRun r = runStream(x, file, 1024, end);
        std::printf("[stream] 10 kB file at 30 dB, pushes of 1024: %s after %d frames, peak memoryInUse %.2f MB, "
                    "latency %.1f ms (the delivering push took %.1f ms), %.0f x real time over %.0f s of audio\n",
                    r.ok ? "recovered" : "NOT recovered", r.framesUsed, r.peakAccounted / 1048576.0, r.latencyMs,
                    r.processMs, static_cast<double>(x.size()) / OX_SAMPLE_RATE / r.seconds,
                    static_cast<double>(x.size()) / OX_SAMPLE_RATE);
        // Speed with every frame still needed: at 10 dB the attempts run on many frames.
        std::vector<float> y(lead, 0.0f);
        const std::vector<float> nine = transmit(Source{.text = file, .fileName = "f", .frames = 24});
        y.insert(y.end(), nine.begin(), nine.end());
        addNoise(y, 10.0, 78, lead, y.size());
        const StreamRun s = runStream(y, file, 4096, 0);
        std::printf("[stream] 10 kB file at 10 dB, 24 frames, pushes of 4096: %s after %d frames, %.0f x real time "
                    "(attempts included)\n",
                    s.ok ? "recovered" : "NOT recovered", s.framesUsed,
                    static_cast<double>(y.size()) / OX_SAMPLE_RATE / s.seconds);
    }
}

// The largest message (incompressible, plain), noise-free, pushed in 4096s.
void largestFigures()
{
    const std::size_t bytes = 191992;
    const std::string message = oxrx::test::letters(bytes, 21);
    const int K = 8 * calculateContainerLength(static_cast<int>(bytes) + 5);
    const int frames = (K + OX_CHUNK_WINDOW - 1) / OX_CHUNK_WINDOW;
    std::vector<float> x = transmit(Source{.text = message, .fileName = {}, .frames = frames});
    x.insert(x.end(), OX_FRAME_LENGTH, 0.0f);
    resetPeak();
    const long before = statusKb("VmRSS:");
    const StreamRun r = runStream(x, message, 4096, x.size() - OX_FRAME_LENGTH);
    const long peak = statusKb("VmHWM:");
    std::printf("[stream] largest message (%zu bytes, K = %d, %d frames): %s, peak memoryInUse %.1f MB, "
                "resident peak above the start %.1f MB, %.0f x real time, delivering push %.0f ms\n",
                bytes, K, frames, r.ok ? "recovered" : "NOT recovered", r.peakAccounted / 1048576.0,
                (peak - before) / 1024.0, static_cast<double>(x.size()) / OX_SAMPLE_RATE / r.seconds, r.processMs);
}

// An hour of noise and silence in pushes of 512: memory and speed.
void hourFigures()
{
    std::mt19937 rng(17);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> noise(3 * OX_SAMPLE_RATE + 1234);
    for (float &v : noise) {
        v = g(rng);
    }
    oxrx::Stream rx;
    std::vector<float> buffer(512);
    std::size_t at = 0;
    std::size_t peak = 0;
    std::size_t minute = 0;
    const std::size_t total = std::size_t{3600} * OX_SAMPLE_RATE;
    double spent = 0.0;
    for (std::size_t pushed = 0; pushed < total; pushed += buffer.size()) {
        const std::size_t second = pushed / OX_SAMPLE_RATE;
        const float gain = second % 7 == 6 ? 0.0f : static_cast<float>(10 + 2000 * (second % 5));
        for (float &v : buffer) {
            v = noise[at] * gain;
            at = at + 1 == noise.size() ? 0 : at + 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        rx.push(buffer.data(), buffer.size());
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peak = std::max(peak, rx.memoryInUse());
        if (second / 60 == 1 && minute == 0) {
            minute = peak;
        }
    }
    std::printf("[stream] an hour of noise and silence in pushes of 512: peak memoryInUse %.3f MB (%.3f MB after "
                "the first minute), %d frame positions read, %d containers, %.0f x real time\n",
                peak / 1048576.0, minute / 1048576.0, rx.stats().framesSeen, rx.stats().containers, 3600.0 / spent);
}

// Sixty one-frame transmissions, each of the largest container of its own
// (different lengths), pushed in 4096s under the default budget.
void hostileFigures()
{
    std::vector<float> x;
    for (int i = 0; i < 60; ++i) {
        const std::vector<float> frame =
            transmit(Source{.text = oxrx::test::letters(191992 - 500 * static_cast<std::size_t>(i), 60 + i), .fileName = {},
                            .frames = 1});
        x.insert(x.end(), frame.begin(), frame.end());
    }
    resetPeak();
    const long before = statusKb("VmRSS:");
    oxrx::Stream rx;
    int dropped = 0;
    rx.setEventHandler([&dropped](oxrx::Event e, int) { dropped += e == oxrx::Event::Dropped; });
    std::size_t peak = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < x.size(); at += 4096) {
        rx.push(x.data() + at, std::min<std::size_t>(4096, x.size() - at));
        peak = std::max(peak, rx.memoryInUse());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long high = statusKb("VmHWM:");
    std::printf("[stream] 60 one-frame transmissions of the largest containers, budget %.0f MB: peak memoryInUse "
                "%.1f MB, resident peak above the start %.1f MB, %d containers, %d dropped, %.0f x real time\n",
                oxrx::StreamConfig{}.memoryBudget / 1048576.0, peak / 1048576.0, (high - before) / 1024.0,
                rx.stats().containers, dropped, static_cast<double>(x.size()) / OX_SAMPLE_RATE / seconds);
}

}  // namespace

void maskedFigures(int trials)
{
    using oxrx::test::MaskedSource;
    using oxrx::test::Track;
    streaming = true;
    const std::string text = oxrx::test::letters(100, 1);
    constexpr int kSent = 12;
    for (Track track : {Track::Chords, Track::Drums, Track::Both}) {
        std::printf("[masked] %-6s frames needed at levels 0..7:", oxrx::test::trackName(track));
        for (int level = 0; level <= OX_PSYCHO_MAX_LEVEL; ++level) {
            const std::vector<float> signal = oxrx::test::transmitMasked(
                MaskedSource{.text = text, .track = track, .level = level, .volume = 5, .frames = kSent, .seed = 1});
            std::vector<float> x(3000, 0.0f);
            x.insert(x.end(), signal.begin(), signal.end());
            x.insert(x.end(), 5000, 0.0f);
            int used = 0;
            if (received(x, text, &used)) {
                std::printf(" %d", used);
            } else {
                std::printf(" >%d", kSent);
            }
        }
        std::printf("\n");
    }
    // The SNR is the carriers' own (see transmitMasked).
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    for (Track track : {Track::Chords, Track::Drums, Track::Both}) {
        MaskedSource source{.text = text, .track = track, .level = 3, .volume = 5, .frames = 8, .seed = 1};
        const std::vector<float> signal = oxrx::test::transmitMasked(source);
        source.volume = 0;
        const std::vector<float> carriers = oxrx::test::transmitMasked(source);
        double lowest = NAN;
        for (double snr = 20.0; snr >= -16.0; snr -= 1.0) {
            int ok = 0;
            for (int t = 0; t < trials; ++t) {
                const uint32_t seed = static_cast<uint32_t>(700 + 37 * t);
                std::vector<float> x(seed % OX_FRAME_LENGTH, 0.0f);
                const std::vector<float> noisy = oxrx::test::withCarrierNoise(signal, carriers, snr, seed);
                x.insert(x.end(), noisy.begin(), noisy.end());
                x.insert(x.end(), 5000, 0.0f);
                ok += received(x, text) ? 1 : 0;
            }
            if (ok < needed) {
                break;
            }
            lowest = snr;
        }
        std::printf("=> [masked] level 3, %s, 8 frames: lowest SNR %.0f dB (in-band, carriers over noise)\n",
                    oxrx::test::trackName(track), lowest);
    }
}

int main(int argc, char **argv)
{
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string part = argc > 2 ? argv[2] : "all";
    const bool all = part == "all";
    for (bool mode : {false, true}) {
        streaming = mode;
        if (all || part == "snr") {
            snrFigures(trials);
        }
        if (all || part == "file") {
            fileFigures();
        }
    }
    streaming = true;
    if (all || part == "clock") {
        clockFigures(trials);
    }
    if (all || part == "stream") {
        streamFigures();
    }
    if (all || part == "largest") {
        largestFigures();
    }
    if (all || part == "hour") {
        hourFigures();
    }
    if (all || part == "hostile") {
        hostileFigures();
    }
    if (all || part == "masked") {
        maskedFigures(trials);
    }
    return 0;
}
