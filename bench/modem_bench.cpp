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

// Makes the benchmark's path argument (its last) active for its life; false
// (and the benchmark skipped) when the machine lacks it.
class PathArg {
public:
    explicit PathArg(benchmark::State &state, int arg)
        : path_(static_cast<ox::cpu::Path>(state.range(arg))), before_(ox::cpu::select(path_))
    {
        if (!ox::cpu::available(path_)) {
            state.SkipWithError("path not available here");
        }
        state.SetLabel(ox::cpu::name(path_));
    }
    ~PathArg() { ox::cpu::select(before_); }
    PathArg(const PathArg &) = delete;
    PathArg &operator=(const PathArg &) = delete;
    bool ok() const { return ox::cpu::available(path_); }

private:
    ox::cpu::Path path_;
    ox::cpu::Path before_;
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
    const PathArg path(state, 0);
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
    const PathArg path(state, 0);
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
    const PathArg path(state, 1);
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
    const PathArg path(state, 0);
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

void paths(benchmark::internal::Benchmark *b)
{
    for (int p = 0; p <= 2; ++p) {
        b->Arg(p);
    }
}

void ratiosAndPaths(benchmark::internal::Benchmark *b)
{
    for (int64_t ratio : {0x406f7480, 0x3f908b40}) {
        for (int p = 0; p <= 2; ++p) {
            b->Args({ratio, p});
        }
    }
}

}  // namespace

// Run with --benchmark_repetitions=N for medians.
BENCHMARK(BM_getFrame_interpolatorOff)->Apply(paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getFrame_44400)->Apply(paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_getFrame_43800)->Apply(paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fir_44310)->Apply(paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_interpolate_frame)->Apply(ratiosAndPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_getChunk)->Apply(paths)->Unit(benchmark::kMicrosecond);
