// The kernel path: the portable path is always there, a path this machine
// cannot run is never selected, and OX_KERNELS=portable wins over the CPU.
#include "support/cpu.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using ox::cpu::Path;

TEST(KernelPath, PortableIsAlwaysAvailableAndSelectRestores)
{
    EXPECT_TRUE(ox::cpu::available(Path::Portable));
    const Path before = ox::cpu::select(Path::Portable);
    EXPECT_EQ(ox::cpu::active(), Path::Portable);
    EXPECT_EQ(ox::cpu::select(before), Path::Portable);
    EXPECT_EQ(ox::cpu::active(), before);
}

TEST(KernelPath, AnUnavailablePathIsNotSelected)
{
    for (Path p : {Path::Avx2, Path::Neon}) {
        if (ox::cpu::available(p)) {
            continue;
        }
        const Path before = ox::cpu::active();
        ox::cpu::select(p);
        EXPECT_EQ(ox::cpu::active(), before) << ox::cpu::name(p);
    }
    EXPECT_STREQ(ox::cpu::name(Path::Portable), "portable");
    EXPECT_STREQ(ox::cpu::name(Path::Avx2), "avx2");
    EXPECT_STREQ(ox::cpu::name(Path::Neon), "neon");
}

// OX_KERNELS=portable wins over the CPU; anything else takes the best path.
TEST(KernelPath, TheEnvironmentForcesThePortablePath)
{
    EXPECT_EQ(ox::cpu::choice("portable"), Path::Portable);
    const Path best = ox::cpu::choice(nullptr);
    EXPECT_TRUE(ox::cpu::available(best));
    EXPECT_EQ(ox::cpu::choice("native"), best);
    EXPECT_EQ(ox::cpu::choice(""), best);
#if defined(__x86_64__)
    EXPECT_EQ(best, __builtin_cpu_supports("avx2") && ox::cpu::available(Path::Avx2) ? Path::Avx2 : Path::Portable);
#endif
    // The process's own choice followed its environment.
    const char *env = std::getenv("OX_KERNELS");
    if (env != nullptr && std::strcmp(env, "portable") == 0) {
        EXPECT_EQ(ox::cpu::active(), Path::Portable);
    }
}

}  // namespace
