// The kernel path of a benchmark run: argument 0 the portable kernels, 1
// AVX2, 2 NEON (the values of ox::cpu::Path). A path the machine cannot run
// is skipped; the path that was active returns when the run ends.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "support/cpu.h"

namespace ox::bench {

class KernelPath {
public:
    explicit KernelPath(benchmark::State &state)
    {
        const auto p = static_cast<cpu::Path>(state.range(0));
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
inline void paths(benchmark::internal::Benchmark *b)
{
#if defined(__aarch64__)
    b->Arg(0)->Arg(2);
#else
    b->Arg(0)->Arg(1);
#endif
}

}  // namespace ox::bench
