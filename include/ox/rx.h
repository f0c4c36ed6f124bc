/* libox_rx: the receiver as an embeddable library. A host opens a receiver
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
 * receiver is refused (OX_RX_ERROR_ARGUMENT), and closing it is not allowed. */
#ifndef OX_RX_H
#define OX_RX_H

#include <stdint.h>

#if defined(OX_BUILDING_RX_LIBRARY)
#define OX_RX_API __attribute__((visibility("default")))
#else
#define OX_RX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version; OxRx_version() tells the one loaded. The build
 * fails when these differ from the project's version. */
#define OX_RX_VERSION_MAJOR 0
#define OX_RX_VERSION_MINOR 1
#define OX_RX_VERSION_PATCH 0
#define OX_RX_VERSION "0.1.0"

/* OxRxObject.kind */
#define OX_RX_MESSAGE 0
#define OX_RX_FILE 1

/* Event codes, and the value that comes with each. */
#define OX_RX_EVENT_FRAME 1             /* a frame position was examined: frames seen so far */
#define OX_RX_EVENT_HEADER 2            /* a frame header checked: its chunk number */
#define OX_RX_EVENT_OBJECT 3            /* an object decoded: objects waiting */
#define OX_RX_EVENT_NEED_PASSPHRASE 4   /* encrypted, and no passphrase set: the container's bytes */
#define OX_RX_EVENT_WRONG_PASSPHRASE 5  /* the key named in the headers is another: the container's bytes */
#define OX_RX_EVENT_DIGEST_MISMATCH 6   /* deciphered, but its digest is wrong: the container's bytes */
#define OX_RX_EVENT_CORRUPT 7           /* decoded, but the capsule contradicts itself: the container's bytes */
#define OX_RX_EVENT_DROPPED 8           /* a container was dropped to stay within the memory budget: its bytes */

/* Errors returned by the functions that return int32_t. */
#define OX_RX_ERROR_ARGUMENT (-1)  /* NULL handle or buffer, negative count, bad length */
#define OX_RX_ERROR_NO_MEMORY (-2) /* an allocation failed; the receiver stays usable */
#define OX_RX_ERROR_INTERNAL (-3)  /* anything else; the receiver stays usable */

typedef struct OxRx OxRx; /* opaque */

typedef struct OxRxObject {
    int32_t kind;        /* OX_RX_MESSAGE or OX_RX_FILE */
    int32_t messageType; /* a message capsule's type */
    char name[256];      /* a file's name as transmitted, NUL-terminated; "" for a message */
    char safeName[256];  /* the same made safe to create in a folder */
    uint8_t *data;       /* the payload or the file's contents */
    int32_t length;
    int32_t compressed, encrypted, framesUsed;
} OxRxObject;

typedef struct OxRxStats {
    int32_t framesSeen, headersDecoded, attempts, containers;
    float coverage; /* 0..1 of the largest container's coded values */
    float snrDb;    /* estimated in-band SNR of the last frame */
    float clockPpm; /* estimated sender clock offset, ppm (+: the input runs fast against it) */
} OxRxStats;

typedef void (*OxRxEventCallback)(void *user, int32_t event, int32_t value);

/* The version of the library loaded, "major.minor.patch". */
OX_RX_API const char *OxRx_version(void);

OX_RX_API OxRx *OxRx_open(int32_t sampleRate); /* 8000..192000, converted inside; NULL on a bad rate or no memory */
OX_RX_API void OxRx_close(OxRx *rx);           /* NULL is fine */
OX_RX_API void OxRx_reset(OxRx *rx);           /* forgets samples, objects and the passphrase (wiped); the callback stays */
OX_RX_API int32_t OxRx_setPassphrase(OxRx *rx, const char *bytes, int32_t length); /* -1: up to the NUL; 0 on success */
/* The previous passphrase is wiped; an empty one (or NULL with length 0) is none. */
OX_RX_API int32_t OxRx_pushPcm16(OxRx *rx, const int16_t *pcm, int32_t count);     /* objects waiting, or < 0 on error */
OX_RX_API int32_t OxRx_pushFloat(OxRx *rx, const float *samples, int32_t count);   /* full scale +-1.0 */
OX_RX_API int32_t OxRx_takeObject(OxRx *rx, OxRxObject *out);                      /* 1: moved into out; 0: none */
/* out is overwritten, not freed first. name and safeName are cut, when
 * longer, at 255 bytes and never inside a UTF-8 sequence. On
 * OX_RX_ERROR_NO_MEMORY the object stays for the next call. */
OX_RX_API void OxRxObject_free(OxRxObject *obj); /* frees data and zeroes *obj; NULL and a second call are fine */
OX_RX_API void OxRx_getStats(const OxRx *rx, OxRxStats *out); /* all zero for a NULL rx */
OX_RX_API void OxRx_setEventCallback(OxRx *rx, OxRxEventCallback callback, void *user);

#ifdef __cplusplus
}
#endif

#endif
