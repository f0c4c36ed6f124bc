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

// All the process-wide state of the log stand-in. Whether anyone listens is
// read without a lock, so that a log call nobody listens to formats nothing,
// allocates nothing and takes no lock. The hook and its user pointer change
// together under the mutex, and the hook is called under it, so a capture
// that is being removed is never called.
struct LogState {
    std::atomic<bool> hooked{false};
    std::atomic<int> toStderr{-1};  // -1: not decided yet, read OX_LOG on first use
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    ox::platform::LogCapture hook = nullptr;
    void *user = nullptr;
};

// Constant-initialised: usable from any other initialiser.
constinit LogState g_log;

bool stderrOn()
{
    int mode = g_log.toStderr.load(std::memory_order_relaxed);
    if (mode < 0) {
        const char *env = std::getenv("OX_LOG");
        const int fromEnv = (env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0) ? 1 : 0;
        // A setLogToStderr that came first wins.
        g_log.toStderr.compare_exchange_strong(mode, fromEnv, std::memory_order_relaxed);
        mode = g_log.toStderr.load(std::memory_order_relaxed);
    }
    return mode == 1;
}

}  // namespace

namespace ox::platform {

void setLogCapture(LogCapture hook, void *user)
{
    pthread_mutex_lock(&g_log.mutex);
    g_log.hook = hook;
    g_log.user = hook != nullptr ? user : nullptr;
    g_log.hooked.store(hook != nullptr, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_log.mutex);
}

void setLogToStderr(bool on) { g_log.toStderr.store(on ? 1 : 0, std::memory_order_relaxed); }

}  // namespace ox::platform

// The result is the length of the formatted text (before any cut), 0 when
// nobody listens, -1 when the format cannot be formatted.
extern "C" __attribute__((visibility("hidden"))) int __android_log_vprint(int prio, const char *tag,
                                                                          const char *fmt, va_list ap)
{
    const bool toStderr = stderrOn();
    if (!toStderr && !g_log.hooked.load(std::memory_order_relaxed)) {
        return 0;
    }
    char text[kLineCapacity];
    text[0] = '\0';
    const int needed = fmt != nullptr ? std::vsnprintf(text, sizeof text, fmt, ap) : 0;
    if (needed < 0) {
        return -1;
    }
    const size_t length = static_cast<size_t>(needed) < sizeof text ? static_cast<size_t>(needed) : sizeof text - 1;
    const char *tagText = tag != nullptr ? tag : "";

    pthread_mutex_lock(&g_log.mutex);
    if (g_log.hook != nullptr) {
        g_log.hook(g_log.user, prio, tagText, text);
    }
    if (toStderr) {
        const bool newline = length > 0 && text[length - 1] == '\n';
        std::fprintf(stderr, "%s: %s%s", tagText, text, newline ? "" : "\n");
    }
    pthread_mutex_unlock(&g_log.mutex);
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
