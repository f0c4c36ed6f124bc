// Cost of the masked mode: the carrier mask of a whole frame of synthetic
// music (tones and noise), and a whole masked frame through getFrame (the
// music buffer, the mask, the masked modulation and the mixing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "music_wav.h"
#include "ox/frame.h"
#include "ox/psycho.h"
#include "platform/android_log.h"
#include "transmitter.h"

namespace {

// A second of music at 44100 samples: chords, a melody and noise.
std::vector<int16_t> syntheticMusic(int n, int offset)
{
    std::vector<int16_t> x(n);
    uint32_t s = 7;
    for (int i = 0; i < n; ++i) {
        const double t = (i + offset) / 44100.0;
        s = s * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(s >> 16) - 32768.0) / 32768.0;
        const double melody = 440.0 * std::pow(2.0, std::floor(std::fmod(t * 4.0, 8.0)) / 12.0);
        const double v = 4000 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                         3000 * std::sin(2 * std::numbers::pi * 277.2 * t) +
                         3000 * std::sin(2 * std::numbers::pi * melody * t) +
                         800 * std::sin(2 * std::numbers::pi * 6500.0 * t) + 1200 * noise;
        x[i] = static_cast<int16_t>(std::lround(v));
    }
    return x;
}

void BM_calculateGlobalMask_frame(benchmark::State &state)
{
    ox::platform::setLogToStderr(false);
    const std::vector<int16_t> music = syntheticMusic(OX_FRAME_LENGTH, 0);
    mat16 mask;
    mat16_init(&mask);
    mat16_set_size(&mask, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    PsychoParams params{&mask, music.data(), static_cast<int8_t>(state.range(0)), OX_SYMBOLS_PER_FRAME - 1};
    for (auto _ : state) {
        calculateGlobalMask_fxp(&params);
        benchmark::DoNotOptimize(mask.data);
    }
    mat16_free(&mask);
}
BENCHMARK(BM_calculateGlobalMask_frame)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);

// A 32000-Hz mono WAV of ten seconds of the same music.
std::string writeMusicFile()
{
    return ox::test::writeMusicWav("/tmp/psycho_bench_" + std::to_string(getpid()) + ".wav",
                                   syntheticMusic(320000, 0));
}

void BM_getFrame_masked(benchmark::State &state)
{
    ox::platform::setLogToStderr(false);
    const std::string path = writeMusicFile();
    if (initPsycho(path.c_str(), 3, 5) != 1) {
        state.SkipWithError("music file refused");
        return;
    }
    OxTx tx;
    ox::test::openWithMessage(&tx, "A message of a few dozen bytes under the music.");
    vec16 out;
    vec16_init(&out);
    for (auto _ : state) {
        getFrame(&tx, &out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["samples"] = out.length;
    vec16_free(&out);
    OxTx_close(&tx);
    deinitPsycho();
    std::remove(path.c_str());
}
BENCHMARK(BM_getFrame_masked)->Unit(benchmark::kMillisecond);

}  // namespace
