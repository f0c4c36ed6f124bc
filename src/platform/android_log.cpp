#include "platform/android_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct LogSink {
    std::mutex mutex;
    ox::platform::LogCapture hook = nullptr;
    void *user = nullptr;
    int toStderr = -1;  // -1: not decided yet, read OX_LOG on first use
};

LogSink &sink()
{
    static LogSink s;
    return s;
}

}  // namespace

namespace ox::platform {

void setLogCapture(LogCapture hook, void *user)
{
    LogSink &s = sink();
    std::lock_guard lock(s.mutex);
    s.hook = hook;
    s.user = user;
}

void setLogToStderr(bool on)
{
    LogSink &s = sink();
    std::lock_guard lock(s.mutex);
    s.toStderr = on ? 1 : 0;
}

}  // namespace ox::platform

extern "C" __attribute__((visibility("hidden"))) int __android_log_vprint(int prio, const char *tag,
                                                                          const char *fmt, va_list ap)
{
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) {
        return -1;
    }
    std::string text;
    if (static_cast<size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, ap);
        text.resize(static_cast<size_t>(needed));
    }

    LogSink &s = sink();
    std::lock_guard lock(s.mutex);
    if (s.toStderr < 0) {
        const char *env = std::getenv("OX_LOG");
        s.toStderr = (env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0) ? 1 : 0;
    }
    if (s.hook != nullptr) {
        s.hook(s.user, prio, tag != nullptr ? tag : "", text.c_str());
    }
    if (s.toStderr == 1) {
        const bool newline = !text.empty() && text.back() == '\n';
        std::fprintf(stderr, "%s: %s%s", tag != nullptr ? tag : "", text.c_str(), newline ? "" : "\n");
    }
    return needed;
}

extern "C" __attribute__((visibility("hidden"))) int __android_log_print(int prio, const char *tag,
                                                                         const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int result = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return result;
}
