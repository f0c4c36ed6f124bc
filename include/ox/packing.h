/* libox_tx object packing: capsule layouts, container sizing, message and
 * file capsules, the encrypted envelope and container compression.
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
/* Largest file and file name packFile accepts, in bytes. */
#define OX_MAX_FILE_LENGTH 191737
#define OX_MAX_FILE_NAME_LENGTH 255

/* Lengths that the packers and the capsule helpers agree on. */
typedef struct CapsuleInfo {
    int32_t capsuleLength;   /* L of the plain capsule; the envelope length E once built */
    int32_t encryptedLength; /* E, when an envelope is to be built */
    int32_t bodyLength;      /* L - 4, when an envelope is to be built */
} CapsuleInfo;

/* a = L + 4; a += 4 * ceil(a / 251); rounded up to a multiple of 6. */
OX_API int calculateContainerLength(int capsuleLength);
/* Sizes the container for the mode; the length, or -1 on a null argument or
 * a capsule length without a container. Mode 2 (the encrypted envelope) also
 * sets bodyLength = L - 4 and encryptedLength = E = get_aligned64_length(L - 4)
 * + 44 and sizes for E. */
OX_API int calculateContainerLengthAndAllocateMemory(bvec *container, CapsuleInfo *info, int mode);
/* Writes the capsule header (type, capsuleLength); 1, or -1 on bad arguments.
 * Mode 2 wraps the body at bytes 4..L-1 into the envelope: header 10 and E,
 * time-seeded filler from L, the inner type at E - 40 and L at E - 39 (32-bit),
 * the digest of bytes 4..E-33 at E - 32; capsuleLength becomes E. */
OX_API int putCapsule(bvec *container, CapsuleInfo *info, int mode, int objectType);

/* Header fields; -1 when the vector is too short for the field. */
OX_API int getObjectType(const bvec *capsule);
OX_API int getCapsuleLength(const bvec *capsule);
OX_API int getUnpackedCapsuleLength(const bvec *capsule);
/* Stores the field; a vector too short for it is left untouched. */
OX_API void putObjectType(bvec *capsule, int objectType);
OX_API void putCapsuleLength(bvec *capsule, int length);
OX_API void putUnpackedCapsuleLength(bvec *capsule, int length);

/* Envelope trailer fields of an envelope of E bytes: the inner type at
 * E - 40, the inner length (32-bit little-endian) at E - 39. A vector shorter
 * than E is left untouched. */
OX_API void putEncrytpedObjectType(bvec *capsule, int envelopeLength, int objectType);
OX_API void putEncryptedCapsuleLength(bvec *capsule, int envelopeLength, int innerLength);

/* Packs n payload bytes as a message capsule into a freshly sized container.
 * Returns the capsule length (n + 5 in mode 0, the envelope length E in
 * mode 2), or -1 when the payload is
 * too long (the container is then untouched) or an argument is invalid. */
OX_API int packMessage(const uint8_t *payload, uint32_t length, int messageType, bvec *container, int mode);
/* Stores the low 8 bits of the message type at byte 4. */
OX_API void putMessageType(bvec *container, int messageType);
/* Logs the first 20 bytes of the container (only the bytes it has; of an
 * envelope, object type 10, only the 4 header bytes, the rest as 0). */
OX_API void printPackedCapusle(const bvec *container);

/* Packs a file of at most 191737 bytes under a name of at most 255 bytes as
 * a file capsule (object type 3) into a freshly sized container. Returns the
 * capsule length (L = f + n + 5, or E in mode 2), or -1 when the file cannot
 * be opened, is too big, reads short, or the name is too long. */
OX_API int packFile(const char *path, const char *name, bvec *capsule, int mode);
/* Stores the low 8 bits of n at byte 4 (logging a name length above 255). */
OX_API void putFileNameLength(bvec *capsule, int length);
/* Copies the n name bytes to bytes 5..n+4; n + 5, or -1 (nothing written)
 * when the vector is too short. */
OX_API int putFileName(bvec *capsule, const char *name, int length);

/* Compresses the first length bytes of the capsule (zlib, at level) into a
 * capsule of object type 11 that replaces it; with envelope set, the input is
 * an encrypted envelope and the result is one too, around the compressed
 * capsule. Returns the new length (N, or E), or -1 with the capsule left as
 * it was. */
OX_API int compressContainer(bvec *capsule, int length, int level, int envelope);

OX_END_DECLS

#endif
