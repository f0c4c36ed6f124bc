// The receiver's figures behind the simulated channel (tests/receiver/channel.h),
// reproducible (a fixed seed per trial), each trial starting at a random
// offset:
//  - per condition (white noise alone; a clock offset, a room, a
//    loudspeaker, clipping, 48 kHz, pink noise, each alone; all together),
//    the lowest in-band SNR at which a 100-byte text is recovered in at
//    least 19 of 20 trials from 1, 2 and 4 frames, and its difference from
//    white noise alone;
//  - the frames a 10 kB file needs at 30, 10 and 0 dB (the most over a few
//    seeds; "none" when one of them is not recovered from 60 frames);
//  - the receiver's speed against real time on one core.
// A point stops as soon as it cannot pass, a condition that fails at 30 dB
// reports "none", and the file is not tried where no text arrives, so
// conditions the receiver cannot follow cost little.
// Recordings at 44.1 kHz go to oxrx::Stream (pushes of 4096) or, with
// "whole", to oxrx::receive; those at 48 kHz to libox_rx's C interface.
// Usage: channel_figures [trials [stream|whole [threads [only]]]]   (default 20 stream 6)
// `only`: comma-separated parts of the condition names to run (white noise,
// the reference, always runs).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "ox/protocol.h"
#include "ox/rx.h"
#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

using oxrx::test::Channel;
using oxrx::test::Noise;
using oxrx::test::Rate;

namespace {

bool whole = false;
int threads = 6;

struct Condition {
    std::string name;
    Channel channel;  // noise, SNR and seed are set per trial
};

// The frames behind a random lead of silence, room for the tail after them,
// all through the channel at snrDb.
std::vector<float> trialRecording(const std::vector<float> &frames, const Condition &c, double snrDb, uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::size_t lead = rng() % OX_FRAME_LENGTH;
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 5000 + static_cast<std::size_t>(c.channel.rt60 * 1.4 * OX_SAMPLE_RATE), 0.0f);
    Channel ch = c.channel;
    if (ch.noise == Noise::None) {
        ch.noise = Noise::White;
    }
    ch.snrDb = snrDb;
    ch.seed = seed;
    return oxrx::test::apply(ch, x, lead, lead + frames.size());
}

// The payloads recovered from a recording, with the frames each took.
std::vector<std::pair<std::string, int>> objectsOf(const std::vector<float> &x, int rate)
{
    std::vector<std::pair<std::string, int>> out;
    if (rate != OX_SAMPLE_RATE) {
        OxRx *rx = OxRx_open(rate);
        std::vector<float> buffer;
        for (std::size_t at = 0; at < x.size(); at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, x.size() - at);
            buffer.assign(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
            for (float &s : buffer) {
                s /= 32768.0f;
            }
            OxRx_pushFloat(rx, buffer.data(), static_cast<int32_t>(n));
        }
        // Pushes of nothing run the attempts still waiting.
        for (int i = 0; i < 200; ++i) {
            OxRx_pushFloat(rx, buffer.data(), 0);
        }
        OxRxObject o{};
        while (OxRx_takeObject(rx, &o) == 1) {
            out.emplace_back(std::string(reinterpret_cast<const char *>(o.data), static_cast<std::size_t>(o.length)),
                             o.framesUsed);
            OxRxObject_free(&o);
        }
        OxRx_close(rx);
        return out;
    }
    if (whole) {
        for (oxrx::Object &o : oxrx::receive(x.data(), x.size(), oxrx::Config{}).objects) {
            out.emplace_back(std::string(o.data.begin(), o.data.end()), o.framesUsed);
        }
        return out;
    }
    oxrx::Stream rx;
    for (oxrx::Object &o : oxrx::test::streamObjects(rx, x)) {
        out.emplace_back(std::string(o.data.begin(), o.data.end()), o.framesUsed);
    }
    return out;
}

// Frames used when expected arrived, 0 when it did not.
int received(const std::vector<float> &x, int rate, const std::string &expected)
{
    for (const auto &[data, frames] : objectsOf(x, rate)) {
        if (data == expected) {
            return std::max(frames, 1);
        }
    }
    return 0;
}

// Runs trial(t) for t < count on the worker threads until more than
// `allowed` fail; returns the results (0 for a failure or a trial not run).
template <typename Trial>
std::vector<int> runTrials(int count, int allowed, Trial trial)
{
    std::vector<int> results(static_cast<std::size_t>(count), 0);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int t; (t = next++) < count && failures.load() <= allowed;) {
            results[static_cast<std::size_t>(t)] = trial(t);
            if (results[static_cast<std::size_t>(t)] == 0) {
                ++failures;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread &th : pool) {
        th.join();
    }
    return results;
}

// The lowest SNR at which `needed` of `trials` pass (NAN: not even 30 dB).
double lowestSnr(const std::vector<float> &signal, const std::string &text, const Condition &c, int frames,
                 int trials, int needed)
{
    std::vector<double> points = {30.0, 20.0, 14.0, 10.0};
    for (double snr = 8.0; snr >= -16.0; snr -= 1.0) {
        points.push_back(snr);
    }
    double lowest = NAN;
    for (double snr : points) {
        const std::vector<int> r = runTrials(trials, trials - needed, [&](int t) {
            const uint32_t seed = static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr));
            return received(trialRecording(signal, c, snr, seed), c.channel.outputRate(), text);
        });
        if (std::count_if(r.begin(), r.end(), [](int v) { return v > 0; }) < needed) {
            break;
        }
        lowest = snr;
    }
    return lowest;
}

// The most frames the file needed over `seeds` seeds, 0 when one failed.
int fileFrames(const std::vector<float> &signal, const std::string &file, const Condition &c, double snr, int seeds)
{
    const std::vector<int> r = runTrials(seeds, 0, [&](int t) {
        return received(trialRecording(signal, c, snr, 77 + static_cast<uint32_t>(t)), c.channel.outputRate(), file);
    });
    if (std::count(r.begin(), r.end(), 0) > 0) {
        return 0;
    }
    return *std::max_element(r.begin(), r.end());
}

std::string cell(double lowest, double reference)
{
    char s[32];
    if (std::isnan(lowest)) {
        return "none";
    }
    if (std::isnan(reference)) {
        std::snprintf(s, sizeof s, "%+.0f", lowest);
    } else {
        std::snprintf(s, sizeof s, "%+.0f (%+.0f)", lowest, lowest - reference);
    }
    return s;
}

std::vector<Condition> conditions()
{
    std::vector<Condition> list;
    list.push_back({"white noise", {}});
    for (double ppm : {100.0, -100.0, 1000.0, -1000.0}) {
        Channel ch;
        ch.clockPpm = ppm;
        char name[32];
        std::snprintf(name, sizeof name, "clock %+.0f ppm", ppm);
        list.push_back({name, ch});
    }
    for (double rt60 : {0.3, 0.6}) {
        Channel ch;
        ch.rt60 = rt60;
        char name[32];
        std::snprintf(name, sizeof name, "room %.0f ms, DRR 0 dB", rt60 * 1000);
        list.push_back({name, ch});
    }
    {
        Channel ch;
        ch.rt60 = 0.3;
        ch.directToReverbDb = 6.0;
        list.push_back({"room 300 ms, DRR +6 dB", ch});
    }
    {
        Channel ch;
        ch.loudspeaker = true;
        list.push_back({"loudspeaker", ch});
    }
    {
        Channel ch;
        ch.clipping = 0.7;
        list.push_back({"70% clipping", ch});
    }
    {
        Channel ch;
        ch.rate = Rate::At48k;
        list.push_back({"48 kHz (C interface)", ch});
    }
    {
        Channel ch;
        ch.rate = Rate::Through48k;
        list.push_back({"44.1-48-44.1 kHz", ch});
    }
    {
        Channel ch;
        ch.noise = Noise::Pink;
        list.push_back({"pink noise", ch});
    }
    Channel all;
    all.loudspeaker = true;
    all.rt60 = 0.3;
    all.clipping = 0.7;
    all.rate = Rate::At48k;
    list.push_back({"all but the clock", all});
    all.clockPpm = 1000.0;
    list.push_back({"all, +1000 ppm", all});
    return list;
}

double realTime(const std::vector<float> &signal, const std::string &expected, double snr, int runs)
{
    Condition white{"white", {}};
    double audio = 0.0;
    double spent = 0.0;
    for (int t = 0; t < runs; ++t) {
        const std::vector<float> x = trialRecording(signal, white, snr, 500 + static_cast<uint32_t>(t));
        const auto start = std::chrono::steady_clock::now();
        received(x, OX_SAMPLE_RATE, expected);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audio += static_cast<double>(x.size()) / OX_SAMPLE_RATE;
    }
    return audio / spent;
}

}  // namespace

int main(int argc, char **argv)
{
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    whole = argc > 2 && std::string(argv[2]) == "whole";
    threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 6;
    std::vector<std::string> only;
    if (argc > 4) {
        std::string list = argv[4];
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            if (comma > at) {
                only.push_back(list.substr(at, comma - at));
            }
            at = comma + 1;
        }
    }
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    const int seeds = std::max(1, trials / 4);

    const std::string text = oxrx::test::letters(100, 1);
    const std::string file = oxrx::test::letters(10000, 2);
    std::vector<std::vector<float>> signals;
    for (int frames : {1, 2, 4}) {
        signals.push_back(oxrx::test::transmit({.text = text, .fileName = {}, .frames = frames}));
    }
    const std::vector<float> fileSignal = oxrx::test::transmit({.text = file, .fileName = "f", .frames = 60});

    std::printf("receiver: %s at 44.1 kHz, the C interface at 48 kHz; %d trials per point, passing at %d; "
                "file: the most frames over %d seeds\n",
                whole ? "oxrx::receive" : "oxrx::Stream", trials, needed, seeds);
    std::printf("%-22s | %-10s %-10s %-10s | %-6s %-6s %-6s | %s\n", "channel", "1 frame", "2 frames", "4 frames",
                "30 dB", "10 dB", "0 dB", "seconds");
    std::fflush(stdout);
    std::vector<double> reference(3, NAN);
    bool first = true;
    for (const Condition &c : conditions()) {
        if (!first && !only.empty() && std::none_of(only.begin(), only.end(), [&c](const std::string &part) {
                return c.name.find(part) != std::string::npos;
            })) {
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const int frames = 1 << i;
            const double lowest = lowestSnr(signals[i], text, c, frames, trials, needed);
            if (first) {
                reference[i] = lowest;
            }
            cells.push_back(cell(lowest, first ? NAN : reference[i]));
        }
        // A file that fails at one SNR fails below it, and one that no
        // text gets through is not tried.
        bool possible = std::any_of(cells.begin(), cells.end(), [](const std::string &s) { return s != "none"; });
        std::vector<std::string> fileCells;
        for (double snr : {30.0, 10.0, 0.0}) {
            const int f = possible ? fileFrames(fileSignal, file, c, snr, seeds) : 0;
            possible = f > 0;
            fileCells.push_back(f > 0 ? std::to_string(f) : "none");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-22s | %-10s %-10s %-10s | %-6s %-6s %-6s | %.0f\n", c.name.c_str(), cells[0].c_str(),
                    cells[1].c_str(), cells[2].c_str(), fileCells[0].c_str(), fileCells[1].c_str(),
                    fileCells[2].c_str(), seconds);
        std::fflush(stdout);
        first = false;
    }
    std::printf("(text: lowest in-band SNR in dB, in brackets its difference from white noise alone; file: frames "
                "of a 10 kB file at the SNR)\n");

    const double fileSpeed = realTime(fileSignal, file, 30.0, 2);
    const double textSpeed = realTime(signals[2], text, 10.0, 5);
    std::printf("speed (one core, %s): 10 kB file at 30 dB %.0f x real time; 100-byte text in 4 frames at 10 dB %.0f x "
                "real time\n",
                whole ? "oxrx::receive" : "oxrx::Stream", fileSpeed, textSpeed);
    return 0;
}
