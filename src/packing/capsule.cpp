// Capsule header helpers and container sizing.
//
// A capsule starts with its object type (byte 0) and its 24-bit little-endian
// length L (bytes 1 to 3, header included). The container that holds it is L
// bytes of capsule followed by room for the CRC-32 and the Reed-Solomon
// parity of channel coding.

#include <cstdint>

#include "ox/crypto.h"
#include "ox/packing.h"
#include "packing/capsule_dump.h"
#include "support/log.h"

namespace {

// True when the vector has at least `count` bytes, so that a field ending at
// byte count - 1 may be read or written.
bool hasBytes(const bvec *v, int32_t count)
{
    return v != nullptr && v->data != nullptr && v->length >= count;
}

// The length field is 24 bits wide: no capsule is longer.
constexpr int kMaxCapsuleLength = 0xFFFFFF;

constexpr int kCrcBytes = 4;
constexpr int kRsDataBytes = 251;  // data bytes per Reed-Solomon word
constexpr int kRsParityBytes = 4;  // parity bytes per started word
constexpr int kContainerQuantum = 6;

// Envelope trailer: the inner type at E - 40, its length at E - 39..E - 36,
// three filler bytes, the digest at E - 32.
constexpr int kHeaderBytes = 4;
constexpr int kEnvelopeOverhead = 44;
constexpr int kTrailerTypeBack = 40;
constexpr int kTrailerLengthBack = 39;
constexpr int kDigestBack = OX_DIGEST_BYTES;

// E for an inner capsule of L bytes, or -1 when L has no body or E would not
// fit the 24-bit length field.
int envelopeLength(int capsuleLength)
{
    if (capsuleLength < kHeaderBytes || capsuleLength > kMaxCapsuleLength - kEnvelopeOverhead - 8) {
        return -1;
    }
    return get_aligned64_length(capsuleLength - kHeaderBytes) + kEnvelopeOverhead;
}

// Wraps the plain capsule body at bytes 4..L-1 into the envelope of E bytes.
void buildEnvelope(uint8_t *bytes, int innerLength, int envelope, int objectType)
{
    bvec view{bytes, envelope};
    putObjectType(&view, OX_OBJECT_ENCRYPTED);
    putCapsuleLength(&view, envelope);
    complete_buffer(bytes, envelope - kDigestBack, innerLength, 1);
    putEncrytpedObjectType(&view, envelope, objectType);
    putEncryptedCapsuleLength(&view, envelope, innerLength);
    sha_memory(bytes + kHeaderBytes, envelope - kDigestBack - kHeaderBytes, bytes + envelope - kDigestBack);
}

void store24(uint8_t *p, int value)
{
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}

int load24(const uint8_t *p)
{
    return static_cast<int>(p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16));
}

}  // namespace

namespace ox {

// A byte the container does not have prints as 0: the dump keeps its fixed
// four-line shape for the smallest containers (18 bytes) without reading
// past them. An envelope (object type 10 at byte 0) carries an object that is
// to be encrypted, or already is: only its four header bytes are shown, the
// body bytes print as 0, so no plaintext reaches the log.
void dumpCapsule(const bvec *container)
{
    static constexpr const char *kRule =
        "[capsule]=============================================================================\n";
    const int32_t shown = hasBytes(container, 1) && container->data[0] == OX_OBJECT_ENCRYPTED ? kHeaderBytes
                                                                                             : kMaxCapsuleLength;
    auto byteAt = [container, shown](int32_t i) -> int {
        return i < shown && hasBytes(container, i + 1) ? static_cast<int8_t>(container->data[i]) : 0;
    };
    debugLog("%s", kRule);
    for (int row = 0; row < 2; ++row) {
        const int32_t b = row * 10;
        debugLog("DATA[%d]: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n", row, byteAt(b), byteAt(b + 1),
                 byteAt(b + 2), byteAt(b + 3), byteAt(b + 4), byteAt(b + 5), byteAt(b + 6), byteAt(b + 7),
                 byteAt(b + 8), byteAt(b + 9));
    }
    debugLog("%s", kRule);
}

}  // namespace ox

// L below 0 or above the 24-bit length field has no container: -1. Within
// that range the arithmetic stays far from int overflow.
int calculateContainerLength(int capsuleLength)
{
    if (capsuleLength < 0 || capsuleLength > kMaxCapsuleLength) {
        return -1;
    }
    int a = capsuleLength + kCrcBytes;
    a += kRsParityBytes * ((a + kRsDataBytes - 1) / kRsDataBytes);
    return (a + kContainerQuantum - 1) / kContainerQuantum * kContainerQuantum;
}

int calculateContainerLengthAndAllocateMemory(bvec *container, CapsuleInfo *info, int mode)
{
    if (container == nullptr || info == nullptr) {
        return -1;
    }
    int length;
    if (mode == OX_PACK_ENVELOPE) {
        const int envelope = envelopeLength(info->capsuleLength);
        if (envelope < 0) {
            return -1;
        }
        info->bodyLength = info->capsuleLength - kHeaderBytes;
        info->encryptedLength = envelope;
        length = calculateContainerLength(envelope);
    } else if (mode == OX_PACK_PLAIN) {
        length = calculateContainerLength(info->capsuleLength);
    } else {
        // No room for channel coding; the system never asks for this.
        length = info->capsuleLength;
    }
    if (length < 0) {
        return -1;
    }
    bvec_set_length(container, length);
    ox::debugLog("containerLength = %i\n", length);
    return length;
}

// A container too short for the 4-byte header (or, in mode 2, for the
// envelope), or an encryptedLength that does not belong to capsuleLength, is
// a bad argument: -1, and nothing is written. In mode 2 the bytes behind the
// envelope are zeroed: they belong to channel coding, and a fresh block may
// hold anything.
int putCapsule(bvec *container, CapsuleInfo *info, int mode, int objectType)
{
    if (container == nullptr || info == nullptr) {
        return -1;
    }
    if (mode == OX_PACK_ENVELOPE) {
        const int envelope = envelopeLength(info->capsuleLength);
        if (envelope < 0 || envelope != info->encryptedLength || !hasBytes(container, envelope)) {
            return -1;
        }
        buildEnvelope(container->data, info->capsuleLength, envelope, objectType);
        ox_zero_memory(container->data + envelope, container->length - envelope);
        info->capsuleLength = envelope;
        return 1;
    }
    if (!hasBytes(container, 4)) {
        return -1;
    }
    putObjectType(container, objectType);
    putCapsuleLength(container, info->capsuleLength);
    return 1;
}

int getObjectType(const bvec *capsule)
{
    return hasBytes(capsule, 1) ? capsule->data[0] : -1;
}

int getCapsuleLength(const bvec *capsule)
{
    return hasBytes(capsule, 4) ? load24(capsule->data + 1) : -1;
}

int getUnpackedCapsuleLength(const bvec *capsule)
{
    return hasBytes(capsule, 7) ? load24(capsule->data + 4) : -1;
}

void putObjectType(bvec *capsule, int objectType)
{
    if (hasBytes(capsule, 1)) {
        capsule->data[0] = static_cast<uint8_t>(objectType);
    }
}

void putCapsuleLength(bvec *capsule, int length)
{
    if (hasBytes(capsule, 4)) {
        store24(capsule->data + 1, length);
    }
}

void putUnpackedCapsuleLength(bvec *capsule, int length)
{
    if (hasBytes(capsule, 7)) {
        store24(capsule->data + 4, length);
    }
}

void putEncrytpedObjectType(bvec *capsule, int envelopeLength, int objectType)
{
    if (envelopeLength >= kTrailerTypeBack && hasBytes(capsule, envelopeLength)) {
        capsule->data[envelopeLength - kTrailerTypeBack] = static_cast<uint8_t>(objectType);
    }
}

void putEncryptedCapsuleLength(bvec *capsule, int envelopeLength, int innerLength)
{
    if (envelopeLength >= kTrailerTypeBack && hasBytes(capsule, envelopeLength)) {
        uint8_t *p = capsule->data + envelopeLength - kTrailerLengthBack;
        const auto u = static_cast<uint32_t>(innerLength);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
    }
}
