// Container encoding: whitening of the capsule, CRC-32, Reed-Solomon parity
// by strides, the masked container hash, and the turbo code of the whole
// container into the transmitter state.
//
// Container layout for a capsule of a bytes, C bytes in all, R words:
//   [0, 4)          capsule header, in the clear
//   [4, a)          capsule body, whitened
//   [a, a + 4)      CRC-32/BZIP2 of bytes 0..a-1, least significant byte first
//   [a + 4, C - 4R) zero bytes (0 to 5)
//   [C - 4R, C)     parity: byte C - 4R + r*R + i is parity byte r of word i
// Word i is made of the bytes i, i + R, i + 2R, ... below a + 4.
#include <cstdint>

#include "ox/coding.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "support/log.h"

namespace {

constexpr int kHeaderBytes = OX_CAPSULE_CLEAR_BYTES;  // object type and 24-bit length, never whitened
constexpr int kCrcBytes = OX_CONTAINER_CRC_BYTES;
constexpr int kRsDataBytes = OX_RS_DATA_BYTES;  // data bytes per Reed-Solomon word
constexpr int kRsParityBytes = OX_RS_PARITY_BYTES;

// After a failure past the whitening (no memory for the coded streams): the
// capsule is whitened back, so that it is as the caller gave it and can be
// encoded again, and the state holds no encoded container (containerBits 0,
// codedBits empty, hash 0), so no frame is cut from a half-made one. The
// bytes behind the capsule belong to channel coding and keep what it wrote.
void dropEncoding(OxTx *tx, uint8_t *capsule, int capsuleLength)
{
    derandomizeCapsule(capsule, capsuleLength, OX_WHITENING_SEED);
    bvec_free(&tx->codedBits);
    tx->containerBits = 0;
    tx->containerHash = 0;
}

}  // namespace

extern "C" {

void randomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed)
{
    if (capsule == nullptr || capsuleLength <= kHeaderBytes) {
        return;
    }
    uint32_t x = seed;
    for (int i = kHeaderBytes; i < capsuleLength; ++i) {
        x = x * OX_WHITENING_MULTIPLIER + OX_WHITENING_INCREMENT;
        capsule[i] ^= static_cast<uint8_t>(x >> OX_WHITENING_SHIFT);
    }
}

// The whitening is an XOR with a fixed sequence: applying it again undoes it.
void derandomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed)
{
    randomizeCapsule(capsule, capsuleLength, seed);
}

int calculateNumRsWords(int capsuleLength)
{
    if (capsuleLength < 0) {
        return 0;
    }
    const int64_t n = static_cast<int64_t>(capsuleLength) + kCrcBytes;
    return static_cast<int>((n + kRsDataBytes - 1) / kRsDataBytes);
}

void addContainerCrc(uint8_t *container, int capsuleLength)
{
    const int C = calculateContainerLength(capsuleLength);
    if (container == nullptr || C < 0) {
        return;
    }
    const auto crc = static_cast<uint32_t>(
        QuorCrc_getCrc32(container, capsuleLength, static_cast<int>(0xFFFFFFFFu)));
    uint8_t *p = container + capsuleLength;
    p[0] = static_cast<uint8_t>(crc);
    p[1] = static_cast<uint8_t>(crc >> 8);
    p[2] = static_cast<uint8_t>(crc >> 16);
    p[3] = static_cast<uint8_t>(crc >> 24);
    // The parity rows at the end are overwritten by addRsFec.
    for (int i = capsuleLength + kCrcBytes; i < C; ++i) {
        container[i] = 0;
    }
}

void addRsFec(uint8_t *container, int capsuleLength)
{
    const int C = calculateContainerLength(capsuleLength);
    if (container == nullptr || C < 0) {
        return;
    }
    const int R = calculateNumRsWords(capsuleLength);
    const int n = capsuleLength + kCrcBytes;  // bytes covered by the words
    uint8_t *parityRows = container + (C - kRsParityBytes * R);
    uint8_t word[kRsDataBytes];
    uint8_t parity[kRsParityBytes];
    for (int i = 0; i < R; ++i) {
        // Data symbols at the low indices, zeros above: the shortened code.
        int j = 0;
        for (int pos = i; pos < n; pos += R) {
            word[j++] = container[pos];
        }
        for (; j < kRsDataBytes; ++j) {
            word[j] = 0;
        }
        QuorRs_encode(word, parity);
        for (int r = 0; r < kRsParityBytes; ++r) {
            parityRows[r * R + i] = parity[r];
        }
    }
}

// The same four dump lines as the packers print.
void printCapusle(const bvec *container) { printPackedCapusle(container); }

// A container shorter than calculateContainerLength(a) is refused with -1
// before anything is written (whitening, CRC and parity would otherwise run
// past its end); a longer one is reported and encoded over its first C bytes.
int OxTx_encodeContainer(OxTx *tx, bvec *container, int capsuleLength)
{
    if (tx == nullptr || container == nullptr) {
        ox::debugLog("[OxTx_encodeContainer] no transmitter state or no container: nothing encoded\n");
        return -1;
    }
    ox::debugLog("[OxTx_encodeContainer]"
                 "----------------------------------------------------------------\n");
    printCapusle(container);

    // calculateContainerLength refuses lengths beyond the 24-bit capsule field.
    const int C = capsuleLength > 0 ? calculateContainerLength(capsuleLength) : -1;
    if (C < 0) {
        ox::debugLog("[OxTx_encodeContainer] bad capsule length %i: nothing encoded\n", capsuleLength);
        return -1;
    }
    if (container->data == nullptr || container->length < C) {
        ox::debugLog("Incorrect container parameters! (%i / %i)\n", C, container->length);
        ox::debugLog("[OxTx_encodeContainer] container of %i bytes is shorter than %i: nothing encoded\n",
                     container->length, C);
        return -1;
    }

    uint8_t *bytes = container->data;
    randomizeCapsule(bytes, capsuleLength, OX_WHITENING_SEED);
    addContainerCrc(bytes, capsuleLength);
    addRsFec(bytes, capsuleLength);

    init_genrand(OX_HASH_MASK_SEED);
    const int mask = genrand_int31();
    tx->containerHash = static_cast<uint8_t>(calculateHash(bytes, capsuleLength) ^ mask);

    ox::debugLog("============>>>>>>> %uL\n", static_cast<unsigned>(OX_HASH_MASK_SEED));
    ox::debugLog("info->containerHash=%d\n", static_cast<int>(tx->containerHash));
    ox::debugLog("[Encoding message]\n");
    if (container->length != C) {
        ox::debugLog("Incorrect container parameters! (%i / %i)\n", C, container->length);
    }

    const int K = 8 * C;
    bvec bits;
    bvec_init(&bits);
    bvec_set_length(&bits, K);
    if (bits.length != K) {
        ox::debugLog("[OxTx_encodeContainer] cannot allocate %i bits\n", K);
        dropEncoding(tx, bytes, capsuleLength);
        return -1;
    }
    char2bvec(bytes, &bits, K);

    ivec interleaver;
    ivec_init(&interleaver);
    init_genrand(tx->interleaverSeed);
    if (createInterleaver(K, &interleaver) != 0 || interleaver.length != K) {
        ox::debugLog("[OxTx_encodeContainer] cannot build the interleaver of %i entries\n", K);
        ivec_free(&interleaver);
        bvec_free(&bits);
        dropEncoding(tx, bytes, capsuleLength);
        return -1;
    }

    // encodeBlock builds the coded vector aside; dropping the previous one
    // first keeps the peak at one coded vector.
    bvec_free(&tx->codedBits);
    const int status = encodeBlock(&bits, &tx->codedBits, &interleaver);
    ivec_free(&interleaver);
    bvec_free(&bits);
    if (status != 0 || tx->codedBits.length != 3 * K) {
        ox::debugLog("[OxTx_encodeContainer] turbo coding of %i bits failed\n", K);
        dropEncoding(tx, bytes, capsuleLength);
        return -1;
    }
    tx->containerBits = K;
    return K;
}

}  // extern "C"
