/*
 * Keeps the process-wide kernel path in one atomic, filled from the environment and a CPU probe on
 * first use, then read by active() and replaced by select().
 */
#include "support/cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ox::cpu {
namespace {

bool cpuHas(Path p)
{
    switch (p) {
    case Path::Portable:
        return true;
    case Path::Avx2:
#if defined(OX_KERNELS_AVX2)
        // The build macro is tested first, so a CPU with AVX2 still gets false when its kernels
        // were not compiled in.
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    case Path::Neon:
#if defined(OX_KERNELS_NEON)
        return true;
#else
        return false;
#endif
    }
    return false;
}

// Read once, on the first call.
std::atomic<Path> &current()
{
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static std::atomic<Path> path{choice(std::getenv("OX_KERNELS"))};
    return path;
}

}  // namespace

// The best path of this build and CPU, unless the portable one is asked for.
Path choice(const char *kernelsVariable)
{
    // The match is exact: "Portable" or an empty value goes on to the probes below.
    if (kernelsVariable != nullptr && std::strcmp(kernelsVariable, "portable") == 0) {
        return Path::Portable;
    }
    if (cpuHas(Path::Avx2)) {
        return Path::Avx2;
    }
    if (cpuHas(Path::Neon)) {
        return Path::Neon;
    }
    return Path::Portable;
}

Path active() { return current().load(std::memory_order_relaxed); }

bool available(Path p) { return cpuHas(p); }

const char *name(Path p)
{
    switch (p) {
    case Path::Portable:
        return "portable";
    case Path::Avx2:
        return "avx2";
    case Path::Neon:
        return "neon";
    }
    return "portable";
}

Path select(Path p)
{
    // Read before the store, so passing the result back to select() restores the earlier path,
    // even when p was unavailable and nothing changed.
    const Path before = active();
    if (available(p)) {
        current().store(p, std::memory_order_relaxed);
    }
    return before;
}

}  // namespace ox::cpu
