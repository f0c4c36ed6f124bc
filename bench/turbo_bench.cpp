// Interleaver drawing and turbo encoding of the largest container
// (K = 1,560,528 bits), the once-per-message cost of container encoding.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ox/coding.h"

namespace {

constexpr int kLargestK = 1560528;

// The fixed start value makes the bits identical on every run, so timings compare the same input.
void fillBits(bvec *bits, int K)
{
    bvec_set_length(bits, K);
    uint32_t x = 0x9E3779B9u;
    for (int i = 0; i < K; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top bit is taken because the low ones repeat quickly: with an odd multiplier and
        // increment, bit 0 just alternates 0, 1, 0, 1.
        bits->data[i] = static_cast<uint8_t>(x >> 31);
    }
}

void BM_CreateInterleaver(benchmark::State &state)
{
    const int K = static_cast<int>(state.range(0));
    ivec il;
    ivec_init(&il);
    for (auto _ : state) {
        // Reseeding inside the timed loop starts each pass from the same generator state; its cost
        // is counted too.
        init_genrand(0x5EEDu);
        createInterleaver(K, &il);
        benchmark::DoNotOptimize(il.data);
    }
    ivec_free(&il);
}

// Times encodeBlock alone: input and interleaver are prepared once, both for the same K, before
// the loop, and out is reused between passes.
void BM_EncodeBlock(benchmark::State &state)
{
    const int K = static_cast<int>(state.range(0));
    bvec in, out;
    ivec il;
    bvec_init(&in);
    bvec_init(&out);
    ivec_init(&il);
    fillBits(&in, K);
    init_genrand(0x5EEDu);
    createInterleaver(K, &il);
    for (auto _ : state) {
        encodeBlock(&in, &out, &il);
        benchmark::DoNotOptimize(out.data);
    }
    bvec_free(&in);
    bvec_free(&out);
    ivec_free(&il);
}

// What container encoding does: a fresh interleaver and output each time.
void BM_InterleaverAndEncode(benchmark::State &state)
{
    const int K = static_cast<int>(state.range(0));
    bvec in;
    bvec_init(&in);
    fillBits(&in, K);
    for (auto _ : state) {
        // Declared and freed within the pass, so setup and release are timed and no pass inherits
        // the previous one's buffers.
        ivec il;
        bvec out;
        ivec_init(&il);
        bvec_init(&out);
        init_genrand(0x5EEDu);
        createInterleaver(K, &il);
        encodeBlock(&in, &out, &il);
        benchmark::DoNotOptimize(out.data);
        ivec_free(&il);
        bvec_free(&out);
    }
    bvec_free(&in);
}

}  // namespace

BENCHMARK(BM_CreateInterleaver)->Arg(kLargestK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBlock)->Arg(kLargestK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterleaverAndEncode)->Arg(kLargestK)->Unit(benchmark::kMillisecond);
