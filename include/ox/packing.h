/* libox_tx object packing: capsule layouts, container sizing, message capsules.
 *
 * A capsule starts with a one-byte object type and a 24-bit little-endian
 * length L (header included). It sits at offset 0 of a container, a bvec of
 * calculateContainerLength(L) bytes that also holds the CRC-32 and the
 * Reed-Solomon parity added by channel coding.
 */
#ifndef OX_PACKING_H
#define OX_PACKING_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* Object types (byte 0 of every capsule). */
#define OX_OBJECT_MESSAGE 2
#define OX_OBJECT_FILE 3
#define OX_OBJECT_ENCRYPTED 10
#define OX_OBJECT_COMPRESSED 11

/* Packing modes. */
#define OX_PACK_PLAIN 0
#define OX_PACK_ENVELOPE 2

/* Largest message payload, in bytes (a capsule of 191997 bytes). */
#define OX_MAX_MESSAGE_LENGTH 191992

/* Lengths that the packers and the capsule helpers agree on. */
typedef struct CapsuleInfo {
    int32_t capsuleLength;   /* L of the plain capsule; the envelope length E once built */
    int32_t encryptedLength; /* E, when an envelope is to be built */
    int32_t bodyLength;      /* L - 4, when an envelope is to be built */
} CapsuleInfo;

/* a = L + 4; a += 4 * ceil(a / 251); rounded up to a multiple of 6. */
OX_API int calculateContainerLength(int capsuleLength);
/* Sizes the container for the mode; the length, or -1 on a null argument
 * (or an unsupported mode), or -1 and an empty container when no memory can
 * be had. */
OX_API int calculateContainerLengthAndAllocateMemory(bvec *container, CapsuleInfo *info, int mode);
/* Writes the capsule header (type, capsuleLength); 1, or -1 on bad arguments. */
OX_API int putCapsule(bvec *container, CapsuleInfo *info, int mode, int objectType);

/* Header fields; -1 when the vector is too short for the field. */
OX_API int getObjectType(const bvec *capsule);
OX_API int getCapsuleLength(const bvec *capsule);
OX_API int getUnpackedCapsuleLength(const bvec *capsule);
/* Stores the field; a vector too short for it is left untouched. */
OX_API void putObjectType(bvec *capsule, int objectType);
OX_API void putCapsuleLength(bvec *capsule, int length);
OX_API void putUnpackedCapsuleLength(bvec *capsule, int length);

/* Packs n payload bytes as a message capsule into a freshly sized container.
 * Returns the capsule length (n + 5 in mode 0), or -1 when the payload is
 * too long (the container is then untouched) or an argument is invalid, and
 * -1 with an empty container when no memory can be had. */
OX_API int packMessage(const uint8_t *payload, uint32_t length, int messageType, bvec *container, int mode);
/* Stores the low 8 bits of the message type at byte 4. */
OX_API void putMessageType(bvec *container, int messageType);
/* Logs the first 20 bytes of the container (only the bytes it has). */
OX_API void printPackedCapusle(const bvec *container);

OX_END_DECLS

#endif
