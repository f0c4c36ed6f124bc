#include "support/log.h"

#include <cstdarg>

#if defined(__ANDROID__)
#include <android/log.h>
#else
#include "platform/android_log.h"
#endif

namespace ox {

void log(int prio, const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
}

void debugLog(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(kLogError, kTagDebug, fmt, ap);
    va_end(ap);
}

}  // namespace ox
