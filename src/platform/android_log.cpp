#include "platform/android_log.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A line longer than this is cut (with its terminator inside the buffer), as
// the system log cuts long lines; nothing is allocated for a log line.
constexpr size_t kLineCapacity = 1024;

// Whether anyone listens is read without a lock, so that a log call nobody
// listens to formats nothing, allocates nothing and takes no lock. The hook
// and its user pointer change together under the mutex, and the hook is
// called under it, so a capture that is being removed is never called.
std::atomic<bool> gHooked{false};
std::atomic<int> gToStderr{-1};  // -1: not decided yet, read OX_LOG on first use
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
ox::platform::LogCapture gHook = nullptr;
void *gUser = nullptr;

bool stderrOn()
{
    int mode = gToStderr.load(std::memory_order_relaxed);
    if (mode < 0) {
        const char *env = std::getenv("OX_LOG");
        const int fromEnv = (env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0) ? 1 : 0;
        // A setLogToStderr that came first wins.
        gToStderr.compare_exchange_strong(mode, fromEnv, std::memory_order_relaxed);
        mode = gToStderr.load(std::memory_order_relaxed);
    }
    return mode == 1;
}

}  // namespace

namespace ox::platform {

void setLogCapture(LogCapture hook, void *user)
{
    pthread_mutex_lock(&gMutex);
    gHook = hook;
    gUser = hook != nullptr ? user : nullptr;
    gHooked.store(hook != nullptr, std::memory_order_relaxed);
    pthread_mutex_unlock(&gMutex);
}

void setLogToStderr(bool on) { gToStderr.store(on ? 1 : 0, std::memory_order_relaxed); }

}  // namespace ox::platform

// The result is the length of the formatted text (before any cut), 0 when
// nobody listens, -1 when the format cannot be formatted.
extern "C" __attribute__((visibility("hidden"))) int __android_log_vprint(int prio, const char *tag,
                                                                          const char *fmt, va_list ap)
{
    const bool toStderr = stderrOn();
    if (!toStderr && !gHooked.load(std::memory_order_relaxed)) {
        return 0;
    }
    char text[kLineCapacity];
    const int needed = std::vsnprintf(text, sizeof text, fmt != nullptr ? fmt : "", ap);
    if (needed < 0) {
        return -1;
    }
    const size_t length = static_cast<size_t>(needed) < sizeof text ? static_cast<size_t>(needed) : sizeof text - 1;
    const char *tagText = tag != nullptr ? tag : "";

    pthread_mutex_lock(&gMutex);
    if (gHook != nullptr) {
        gHook(gUser, prio, tagText, text);
    }
    if (toStderr) {
        const bool newline = length > 0 && text[length - 1] == '\n';
        std::fprintf(stderr, "%s: %s%s", tagText, text, newline ? "" : "\n");
    }
    pthread_mutex_unlock(&gMutex);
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
