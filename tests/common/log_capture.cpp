#include "log_capture.h"

#include "platform/android_log.h"

namespace ox::test {

LogCapture::LogCapture() { ox::platform::setLogCapture(&LogCapture::record, this); }

LogCapture::~LogCapture() { ox::platform::setLogCapture(nullptr, nullptr); }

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
