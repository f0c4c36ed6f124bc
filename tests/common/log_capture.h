// Records the library's log lines for the duration of a test.
#pragma once

#include <string>
#include <vector>

namespace ox::test {

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

// The step name of a timing line "<step>: <digits> ms\n", or "" when the
// text is not such a line.
std::string timingStep(const std::string &text);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogLine> &lines() const { return lines_; }
    // Number of lines whose text is exactly `text`.
    int count(const std::string &text) const;
    bool contains(const std::string &text) const { return count(text) > 0; }
    void clear() { lines_.clear(); }

private:
    static void record(void *user, int prio, const char *tag, const char *message);
    std::vector<LogLine> lines_;
};

}  // namespace ox::test
