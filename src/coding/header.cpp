// Frame header: eight bytes (flags, container hash, container length in
// units of 6 bytes, chunk number, CRC-16/GENIBUS), 58 of whose 64 bits are
// sent; pre-interleaved, whitened, coded with a rate-1/4 convolutional code
// of constraint length 7 into 256 bits, interleaved and repeated five times.
#include <cstdint>

#include "coding/header_code.h"
#include "ox/coding.h"
#include "ox/protocol.h"
#include "support/log.h"

extern "C" {

const int headerPreInt[OX_HEADER_HALF] = OX_HEADER_PRE_INT;
const uint8_t headerScram[OX_HEADER_BYTES] = OX_HEADER_SCRAM;
const int headerInt[OX_HEADER_CODED_BITS] = OX_HEADER_INT;

}  // extern "C"

namespace {

constexpr int kHeaderBytes = OX_HEADER_BYTES;
constexpr int kSkippedBits = OX_HEADER_SKIPPED_BITS;  // the zero top bits of byte 0
constexpr int kSentBits = OX_HEADER_SENT_BITS;
constexpr int kHalf = OX_HEADER_HALF;
constexpr int kEncoderInput = OX_HEADER_ENCODER_INPUT;  // 58 bits and 6 zero tail bits
constexpr int kCodedBits = OX_HEADER_CODED_BITS;
constexpr int kRepetitions = OX_HEADER_REPETITIONS;
constexpr int kHeaderOutputBits = kCodedBits * kRepetitions;
static_assert(kHeaderOutputBits == OX_HEADER_BITS && 2 * kHalf == kSentBits);

uint64_t scramblerWord()
{
    uint64_t w = 0;
    for (int i = 0; i < kHeaderBytes; ++i) {
        w |= static_cast<uint64_t>(headerScram[i]) << (8 * i);
    }
    return w;
}

}  // namespace

extern "C" {

void scrambleHeader(const uint8_t *bytes, int16_t *out)
{
    if (bytes == nullptr || out == nullptr) {
        return;
    }
    // h[k] is header bit k + 6, most significant bit of byte 0 first.
    uint8_t h[kSentBits];
    for (int k = 0; k < kSentBits; ++k) {
        const int bit = k + kSkippedBits;
        h[k] = static_cast<uint8_t>((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    const uint64_t mask = scramblerWord();
    for (int i = 0; i < kHalf; ++i) {
        const int src = headerPreInt[i];
        out[2 * i] = static_cast<int16_t>(h[src] ^ ((mask >> (2 * i)) & 1u));
        out[2 * i + 1] = static_cast<int16_t>(h[src + kHalf] ^ ((mask >> (2 * i + 1)) & 1u));
    }
    // The zero tail returns the convolutional encoder to state 0.
    for (int c = kSentBits; c < kEncoderInput; ++c) {
        out[c] = 0;
    }
}

int QuorConv_encode(const int16_t *in, int16_t *out)
{
    if (in == nullptr || out == nullptr) {
        return 0;
    }
    using ox::coding::kHeaderCodeOutputs;
    unsigned reg = 0;  // bit 6 - k holds u[t - k]
    for (int t = 0; t < kEncoderInput; ++t) {
        reg = (reg >> 1) | (in[t] != 0 ? 1u << ox::coding::kHeaderCodeMemory : 0u);
        const unsigned bits = ox::coding::headerCodeOutputs(reg);
        for (int k = 0; k < kHeaderCodeOutputs; ++k) {
            out[kHeaderCodeOutputs * t + k] = static_cast<int16_t>((bits >> k) & 1u);
        }
    }
    return kEncoderInput;
}

void interleaveHeader(const int16_t *in, bvec *out)
{
    if (in == nullptr || out == nullptr) {
        return;
    }
    // Without its block the header stays empty.
    bvec_set_length(out, kHeaderOutputBits);
    if (out->length != kHeaderOutputBits || out->data == nullptr) {
        ox::debugLog("interleaveHeader: no memory for %d bits\n", kHeaderOutputBits);
        return;
    }
    uint8_t *d = out->data;
    for (int i = 0; i < kCodedBits; ++i) {
        d[i] = in[headerInt[i]] != 0 ? 1 : 0;
    }
    for (int k = 1; k < kRepetitions; ++k) {
        ox_copy_memory(d + k * kCodedBits, d, kCodedBits);
    }
}

int fillCryptoInfo(OxTx *tx)
{
    if (tx == nullptr || tx->encrypted == 0) {
        return 0;
    }
    const unsigned keyBits = (static_cast<unsigned>(tx->keyHash) >> (2 * (tx->chunkId & 3u))) & 3u;
    tx->headerFlags = static_cast<uint8_t>((tx->headerFlags & ~OX_HEADER_FLAG_KEY_MASK) |
                                           OX_HEADER_FLAG_ENCRYPTED | (keyBits << OX_HEADER_FLAG_KEY_SHIFT));
    return tx->headerFlags;
}

void OxTx_getHeader(const OxTx *tx, bvec *header)
{
    if (tx == nullptr || header == nullptr) {
        return;
    }
    const auto Q = static_cast<uint32_t>(tx->containerBits / OX_HEADER_UNIT_BITS);
    const uint32_t flags = tx->headerFlags;
    const uint32_t id = tx->chunkId;
    uint8_t bytes[kHeaderBytes];
    bytes[0] = static_cast<uint8_t>(flags & 3u);
    bytes[1] = tx->containerHash;
    bytes[2] = static_cast<uint8_t>(Q >> 8);
    bytes[3] = static_cast<uint8_t>(Q);
    bytes[4] = static_cast<uint8_t>((((flags >> 2) & 3u) << 6) | ((id >> 8) & 0x3Fu));
    bytes[5] = static_cast<uint8_t>(id);
    const auto crc = static_cast<uint32_t>(QuorCrc_getCrc16(bytes, 6, OX_HEADER_CRC_MASK));
    bytes[6] = static_cast<uint8_t>(crc);
    bytes[7] = static_cast<uint8_t>(crc >> 8);

    int16_t u[kEncoderInput];
    int16_t v[kCodedBits];
    scrambleHeader(bytes, u);
    QuorConv_encode(u, v);
    interleaveHeader(v, header);
}

}  // extern "C"
