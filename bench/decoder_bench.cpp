// Throughput of the turbo decoders on one core: a container that never
// decodes (Eb/N0 -3 dB) runs every iteration; the "bits/iter/s" counter is
// decoded bits per second per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "awgn.h"
#include "ox/coding.h"

namespace {

// Input shared by both turbo decoder benchmarks: one coded container after a noisy channel, copied
// into the vector types the decoders take. The noise seed is fixed, so both decoders see the same
// soft values for a given size. It owns the two vectors and frees them.
struct Fixture {
    ox::test::CodedContainer cc;
    vec32 soft;
    ivec il;
    explicit Fixture(int containerBytes)
        : cc(ox::test::makeCodedContainer(ox::test::capsuleLengthForContainer(containerBytes), 1))
    {
        ox::test::Awgn channel(-3.0, 1.0 / 3.0, 2);
        const std::vector<int32_t> s = channel.soft(cc.coded, 1024.0);
        vec32_init(&soft);
        vec32_set_length(&soft, static_cast<int32_t>(s.size()));
        std::copy(s.begin(), s.end(), soft.data);
        ivec_init(&il);
        ivec_set_length(&il, static_cast<int32_t>(cc.interleaver.size()));
        std::copy(cc.interleaver.begin(), cc.interleaver.end(), il.data);
    }
    ~Fixture()
    {
        vec32_free(&soft);
        ivec_free(&il);
    }
    // Decoded bits per call: the interleaver has one entry for each.
    int K() const { return il.length; }
};

void BM_DecodeBlock(benchmark::State &state)
{
    Fixture f(static_cast<int>(state.range(0)));
    const int iterations = static_cast<int>(state.range(1));
    bvec out;
    bvec_init(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeBlock_fxp(&f.soft, &out, &f.il, iterations, 3072));
    }
    // Counts K bits once per decoder iteration, and kIsRate divides the total by the measured
    // time. With K = 3984 and 8 iterations a call adds 31,872. The figure holds only while the
    // decoder runs all its iterations, hence the hopeless noise level.
    state.counters["bits/iter/s"] = benchmark::Counter(static_cast<double>(f.K()) * iterations *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    bvec_free(&out);
}

void BM_DecodeBlockVA(benchmark::State &state)
{
    Fixture f(static_cast<int>(state.range(0)));
    const int iterations = static_cast<int>(state.range(1));
    bvec out;
    vec32 p, q;
    bvec_init(&out);
    vec32_init(&p);
    vec32_init(&q);
    for (auto _ : state) {
        // Passed by pointer, so it is set again for each call; p and q are kept between calls.
        int reset = 1;
        benchmark::DoNotOptimize(decodeBlockVA_fxp(&f.soft, &out, &f.il, 0, &p, &q, &reset, iterations));
    }
    state.counters["bits/iter/s"] = benchmark::Counter(static_cast<double>(f.K()) * iterations *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    bvec_free(&out);
    vec32_free(&p);
    vec32_free(&q);
}

void BM_HeaderViterbi(benchmark::State &state)
{
    std::vector<int32_t> soft(256);
    for (int i = 0; i < 256; ++i) {
        // A fixed spread of soft values within -1000..1000 rather than an encoded header: i = 0
        // gives -1000, i = 1 gives 916.
        soft[i] = (i * 7919) % 2001 - 1000;
    }
    int16_t out[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuorConv_decode_fxp(soft.data(), out));
    }
}

void BM_RsDecode(benchmark::State &state)
{
    // The zero word belongs to every linear code, so no encoder is needed to get a valid word to
    // damage.
    uint8_t word[255] = {};
    word[17] = 0x5A;
    word[200] = 0x33;  // two errors on the zero codeword
    uint8_t out[255];
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuorRs_decode(word, out));
    }
}

}  // namespace

// Each pair is container bytes, then decoder iterations, read as range(0) and range(1).
BENCHMARK(BM_DecodeBlock)->Args({498, 8})->Args({5004, 8})->Args({10010, 10})->Args({60000, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBlockVA)->Args({498, 10})->Args({5004, 10})->Args({60000, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderViterbi);
BENCHMARK(BM_RsDecode);
