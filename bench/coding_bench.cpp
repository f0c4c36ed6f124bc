// Transmit-side coding costs: the per-frame chunk and header (on the frame
// worker, in time with playback) and the once-per-message encoding of the
// largest container.
//
// Peak heap of the largest encode, e.g.:
//   heaptrack ./coding_bench --benchmark_filter=EncodeContainer
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/packing.h"

namespace {

constexpr int kLargestCapsule = 191997;  // C = 195066, K = 1,560,528

void fillCapsule(bvec *container, int a)
{
    bvec_set_length(container, calculateContainerLength(a));
    uint32_t x = 2024;
    for (int i = 0; i < container->length; ++i) {
        x = x * 1664525u + 1013904223u;
        container->data[i] = static_cast<uint8_t>(x >> 24);
    }
    container->data[0] = 2;
    container->data[1] = static_cast<uint8_t>(a);
    container->data[2] = static_cast<uint8_t>(a >> 8);
    container->data[3] = static_cast<uint8_t>(a >> 16);
}

// One frame's chunk and header; the counter moves on so every chunk differs.
void BM_ChunkAndHeader(benchmark::State &state)
{
    const int a = static_cast<int>(state.range(0));
    OxTx tx{};
    OxTx_open(&tx);
    bvec container;
    bvec_init(&container);
    fillCapsule(&container, a);
    OxTx_encodeContainer(&tx, &container, a);
    bvec chunk;
    bvec header;
    bvec_init(&chunk);
    bvec_init(&header);
    bvec_set_length(&chunk, OX_CHUNK_BITS);
    bvec_set_length(&header, OX_HEADER_BITS);
    for (auto _ : state) {
        OxTx_getChunk(&tx, &chunk);
        OxTx_getHeader(&tx, &header);
        benchmark::DoNotOptimize(chunk.data);
        benchmark::DoNotOptimize(header.data);
        OxTx_updateChunkId(&tx);
    }
    state.counters["K"] = tx.containerBits;
    bvec_free(&chunk);
    bvec_free(&header);
    bvec_free(&container);
    OxTx_close(&tx);
}
BENCHMARK(BM_ChunkAndHeader)->Arg(2000)->Arg(kLargestCapsule)->Unit(benchmark::kMicrosecond);

// The whole encoding of the largest message container. Re-encoding the
// already whitened container costs the same as a fresh one.
void BM_EncodeContainerLargest(benchmark::State &state)
{
    OxTx tx{};
    OxTx_open(&tx);
    bvec container;
    bvec_init(&container);
    fillCapsule(&container, kLargestCapsule);
    for (auto _ : state) {
        state.PauseTiming();
        OxTx_reset(&tx);
        state.ResumeTiming();
        const int K = OxTx_encodeContainer(&tx, &container, kLargestCapsule);
        benchmark::DoNotOptimize(K);
    }
    state.counters["K"] = tx.containerBits;
    bvec_free(&container);
    OxTx_close(&tx);
}
BENCHMARK(BM_EncodeContainerLargest)->Unit(benchmark::kMillisecond);

}  // namespace
