// The transmitter session and its frame pump.
//
// Threads: the host's (init, pulls, settings, destroy; one call at a time)
// and one worker per transmission that generates the next frame into
// frameBuffer while the host drains pullBuffer. They meet under one mutex and
// one condition variable: the worker waits for a request (workerIdle cleared),
// the host waits for a finished frame (workerIdle set) before it appends it.
//
// Built with OX_SESSION_WORKER=0 (the WebAssembly build, where a thread needs
// a cross-origin isolated page), no worker starts: a refill computes the frame
// it appends on the host's thread, so the frames and their order are the same.
#include "bridge/session.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "bridge/passphrase.h"
#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/frame.h"
#include "ox/packing.h"
#include "ox/psycho.h"
#include "support/log.h"
#include "support/wipe.h"

#ifndef OX_SESSION_WORKER
#define OX_SESSION_WORKER 1
#endif

namespace ox::bridge {
namespace {

constexpr bool kWorker = OX_SESSION_WORKER != 0;
constexpr int kCompressionLevel = 9;
constexpr int kFileNameBufferSize = 255;  // at most 254 characters and the terminator

enum class Phase {
    Idle,          // nothing allocated: load state, or after destroy
    Initialised,   // init ran but prepared nothing; destroy releases it
    Transmitting,  // the worker runs
};

// All process-wide state of the session, zero at load apart from the
// defaults written here.
struct Session {
    // Settings, kept across transmissions.
    int compressionOn = 1;
    int encryptionOn = 0;
    int maskingOn = 0;
    int psychoLevel = -1;
    int volume = -1;
    char musicPath[OX_MUSIC_PATH_SIZE] = {};

    // One transmission. Owned by the host's thread, apart from tx and
    // frameBuffer, which belong to the worker while it generates.
    Phase phase = Phase::Idle;
    int runningEncrypted = 0;
    int32_t containerBits = 0;
    bvec capsule = {nullptr, 0};
    OxTx tx = {};
    HostHandle host;
    // The same handle for senders on other threads.
    std::atomic<void *> sharedHost{nullptr};
    // Held while another thread pins the handle and while release clears it,
    // so the handle is never released under a thread that is pinning it.
    pthread_mutex_t hostMutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<void *> virtualMachine{nullptr};

    // The pump. pullBuffer[pullOffset..] are the samples not yet handed over.
    vec16 pullBuffer = {nullptr, 0};
    int32_t pullOffset = 0;
    vec16 frameBuffer = {nullptr, 0};
    uint32_t pullBytes = 0;
    bool threadStarted = false;
    pthread_t workerThread = {};

    // Under mutex. The synchronisation objects live as long as the process:
    // a late call (a pull after destroy) must never meet a destroyed mutex.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    int workerRunning = 0;
    int workerIdle = 0;
    int64_t framesGenerated = 0;
    // Without a worker: frameBuffer holds no frame yet (the next refill
    // computes it).
    bool framePending = false;

    Stages stages = defaultStages();
};

Session g;

class Lock {
public:
    Lock() { pthread_mutex_lock(&g.mutex); }
    ~Lock() { pthread_mutex_unlock(&g.mutex); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

void wait() { pthread_cond_wait(&g.condition, &g.mutex); }
void wakeAll() { pthread_cond_broadcast(&g.condition); }

void sendEvent(const Request &request, int code)
{
    if (request.events != nullptr) {
        request.events(request.user, code);
    }
}

// Copies path into the music path buffer. A path that does not fit is
// refused and the buffer keeps what it held.
bool storeMusicPath(const char *path, const char *caller)
{
    const size_t n = strnlen(path, OX_MUSIC_PATH_SIZE);
    if (n >= OX_MUSIC_PATH_SIZE) {
        log(kLogError, kTagSession, "%s: music path of %d bytes or more refused", caller, OX_MUSIC_PATH_SIZE);
        return false;
    }
    std::memcpy(g.musicPath, path, n + 1);
    return true;
}

void *workerMain(void *)
{
    Lock lock;
    while (g.workerRunning != 0) {
        // Under the lock, so that a pull waiting for this frame sees it done.
        g.workerIdle = 1;
        wakeAll();
        while (g.workerIdle != 0 && g.workerRunning != 0) {
            wait();
        }
        if (g.workerRunning == 0) {
            break;
        }
        // frameBuffer and tx are the worker's until it sets workerIdle again.
        pthread_mutex_unlock(&g.mutex);
        const std::clock_t start = std::clock();
        g.stages.getFrame(&g.tx, &g.frameBuffer);
        const std::clock_t stop = std::clock();
        log(kLogError, kTagSession, "getFrame: %f ms", static_cast<double>(stop - start) * 1000.0 / 1000000.0);
        pthread_mutex_lock(&g.mutex);
        ++g.framesGenerated;
    }
    g.workerRunning = 0;
    wakeAll();
    return nullptr;
}

void stopWorker()
{
    if (!g.threadStarted) {
        return;
    }
    {
        Lock lock;
        g.workerRunning = 0;
        g.workerIdle = 0;
        wakeAll();
    }
    pthread_join(g.workerThread, nullptr);
    g.threadStarted = false;
}

enum class Passphrase { Clear, Keep };

// Releases everything init took: the worker, the state, the buffers, the
// capsule, the host handle and (unless kept) the passphrase.
void release(Passphrase keep)
{
    stopWorker();
    {
        Lock lock;
        g.workerRunning = 0;
        g.workerIdle = 0;
    }
    OxTx_close(&g.tx);
    vec16_free(&g.pullBuffer);
    vec16_free(&g.frameBuffer);
    g.pullOffset = 0;
    // The capsule holds the plain object when encryption failed.
    if (g.capsule.data != nullptr) {
        secureWipe(g.capsule.data, static_cast<size_t>(g.capsule.length));
    }
    bvec_free(&g.capsule);
    if (keep == Passphrase::Clear) {
        clearPassphrase();
    }
    pthread_mutex_lock(&g.hostMutex);
    g.sharedHost.store(nullptr);
    pthread_mutex_unlock(&g.hostMutex);
    if (g.host.release != nullptr) {
        g.host.release(g.host.handle);
    }
    g.host = HostHandle{};
    g.runningEncrypted = 0;
    g.containerBits = 0;
    g.phase = Phase::Idle;
}

// Waits for the frame the worker is computing, moves it behind the samples
// not yet pulled and requests the next one. False when the worker is gone or
// memory ran out.
bool refill()
{
    if (!kWorker) {
        if (g.workerRunning == 0) {
            return false;
        }
        if (g.framePending) {
            g.stages.getFrame(&g.tx, &g.frameBuffer);
            ++g.framesGenerated;
        }
        if (g.pullOffset >= g.pullBuffer.length) {
            vec16_set_length(&g.pullBuffer, 0);
        } else if (g.pullOffset > 0) {
            vec16_mid_inplace(&g.pullBuffer, g.pullOffset, g.pullBuffer.length - 1);
        }
        g.pullOffset = 0;
        g.framePending = true;
        return vec16_concat_inplace(&g.frameBuffer, &g.pullBuffer) == 1;
    }
    Lock lock;
    while (g.workerIdle == 0 && g.workerRunning != 0) {
        wait();
    }
    if (g.workerRunning == 0) {
        return false;
    }
    // Drop what the host already took, then append the finished frame.
    if (g.pullOffset >= g.pullBuffer.length) {
        vec16_set_length(&g.pullBuffer, 0);
    } else if (g.pullOffset > 0) {
        vec16_mid_inplace(&g.pullBuffer, g.pullOffset, g.pullBuffer.length - 1);
    }
    g.pullOffset = 0;
    const bool appended = vec16_concat_inplace(&g.frameBuffer, &g.pullBuffer) == 1;
    g.workerIdle = 0;
    wakeAll();
    return appended;
}

// Steps 5 to 8 of the preparation: packing, compression, encryption.
// Returns the capsule length, or -1 after sending the failure's event.
int packObject(const Request &request, const char *name)
{
    const int mode = g.encryptionOn != 0 ? OX_PACK_ENVELOPE : OX_PACK_PLAIN;
    int length;
    if (request.kind == OX_KIND_FILE) {
        length = g.stages.packFile(request.object, name, &g.capsule, mode);
    } else {
        const int type = messageTypeForKind(request.kind);
        const size_t n = request.objectLength >= 0 ? static_cast<size_t>(request.objectLength)
                                                   : std::strlen(request.object);
        log(kLogError, kTagSession, "--- packMessage()");
        length = g.stages.packMessage(reinterpret_cast<const uint8_t *>(request.object), static_cast<uint32_t>(n),
                                      type, &g.capsule, mode);
        log(kLogError, kTagSession, "type %d", type);
        log(kLogError, kTagSession, "objectType %d", request.kind);
        log(kLogError, kTagSession, "payloadLength = %d", length);
    }
    if (length < 0) {
        sendEvent(request, OX_EVENT_PACK_FAILED);
        return -1;
    }
    if (g.compressionOn != 0) {
        log(kLogError, kTagSession, "--- compressContainer()");
        length = g.stages.compressContainer(&g.capsule, length, kCompressionLevel, g.encryptionOn);
        if (length < 0) {
            sendEvent(request, OX_EVENT_COMPRESS_FAILED);
            return -1;
        }
    }
    if (length <= 0) {
        return -1;
    }
    if (g.encryptionOn != 0) {
        log(kLogError, kTagSession, "--- encryptContainer()");
        if (g.stages.encryptContainer(&g.tx, &g.capsule, length) == 0) {
            sendEvent(request, OX_EVENT_ENCRYPT_FAILED);
            return -1;
        }
    }
    return length;
}

}  // namespace

Stages defaultStages()
{
    return Stages{&::packFile, &::packMessage, &::compressContainer, &::encryptContainer, &::OxTx_encodeContainer,
                  &::OxTx_getFrame_fxp};
}

void setStages(const Stages &stages) { g.stages = stages; }
void resetStages() { g.stages = defaultStages(); }

int messageTypeForKind(int kind)
{
    switch (kind) {
    case 2:
        return 3;
    case 4:
        return 8;
    case 5:
        return 9;
    case 6:
        return 10;
    default:
        return 2;
    }
}

void fileNameOf(const char *path, char out[kFileNameBufferSize])
{
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    size_t n = std::strlen(name);
    if (n > kFileNameBufferSize - 1) {
        name += n - (kFileNameBufferSize - 1);
        n = kFileNameBufferSize - 1;
    }
    std::memcpy(out, name, n);
    out[n] = '\0';
}

int init(const Request &request)
{
    log(kLogError, kTagSession, "[txInit]");
    // A second init would orphan the running worker and its buffers.
    if (g.phase == Phase::Transmitting) {
        log(kLogError, kTagSession, "txInit refused: a transmission is running; call txDestroy first");
        return 0;
    }
    if (g.phase == Phase::Initialised) {
        // The host skipped destroy after a failed init: release what that
        // init left, as destroy would, instead of leaking it. The passphrase
        // stays, since the host may have set it for this attempt.
        log(kLogError, kTagSession, "txInit: releasing the previous initialisation");
        release(Passphrase::Keep);
    }
    // An unreadable music path leaves it empty; one too long for the buffer
    // is refused and the previous path stays.
    if (request.musicPath == nullptr) {
        g.musicPath[0] = '\0';
    } else {
        storeMusicPath(request.musicPath, "txInit");
    }
    if (request.object == nullptr) {
        log(kLogError, kTagSession, "txInit: no object");
        return 0;
    }
    // Checked before anything is allocated or reported: a pull size the pump
    // cannot serve would only fail later, after the host heard 203.
    if (request.pullBytes < 1 || request.pullBytes > OX_MAX_PULL_BYTES) {
        log(kLogError, kTagSession, "txInit: pull size %d refused (1 to %d bytes)", request.pullBytes,
            OX_MAX_PULL_BYTES);
        return 0;
    }
    char *name = nullptr;
    if (request.kind == OX_KIND_FILE) {
        name = static_cast<char *>(ox_allocate_memory(kFileNameBufferSize));
        if (name == nullptr) {
            return 0;
        }
        fileNameOf(request.object, name);
    }

    {
        Lock lock;
        g.workerRunning = 0;
        g.workerIdle = 0;
        g.framesGenerated = 0;
    }
    std::memset(&g.tx, 0, sizeof g.tx);
    bvec_init(&g.capsule);
    vec16_init(&g.pullBuffer);
    vec16_init(&g.frameBuffer);
    g.pullOffset = 0;
    OxTx_open(&g.tx);
    g.tx.interpolator.ratio = OX_RATIO_ONE;
    g.phase = Phase::Initialised;

    if (request.takeHost != nullptr) {
        g.host = request.takeHost(request.user);
        g.sharedHost.store(g.host.handle);
    }

    int length = packObject(request, name);
    bool prepared = length > 0;
    // Encoded before the outcome is reported, so that 203 means frames follow.
    int32_t bits = 0;
    if (prepared) {
        log(kLogError, kTagSession, "--- OxTx_encodeContainer()");
        bits = g.stages.encodeContainer(&g.tx, &g.capsule, length);
        log(kLogDebug, kTagSession, "-containerLength = %d", bits);
        if (bits <= 0) {
            log(kLogError, kTagSession, "txInit: the container could not be encoded");
            prepared = false;
        }
    }

    ox_free_memory(name);
    log(kLogDebug, kTagSession, "Container ready: capsule is %d bytes, payload len = %d", g.capsule.length, length);
    log(kLogDebug, kTagSession, "Transmitter initialized");
    sendEvent(request, prepared ? OX_EVENT_READY : OX_EVENT_FAILED);
    if (!prepared) {
        return 0;
    }

    g.pullBytes = static_cast<uint32_t>(request.pullBytes);
    g.stages.getFrame(&g.tx, &g.pullBuffer);
    g.stages.getFrame(&g.tx, &g.frameBuffer);
    {
        // Set before the thread exists: a destroy right after init must find
        // it set, or the worker would set it after destroy cleared it.
        Lock lock;
        g.workerRunning = 1;
        g.workerIdle = 0;
        g.framesGenerated = 2;
    }
    g.framePending = false;
    if (!kWorker) {
        g.runningEncrypted = g.tx.encrypted;
        g.containerBits = bits;
        g.phase = Phase::Transmitting;
        return 1;
    }
    if (pthread_create(&g.workerThread, nullptr, &workerMain, nullptr) != 0) {
        log(kLogError, kTagSession, "txInit: the frame worker cannot be started");
        Lock lock;
        g.workerRunning = 0;
        return 0;
    }
    g.threadStarted = true;
    g.runningEncrypted = g.tx.encrypted;
    g.containerBits = bits;
    g.phase = Phase::Transmitting;
    return 1;
}

int pull(uint8_t *out, int64_t capacity)
{
    if (g.phase != Phase::Transmitting) {
        log(kLogError, kTagSession, "txGetFrame: no transmission is running");
        return 0;
    }
    const uint32_t bytes = g.pullBytes;
    if (out == nullptr || capacity < static_cast<int64_t>(bytes)) {
        // Nothing is written and nothing is taken from the stream.
        log(kLogError, kTagSession, "txGetFrame: buffer of %lld bytes is shorter than the pull size %u",
            static_cast<long long>(out == nullptr ? 0 : capacity), bytes);
        return 0;
    }
    // The refill comes while fewer than two pulls' worth remain (samples
    // compared with bytes); a pull larger than a frame takes several frames.
    const int64_t needed = (static_cast<int64_t>(bytes) + 1) / 2;  // samples the copy touches
    int64_t available = g.pullBuffer.length - g.pullOffset;
    if (available < static_cast<int64_t>(bytes)) {
        bool ok = refill();
        available = g.pullBuffer.length - g.pullOffset;
        while (ok && available < needed) {
            ok = refill();
            available = g.pullBuffer.length - g.pullOffset;
        }
    }
    if (available < needed) {
        // Only when the worker is gone or memory ran out: hand silence, never
        // bytes from past the samples.
        std::memset(out, 0, bytes);
        log(kLogError, kTagSession, "txGetFrame: no samples to hand over");
        return 0;
    }
    std::memcpy(out, g.pullBuffer.data + g.pullOffset, bytes);
    // An odd pull copies its last byte from a sample that the next pull
    // hands over again: bytes / 2 samples are dropped, rounded down.
    g.pullOffset += static_cast<int32_t>(bytes >> 1);
    return 1;
}

void destroy()
{
    if (g.phase == Phase::Idle) {
        log(kLogError, kTagSession, "txDestroy: no session to destroy");
        return;
    }
    g.phase = Phase::Initialised;  // transmitting ends before the worker stops
    release(Passphrase::Clear);
    log(kLogDebug, kTagSession, "Transmitter destroyed!");
}

int enableCompression(bool on)
{
    g.compressionOn = on ? 1 : 0;
    return g.compressionOn;
}

int enableEncryption(bool on)
{
    g.encryptionOn = on ? 1 : 0;
    return g.encryptionOn;
}

void storePassphrase(const uint8_t *bytes, int32_t length)
{
    if (bytes == nullptr) {
        return;  // an unreadable passphrase changes nothing
    }
    if (length < 0) {
        length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char *>(bytes)));
    }
    setPassphrase(bytes, length);
}

bool isObjectEncrypted()
{
    return g.phase == Phase::Transmitting ? g.runningEncrypted != 0 : g.encryptionOn != 0;
}

// The level and the volume go to the music source (which refuses values out
// of range and keeps its own); a new path that fits the buffer restarts the
// music source with it.
void setPsychoParams(const char *musicPath, int level, int volume)
{
    g.psychoLevel = level;
    g.volume = volume;
    setPsychoLevel(static_cast<unsigned>(level));
    setVolume(static_cast<unsigned>(volume));
    if (musicPath != nullptr && std::strncmp(musicPath, g.musicPath, OX_MUSIC_PATH_SIZE) != 0) {
        if (storeMusicPath(musicPath, "txSetPsychoParams")) {
            reinitPsycho(g.musicPath, level, volume);
        }
    }
}

// The switch is stored; no frame path of the pump reads it. Turning it on
// during a transmission restarts the music source with the stored path
// (-1, -1: level and volume stay). An empty stored path names no file, so
// it changes nothing rather than close the music that is open.
void enableMasking(bool on)
{
    const bool turningOn = on && g.maskingOn == 0;
    if (turningOn && g.phase == Phase::Transmitting) {
        reinitPsycho(g.musicPath[0] != '\0' ? g.musicPath : nullptr, -1, -1);
    }
    g.maskingOn = on ? 1 : 0;
}

int32_t containerBits() { return g.phase == Phase::Transmitting ? g.containerBits : 0; }

void *hostHandle() { return g.sharedHost.load(); }

void *pinHost(void *(*pin)(void *handle, void *context), void *context)
{
    if (pin == nullptr) {
        return nullptr;
    }
    pthread_mutex_lock(&g.hostMutex);
    void *handle = g.sharedHost.load();
    void *pinned = handle != nullptr ? pin(handle, context) : nullptr;
    pthread_mutex_unlock(&g.hostMutex);
    return pinned;
}
void setVirtualMachine(void *vm) { g.virtualMachine.store(vm); }
void *virtualMachine() { return g.virtualMachine.load(); }

MusicSettings musicSettings()
{
    MusicSettings s{};
    std::memcpy(s.path, g.musicPath, sizeof s.path);
    s.level = g.psychoLevel;
    s.volume = g.volume;
    s.masking = g.maskingOn != 0;
    return s;
}

PumpStatus pumpStatus()
{
    Lock lock;
    return PumpStatus{g.framesGenerated, g.workerRunning != 0, g.phase == Phase::Transmitting,
                      g.phase != Phase::Idle};
}

}  // namespace ox::bridge

// ---- The C surface of ox/bridge.h.
extern "C" {

int OxSession_init(int kind, const char *object, int32_t objectLength, int32_t pullBytes, const char *musicPath,
                   OxEventCallback events, void *user)
{
    ox::bridge::Request request;
    request.kind = kind;
    request.object = object;
    request.objectLength = objectLength;
    request.pullBytes = pullBytes;
    request.musicPath = musicPath;
    request.events = events;
    request.user = user;
    return ox::bridge::init(request);
}

int OxSession_pull(uint8_t *out, int32_t capacity) { return ox::bridge::pull(out, capacity); }
void OxSession_destroy(void) { ox::bridge::destroy(); }
int OxSession_enableCompression(int on) { return ox::bridge::enableCompression(on != 0); }
int OxSession_enableEncryption(int on) { return ox::bridge::enableEncryption(on != 0); }
void OxSession_setPassphrase(const char *bytes, int32_t length)
{
    ox::bridge::storePassphrase(reinterpret_cast<const uint8_t *>(bytes), length);
}
int OxSession_isObjectEncrypted(void) { return ox::bridge::isObjectEncrypted() ? 1 : 0; }
void OxSession_setPsychoParams(const char *musicPath, int level, int volume)
{
    ox::bridge::setPsychoParams(musicPath, level, volume);
}
void OxSession_enableMasking(int on) { ox::bridge::enableMasking(on != 0); }
int32_t OxSession_containerBits(void) { return ox::bridge::containerBits(); }

}  // extern "C"
