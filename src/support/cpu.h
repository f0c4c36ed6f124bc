// The kernel path: which instruction set the vectorised kernels use. The
// library is built for each ABI's baseline (x86-64 SSE2, arm64 NEON); on
// x86-64 the AVX2 kernels are taken when the CPU has them. The choice is
// made once, on the first call (OxTx_open makes it), and holds for the
// process; OX_KERNELS=portable in the environment, or a build with
// OX_PORTABLE_KERNELS, keeps the portable path. Every path gives the same
// output bits: the kernels are integer and each has a test against the
// portable one.
#pragma once

#include <cstdint>

namespace ox::cpu {

enum class Path : uint8_t {
    Portable,  // plain C++ (what the compiler makes of it for the baseline)
    Avx2,      // x86-64 with AVX2 (kernels in *_avx2.cpp, built with -mavx2)
    Neon,      // arm64 (kernels in *_neon.cpp; NEON is part of the baseline)
};

// The path the kernels take.
Path active();

// True when this build has kernels for p and this CPU can run them.
bool available(Path p);

// The path chosen for a value of OX_KERNELS (null when it is not set):
// "portable" keeps the portable path, anything else takes the best one.
Path choice(const char *kernelsVariable);

// "portable", "avx2" or "neon".
const char *name(Path p);

// For tests and benchmarks only: makes p the active path when it is
// available and returns the path that was active. Not for use while other
// threads make frames.
Path select(Path p);

}  // namespace ox::cpu
