// Time for txInit to return on the largest file, with compression and
// encryption on: packing, zlib, the passphrase key, the cipher, container
// encoding and the first two frames, until the worker starts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bridge/session.h"
#include "ox/bridge.h"

namespace {

constexpr int kLargestFile = 191737;

std::string writeFile(bool random)
{
    // One fixed path per kind of content; the benchmark removes the file when it is done.
    const std::string path = "/tmp/ox_bridge_bench_" + std::to_string(random ? 1 : 0) + ".bin";
    std::vector<uint8_t> bytes(kLargestFile);
    std::mt19937 rng(12345);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The literal has 22 characters, so i % 22 stays clear of its terminating zero: byte 21 is
        // the last space and byte 22 is the p again.
        bytes[i] = random ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("plain text compresses "[i % 22]);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

void BM_txInit_largestFile(benchmark::State &state)
{
    const bool random = state.range(0) != 0;
    const std::string path = writeFile(random);
    ox::bridge::enableCompression(true);
    ox::bridge::enableEncryption(true);
    ox::bridge::Request r;
    r.kind = OX_KIND_FILE;
    r.object = path.c_str();
    r.pullBytes = 8192;
    for (auto _ : state) {
        state.PauseTiming();
        // Stored before each init with the clock stopped, so the time covers init alone.
        ox::bridge::storePassphrase(reinterpret_cast<const uint8_t *>("correct horse battery"), -1);
        state.ResumeTiming();
        if (ox::bridge::init(r) != 1) {
            state.SkipWithError("txInit failed");
            break;
        }
        // The session is torn down off the clock, and before the next iteration calls init again.
        state.PauseTiming();
        ox::bridge::destroy();
        state.ResumeTiming();
    }
    ox::bridge::enableEncryption(false);
    std::remove(path.c_str());
    state.SetLabel(random ? "random bytes" : "repetitive text");
}
// Wall-clock time is reported, the time a caller waits for init to return. Random bytes run first,
// then the repetitive text.
BENCHMARK(BM_txInit_largestFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
