// Every 32-bit input of the four decibel functions, the library's against
// the shift-and-add reference as first written (tests/psycho): the exported
// form and the packed kernels the model runs (four lanes, and eight where
// the processor has AVX2). A plain program that
// prints the count of differing inputs per function (0 0 0 0 expected) and
// exits with 1 on any difference. Four threads; a few minutes in a release
// build.
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "dbmath_reference.h"
#include "ox/psycho.h"
#include "psycho/dbmath.h"
#include "psycho/model.h"

namespace {

namespace ref = ox::test::dbref;

struct Counts {
    std::atomic<uint64_t> diff[4] = {};
};

void sweep(uint64_t first, uint64_t end, Counts &counts)
{
    constexpr int kBlock = 4096;
    std::vector<int32_t> in(kBlock);
    std::vector<int32_t> lanes[2][4];
    for (auto &set : lanes) {
        for (auto &v : set) {
            v.resize(kBlock);
        }
    }
    const int widths[2] = {4, ox::psycho::modelLanes()};
    uint64_t d[4] = {};
    for (uint64_t u = first; u < end; u += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
            in[i] = static_cast<int32_t>(static_cast<uint32_t>(u + i));
        }
        for (int w = 0; w < 2; ++w) {
            ox::psycho::decibelsOn(widths[w], in.data(), kBlock, lanes[w][0].data(), lanes[w][1].data(),
                                   lanes[w][2].data(), lanes[w][3].data());
        }
        for (int i = 0; i < kBlock; ++i) {
            const int32_t v = in[i];
            const int32_t want[4] = {ref::fxexp10d10(v), ref::fxexp10d20(v), ref::fxlog10m10(v),
                                     ref::fxlog10m10fmt2_30(v)};
            const int32_t scalar[4] = {fxexp10d10(v), fxexp10d20(v), fxlog10m10(v), fxlog10m10fmt2_30(v)};
            for (int f = 0; f < 4; ++f) {
                d[f] += (scalar[f] != want[f]) + (lanes[0][f][i] != want[f]) + (lanes[1][f][i] != want[f]);
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        counts.diff[i] += d[i];
    }
}

}  // namespace

int main()
{
    constexpr int kThreads = 4;
    constexpr uint64_t kAll = uint64_t{1} << 32;
    constexpr uint64_t kSlice = kAll / 256;
    Counts counts;
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&] {
            for (uint64_t s; (s = next.fetch_add(kSlice)) < kAll;) {
                sweep(s, s + kSlice, counts);
            }
        });
    }
    for (std::thread &t : pool) {
        t.join();
    }
    std::printf("differing inputs over all 2^32: fxexp10d10 %" PRIu64 ", fxexp10d20 %" PRIu64
                ", fxlog10m10 %" PRIu64 ", fxlog10m10fmt2_30 %" PRIu64 "\n",
                counts.diff[0].load(), counts.diff[1].load(), counts.diff[2].load(), counts.diff[3].load());
    for (const auto &d : counts.diff) {
        if (d.load() != 0) {
            return 1;
        }
    }
    return 0;
}
