// The library's one logging function. Every module logs through it; it
// forwards to the Android log (our stand-in off Android). Logging never
// allocates and never throws, so it is safe on every failure path, including
// a failed allocation.
#pragma once

namespace ox {

inline constexpr int kLogDebug = 3;
inline constexpr int kLogError = 6;

// Tag of packing, sizing, coding, the frame path and the vector library.
inline constexpr const char *kTagDebug = "ox_debug";
// Tag of the session, the frame pump and the event senders.
inline constexpr const char *kTagSession = "libox";

void log(int prio, const char *tag, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Error-priority line under "ox_debug", the most common combination.
void debugLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ox
