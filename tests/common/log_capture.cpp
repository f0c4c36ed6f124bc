/*
 * Collects log lines by registering a static callback whose user pointer is the capture object
 * itself.
 */
#include "log_capture.h"

#include "platform/android_log.h"

namespace ox::test {

LogCapture::LogCapture() { ox::platform::setLogCapture(&LogCapture::record, this); }

// Clears the hook instead of restoring an earlier one, so captures must not overlap.
LogCapture::~LogCapture() { ox::platform::setLogCapture(nullptr, nullptr); }

std::string timingStep(const std::string &text)
{
    const size_t colon = text.find(": ");
    const std::string suffix = " ms\n";
    // Demands a name and room for one digit: "a: 5 ms\n" has exactly the minimum, 1 + 2 + 1 + 4 =
    // 8 characters.
    if (colon == std::string::npos || colon == 0 || text.size() < colon + 2 + 1 + suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return "";
    }
    for (size_t i = colon + 2; i < text.size() - suffix.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return "";
        }
    }
    return text.substr(0, colon);
}

int LogCapture::count(const std::string &text) const
{
    int n = 0;
    for (const LogLine &line : lines_) {
        n += line.text == text ? 1 : 0;
    }
    return n;
}

void LogCapture::record(void *user, int prio, const char *tag, const char *message)
{
    static_cast<LogCapture *>(user)->lines_.push_back({prio, tag, message});
}

}  // namespace ox::test
