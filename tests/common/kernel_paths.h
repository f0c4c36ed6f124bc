// The kernel paths this build and machine can run, and a guard that makes
// one of them active for a scope: kernel tests run their cases on each path
// and compare it with the portable one.
#pragma once

#include <vector>

#include "support/cpu.h"

namespace ox::test {

// Portable first, then every other path available here.
inline std::vector<ox::cpu::Path> kernelPaths()
{
    std::vector<ox::cpu::Path> paths;
    for (ox::cpu::Path p : {ox::cpu::Path::Portable, ox::cpu::Path::Avx2, ox::cpu::Path::Neon}) {
        if (ox::cpu::available(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

// Makes p active (when available) and restores the previous path.
class OnPath {
public:
    explicit OnPath(ox::cpu::Path p) : before_(ox::cpu::select(p)) {}
    ~OnPath() { ox::cpu::select(before_); }
    OnPath(const OnPath &) = delete;
    OnPath &operator=(const OnPath &) = delete;

private:
    ox::cpu::Path before_;
};

}  // namespace ox::test
