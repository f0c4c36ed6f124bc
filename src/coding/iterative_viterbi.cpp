// Iterative Viterbi decoding of the turbo code: each constituent code gets
// a hard-output Viterbi decoder, and the two exchange hard decisions only.
// A bit's input to a decoder is its weighted channel value plus a feedback
// term whose weight depends on the iteration and on whether the previous
// combined input and decision agreed; bits of cleanly decoded Reed-Solomon
// words are pinned. The decisions persist in caller-owned packed vectors.
//
// Packed vectors: bit n is bit 31 - (n % 32) of word n / 32. Read as a
// sign, a set bit is -1 and a clear bit +1.
//
// Products of the mean magnitude and the Q11 weights are formed in 64 bits
// and shifted there; the combined input is then kept in 32 bits.
#include <algorithm>
#include <array>
#include <cstdint>

#include "coding/decoder_common.h"
#include "ox/coding.h"
#include "support/fixed.h"
#include "support/log.h"

namespace {

using ox::add32;
using ox::sub32;
using ox::coding::kBlockBits;
using ox::coding::Scratch32;

constexpr int32_t kViterbiStartBonus = 13107200;  // 0xC80000
constexpr int kIterations = 10;                   // pairs in each weight table
constexpr int kMaxGrownBudget = 9;
constexpr int kWeightShift = 11;                  // Q11, 2048 = 1.0
constexpr int64_t kPinWeight = 128;               // pinned bits get +-(m * 128)
constexpr int kCleanWordsForRebuild = 3;          // rebuild the pins above this
constexpr int kNoiseSqrtUnit = 14;

struct WeightPair {
    int16_t first;   // first pass (interleaved domain, parity 2)
    int16_t second;  // second pass (natural order, parity 1)
};
using WeightTable = std::array<WeightPair, kIterations>;

constexpr WeightTable kChannelWeight = {{{2048, 2048}, {1913, 1784}, {1658, 1538}, {1422, 1310}, {1203, 1101},
                                         {1003, 910}, {821, 737}, {657, 582}, {512, 446}, {384, 327}}};
constexpr WeightTable kDifferWeight = {{{1024, 2048}, {3174, 4403}, {5734, 5529}, {7475, 6860}, {8089, 8396},
                                        {6041, 7577}, {5488, 5818}, {6148, 6477}, {6807, 7137}, {7467, 7796}}};
constexpr WeightTable kAgreeWeight = {{{1024, 1228}, {1331, 2662}, {3584, 3686}, {5017, 4096}, {5017, 5939},
                                       {4300, 6246}, {3258, 3444}, {3631, 3817}, {4003, 4190}, {4376, 4562}}};

inline int32_t packedWords(int32_t bits) { return static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32); }

inline int bitAt(const int32_t *w, int32_t n)
{
    return static_cast<int>((static_cast<uint32_t>(w[n >> 5]) >> (31 - (n & 31))) & 1u);
}

inline void putBit(int32_t *w, int32_t n, int bit)
{
    const uint32_t mask = 1u << (31 - (n & 31));
    uint32_t v = static_cast<uint32_t>(w[n >> 5]);
    v = bit != 0 ? (v | mask) : (v & ~mask);
    w[n >> 5] = static_cast<int32_t>(v);
}

inline int32_t signAt(const int32_t *w, int32_t n) { return bitAt(w, n) != 0 ? -1 : 1; }

// The packed vector holds bits [0, bits).
bool holdsBits(const vec32 *v, int64_t bits)
{
    return v != nullptr && (bits <= 0 || (v->data != nullptr && static_cast<int64_t>(v->length) * 32 >= bits));
}

// The constituent Viterbi decoder over one block. decisions: `length` bytes
// of scratch; per step, bits 2s and 2s + 1 hold the low bit of the
// predecessor and the input bit of the survivor into state s.
void viterbiBlock(const int32_t *x, const int32_t *parity, int32_t *out, int32_t start, int32_t length,
                  uint8_t *decisions)
{
    int32_t m0 = kViterbiStartBonus, m1 = 0, m2 = 0, m3 = 0;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t a = x[i];
        const int32_t b = parity[start + i];
        const int32_t s = add32(a, b);  // u = 0, p = 0
        const int32_t d = sub32(a, b);  // u = 0, p = 1
        // Into 0: from 0 (u 0, p 0) or 1 (u 1, p 1); a tie takes u = 1.
        const int32_t c00 = add32(m0, s), c01 = sub32(m1, s);
        // Into 1: from 2 (u 1, p 0) or 3 (u 0, p 1); a tie takes u = 0.
        const int32_t c12 = sub32(m2, d), c13 = add32(m3, d);
        // Into 2: from 0 (u 1, p 1) or 1 (u 0, p 0); a tie takes u = 1.
        const int32_t c20 = sub32(m0, s), c21 = add32(m1, s);
        // Into 3: from 2 (u 0, p 1) or 3 (u 1, p 0); a tie takes u = 0.
        const int32_t c32 = add32(m2, d), c33 = sub32(m3, d);
        unsigned dec = 0;
        int32_t n0, n1, n2, n3;
        if (c00 > c01) {
            n0 = c00;  // predecessor 0, u 0
        } else {
            n0 = c01;
            dec |= 0x3u;  // predecessor 1, u 1
        }
        if (c12 > c13) {
            n1 = c12;
            dec |= 0x2u << 2;  // predecessor 2, u 1
        } else {
            n1 = c13;
            dec |= 0x1u << 2;  // predecessor 3, u 0
        }
        if (c21 > c20) {
            n2 = c21;
            dec |= 0x1u << 4;  // predecessor 1, u 0
        } else {
            n2 = c20;
            dec |= 0x2u << 4;  // predecessor 0, u 1
        }
        if (c33 > c32) {
            n3 = c33;
            dec |= 0x3u << 6;  // predecessor 3, u 1
        } else {
            n3 = c32;  // predecessor 2, u 0
        }
        decisions[i] = static_cast<uint8_t>(dec);
        m0 = 0;
        m1 = sub32(n1, n0);
        m2 = sub32(n2, n0);
        m3 = sub32(n3, n0);
    }
    // Not terminated: start from the best final state, ties to the higher one.
    const int32_t final[4] = {m0, m1, m2, m3};
    int state = 0;
    for (int s = 1; s < 4; ++s) {
        if (final[s] >= final[state]) {
            state = s;
        }
    }
    for (int32_t i = length - 1; i >= 0; --i) {
        const unsigned dec = decisions[i] >> (2 * state);
        putBit(out, start + i, static_cast<int>((dec >> 1) & 1u));
        state = ((state * 2) & 3) + static_cast<int>(dec & 1u);
    }
}

void saveSigns(const int32_t *values, int32_t *packed, int32_t start, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        putBit(packed, start + i, values[i] < 0 ? 1 : 0);
    }
}

void gatherBits(const int32_t *in, int32_t *out, const int32_t *pi, int32_t K)
{
    std::fill(out, out + packedWords(K), 0);
    for (int32_t j = 0; j < K; ++j) {
        putBit(out, j, bitAt(in, pi[j]));
    }
}

void scatterBits(const int32_t *in, int32_t *out, const int32_t *pi, int32_t K)
{
    std::fill(out, out + packedWords(K), 0);
    for (int32_t j = 0; j < K; ++j) {
        putBit(out, pi[j], bitAt(in, j));
    }
}

// Packed bit n = container bit K - 1 - n, most significant bit first.
void bytesToPacked(const uint8_t *bytes, int32_t *packed, int32_t K)
{
    std::fill(packed, packed + packedWords(K), 0);
    for (int32_t n = 0; n < K; ++n) {
        putBit(packed, n, loadBitChar(bytes, K - 1 - n));
    }
}

void packedToBytes(const int32_t *packed, uint8_t *bytes, int32_t K)
{
    for (int32_t i = 0; i < K; ++i) {
        saveBitChar(bytes, i, bitAt(packed, K - 1 - i));
    }
}

uint32_t isqrt(uint32_t v)
{
    uint32_t r = 0;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}

// Mean |x| of each block, averaged over the blocks.
int64_t meanMagnitude(const int32_t *x, int32_t K)
{
    int64_t sum = 0;
    int64_t blocks = 0;
    for (int32_t start = 0; start < K; start += kBlockBits) {
        const int32_t len = std::min(kBlockBits, K - start);
        int64_t s = 0;
        for (int32_t j = 0; j < len; ++j) {
            const int64_t v = x[start + j];
            s += v < 0 ? -v : v;
        }
        sum += len == kBlockBits ? s >> 14 : s / len;
        ++blocks;
    }
    return blocks > 0 ? sum / blocks : 0;
}

struct PassInputs {
    const int32_t *x;       // channel values in this pass's order
    const int32_t *parity;  // the parity stream this pass decodes
    int32_t *signs;         // p or A: signs of the combined inputs
    int32_t *decisions;     // q or B: Viterbi decisions
    const int32_t *pinBits;
    const int32_t *pinMask;
    bool pinning;
    int32_t channel, differ, agree;
};

void runPass(const PassInputs &in, int32_t K, int64_t m, int32_t *combined, uint8_t *scratch)
{
    const int64_t pin = m * kPinWeight;
    for (int32_t start = 0; start < K; start += kBlockBits) {
        const int32_t len = std::min(kBlockBits, K - start);
        for (int32_t i = 0; i < len; ++i) {
            const int32_t j = start + i;
            const int64_t t = signAt(in.signs, j);
            const int64_t o = signAt(in.decisions, j);
            const int64_t feedback = t == o ? (t * m * in.agree) >> kWeightShift : (o * m * in.differ) >> kWeightShift;
            int64_t c = feedback + ((static_cast<int64_t>(in.channel) * in.x[j]) >> kWeightShift);
            if (in.pinning && bitAt(in.pinMask, j) != 0) {
                c += bitAt(in.pinBits, j) == 0 ? pin : -pin;
            }
            combined[i] = ox::wrap32(c);
        }
        viterbiBlock(combined, in.parity, in.decisions, start, len, scratch);
        saveSigns(combined, in.signs, start, len);
    }
}

struct Bytes {
    bvec v;
    Bytes() { bvec_init(&v); }
    ~Bytes() { bvec_free(&v); }
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
};

}  // namespace

extern "C" {

int readBitInt(const vec32 *packed, int n)
{
    if (n < 0 || !holdsBits(packed, static_cast<int64_t>(n) + 1)) {
        ox::debugLog("[readBitInt] bit %d is outside the vector\n", n);
        return 0;
    }
    return signAt(packed->data, n);
}

void saveSoftInts_HardBits(const int32_t *values, vec32 *packed, int start, int count)
{
    if (count <= 0) {
        return;
    }
    if (values == nullptr || start < 0 || !holdsBits(packed, static_cast<int64_t>(start) + count)) {
        ox::debugLog("[saveSoftInts_HardBits] bits %d to %d do not fit the vector\n", start, start + count - 1);
        return;
    }
    saveSigns(values, packed->data, start, count);
}

void decoderViterbi(const int32_t *combined, const int32_t *parity, vec32 *out, int start, int length)
{
    if (length <= 0) {
        return;
    }
    if (combined == nullptr || parity == nullptr || start < 0 ||
        !holdsBits(out, static_cast<int64_t>(start) + length)) {
        ox::debugLog("[decoderViterbi] missing inputs, or bits %d to %d do not fit the output\n", start,
                     start + length - 1);
        return;
    }
    auto *decisions = static_cast<uint8_t *>(ox_allocate_memory(length));
    if (decisions == nullptr) {
        ox::debugLog("[decoderViterbi] cannot allocate %d decisions\n", length);
        return;
    }
    viterbiBlock(combined, parity, out->data, start, length, decisions);
    ox_free_memory(decisions);
}

}  // extern "C"

namespace {

// The common checks of the two packed interleavers; sizes the output.
bool preparePacked(const char *who, const vec32 *in, vec32 *out, const ivec *il)
{
    if (in == nullptr || out == nullptr || il == nullptr || in == out) {
        ox::debugLog("[%s] missing vectors, or the input is the output\n", who);
        return false;
    }
    const int32_t K = il->length;
    if (!holdsBits(in, K)) {
        ox::debugLog("[%s] %d words hold fewer than %d bits\n", who, in->length, K);
        vec32_set_length(out, 0);
        return false;
    }
    const int32_t W = packedWords(K);
    vec32_set_length(out, W);
    if (out->length != W || !ox::coding::interleaverInRange(who, il, K)) {
        vec32_set_length(out, 0);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void bitsInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver)
{
    if (preparePacked("bitsInterleave_fxp", in, out, interleaver) && interleaver->length > 0) {
        gatherBits(in->data, out->data, interleaver->data, interleaver->length);
    }
}

void bitsDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver)
{
    if (preparePacked("bitsDeinterleave_fxp", in, out, interleaver) && interleaver->length > 0) {
        scatterBits(in->data, out->data, interleaver->data, interleaver->length);
    }
}

void rsFec_deinterleave_fxp(const uint8_t *bytes, vec32 *packed, int K)
{
    if (bytes == nullptr || packed == nullptr || K <= 0) {
        ox::debugLog("[rsFec_deinterleave_fxp] missing bytes or output, or %d bits\n", K);
        return;
    }
    vec32_set_length(packed, packedWords(K));
    if (packed->length != packedWords(K)) {
        ox::debugLog("[rsFec_deinterleave_fxp] cannot allocate %d words\n", packedWords(K));
        return;
    }
    bytesToPacked(bytes, packed->data, K);
}

// bytes receives (K + 7) / 8 bytes.
void rsFec_interleave_fxp(const vec32 *packed, uint8_t *bytes, int K)
{
    if (bytes == nullptr || K <= 0 || !holdsBits(packed, K)) {
        ox::debugLog("[rsFec_interleave_fxp] missing bytes, or a packed vector shorter than %d bits\n", K);
        return;
    }
    packedToBytes(packed->data, bytes, K);
}

// A budget above the ten weight pairs is clamped to ten iterations; a
// negative noise figure counts as none. p and q must hold ceil(K / 32)
// words unless the reset flag is set.
int decodeBlockVA_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int noise, vec32 *p, vec32 *q,
                      int *reset, int budget)
{
    if (soft == nullptr || out == nullptr || interleaver == nullptr || p == nullptr || q == nullptr ||
        reset == nullptr || p == q) {
        ox::debugLog("[decodeBlockVA_fxp] missing soft values, output, interleaver, decisions or reset flag\n");
        return 0;
    }
    const int32_t K = interleaver->length;
    if (static_cast<int64_t>(soft->length) != 3 * static_cast<int64_t>(K)) {
        ox::debugLog("Wrong data length \n");
        return 0;
    }
    if (K == 0 || K % 8 != 0) {
        ox::debugLog("[decodeBlockVA_fxp] %d bits is not a container\n", K);
        return 0;
    }
    if (!ox::coding::interleaverInRange("decodeBlockVA_fxp", interleaver, K)) {
        return 0;
    }
    const int32_t W = packedWords(K);
    if (*reset != 0) {
        *reset = 0;
        vec32_set_length(p, W);
        vec32_set_length(q, W);
        if (p->length == W && q->length == W) {
            ox_zero_memory(p->data, static_cast<int>(W * sizeof(int32_t)));
            ox_zero_memory(q->data, static_cast<int>(W * sizeof(int32_t)));
        }
    }
    if (p->length != W || q->length != W) {
        ox::debugLog("[decodeBlockVA_fxp] decision vectors of %d and %d words, not %d\n", p->length, q->length, W);
        return 0;
    }
    bvec_set_length(out, K / 8);
    if (out->length != K / 8) {
        ox::debugLog("[decodeBlockVA_fxp] cannot allocate %d output bytes\n", K / 8);
        return 0;
    }

    const int32_t *x = soft->data;
    const int32_t *y1 = x + K;
    const int32_t *y2 = x + 2 * static_cast<int64_t>(K);
    const int32_t *pi = interleaver->data;

    int64_t m = meanMagnitude(x, K);
    const uint32_t root = noise > 0 ? isqrt(static_cast<uint32_t>(noise)) : 0;
    if (root >= kNoiseSqrtUnit) {
        m /= root / kNoiseSqrtUnit;
    }
    if (budget <= 0) {
        return 0;
    }
    budget = std::min(budget, kIterations);

    const int32_t blockMax = std::min(K, kBlockBits);
    Scratch32 xiBuf(K);
    Scratch32 combined(blockMax);
    Scratch32 packedBuf(6 * static_cast<int64_t>(W));
    Scratch32 decisionBuf((blockMax + 3) / 4);
    Bytes status, reliability;
    if (xiBuf.data == nullptr || combined.data == nullptr || packedBuf.data == nullptr ||
        decisionBuf.data == nullptr) {
        ox::debugLog("[decodeBlockVA_fxp] cannot allocate the decoder state of %d bits\n", K);
        return 0;
    }
    int32_t *xi = xiBuf.data;
    for (int32_t j = 0; j < K; ++j) {
        xi[j] = x[pi[j]];
    }
    int32_t *A = packedBuf.data;
    int32_t *B = A + W;
    int32_t *C = B + W;
    int32_t *Ci = C + W;
    int32_t *R = Ci + W;
    int32_t *Ri = R + W;
    std::fill(C, C + 4 * W, 0);  // nothing pinned before the first rebuild
    auto *scratch = reinterpret_cast<uint8_t *>(decisionBuf.data);
    uint8_t *bytes = out->data;
    bool pinning = false;

    for (int k = 0; k < budget; ++k) {
        runPass({xi, y2, p->data, q->data, Ci, Ri, pinning, kChannelWeight[k].first, kDifferWeight[k].first,
                 kAgreeWeight[k].first},
                K, m, combined.data, scratch);
        scatterBits(p->data, A, pi, K);
        scatterBits(q->data, B, pi, K);
        runPass({x, y1, A, B, C, R, pinning, kChannelWeight[k].second, kDifferWeight[k].second,
                 kAgreeWeight[k].second},
                K, m, combined.data, scratch);

        packedToBytes(B, bytes, K);
        if (checkRsFec_ext(bytes, K / 8, &status.v, &reliability.v) < 0) {
            return 0;  // logged
        }
        if (checkCapsuleCrc(out) != 0) {
            return 1;
        }
        gatherBits(A, p->data, pi, K);
        gatherBits(B, q->data, pi, K);

        int clean = 0;
        for (int32_t n = 0; n < status.v.length; ++n) {
            clean += status.v.data[n] == 0 ? 1 : 0;
        }
        pinning = clean != 0;
        if (clean > kCleanWordsForRebuild) {
            bytesToPacked(bytes, C, K);
            bytesToPacked(reliability.v.data, R, K);
            gatherBits(C, Ci, pi, K);
            gatherBits(R, Ri, pi, K);
            if (budget < kMaxGrownBudget) {
                ++budget;
            }
        }
    }
    return 0;
}

}  // extern "C"
