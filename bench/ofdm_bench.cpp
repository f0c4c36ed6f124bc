// Cost of the modulator's pieces: one 1024-point transform, the grid fill,
// the 35-symbol modulation and the frame window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_path.h"
#include "ox/modem.h"
#include "ox/support.h"

namespace {

// Times the steps that turn a frame's bits into samples, each in its own benchmark so that a
// change in cost can be traced to one step. FrameInputs owns the buffers they share: chunk and
// header bits feed the grid, and the grid feeds the sample vector. Its constructor initialises
// each buffer before sizing it, then draws the bits from a fixed seed, so every benchmark starts
// from the same frame; the destructor releases them.
struct FrameInputs {
    bvec chunk;
    bvec header;
    cmat16 grid;
    vec16 out;
    FrameInputs()
    {
        bvec_init(&chunk);
        bvec_init(&header);
        cmat16_init(&grid);
        vec16_init(&out);
        bvec_set_length(&chunk, OX_CHUNK_BITS);
        bvec_set_length(&header, OX_HEADER_BITS);
        cmat16_set_size(&grid, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
        vec16_set_length(&out, OX_FRAME_LENGTH);
        std::mt19937 rng(1);
        for (int i = 0; i < chunk.length; ++i) {
            chunk.data[i] = static_cast<uint8_t>(rng() & 1);
        }
        for (int i = 0; i < header.length; ++i) {
            header.data[i] = static_cast<uint8_t>(rng() & 1);
        }
    }
    ~FrameInputs()
    {
        bvec_free(&chunk);
        bvec_free(&header);
        cmat16_free(&grid);
        vec16_free(&out);
    }
};

void BM_fix_ifft_1024(benchmark::State &state)
{
    // The path is checked before any setup, so a skipped run returns without building inputs or
    // entering the timed loop.
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    std::mt19937 rng(2);
    std::vector<int16_t> re0(1024), im0(1024);
    for (int i = 0; i < 1024; ++i) {
        // The remainder becomes a signed int before the subtraction, which would wrap in unsigned
        // arithmetic: 0 gives -2000 and 4000 gives 2000.
        re0[i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
        im0[i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    }
    std::vector<int16_t> re(1024), im(1024);
    for (auto _ : state) {
        // The copy (about 100 ns) keeps every run on the same data.
        re = re0;
        im = im0;
        benchmark::DoNotOptimize(fix_ifft(re.data(), im.data(), 10));
    }
}
BENCHMARK(BM_fix_ifft_1024)->Apply(ox::bench::paths);

void BM_fillFrameBuffer(benchmark::State &state)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    FrameInputs in;
    for (auto _ : state) {
        fillFrameBuffer_fxp(&in.chunk, &in.header, &in.grid);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_fillFrameBuffer)->Apply(ox::bench::paths);

void BM_modulateOfdm(benchmark::State &state)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    FrameInputs in;
    // Filled once outside the loop, so the grid's cost stays out of the modulation's time.
    fillFrameBuffer_fxp(&in.chunk, &in.header, &in.grid);
    for (auto _ : state) {
        modulateOfdm_fxp(&in.grid, &in.out);  // rescrambles the grid each time; same cost
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_modulateOfdm)->Apply(ox::bench::paths)->Unit(benchmark::kMicrosecond);

void BM_modulateFrame(benchmark::State &state)
{
    const ox::bench::KernelPath path(state);
    if (!path.ok()) {
        return;
    }
    FrameInputs in;
    for (auto _ : state) {
        // Starts from the bits on each pass and leaves the grid in the inputs untouched.
        modulateFrame_fxp(&in.chunk, &in.header, &in.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_modulateFrame)->Apply(ox::bench::paths)->Unit(benchmark::kMicrosecond);

void BM_applyWindow(benchmark::State &state)
{
    FrameInputs in;
    modulateFrame_fxp(&in.chunk, &in.header, &in.out);
    // Value-initialised rather than opened, and kept across iterations, so whatever the window
    // stores in it carries into the next pass.
    OxTx tx{};
    for (auto _ : state) {
        applyWindow_fxp(&tx, &in.out);
        benchmark::ClobberMemory();
    }
}
// Registered without path arguments, since the function reads none.
BENCHMARK(BM_applyWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
