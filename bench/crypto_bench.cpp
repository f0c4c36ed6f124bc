// The digest's throughput, and the preparation of the largest file: packing
// into an envelope, compression at level 9 and encryption.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/passphrase.h"
#include "ox/crypto.h"
#include "ox/oxtx.h"
#include "ox/packing.h"

namespace {

// Text and noise take turns in blocks of 4096 bytes: i = 4095 is still text, i = 4096 starts the
// noise. The seed is fixed, so each run measures the same bytes.
std::vector<uint8_t> mixedContent(size_t n)
{
    // Alternating stretches of text-like and random bytes, as a photo with
    // metadata or a document with embedded images would have.
    std::vector<uint8_t> v(n);
    uint32_t x = 2024;
    // 44 characters with the trailing space, the modulus used below; a shorter phrase with the old
    // modulus would be read past its end.
    const char *words = "the quick brown fox jumps over the lazy dog ";
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly; bit 0
        // merely alternates.
        v[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>(words[i % 44]) : static_cast<uint8_t>(x >> 16);
    }
    return v;
}

void BM_ShaMemory192K(benchmark::State &state)
{
    const auto data = mixedContent(192 * 1024);
    uint8_t digest[32];
    for (auto _ : state) {
        sha_memory(data.data(), static_cast<int>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ShaMemory192K)->Unit(benchmark::kMicrosecond);

// The file is written and the passphrase set once, outside the timed loop. Each iteration opens
// and closes its own transmitter, so that cost is part of the figure.
void BM_PrepareLargestFile(benchmark::State &state)
{
    const std::string path = "/tmp/ox_crypto_bench_largest.bin";
    const auto data = mixedContent(OX_MAX_FILE_LENGTH);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    const std::string pass = "bench passphrase";
    ox::bridge::setPassphrase(reinterpret_cast<const uint8_t *>(pass.data()), static_cast<int>(pass.size()));
    bvec capsule;
    bvec_init(&capsule);
    for (auto _ : state) {
        OxTx tx{};
        OxTx_open(&tx);
        int length = packFile(path.c_str(), "largest.bin", &capsule, OX_PACK_ENVELOPE);
        length = compressContainer(&capsule, length, 9, 1);
        // A length of zero or less skips encryption and leaves ok at 0, which ends the run as an
        // error.
        const int ok = length > 0 ? encryptContainer(&tx, &capsule, length) : 0;
        OxTx_close(&tx);
        if (ok != 1) {
            // SkipWithError does not leave the loop by itself, hence the break; the cleanup below
            // still runs.
            state.SkipWithError("preparation failed");
            break;
        }
    }
    bvec_free(&capsule);
    ox::bridge::clearPassphrase();
    std::remove(path.c_str());
}
BENCHMARK(BM_PrepareLargestFile)->Unit(benchmark::kMillisecond);

}  // namespace
