/**
 * @file ox/packing.h
 * @brief Object packing: capsule layouts, container sizing, message and file
 *        capsules, the encrypted envelope and container compression.
 * @ingroup packing
 */
#ifndef OX_PACKING_H
#define OX_PACKING_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/**
 * @defgroup packing Object packing (ox/packing.h)
 * @brief Capsules, containers, the encrypted envelope and compression.
 *
 * A capsule starts with a one-byte object type and a 24-bit little-endian
 * length L (header included). It sits at offset 0 of a container, a bvec of
 * calculateContainerLength(L) bytes that also holds the CRC-32 and the
 * Reed-Solomon parity added by channel coding (OxTx_encodeContainer()).
 *
 * Every call accepts NULL pointers and then does nothing, returning its
 * failure value (-1). Failures are logged under the tag "ox_debug".
 * Threads: the calls work on the caller's buffers only, except that the
 * envelope's time-seeded filler draws from the process-wide generator
 * (init_genrand()).
 * @{
 */

/** @name Object types (byte 0 of every capsule)
 * @{ */
#define OX_OBJECT_MESSAGE 2     /**< a message: type byte, then the payload */
#define OX_OBJECT_FILE 3        /**< a file: name length, name, contents */
#define OX_OBJECT_ENCRYPTED 10  /**< the encrypted envelope around another capsule */
#define OX_OBJECT_COMPRESSED 11 /**< a zlib-compressed capsule */
/** @} */

/** @name Capsule layouts, in bytes
 * The 4-byte header is OX_CAPSULE_CLEAR_BYTES (ox/protocol.h).
 * @{ */
/** Header of a compressed capsule: the 4 bytes and the 24-bit unpacked length. */
#define OX_COMPRESSED_HEADER_BYTES 7
#define OX_ENVELOPE_OVERHEAD 44       /**< envelope length E = aligned(L - 4) + 44 */
#define OX_ENVELOPE_TYPE_BACK 40      /**< inner object type at E - 40 */
#define OX_ENVELOPE_LENGTH_BACK 39    /**< inner length (32-bit) at E - 39 */
#define OX_ENVELOPE_DIGEST_BACK 32    /**< digest of bytes 4..E-33 at E - 32 */
/** @} */

/** @name Packing modes
 * @{ */
#define OX_PACK_PLAIN 0    /**< the capsule as it is */
#define OX_PACK_ENVELOPE 2 /**< the capsule wrapped in the encrypted envelope (still to be enciphered) */
/** @} */

/** Largest message payload, in bytes (a capsule of 191997 bytes). */
#define OX_MAX_MESSAGE_LENGTH 191992
/** Largest file packFile() accepts, in bytes. */
#define OX_MAX_FILE_LENGTH 191737
/** Longest file name packFile() accepts, in bytes. */
#define OX_MAX_FILE_NAME_LENGTH 255

/** Lengths that the packers and the capsule helpers agree on. */
typedef struct CapsuleInfo {
    int32_t capsuleLength;   /**< L of the plain capsule; the envelope length E once built */
    int32_t encryptedLength; /**< E, when an envelope is to be built */
    int32_t bodyLength;      /**< L - 4, when an envelope is to be built */
} CapsuleInfo;

/** Container length of a capsule: a = L + 4; a += 4 * ceil(a / 251);
 * rounded up to a multiple of 6.
 * @param capsuleLength L, in bytes
 * @return the container length in bytes, or -1 for a length without a
 *         container */
OX_API int calculateContainerLength(int capsuleLength);
/** Sizes the container for the mode.
 * Mode 2 (the encrypted envelope) also sets bodyLength = L - 4 and
 * encryptedLength = E = get_aligned64_length(L - 4) + 44 and sizes for E.
 * @param container the container, resized
 * @param info info->capsuleLength is L; mode 2 fills the other fields
 * @param mode OX_PACK_PLAIN or OX_PACK_ENVELOPE
 * @return the container length; -1 on a NULL argument or a capsule length
 *         without a container; -1 and an empty container when no memory can
 *         be had */
OX_API int calculateContainerLengthAndAllocateMemory(bvec *container, CapsuleInfo *info, int mode);
/** Writes the capsule header (type, capsuleLength).
 * Mode 2 wraps the body at bytes 4..L-1 into the envelope: header 10 and E,
 * time-seeded filler from L, the inner type at E - 40 and L at E - 39
 * (32-bit), the digest of bytes 4..E-33 at E - 32; capsuleLength becomes E.
 * @param container the sized container
 * @param info the lengths (calculateContainerLengthAndAllocateMemory())
 * @param mode OX_PACK_PLAIN or OX_PACK_ENVELOPE
 * @param objectType the type byte (the inner type in mode 2)
 * @return 1, or -1 on bad arguments */
OX_API int putCapsule(bvec *container, CapsuleInfo *info, int mode, int objectType);

/** @name Header fields
 * Readers return -1 when the vector (or NULL) is too short for the field;
 * writers leave a vector too short for the field untouched.
 * @{ */
/** The object type (byte 0).
 * @param capsule the capsule
 * @return 0..255, or -1 */
OX_API int getObjectType(const bvec *capsule);
/** The capsule length L (bytes 1..3, little-endian).
 * @param capsule the capsule
 * @return L, or -1 */
OX_API int getCapsuleLength(const bvec *capsule);
/** The unpacked length of a compressed capsule (bytes 4..6).
 * @param capsule the capsule
 * @return the length, or -1 */
OX_API int getUnpackedCapsuleLength(const bvec *capsule);
/** Stores the object type (byte 0).
 * @param capsule the capsule
 * @param objectType the type; its low 8 bits */
OX_API void putObjectType(bvec *capsule, int objectType);
/** Stores the capsule length (bytes 1..3).
 * @param capsule the capsule
 * @param length L; its low 24 bits */
OX_API void putCapsuleLength(bvec *capsule, int length);
/** Stores the unpacked length of a compressed capsule (bytes 4..6).
 * @param capsule the capsule
 * @param length the length; its low 24 bits */
OX_API void putUnpackedCapsuleLength(bvec *capsule, int length);
/** @} */

/** @name Envelope trailer fields
 * Of an envelope of E bytes: the inner type at E - 40, the inner length
 * (32-bit little-endian) at E - 39. A vector shorter than E is left untouched.
 * @{ */
/** Stores the inner object type at E - 40 (the name's spelling is part of the interface).
 * @param capsule the envelope
 * @param envelopeLength E
 * @param objectType the inner type; its low 8 bits */
OX_API void putEncrytpedObjectType(bvec *capsule, int envelopeLength, int objectType);
/** Stores the inner length at E - 39.
 * @param capsule the envelope
 * @param envelopeLength E
 * @param innerLength the inner capsule length L */
OX_API void putEncryptedCapsuleLength(bvec *capsule, int envelopeLength, int innerLength);
/** @} */

/** Packs payload bytes as a message capsule into a freshly sized container.
 * @param payload the bytes; NULL only with length 0
 * @param length bytes, at most OX_MAX_MESSAGE_LENGTH (more is logged, -1)
 * @param messageType the message type stored at byte 4 (its low 8 bits)
 * @param container the container (initialised bvec), resized
 * @param mode OX_PACK_PLAIN or OX_PACK_ENVELOPE
 * @return the capsule length (length + 5 in mode 0, the envelope length E in
 *         mode 2); -1 when the payload is too long (the container is then
 *         untouched) or an argument is invalid; -1 with an empty container
 *         when no memory can be had */
OX_API int packMessage(const uint8_t *payload, uint32_t length, int messageType, bvec *container, int mode);
/** Stores the low 8 bits of the message type at byte 4 (a shorter vector is untouched).
 * @param container the capsule
 * @param messageType the type */
OX_API void putMessageType(bvec *container, int messageType);
/** Logs the first 20 bytes of the container (only the bytes it has; of an
 * envelope, object type 10, only the 4 header bytes, the rest as 0).
 * @param container the container; NULL logs zeros */
OX_API void printPackedCapusle(const bvec *container);

/** Packs a file as a file capsule (object type 3) into a freshly sized container.
 * @param path the file to read (a regular file)
 * @param name the name sent, at most OX_MAX_FILE_NAME_LENGTH bytes
 * @param capsule the container (initialised bvec), resized
 * @param mode OX_PACK_PLAIN or OX_PACK_ENVELOPE
 * @return the capsule length (L = f + n + 5 for f file and n name bytes, or
 *         E in mode 2), or -1 (logged) when an argument is NULL, the file
 *         cannot be opened, is bigger than OX_MAX_FILE_LENGTH, reads short,
 *         or the name is too long */
OX_API int packFile(const char *path, const char *name, bvec *capsule, int mode);
/** Stores the low 8 bits of the name length at byte 4 (logging a length above 255).
 * @param capsule the capsule
 * @param length the name length */
OX_API void putFileNameLength(bvec *capsule, int length);
/** Copies the name bytes to bytes 5..length+4.
 * @param capsule the capsule
 * @param name length bytes; NULL only with length 0
 * @param length bytes
 * @return length + 5, or -1 (nothing written) when the vector is too short
 *         or an argument is invalid */
OX_API int putFileName(bvec *capsule, const char *name, int length);

/** Compresses a capsule (zlib) into one of object type 11 that replaces it.
 * @param capsule the container holding the capsule; resized
 * @param length bytes of the capsule, 1..capsule->length
 * @param level the zlib level
 * @param envelope non-zero: the input is an encrypted envelope and the
 *        result is one too, around the compressed capsule
 * @return the new length (N, or E), or -1 (logged) with the capsule left as
 *         it was */
OX_API int compressContainer(bvec *capsule, int length, int level, int envelope);

/** @} */

OX_END_DECLS

#endif
