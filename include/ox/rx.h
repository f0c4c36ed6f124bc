/**
 * @file ox/rx.h
 * @brief libox_rx: the receiver's C interface (libox_rx.so).
 * @ingroup receiver
 */
/**
 * @defgroup receiver Receiver (ox/rx.h, libox_rx.so)
 * @brief Push audio in, take decoded texts and files out.
 *
 * The receiver as an embeddable library. A host opens a receiver
 * at its microphone's rate, pushes buffers of any size as they arrive, and
 * takes each text or file once it has decoded; events report progress and
 * failures on the pushing thread. Memory is bounded; every receiver is
 * independent of the others and of any transmitter in the process, so
 * several may run at once on different threads (one thread per receiver).
 * No function here throws, and each accepts NULL handles and buffers.
 *
 * In order: OxRx_open, OxRx_setEventCallback and OxRx_setPassphrase as
 * needed, then OxRx_pushPcm16 (or OxRx_pushFloat) for every buffer and
 * OxRx_takeObject while it returns 1 (OxRxObject_free after each), and
 * OxRx_close at the end. The event callback runs inside a push; from it,
 * pushing into, taking from, resetting or changing the passphrase of the same
 * receiver is refused (OX_RX_ERROR_ARGUMENT; OxRx_reset() then does
 * nothing), and closing it is not allowed. The order of the calls, with
 * code, is on the page @ref calls.
 *
 * Link ox::ox_rx (find_package(ox_rx)) or `pkg-config ox_rx`.
 * @{
 */
#ifndef OX_RX_H
#define OX_RX_H

#include <stdint.h>

/** @def OX_RX_API
 * Marks a name exported from libox_rx.so (default visibility while the
 * library is built, nothing for its users). */
#if defined(OX_BUILDING_RX_LIBRARY)
#define OX_RX_API __attribute__((visibility("default")))
#else
#define OX_RX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Version
 * The library's version; OxRx_version() tells the one loaded. The build
 * fails when these differ from the project's version.
 * @{ */
#define OX_RX_VERSION_MAJOR 0     /**< major version */
#define OX_RX_VERSION_MINOR 1     /**< minor version */
#define OX_RX_VERSION_PATCH 0     /**< patch version */
#define OX_RX_VERSION "0.1.0"     /**< "major.minor.patch" */
/** @} */

/** @name Object kinds (OxRxObject.kind)
 * @{ */
#define OX_RX_MESSAGE 0 /**< a text or other message; data is its payload */
#define OX_RX_FILE 1    /**< a file; data is its contents, name and safeName its name */
/** @} */

/** @name Event codes
 * Passed to the OxRxEventCallback, each with its value.
 * @{ */
#define OX_RX_EVENT_FRAME 1 /**< a frame position was examined: frames seen so far */
#define OX_RX_EVENT_HEADER 2 /**< a frame header checked: its chunk number */
#define OX_RX_EVENT_OBJECT 3 /**< an object decoded: objects waiting */
#define OX_RX_EVENT_NEED_PASSPHRASE 4 /**< encrypted, and no passphrase set: the container's bytes */
#define OX_RX_EVENT_WRONG_PASSPHRASE 5 /**< the key named in the headers is another: the container's bytes */
#define OX_RX_EVENT_DIGEST_MISMATCH 6 /**< deciphered, but its digest is wrong: the container's bytes */
#define OX_RX_EVENT_CORRUPT 7 /**< decoded, but the capsule contradicts itself: the container's bytes */
#define OX_RX_EVENT_DROPPED 8 /**< a container was dropped to stay within the memory budget: its bytes */
/** @} */

/** @name Errors
 * Returned by the functions that return int32_t.
 * @{ */
#define OX_RX_ERROR_ARGUMENT (-1) /**< NULL handle or buffer, negative count, bad length */
#define OX_RX_ERROR_NO_MEMORY (-2) /**< an allocation failed; the receiver stays usable */
#define OX_RX_ERROR_INTERNAL (-3) /**< anything else; the receiver stays usable */
/** @} */

/** A receiver (opaque); one per input stream, used by one thread at a time. */
typedef struct OxRx OxRx;

/** A decoded object, filled by OxRx_takeObject() and released with OxRxObject_free(). */
typedef struct OxRxObject {
    int32_t kind;        /**< OX_RX_MESSAGE or OX_RX_FILE */
    int32_t messageType; /**< a message capsule's type */
    char name[256];      /**< a file's name as transmitted, NUL-terminated; "" for a message */
    char safeName[256];  /**< the same made safe to create in a folder */
    uint8_t *data;       /**< the payload or the file's contents (malloc'ed; OxRxObject_free()) */
    int32_t length;      /**< bytes of data */
    int32_t compressed,  /**< 1 when the object was sent compressed */
        encrypted,       /**< 1 when it was sent encrypted */
        framesUsed;      /**< frames heard before it decoded */
} OxRxObject;

/** The receiver's progress figures (OxRx_getStats()). */
typedef struct OxRxStats {
    int32_t framesSeen,  /**< frame positions examined */
        headersDecoded,  /**< frame headers that checked */
        attempts,        /**< decoding attempts */
        containers;      /**< containers held */
    float coverage; /**< 0..1 of the largest container's coded values */
    float snrDb;    /**< estimated in-band SNR of the last frame */
    float clockPpm; /**< estimated sender clock offset, ppm (+: the input runs fast against it) */
} OxRxStats;

/** Receives an event on the pushing thread, inside OxRx_pushPcm16() or
 * OxRx_pushFloat().
 * @param user the pointer given to OxRx_setEventCallback()
 * @param event an OX_RX_EVENT_ code
 * @param value the value that comes with it */
typedef void (*OxRxEventCallback)(void *user, int32_t event, int32_t value);

/** The version of the library loaded.
 * @return "major.minor.patch" (static storage) */
OX_RX_API const char *OxRx_version(void);

/** Opens a receiver.
 * @param sampleRate the input's rate, 8000..192000 Hz (converted to 44100 inside)
 * @return the receiver, or NULL on a bad rate or no memory */
OX_RX_API OxRx *OxRx_open(int32_t sampleRate);
/** Closes a receiver: frees it, wiping its passphrase. Not from its own callback.
 * @param rx the receiver; NULL is fine */
OX_RX_API void OxRx_close(OxRx *rx);
/** Forgets samples, objects and the passphrase (wiped); the callback stays.
 * @param rx the receiver; NULL, or a call from its own callback, does nothing */
OX_RX_API void OxRx_reset(OxRx *rx);
/** Sets the passphrase for encrypted objects. The previous passphrase is
 * wiped; an empty one (or NULL with length 0) is none.
 * @param rx the receiver
 * @param bytes the passphrase; NULL only with length 0
 * @param length bytes, or -1: up to the NUL
 * @return 0 on success; OX_RX_ERROR_ARGUMENT for a NULL rx, NULL bytes with
 *         a length, a length below -1, or a call from the callback;
 *         OX_RX_ERROR_NO_MEMORY, OX_RX_ERROR_INTERNAL */
OX_RX_API int32_t OxRx_setPassphrase(OxRx *rx, const char *bytes, int32_t length);
/** Pushes mono 16-bit samples at the rate given to OxRx_open() and runs the
 * receiver over them; events are reported on this thread.
 * @param rx the receiver
 * @param pcm count samples; NULL only with count 0
 * @param count samples, >= 0; 0 only returns the number waiting
 * @return the number of objects waiting, or OX_RX_ERROR_ARGUMENT (NULL rx, a
 *         negative count, NULL samples, a call from the callback),
 *         OX_RX_ERROR_NO_MEMORY, OX_RX_ERROR_INTERNAL */
OX_RX_API int32_t OxRx_pushPcm16(OxRx *rx, const int16_t *pcm, int32_t count);
/** Pushes float samples, full scale +-1.0 (NaN and infinities count as
 * silence); otherwise as OxRx_pushPcm16().
 * @param rx the receiver
 * @param samples count samples; NULL only with count 0
 * @param count samples, >= 0
 * @return as OxRx_pushPcm16() */
OX_RX_API int32_t OxRx_pushFloat(OxRx *rx, const float *samples, int32_t count);
/** Moves the next decoded object into out. out is overwritten, not freed
 * first. name and safeName are cut, when longer, at 255 bytes and never
 * inside a UTF-8 sequence.
 * @param rx the receiver
 * @param out receives the object; release it with OxRxObject_free()
 * @return 1: moved into out; 0: none waiting; OX_RX_ERROR_ARGUMENT (NULL
 *         rx or out, a call from the callback); OX_RX_ERROR_NO_MEMORY (the
 *         object stays for the next call); OX_RX_ERROR_INTERNAL */
OX_RX_API int32_t OxRx_takeObject(OxRx *rx, OxRxObject *out);
/** Frees data and zeroes *obj.
 * @param obj the object; NULL and a second call are fine */
OX_RX_API void OxRxObject_free(OxRxObject *obj);
/** The receiver's progress figures.
 * @param rx the receiver; NULL gives all zero
 * @param out receives the figures; NULL does nothing */
OX_RX_API void OxRx_getStats(const OxRx *rx, OxRxStats *out);
/** Sets (or, with NULL, removes) the event callback; it runs inside a push.
 * @param rx the receiver; NULL does nothing
 * @param callback the callback, or NULL
 * @param user handed to the callback */
OX_RX_API void OxRx_setEventCallback(OxRx *rx, OxRxEventCallback callback, void *user);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
