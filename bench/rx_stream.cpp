// The streaming receiver's cost on one core: a minute of noise and silence
// whose level steps every second (the untracked search at every sender
// clock), one sync correlation block at the nominal clock and over every
// clock, one frame's read, and a 10 kB file at 30 dB with its decoding attempts. Counter
// x_realtime: seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "container.h"
#include "demod.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"
#include "sync.h"

namespace {

// As the hour of bench/receiver_figures: white noise at a gain that steps
// every second, silent every seventh second.
std::vector<float> noiseAndSilence(std::size_t seconds)
{
    std::mt19937 rng(17);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x(seconds * OX_SAMPLE_RATE);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t second = i / OX_SAMPLE_RATE;
        const float gain = second % 7 == 6 ? 0.0f : static_cast<float>(10 + 2000 * (second % 5));
        x[i] = g(rng) * gain;
    }
    return x;
}

void realTime(benchmark::State &state, std::size_t samples)
{
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(samples) / OX_SAMPLE_RATE * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_StreamNoise(benchmark::State &state)
{
    const std::vector<float> x = noiseAndSilence(60);
    for (auto _ : state) {
        oxrx::Stream rx;
        for (std::size_t at = 0; at < x.size(); at += 512) {
            rx.push(x.data() + at, std::min<std::size_t>(512, x.size() - at));
        }
        benchmark::DoNotOptimize(rx.stats().framesSeen);
    }
    realTime(state, x.size());
}
BENCHMARK(BM_StreamNoise)->Unit(benchmark::kMillisecond);

void BM_StreamFile(benchmark::State &state)
{
    const std::string file = oxrx::test::letters(10000, 2);
    std::vector<float> x(3000, 0.0f);
    const std::vector<float> signal = oxrx::test::transmit({.text = file, .fileName = "f", .frames = 12});
    x.insert(x.end(), signal.begin(), signal.end());
    x.insert(x.end(), 5000, 0.0f);
    oxrx::test::addNoise(x, 30.0, 77, 3000, 3000 + signal.size());
    for (auto _ : state) {
        oxrx::Stream rx;
        const auto objects = oxrx::test::streamObjects(rx, x, 1024);
        if (objects.empty()) {
            state.SkipWithError("the file was not recovered");
            break;
        }
    }
    realTime(state, x.size());
}
BENCHMARK(BM_StreamFile)->Unit(benchmark::kMillisecond);

// What a failed attempt of a 100-byte text from one frame (white noise,
// -9 dB) costs, and a round of the decoder's feedback after it (the
// a-posteriori values of the coded bits, the frame's channel estimated again
// and its soft values replaced): arg 0 the attempt, 1 the round.
void BM_FeedbackRound(benchmark::State &state)
{
    using namespace oxrx::detail;
    const std::vector<float> signal =
        oxrx::test::transmit({.text = oxrx::test::letters(100, 1), .fileName = {}, .frames = 1});
    std::vector<float> x(3000, 0.0f);
    x.insert(x.end(), signal.begin(), signal.end());
    x.insert(x.end(), 5000, 0.0f);
    oxrx::test::addNoise(x, -9.0, 5, 3000, 3000 + signal.size());
    FrameDemod demod;
    Header h;
    if (!demod.load(x.data(), x.size(), 3000 + OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY)) {
        state.SkipWithError("the frame does not fit");
        return;
    }
    demod.demodulate(Path::Frame);
    if (!decodeHeader(demod.header(), &h)) {
        state.SkipWithError("the header did not decode");
        return;
    }
    Container c(h);
    c.add(h, demod.chunk(), &demod);
    if (c.attempt(30, 4096)) {
        state.SkipWithError("the container decoded");
        return;
    }
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(c.attempt(30, 4096));
        } else {
            benchmark::DoNotOptimize(c.refine());
        }
    }
}
BENCHMARK(BM_FeedbackRound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SyncBlock(benchmark::State &state)
{
    const bool wide = state.range(0) != 0;
    const std::vector<float> x = noiseAndSilence(1);
    oxrx::detail::SyncCorrelator correlator;
    std::vector<float> out(oxrx::detail::SyncCorrelator::kStep);
    correlator.block(x.data(), oxrx::detail::SyncCorrelator::kBlock, out.size(), out.data(), wide);  // templates
    for (auto _ : state) {
        correlator.block(x.data() + 8192, oxrx::detail::SyncCorrelator::kBlock, out.size(), out.data(), wide);
        benchmark::DoNotOptimize(out.data());
    }
    realTime(state, oxrx::detail::SyncCorrelator::kStep);
}
BENCHMARK(BM_SyncBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The pilots' clock search on one noisy frame: the refinement on a frame that
// checks (range 60 ppm) and the search on one that does not (1300 ppm).
void BM_ClockError(benchmark::State &state)
{
    const double range = state.range(0) != 0 ? 1.3e-3 : 6e-5;
    std::vector<float> x(500, 0.0f);
    const std::vector<float> sent = oxrx::test::transmit({.text = oxrx::test::letters(100, 4), .fileName = {}, .frames = 1});
    x.insert(x.end(), sent.begin(), sent.end());
    oxrx::test::addNoise(x, 10.0, 9, 500, x.size());
    oxrx::detail::FrameDemod demod;
    if (!demod.load(x.data(), x.size(), 500, 1.0)) {
        state.SkipWithError("the frame was not loaded");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(demod.clockError(oxrx::detail::Path::Frame, range));
    }
}
BENCHMARK(BM_ClockError)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reading one frame: its 35 bodies transformed, at the nominal clock.
void BM_FrameLoad(benchmark::State &state)
{
    std::vector<float> x(500, 0.0f);
    const std::vector<float> sent = oxrx::test::transmit({.text = oxrx::test::letters(100, 4), .fileName = {}, .frames = 1});
    x.insert(x.end(), sent.begin(), sent.end());
    oxrx::test::addNoise(x, 10.0, 9, 500, x.size());
    oxrx::detail::FrameDemod demod;
    for (auto _ : state) {
        benchmark::DoNotOptimize(demod.load(x.data(), x.size(), 500));
    }
}
BENCHMARK(BM_FrameLoad)->Unit(benchmark::kMicrosecond);

// Reading one frame at a clock 1000 ppm off: every body interpolated, with
// the short kernel (0) and the long one (1).
void BM_FrameLoadAtAClock(benchmark::State &state)
{
    std::vector<float> x(500, 0.0f);
    const std::vector<float> sent = oxrx::test::transmit({.text = oxrx::test::letters(100, 4), .fileName = {}, .frames = 1});
    x.insert(x.end(), sent.begin(), sent.end());
    x.resize(x.size() + 500, 0.0f);
    oxrx::test::addNoise(x, 10.0, 9, 500, x.size());
    oxrx::detail::FrameDemod demod;
    for (auto _ : state) {
        benchmark::DoNotOptimize(demod.load(x.data(), x.size(), 500, 1.001, state.range(0) != 0));
    }
}
BENCHMARK(BM_FrameLoadAtAClock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
