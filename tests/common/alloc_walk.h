// Helpers of the allocation-failure walks: with the allocator failing after
// n allocations, for n = 0, 1, ... until a run needs no refusal, every path
// must give its failure result, a log line and consistent records, leak
// nothing (the asan preset checks leaks at exit) and, once memory is back,
// go on exactly as if nothing had failed.
#pragma once

#include <string>

#include "log_capture.h"
#include "support/alloc_fault.h"

namespace ox::test {

// Far above the allocation count of any path the walks cover; reaching it
// means a walk never got to a run without refusals.
inline constexpr int kMaxFailurePoints = 400;

// Arms the allocator for the life of the guard (also on a failed ASSERT).
class FailAfter {
public:
    explicit FailAfter(int n) { ox::failAllocationsAfter(n); }
    ~FailAfter() { stop(); }
    FailAfter(const FailAfter &) = delete;
    FailAfter &operator=(const FailAfter &) = delete;
    // Switches the hook off and returns the number of refused allocations.
    int stop()
    {
        if (!stopped_) {
            refused_ = ox::refusedAllocations();
            ox::failAllocationsAfter(-1);
            stopped_ = true;
        }
        return refused_;
    }

private:
    bool stopped_ = false;
    int refused_ = 0;
};

// True when a line of the capture reports the missing memory.
inline bool loggedAllocationFailure(const LogCapture &log)
{
    for (const LogLine &line : log.lines()) {
        if (line.text.find("no memory") != std::string::npos ||
            line.text.find("cannot allocate") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace ox::test
