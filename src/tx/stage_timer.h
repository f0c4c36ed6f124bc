// The frame room's timing lines: each step of a frame is timed with the
// processor clock and its fixed line is written at error priority under
// "ox_debug" when the step's scope ends. The lines are diagnostics only.
#pragma once

#include <ctime>

#include "support/log.h"

namespace ox::tx {

// Whole milliseconds between two clock() readings, as the timing lines print
// them: the difference in single precision, times 1000 / 1000000, truncated.
inline long stepMilliseconds(std::clock_t start, std::clock_t stop)
{
    return static_cast<long>(static_cast<float>(stop - start) * 1000.0f / 1000000.0f);
}

// A fixed timing line, "<step>: %li ms\n" or "<step>: %i ms\n". Whether it
// prints a long or an int is read from the format at compile time, so a
// line and its argument cannot disagree. The default line is none at all
// (an untimed step).
class TimingLine {
public:
    constexpr TimingLine() = default;
    consteval TimingLine(const char *format) : format_(format), wide_(endsWith(format, "%li ms\n"))
    {
        if (!wide_ && !endsWith(format, "%i ms\n")) {
            notATimingLine();  // not a constant expression: the build stops here
        }
    }

    void write(std::clock_t start, std::clock_t stop) const
    {
        if (format_ == nullptr) {
            return;
        }
        const long ms = stepMilliseconds(start, stop);
        if (wide_) {
            debugLog(format_, ms);
        } else {
            debugLog(format_, static_cast<int>(ms));
        }
    }

private:
    static constexpr bool endsWith(const char *text, const char *end)
    {
        int n = 0;
        int m = 0;
        while (text[n] != '\0') {
            ++n;
        }
        while (end[m] != '\0') {
            ++m;
        }
        if (m > n) {
            return false;
        }
        for (int i = 0; i < m; ++i) {
            if (text[n - m + i] != end[i]) {
                return false;
            }
        }
        return true;
    }
    static void notATimingLine() {}

    const char *format_ = nullptr;
    bool wide_ = false;
};

// Times one step from its construction to the end of its scope, then writes
// the step's line. A step that failed is dismissed and writes none.
class StageTimer {
public:
    explicit StageTimer(const TimingLine &line) : line_(line), start_(std::clock()) {}
    ~StageTimer()
    {
        if (!dismissed_) {
            line_.write(start_, std::clock());
        }
    }
    StageTimer(const StageTimer &) = delete;
    StageTimer &operator=(const StageTimer &) = delete;

    void dismiss() { dismissed_ = true; }

private:
    const TimingLine &line_;
    std::clock_t start_;
    bool dismissed_ = false;
};

}  // namespace ox::tx
