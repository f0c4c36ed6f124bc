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

// The choice is made on the first call, so it is checked in a fresh process.
TEST(KernelPath, TheEnvironmentForcesThePortablePath)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OX_KERNELS", "portable", 1);
            std::exit(ox::cpu::active() == Path::Portable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
