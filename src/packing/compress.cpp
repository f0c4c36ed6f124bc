// Container compression: the whole capsule, header included, becomes a zlib
// stream inside a capsule of object type 11 (N = stream + 7 bytes, the
// uncompressed length L at bytes 4..6). An encrypted envelope is unwrapped
// first and the compressed capsule is wrapped into a fresh one.

#include <zlib.h>

#include <cstdint>

#include "ox/crypto.h"
#include "ox/packing.h"
#include "ox/support.h"
#include "support/log.h"

namespace {

constexpr int kCompressedHeaderBytes = 7;
constexpr int kHeaderBytes = 4;
constexpr int kEnvelopeOverhead = 44;
constexpr int kTrailerTypeBack = 40;
constexpr int kTrailerLengthBack = 39;

uint32_t load32le(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Compresses bytes[0..length) into `out`, sized for the container of the
// compressed capsule, with the type 11 header written; N, or -1 (out empty).
int compressCapsule(const uint8_t *bytes, int length, int level, bvec *out)
{
    const uLong bound = compressBound(static_cast<uLong>(length));
    bvec temp;
    bvec_init(&temp);
    bvec_set_length(&temp, static_cast<int32_t>(bound) + kCompressedHeaderBytes);
    if (temp.data == nullptr) {
        ox::debugLog("compressContainer: no memory for %lu bytes\n", static_cast<unsigned long>(bound));
        return -1;
    }
    uLongf produced = bound;
    const int rc = compress2(temp.data + kCompressedHeaderBytes, &produced, bytes, static_cast<uLong>(length), level);
    if (rc != Z_OK) {
        ox::debugLog("compressContainer: zlib error %d\n", rc);
        bvec_free(&temp);
        return -1;
    }
    const int n = static_cast<int>(produced) + kCompressedHeaderBytes;
    putObjectType(&temp, OX_OBJECT_COMPRESSED);
    putCapsuleLength(&temp, n);
    putUnpackedCapsuleLength(&temp, length);
    bvec_free(out);
    bvec_set_length(out, calculateContainerLength(n));
    if (out->data == nullptr) {
        ox::debugLog("compressContainer: no memory for the container of %i bytes\n", n);
        bvec_free(&temp);
        return -1;
    }
    ox_copy_memory(out->data, temp.data, n);
    // Channel coding owns the rest; zeroed so the container is reproducible.
    ox_zero_memory(out->data + n, out->length - n);
    bvec_free(&temp);
    return n;
}

}  // namespace

// Everything is built in a new block; only a success replaces the capsule.
// The envelope's own header is restored when compression fails, so the
// capsule is left exactly as it was. An envelope whose trailer names an
// inner length outside the envelope is refused.
int compressContainer(bvec *capsule, int length, int level, int envelope)
{
    if (capsule == nullptr || capsule->data == nullptr || length <= 0 || length > capsule->length) {
        ox::debugLog("compressContainer: no capsule of %i bytes\n", length);
        return -1;
    }
    bvec result;
    bvec_init(&result);
    if (envelope == 0) {
        const int n = compressCapsule(capsule->data, length, level, &result);
        if (n < 0) {
            return -1;
        }
        bvec_free(capsule);
        *capsule = result;
        return n;
    }

    if (length < kEnvelopeOverhead) {
        ox::debugLog("compressContainer: envelope of %i bytes is too short\n", length);
        return -1;
    }
    uint8_t *bytes = capsule->data;
    const int innerType = bytes[length - kTrailerTypeBack];
    const uint32_t inner = load32le(bytes + length - kTrailerLengthBack);
    if (inner < kHeaderBytes || inner > static_cast<uint32_t>(length - kTrailerTypeBack)) {
        ox::debugLog("compressContainer: envelope names an inner capsule of %u bytes\n", inner);
        return -1;
    }
    const int innerLength = static_cast<int>(inner);
    uint8_t header[kHeaderBytes];
    ox_copy_memory(header, bytes, kHeaderBytes);
    putObjectType(capsule, innerType);
    putCapsuleLength(capsule, innerLength);
    const int n = compressCapsule(bytes, innerLength, level, &result);
    ox_copy_memory(bytes, header, kHeaderBytes);
    if (n < 0) {
        return -1;
    }
    // The compressed capsule's body at bytes 4..N-1 under a fresh envelope.
    CapsuleInfo info{};
    info.capsuleLength = n;
    info.bodyLength = n - kHeaderBytes;
    info.encryptedLength = get_aligned64_length(info.bodyLength) + kEnvelopeOverhead;
    bvec sized;
    bvec_init(&sized);
    bvec_set_length(&sized, calculateContainerLength(info.encryptedLength));
    if (sized.data == nullptr) {
        ox::debugLog("compressContainer: no memory for the envelope of %i bytes\n", n);
        bvec_free(&sized);
        bvec_free(&result);
        return -1;
    }
    ox_copy_memory(sized.data, result.data, n);
    bvec_free(&result);
    if (putCapsule(&sized, &info, OX_PACK_ENVELOPE, OX_OBJECT_COMPRESSED) < 0) {
        bvec_free(&sized);
        return -1;
    }
    bvec_free(capsule);
    *capsule = sized;
    return info.capsuleLength;
}
