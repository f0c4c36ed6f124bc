// Stand-in for the Android system log, used off Android. An Android build
// includes <android/log.h> and links liblog instead.
//
// A line is formatted only when a capture hook or stderr listens, into a
// fixed 1024-byte buffer on the stack (longer lines are cut); the stand-in
// never allocates and never throws.
#pragma once

#include <cstdarg>

extern "C" {
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
}

namespace ox::platform {

// Receives every formatted log line; used by the tests to check log texts.
using LogCapture = void (*)(void *user, int prio, const char *tag, const char *message);

// Installs (or, with nullptr, removes) the capture hook.
void setLogCapture(LogCapture hook, void *user);

// Writes "tag: message" to stderr when on. Off by default; the environment
// variable OX_LOG=1 turns it on for a whole process (the tools use that).
void setLogToStderr(bool on);

}  // namespace ox::platform
