// oxtx on the library's transmitter session: the object is prepared and its
// frames are pulled buffer by buffer exactly as the Java host does it.
#ifndef OXTX_SESSION_RUN_H
#define OXTX_SESSION_RUN_H

#include <cstdint>
#include <string>

#include "sink.h"

namespace oxtx {

struct SessionOptions {
    int kind = 0;            // 1: a file (path), otherwise a message kind
    std::string object;      // the message bytes, or the file's path
    bool compress = true;
    bool encrypt = false;
    std::string passphraseFile;  // "": take OX_PASSPHRASE
    int32_t pullBytes = 8192;
    int frames = 0;          // 0: enough that every coded bit goes out twice
    bool quiet = false;
    bool verbose = false;
    std::string output;      // where the samples go ("-": standard output)
    bool replace = false;    // --force: an existing output file is replaced
};

// Exit codes of a session run.
inline constexpr int kSessionOk = 0;
inline constexpr int kSessionFailure = 1;  // the library could not prepare or pump the transmission
inline constexpr int kSessionUsage = 2;    // bad arguments, nothing to send
inline constexpr int kSessionIo = 3;       // unreadable input, unwritable output

// The passphrase for --encrypt: the file's contents without one trailing
// newline, or the environment's OX_PASSPHRASE. False with a message when
// there is none.
bool readPassphrase(const std::string &file, std::string &passphrase, std::string &error, int &exitCode);

// Prepares the transmission, opens the output (only then, so that a failed
// preparation creates no file), pulls the frames into it and destroys the
// session.
int runSession(const SessionOptions &opt, const std::string &passphrase);

// The word for an event code ("ready", "packing-failed", ...).
const char *eventWord(int code);

}  // namespace oxtx

#endif
