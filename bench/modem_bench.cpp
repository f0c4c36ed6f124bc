// Cost of the frame path and its heavy stages: a whole frame (interpolator
// off and on), the transmit filter over a frame and the resampler over a
// frame, and the chunk selection. The 1024-point transform is measured in
// ofdm_bench. Each runs on every kernel path this machine has: the last
// argument is the path (0 portable, 1 AVX2, 2 NEON); a path the machine
// lacks is skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_path.h"
#include "ox/coding.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/packing.h"
#include "platform/android_log.h"
#include "support/cpu.h"
#include "transmitter.h"

namespace {

// A transmitter holding an encoded text message, as a session has it.
struct Transmitter {
    OxTx tx;
    Transmitter()
    {
        ox::test::openWithMessage(&tx,
                                  "A realistic message of a few hundred bytes: the benchmark encodes it once and "
                                  "then generates frame after frame from the coded container, as the worker "
                                  "thread does while the previous second of audio plays. Each frame carries "
                                  "another chunk of it.");
    }
    ~Transmitter() { OxTx_close(&tx); }
};

std::vector<int16_t> noise(int n)
{
    std::vector<int16_t> x(n);
    uint32_t s = 1;
    for (int16_t &v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(s >> 16) / 4);
    }
    return x;
}

void getFrame(benchmark::State &state, float rate)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    ox::platform::setLogToStderr(false);
    Transmitter t;
    if (rate != 44100.0f) {
        OxTx_setFrequency(&t.tx, rate);
    }
    vec16 out;
    vec16_init(&out);
    for (auto _ : state) {
        OxTx_getFrame_fxp(&t.tx, &out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["samples"] = out.length;
    vec16_free(&out);
}

void BM_getFrame_interpolatorOff(benchmark::State &state) { getFrame(state, 44100.0f); }
void BM_getFrame_44400(benchmark::State &state) { getFrame(state, 44400.0f); }
void BM_getFrame_43800(benchmark::State &state) { getFrame(state, 43800.0f); }

void BM_fir_44310(benchmark::State &state)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    const std::vector<int16_t> x = noise(OX_FRAME_LENGTH);
    vec16 v;
    vec16_init(&v);
    vec16_set_length(&v, OX_FRAME_LENGTH);
    int16_t firState[65] = {};
    for (auto _ : state) {
        std::memcpy(v.data, x.data(), sizeof(int16_t) * OX_FRAME_LENGTH);
        firFloatVector_fxp(&v, &v, OX_FRAME_LENGTH, 65, txFilterCoef_fxp, firState, 16);
        benchmark::DoNotOptimize(v.data);
    }
    vec16_free(&v);
}

void BM_interpolate_frame(benchmark::State &state)
{
    const ox::bench::KernelPath path(state, 1);
    if (!path.ok()) {
        return;
    }
    const std::vector<int16_t> x = noise(OX_FRAME_LENGTH);
    InterpolatorState st{};
    st.ratio = static_cast<int32_t>(state.range(0));
    resetInterpolator(&st);
    vec16 v;
    vec16_init(&v);
    for (auto _ : state) {
        vec16_set_length(&v, OX_FRAME_LENGTH);
        std::memcpy(v.data, x.data(), sizeof(int16_t) * OX_FRAME_LENGTH);
        interpolate_fxp(&st, &v);
        benchmark::DoNotOptimize(v.data);
    }
    vec16_free(&v);
}

// The chunk selection of one frame after another.
void BM_getChunk(benchmark::State &state)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    Transmitter t;
    bvec chunk;
    bvec_init(&chunk);
    for (auto _ : state) {
        OxTx_getChunk(&t.tx, &chunk);
        benchmark::DoNotOptimize(chunk.data);
        OxTx_updateChunkId(&t.tx);
    }
    bvec_free(&chunk);
}

void ratiosAndPaths(benchmark::internal::Benchmark *b) { ox::bench::pathsFor(b, {0x406f7480, 0x3f908b40}); }

}  // namespace

// Run with --benchmark_repetitions=N for medians.
BENCHMARK(BM_getFrame_interpolatorOff)->Apply(ox::bench::paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getFrame_44400)->Apply(ox::bench::paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getFrame_43800)->Apply(ox::bench::paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fir_44310)->Apply(ox::bench::paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_interpolate_frame)->Apply(ratiosAndPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_getChunk)->Apply(ox::bench::paths)->Unit(benchmark::kMicrosecond);
