// Decode success against SNR for each setting of the receiver's decoding
// chain, one setting varied at a time from the receiver's own values (and
// the chosen values together):
//  - the soft values' scale into the decoder's integers, and each frame's
//    cell limit;
//  - the chunk's storage in the stream's ring (largest-scaled integers of
//    this many bits);
//  - the turbo decoder's iterations and extrinsic scale; and, alone
//    (decoder-text, decoder-file), max-log-MAP against log-MAP, the max*
//    correction's threshold, a failed attempt's extrinsic values kept for
//    the next, the stop on unchanged decisions;
//  - the attempt schedule: the information needed for the first attempt,
//    the wait after a failure.
// The recordings are those of receiver_figures (same seeds): a 100-byte text
// from 1, 2 and 4 frames over white noise in 6-22 kHz, each from a random
// start, and a 10 kB file sent in 60 frames at 30, 10 and 0 dB. Each
// recording's frames are found and demodulated once (the whole-recording
// decode's front end); every setting then takes the same frames into fresh
// containers, as receive() does.
// Usage: rx_tune_sweep [part [trials [threads]]]   (part: all, info, text,
// file, speed, stream, threshold, and decoder-text, decoder-file for the turbo
// decoder's settings alone; default all, 20 trials, 4 threads)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "assembler.h"
#include "container.h"
#include "decoder.h"
#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "signal_source.h"
#include "stream_run.h"

using oxrx::detail::FrameChunk;
using oxrx::test::Source;
using oxrx::test::trialRecording;

namespace {

int threads = 4;

// Runs f(i) for i < n on the sweep's threads.
void parallelFor(int n, const std::function<void(int)> &f)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) {
                f(i);
            }
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
}

// One point of the decoding chain.
struct Setting {
    std::string label;
    oxrx::detail::Tuning tuning = oxrx::detail::defaultTuning();
    int iterations = oxrx::Config{}.maxIterations;
    int extrinsic = oxrx::Config{}.extrinsicScale;
    int storageBits = 0;  // 0: the chunk as demodulated
    std::vector<double> retry = {};  // extrinsic scales tried on the same frames after a failure
};

// The chunk as the stream keeps it: integers of `bits` bits, scaled to the largest.
std::vector<double> stored(const std::vector<double> &v, int bits)
{
    if (bits <= 0) {
        return v;
    }
    double largest = 0.0;
    for (double x : v) {
        largest = std::isfinite(x) ? std::max(largest, std::abs(x)) : largest;
    }
    const double top = std::ldexp(1.0, bits - 1) - 1.0;
    const double scale = largest > 0.0 ? largest / top : 0.0;
    std::vector<double> out(v.size(), 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[i] = scale > 0.0 && std::isfinite(v[i]) ? std::round(v[i] / scale) * scale : 0.0;
    }
    return out;
}

// Frames used when `expected` is delivered from these frames, else 0.
int decodeOnce(const std::vector<FrameChunk> &frames, const Setting &s, const std::string &expected)
{
    oxrx::Config config;
    config.maxIterations = s.iterations;
    config.extrinsicScale = s.extrinsic;
    oxrx::Result result;
    oxrx::detail::Assembler assembler(config, &result, s.tuning);
    for (const FrameChunk &f : frames) {
        if (assembler.wants(f.header)) {
            assembler.take(f.header, s.storageBits > 0 ? stored(f.chunk, s.storageBits) : f.chunk);
        }
        for (const oxrx::Object &o : result.objects) {
            if (std::string(o.data.begin(), o.data.end()) == expected) {
                return o.framesUsed;
            }
        }
    }
    return 0;
}

// The fewest frames under any of the setting's extrinsic scales, else 0.
int decode(const std::vector<FrameChunk> &frames, const Setting &s, const std::string &expected)
{
    int best = decodeOnce(frames, s, expected);
    for (double e : s.retry) {
        Setting again = s;
        again.extrinsic = static_cast<int>(std::lround(e * 4096));
        const int used = decodeOnce(frames, again, expected);
        best = used > 0 && (best == 0 || used < best) ? used : best;
    }
    return best;
}

// The turbo decoder's settings: max-log-MAP as the library decodes, the
// max* correction's threshold, the extrinsic weight and iterations under
// it, the extrinsic values kept between attempts, the stop on unchanged
// decisions.
std::vector<Setting> decoderSettings()
{
    std::vector<Setting> out;
    out.push_back(Setting{.label = "receiver's values"});
    Setting maxLog{.label = "max-log, 30 it, 0.80", .iterations = 30, .extrinsic = 3277};
    maxLog.tuning.correction = 0.0;
    maxLog.tuning.resume = false;
    maxLog.tuning.stall = 0;
    out.push_back(maxLog);
    Setting logMap = maxLog;
    logMap.extrinsic = 4096;
    logMap.tuning.correction = 2.5;
    for (double c : {1.5, 2.0, 2.5, 3.0, 3.5}) {
        Setting s = logMap;
        char label[40];
        std::snprintf(label, sizeof label, "log-MAP %.1f nat, 1.00", c);
        s.label = label;
        s.tuning.correction = c;
        out.push_back(s);
    }
    for (double e : {0.85, 0.9, 0.95, 1.05}) {
        Setting s = logMap;
        char label[40];
        std::snprintf(label, sizeof label, "log-MAP extr %.2f", e);
        s.label = label;
        s.extrinsic = static_cast<int>(std::lround(e * 4096));
        out.push_back(s);
    }
    for (int it : {10, 15, 20, 50}) {
        Setting s = logMap;
        s.label = "log-MAP " + std::to_string(it) + " it";
        s.iterations = it;
        out.push_back(s);
    }
    for (int stall : {1, 2, 4}) {
        Setting s = logMap;
        s.label = "log-MAP stall " + std::to_string(stall);
        s.tuning.stall = stall;
        out.push_back(s);
    }
    // Soft values weighted before the decoder, the correction's line left in
    // the decoder's units: log-MAP on values that are not the channel's
    // log-likelihoods.
    for (double w : {0.6, 0.8, 1.25, 1.6}) {
        Setting s = logMap;
        char label[40];
        std::snprintf(label, sizeof label, "log-MAP values x%.2f", w);
        s.label = label;
        s.tuning.softScale *= w;
        s.tuning.cellLimit *= w;
        s.tuning.correction /= w;
        out.push_back(s);
    }
    for (double c : {3.0, 3.5}) {
        for (double e : {0.9, 0.95}) {
            Setting s = logMap;
            char label[40];
            std::snprintf(label, sizeof label, "log-MAP %.1f nat, %.2f", c, e);
            s.label = label;
            s.tuning.correction = c;
            s.extrinsic = static_cast<int>(std::lround(e * 4096));
            out.push_back(s);
        }
    }
    Setting resume = logMap;
    resume.label = "log-MAP resume";
    resume.tuning.resume = true;
    out.push_back(resume);
    Setting both = resume;
    both.label = "log-MAP resume stall 2";
    both.tuning.stall = 2;
    out.push_back(both);
    Setting mlResume = maxLog;
    mlResume.label = "max-log resume";
    mlResume.tuning.resume = true;
    out.push_back(mlResume);
    return out;
}

bool decoderOnly = false;

std::vector<Setting> settings(bool file)
{
    if (decoderOnly) {
        return decoderSettings();
    }
    using oxrx::detail::Tuning;
    const Tuning base = oxrx::detail::defaultTuning();
    std::vector<Setting> out;
    out.push_back(Setting{.label = "receiver's values"});
    for (double scale : {2.0, 4.0, 8.0, 32.0, 64.0, 256.0}) {
        Setting s{.label = "soft scale " + std::to_string(static_cast<int>(scale)) + "/nat"};
        s.tuning.softScale = scale;
        s.tuning.cellLimit = base.cellLimit * scale / base.softScale;
        out.push_back(s);
    }
    for (double nats : {2.0, 4.0, 8.0, 16.0, 64.0}) {
        Setting s{.label = "cell limit " + std::to_string(static_cast<int>(nats)) + " nat"};
        s.tuning.cellLimit = nats * base.softScale;
        out.push_back(s);
    }
    for (int bits : {16, 12, 10, 8}) {
        out.push_back(Setting{.label = "ring of " + std::to_string(bits) + "-bit", .storageBits = bits});
    }
    for (int it : {6, 10, 14, 20, 40, 100}) {
        out.push_back(Setting{.label = std::to_string(it) + " iterations", .iterations = it});
    }
    for (double e : {0.6, 0.7, 0.75, 0.85, 0.9, 1.0}) {
        char label[32];
        std::snprintf(label, sizeof label, "extrinsic %.2f", e);
        out.push_back(Setting{.label = label, .extrinsic = static_cast<int>(std::lround(e * 4096))});
    }
    // Both together, the receiver's former 10 at 0.7 among them.
    for (int it : {10, 14, 20}) {
        for (double e : {0.7, 0.75, 0.8, 0.85}) {
            char label[32];
            std::snprintf(label, sizeof label, "%d it, extr %.2f", it, e);
            out.push_back(Setting{.label = label, .iterations = it, .extrinsic = static_cast<int>(std::lround(e * 4096))});
        }
    }
    for (double info : {0.0, 1.0, 1.05, 1.1, 1.15, 1.2, 1.3, 1.4}) {
        char label[32];
        std::snprintf(label, sizeof label, "first at %.2f K", info);
        Setting s{.label = label};
        s.tuning.infoNeeded = info;
        out.push_back(s);
    }
    if (!file) {
        out.push_back(Setting{.label = "again at 0.7, 0.9", .retry = {0.7, 0.9}});
        out.push_back(Setting{.label = "again at 0.6-1.0", .retry = {0.6, 0.7, 0.75, 0.85, 0.9, 1.0}});
    }
    for (double p : {0.0, 0.002, 0.004, 0.008}) {
        char label[40];
        std::snprintf(label, sizeof label, "progress %.3f K", p);
        Setting s{.label = label};
        s.tuning.progress = p;
        out.push_back(s);
    }
    if (file) {
        for (int d : {4, 8, 32, 1000}) {
            Setting s{.label = "wait frames/" + std::to_string(d)};
            s.tuning.gapDivisor = d;
            out.push_back(s);
        }
    }
    return out;
}

struct TextPoint {
    int frames;
    double snr;
    std::vector<std::vector<FrameChunk>> trials;
};

void textSweep(int trials)
{
    const std::string text = oxrx::test::letters(100, 1);
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    std::vector<TextPoint> points;
    const double from[] = {-5.0, -8.0, -10.0};
    int i = 0;
    for (int frames : {1, 2, 4}) {
        for (double snr = from[i]; snr >= from[i] - 4.0; snr -= 1.0) {
            points.push_back(TextPoint{frames, snr, {}});
        }
        ++i;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> signals;
    for (int frames : {1, 2, 4}) {
        signals.push_back(oxrx::test::transmit(Source{.text = text, .fileName = {}, .frames = frames}));
    }
    for (TextPoint &p : points) {
        p.trials.resize(static_cast<std::size_t>(trials));
    }
    parallelFor(static_cast<int>(points.size()) * trials, [&](int job) {
        TextPoint &p = points[static_cast<std::size_t>(job / trials)];
        const int t = job % trials;
        const auto seed = static_cast<uint32_t>(1000 * p.frames + 37 * t + static_cast<int>(100 + p.snr));
        const std::vector<float> &signal = signals[p.frames == 1 ? 0 : p.frames == 2 ? 1 : 2];
        const std::vector<float> x = trialRecording(signal, p.snr, seed);
        p.trials[static_cast<std::size_t>(t)] = oxrx::detail::frameChunks(x.data(), x.size());
    });
    std::printf("100-byte text: trials recovered of %d per point (a point passes at %d); frames read in %.1f s\n",
                trials, needed, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::printf("%-22s", "frames:");
    for (const TextPoint &p : points) {
        std::printf(" %4d", p.frames);
    }
    std::printf("   lowest passing SNR (1/2/4 frames)\n%-22s", "SNR dB:");
    for (const TextPoint &p : points) {
        std::printf(" %4.0f", p.snr);
    }
    std::printf("\n%-22s", "frames found:");
    for (const TextPoint &p : points) {
        std::size_t found = 0;
        for (const auto &t : p.trials) {
            found += t.size();
        }
        std::printf(" %4zu", found);
    }
    std::printf("   (over all trials)\n");
    for (const Setting &s : settings(false)) {
        std::vector<std::atomic<int>> counts(points.size());
        parallelFor(static_cast<int>(points.size()) * trials, [&](int job) {
            const std::size_t pi = static_cast<std::size_t>(job / trials);
            if (decode(points[pi].trials[static_cast<std::size_t>(job % trials)], s, text) > 0) {
                ++counts[pi];
            }
        });
        std::printf("%-22s", s.label.c_str());
        for (std::size_t k = 0; k < points.size(); ++k) {
            std::printf(" %4d", counts[k].load());
        }
        // Lowest SNR of each frame count with every point down to it passing.
        for (int frames : {1, 2, 4}) {
            double lowest = NAN;
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (points[k].frames != frames) {
                    continue;
                }
                if (counts[k].load() < needed) {
                    break;
                }
                lowest = points[k].snr;
            }
            std::printf(frames == 1 ? "   %4.0f" : " %4.0f", lowest);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

void fileSweep(int seeds)
{
    const std::string file = oxrx::test::letters(10000, 2);
    const std::vector<float> signal = oxrx::test::transmit(Source{.text = file, .fileName = "f", .frames = 60});
    const double snrs[] = {30.0, 10.0, 0.0};
    std::vector<std::vector<FrameChunk>> recordings(3 * static_cast<std::size_t>(seeds));
    const auto t0 = std::chrono::steady_clock::now();
    parallelFor(3 * seeds, [&](int job) {
        const std::vector<float> x =
            trialRecording(signal, snrs[job / seeds], static_cast<uint32_t>(77 + job % seeds));
        recordings[static_cast<std::size_t>(job)] = oxrx::detail::frameChunks(x.data(), x.size());
    });
    std::printf("10 kB file (60 frames sent): frames used at 30 / 10 / 0 dB, seed 77 (receiver_figures) and the "
                "largest over seeds 77..%d; frames read in %.1f s\n",
                77 + seeds - 1, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::printf("%-22s %8s %8s %8s   %s\n", "setting", "30 dB", "10 dB", "0 dB", "decode s");
    for (const Setting &s : settings(true)) {
        std::vector<int> used(recordings.size(), 0);
        const auto t1 = std::chrono::steady_clock::now();
        parallelFor(static_cast<int>(recordings.size()), [&](int job) {
            used[static_cast<std::size_t>(job)] = decode(recordings[static_cast<std::size_t>(job)], s, file);
        });
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        std::printf("%-22s", s.label.c_str());
        for (int k = 0; k < 3; ++k) {
            const auto first = used.begin() + k * seeds;
            const bool all = std::find(first, first + seeds, 0) == first + seeds;
            char cell[16];
            if (all) {
                std::snprintf(cell, sizeof cell, "%d/%d", *first, *std::max_element(first, first + seeds));
            } else {
                std::snprintf(cell, sizeof cell, "fail");
            }
            std::printf(" %8s", cell);
        }
        std::printf("   %6.1f\n", spent);
        std::fflush(stdout);
    }
}

// The information estimate (share of K) when a container first decodes,
// attempting after every frame, against the last failure before it: where
// the first-attempt rule may sit.
void infoPoint(const std::string &label, const std::vector<float> &signal, const std::vector<uint32_t> &seeds,
               double snr)
{
    std::vector<double> failed, decoded;
    std::mutex m;
    parallelFor(static_cast<int>(seeds.size()), [&](int t) {
        const std::vector<float> x = trialRecording(signal, snr, seeds[static_cast<std::size_t>(t)]);
        const std::vector<FrameChunk> chunks = oxrx::detail::frameChunks(x.data(), x.size());
        if (chunks.empty()) {
            return;
        }
        oxrx::detail::Tuning every = oxrx::detail::defaultTuning();
        every.infoNeeded = 0.0;
        oxrx::detail::Container c(chunks[0].header, every);
        for (const FrameChunk &f : chunks) {
            if (!c.matches(f.header)) {
                continue;
            }
            c.add(f.header, f.chunk);
            if (!c.ready()) {
                continue;
            }
            const double share = c.information() / c.bits();
            const bool ok = c.attempt(oxrx::Config{}.maxIterations, oxrx::Config{}.extrinsicScale);
            const std::lock_guard<std::mutex> lock(m);
            (ok ? decoded : failed).push_back(share);
            if (ok) {
                break;
            }
        }
    });
    std::sort(failed.begin(), failed.end());
    std::sort(decoded.begin(), decoded.end());
    std::printf("  %-26s at %5.1f dB: %zu decoded (least %.3f K), %zu attempts failed (most %.3f K)\n",
                label.c_str(), snr, decoded.size(), decoded.empty() ? NAN : decoded.front(), failed.size(),
                failed.empty() ? NAN : failed.back());
    std::fflush(stdout);
}

void infoSweep(int trials)
{
    std::printf("information (share of K) of the container, attempts after every frame:\n");
    const std::string text = oxrx::test::letters(100, 1);
    for (int frames : {1, 2, 4}) {
        const std::vector<float> signal = oxrx::test::transmit(Source{.text = text, .fileName = {}, .frames = frames});
        for (double snr : {-6.0, -9.0, -12.0}) {
            std::vector<uint32_t> seeds;
            for (int t = 0; t < trials; ++t) {
                seeds.push_back(static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr)));
            }
            infoPoint("text, " + std::to_string(frames) + " frame(s)", signal, seeds, snr);
        }
    }
    const std::string file = oxrx::test::letters(10000, 2);
    const std::vector<float> signal = oxrx::test::transmit(Source{.text = file, .fileName = "f", .frames = 40});
    std::vector<uint32_t> seeds;
    for (int t = 0; t < std::max(1, trials / 4); ++t) {
        seeds.push_back(static_cast<uint32_t>(77 + t));
    }
    for (double snr : {30.0, 10.0, 0.0}) {
        infoPoint("10 kB file, 40 frames", signal, seeds, snr);
    }
}

// The information (share of K) the 10 kB file's container needs: its first
// frames, then a growing share (steps of 1/20) of the next frame's chunk
// values, each decoded afresh (no earlier attempt) under a setting; the
// least information that decodes, against what whole frames hold. Finer
// than the frames used: a setting that moves the threshold by less than a
// frame's worth shows here.
struct ThresholdSetting {
    std::string label;
    oxrx::detail::Tuning tuning = oxrx::detail::defaultTuning();
    int iterations = oxrx::Config{}.maxIterations;
    int extrinsic = oxrx::Config{}.extrinsicScale;
};

// The information at the first decode from `base` whole frames and a share
// of the next, NAN when even the whole next frame does not decode.
double thresholdOf(const std::vector<FrameChunk> &frames, std::size_t base, const ThresholdSetting &s)
{
    for (int step = 0; step <= 20 && base < frames.size(); ++step) {
        oxrx::detail::Tuning t = s.tuning;
        t.infoNeeded = 0.0;
        t.resume = false;
        oxrx::detail::Container c(frames[0].header, t);
        for (std::size_t n = 0; n < base; ++n) {
            c.add(frames[n].header, frames[n].chunk);
        }
        std::vector<double> part = frames[base].chunk;
        std::fill(part.begin() + step * OX_CHUNK_BITS / 20, part.end(), 0.0);
        c.add(frames[base].header, part);
        if (c.attempt(s.iterations, s.extrinsic)) {
            return c.information() / c.bits();
        }
    }
    return NAN;
}

void thresholdSweep(int seeds)
{
    const std::string file = oxrx::test::letters(10000, 2);
    const std::vector<float> signal = oxrx::test::transmit(Source{.text = file, .fileName = "f", .frames = 30});
    struct Point {
        double snr;
        std::size_t base;  // whole frames below the frames the file needs today
    };
    const Point points[] = {{30.0, 8}, {10.0, 14}, {0.0, 23}};
    std::vector<std::vector<FrameChunk>> recordings(3 * static_cast<std::size_t>(seeds));
    parallelFor(3 * seeds, [&](int job) {
        const std::vector<float> x =
            trialRecording(signal, points[job / seeds].snr, static_cast<uint32_t>(77 + job % seeds));
        recordings[static_cast<std::size_t>(job)] = oxrx::detail::frameChunks(x.data(), x.size());
    });
    std::printf("10 kB file: information (share of K) of n and of n + 1 whole frames, seeds 77..%d (least..most):\n",
                77 + seeds - 1);
    for (int k = 0; k < 3; ++k) {
        double lo[2] = {1e9, 1e9};
        double hi[2] = {0.0, 0.0};
        for (int t = 0; t < seeds; ++t) {
            const std::vector<FrameChunk> &f = recordings[static_cast<std::size_t>(k * seeds + t)];
            for (int e = 0; e < 2; ++e) {
                oxrx::detail::Container c(f[0].header);
                for (std::size_t n = 0; n < points[k].base + static_cast<std::size_t>(e) && n < f.size(); ++n) {
                    c.add(f[n].header, f[n].chunk);
                }
                const double share = c.information() / c.bits();
                lo[e] = std::min(lo[e], share);
                hi[e] = std::max(hi[e], share);
            }
        }
        std::printf("  %4.0f dB: %2zu frames %.4f..%.4f, %2zu frames %.4f..%.4f\n", points[k].snr, points[k].base,
                    lo[0], hi[0], points[k].base + 1, lo[1], hi[1]);
    }
    std::vector<ThresholdSetting> list;
    list.push_back(ThresholdSetting{.label = "receiver's values"});
    for (int it : {15, 50, 100}) {
        list.push_back(ThresholdSetting{.label = std::to_string(it) + " iterations", .iterations = it});
    }
    for (double e : {0.9, 0.95, 1.05}) {
        char label[32];
        std::snprintf(label, sizeof label, "extrinsic %.2f", e);
        list.push_back(ThresholdSetting{.label = label, .extrinsic = static_cast<int>(std::lround(e * 4096))});
    }
    for (double c : {0.0, 1.5, 3.5}) {
        char label[32];
        std::snprintf(label, sizeof label, "correction %.1f nat", c);
        ThresholdSetting s{.label = label};
        s.tuning.correction = c;
        list.push_back(s);
    }
    {
        ThresholdSetting s{.label = "stall 0 (never)"};
        s.tuning.stall = 0;
        list.push_back(s);
    }
    for (double p : {0.0, 0.002, 0.004, 0.008}) {
        char label[40];
        std::snprintf(label, sizeof label, "progress %.3f K / %d it", p, oxrx::detail::kProgressSpan);
        ThresholdSetting s{.label = label};
        s.tuning.progress = p;
        list.push_back(s);
    }
    std::printf("information at the first decode, least..most over the seeds:\n%-22s %15s %15s %15s\n", "setting",
                "30 dB", "10 dB", "0 dB");
    for (const ThresholdSetting &s : list) {
        std::vector<double> at(recordings.size(), NAN);
        parallelFor(static_cast<int>(recordings.size()), [&](int job) {
            at[static_cast<std::size_t>(job)] =
                thresholdOf(recordings[static_cast<std::size_t>(job)], points[job / seeds].base, s);
        });
        std::printf("%-22s", s.label.c_str());
        for (int k = 0; k < 3; ++k) {
            const auto first = at.begin() + k * seeds;
            const auto [lo, hi] = std::minmax_element(first, first + seeds);
            std::printf("   %.4f..%.4f", *lo, *hi);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The stream against the whole-recording decode on the same recordings:
// headers, attempts and what each recovers, where the two part.
void streamSweep(int trials)
{
    const std::string text = oxrx::test::letters(100, 1);
    for (int frames : {1, 2, 4}) {
        const std::vector<float> signal = oxrx::test::transmit(Source{.text = text, .fileName = {}, .frames = frames});
        const double snr = frames == 1 ? -8.0 : frames == 2 ? -11.0 : -13.0;
        std::vector<int> whole(static_cast<std::size_t>(trials)), stream(whole.size()), headers(whole.size()),
            attempts(whole.size()), found(whole.size());
        parallelFor(trials, [&](int t) {
            const auto seed = static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr));
            const std::vector<float> x = trialRecording(signal, snr, seed);
            const auto i = static_cast<std::size_t>(t);
            const std::vector<FrameChunk> chunks = oxrx::detail::frameChunks(x.data(), x.size());
            found[i] = static_cast<int>(chunks.size());
            whole[i] = decode(chunks, Setting{.label = {}}, text) > 0 ? 1 : 0;
            oxrx::Stream rx;
            for (const oxrx::Object &o : oxrx::test::streamObjects(rx, x)) {
                stream[i] = stream[i] || std::string(o.data.begin(), o.data.end()) == text ? 1 : 0;
            }
            headers[i] = rx.stats().headersDecoded;
            attempts[i] = rx.stats().attempts;
        });
        std::printf("%d frame(s) at %.0f dB: trial whole/stream (frames found by the whole decode, headers and "
                    "attempts of the stream) where they part:\n",
                    frames, snr);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (whole[i] != stream[i]) {
                std::printf("  %2zu: %d/%d (%d; %d, %d)\n", i, whole[i], stream[i], found[i], headers[i], attempts[i]);
            }
        }
    }
}

// This thread's processor time in seconds: a speed against real time that
// other processes on the machine disturb less than the wall clock.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The 10 kB file through the stream and the whole-recording decode under the
// former turbo settings (10 iterations at 0.7) and the receiver's, back to
// back: audio seconds per processor second, median of five, and the frames used.
void speedSweep()
{
    const std::string file = oxrx::test::letters(10000, 2);
    struct Case {
        const char *label;
        int sent;
        double snr;
        std::size_t push;  // 0: the whole-recording decode
    };
    const Case cases[] = {{"stream, 30 dB, 60 frames, pushes of 1024", 60, 30.0, 1024},
                          {"stream, 10 dB, 24 frames, pushes of 4096", 24, 10.0, 4096},
                          {"stream, 0 dB, 60 frames, pushes of 4096", 60, 0.0, 4096},
                          {"whole, 30 dB, 60 frames", 60, 30.0, 0},
                          {"whole, 0 dB, 60 frames", 60, 0.0, 0}};
    oxrx::Config former;
    former.maxIterations = 10;
    former.extrinsicScale = 2867;
    std::printf("10 kB file, x real time on processor time (median of 5), frames used: former 10 at 0.70 | "
                "20 at %.2f | receiver's %d at %.2f\n",
                oxrx::kTurboExtrinsicScale / 4096.0, oxrx::kTurboIterations, oxrx::kTurboExtrinsicScale / 4096.0);
    for (const Case &c : cases) {
        const std::vector<float> signal = oxrx::test::transmit(Source{.text = file, .fileName = "f", .frames = c.sent});
        const std::vector<float> x = trialRecording(signal, c.snr, 77);
        const double audio = static_cast<double>(x.size()) / OX_SAMPLE_RATE;
        std::printf("  %-44s", c.label);
        oxrx::Config twenty;
        twenty.maxIterations = 20;
        const oxrx::Config configs[] = {former, twenty, oxrx::Config{}};
        for (const oxrx::Config &config : configs) {
            std::vector<double> speed;
            int used = 0;
            for (int r = 0; r < 5; ++r) {
                const double t0 = cpuSeconds();
                std::vector<oxrx::Object> objects;
                if (c.push > 0) {
                    oxrx::Stream rx(oxrx::StreamConfig{.decode = config});
                    objects = oxrx::test::streamObjects(rx, x, c.push);
                } else {
                    objects = oxrx::receive(x.data(), x.size(), config).objects;
                }
                speed.push_back(audio / (cpuSeconds() - t0));
                for (const oxrx::Object &o : objects) {
                    used = std::string(o.data.begin(), o.data.end()) == file ? o.framesUsed : used;
                }
            }
            std::sort(speed.begin(), speed.end());
            std::printf(" %6.0f x, %2d frames %s", speed[2], used, &config != &configs[2] ? "|" : "");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string part = argc > 1 ? argv[1] : "all";
    if (part.rfind("decoder-", 0) == 0) {
        decoderOnly = true;
        part = part.substr(8);
    }
    const int trials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    threads = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 4) : 4;
    if (part == "all" || part == "info") {
        infoSweep(trials);
    }
    if (part == "all" || part == "text") {
        textSweep(trials);
    }
    if (part == "all" || part == "speed") {
        speedSweep();
    }
    if (part == "stream") {
        streamSweep(trials);
    }
    if (part == "threshold") {
        thresholdSweep(std::max(1, trials / 4));
    }
    if (part == "all" || part == "file") {
        fileSweep(std::max(1, trials / 4));
    }
    return 0;
}
