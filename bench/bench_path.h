// The kernel path of a benchmark run: the argument (the first by default)
// is 0 for the portable kernels, 1 AVX2, 2 NEON (the values of
// ox::cpu::Path). A path the machine cannot run is skipped; the path that was
// active returns when the run ends.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>

#include "support/cpu.h"

namespace ox::bench {

class KernelPath {
public:
    explicit KernelPath(benchmark::State &state, int arg = 0)
    {
        const auto p = static_cast<cpu::Path>(state.range(arg));
        ok_ = cpu::available(p);
        before_ = cpu::select(p);
        if (!ok_) {
            state.SkipWithError("this kernel path is not available here");
        } else {
            state.SetLabel(cpu::name(p));
        }
    }
    ~KernelPath() { cpu::select(before_); }
    KernelPath(const KernelPath &) = delete;
    KernelPath &operator=(const KernelPath &) = delete;
    bool ok() const { return ok_; }

private:
    cpu::Path before_;
    bool ok_;
};

// Registers a benchmark for the portable and the vector path of this ABI:
// BENCHMARK(f)->Apply(ox::bench::paths).
#if defined(__aarch64__)
inline constexpr int kVectorPath = 2;
#else
inline constexpr int kVectorPath = 1;
#endif

inline void paths(benchmark::internal::Benchmark *b) { b->Arg(0)->Arg(kVectorPath); }

// The same for each first argument of `firsts`: (first, path) pairs.
inline void pathsFor(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> firsts)
{
    for (int64_t first : firsts) {
        b->Args({first, 0})->Args({first, kVectorPath});
    }
}

}  // namespace ox::bench
