// The process-wide transmitter session: initialisation, the frame pump, the
// settings and destroy. It knows nothing of JNI; the JNI layer and the C
// functions of ox/bridge.h are thin adapters over it.
#pragma once

#include <cstdint>

#include "ox/bridge.h"
#include "ox/oxtx.h"
#include "ox/support.h"

namespace ox::bridge {

// The host's handle that outlives the call, for events sent from other
// threads (the JNI layer keeps a global reference there). The session hands
// it to `release` when it is destroyed.
struct HostHandle {
    void *handle = nullptr;
    void (*release)(void *handle) = nullptr;
};

// What the host hands over for one transmission.
struct Request {
    int kind = 0;
    const char *object = nullptr;  // file path (zero-terminated) or message bytes
    int32_t objectLength = -1;     // message bytes; -1: strlen(object)
    int32_t pullBytes = 0;
    const char *musicPath = nullptr;  // may be null
    OxEventCallback events = nullptr;  // events of this initialisation, on its thread
    void *user = nullptr;
    // Called once init has set up the state; its result is kept until destroy.
    HostHandle (*takeHost)(void *user) = nullptr;
};

// Kind -> message type of a message capsule.
int messageTypeForKind(int kind);

// The file name travelling in a file capsule: the characters after the last
// '/', at most the last 254 of them. Writes a zero-terminated name into out
// (which holds 255 bytes).
void fileNameOf(const char *path, char out[255]);

int init(const Request &request);
int pull(uint8_t *out, int64_t capacity);
void destroy();

int enableCompression(bool on);
int enableEncryption(bool on);
// A copy of length bytes (-1: strlen) replaces the stored passphrase; null
// changes nothing.
void storePassphrase(const uint8_t *bytes, int32_t length);
bool isObjectEncrypted();
void setPsychoParams(const char *musicPath, int level, int volume);
void enableMasking(bool on);
int32_t containerBits();

// The host handle of the current session, or null; safe from any thread,
// but the handle may be released as soon as it is returned.
void *hostHandle();

// Calls pin(handle, context) with the current session's host handle (not
// when there is none) while the session cannot release it, and returns what
// pin returned, or null. For a thread that must make its own reference to
// the handle before using it; pin must not call into the session.
void *pinHost(void *(*pin)(void *handle, void *context), void *context);

// The host's virtual machine (a JavaVM for the JNI layer), or null; safe
// from any thread.
void setVirtualMachine(void *vm);
void *virtualMachine();

// The stored music path ("" when none) and masked mode's values.
struct MusicSettings {
    char path[OX_MUSIC_PATH_SIZE];
    int level;
    int volume;
    bool masking;
};
MusicSettings musicSettings();

// Test view of the pump's progress: frames the worker generated since init
// (the two of init included) and whether it runs.
struct PumpStatus {
    int64_t framesGenerated;
    bool workerRunning;
    bool transmitting;
    bool initialised;
};
PumpStatus pumpStatus();

// Replaceable stages, so that tests can make one of them fail. Every pointer
// defaults to the real stage; reset with resetStages().
struct Stages {
    int (*packFile)(const char *path, const char *name, bvec *capsule, int mode);
    int (*packMessage)(const uint8_t *payload, uint32_t length, int messageType, bvec *container, int mode);
    int (*compressContainer)(bvec *capsule, int length, int level, int envelope);
    int (*encryptContainer)(OxTx *tx, bvec *container, int capsuleLength);
    int (*encodeContainer)(OxTx *tx, bvec *container, int capsuleLength);
    void (*getFrame)(OxTx *tx, vec16 *out);
};
Stages defaultStages();
void setStages(const Stages &stages);
void resetStages();

}  // namespace ox::bridge
