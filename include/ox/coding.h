/* libox_tx channel coding, transmit side: CRCs, Reed-Solomon RS(255,251),
 * the turbo code and its interleaver, container encoding, chunk selection and the frame header.
 */
#ifndef OX_CODING_H
#define OX_CODING_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/* ---- CRCs: plain MSB-first, bit by bit; the final XOR mask is an argument.
 * getCrc32 with mask 0xFFFFFFFF is CRC-32/BZIP2, getCrc16 with 0xFFFF is
 * CRC-16/GENIBUS, getCrc8 with 0 is CRC-8/SMBUS. */
OX_API int QuorCrc_getCrc8(const uint8_t *data, int count, int mask);
OX_API int QuorCrc_getCrc16(const uint8_t *data, int count, int mask);
OX_API int QuorCrc_getCrc32(const uint8_t *data, int count, int mask);
/* The 8-bit check value: getCrc8 with final mask 0xFF. */
OX_API int calculateHash(const uint8_t *data, int count);
/* 1 when the container's capsule CRC-32 is present and right, else 0. */
OX_API int checkCapsuleCrc(const bvec *container);

/* ---- Reed-Solomon RS(255, 251) over GF(2^8), polynomial 0x11D, roots a^0..a^3. */
OX_API extern const int gfPowers[255];   /* a^i */
OX_API extern const int gfLogs[256];     /* log x; entry 0 is -1 */
OX_API extern const int rsGenerator[5];  /* g0..g4 as logarithms */
/* The tables are built at compile time; these are kept for callers that
 * expect to build them and do nothing. */
OX_API void generate_gf(void);
OX_API void gen_poly(void);
/* Parity (4 bytes) of 251 data bytes; data[0] is the lowest-order symbol. */
OX_API void QuorRs_encode(const uint8_t *data, uint8_t *parity);

/* ---- Turbo code. */
/* Every third prime from 3, then 1801 and 1811. */
OX_API extern const uint32_t primes[OX_PRIME_COUNT];
/* Fisher-Yates permutation of 0..K-1 drawn from the generator; 0. */
OX_API int createInterleaver(int K, ivec *interleaver);
/* out[i] = in[interleaver[i]]. */
OX_API void bitInterleave(const bvec *in, bvec *out, const ivec *interleaver);
/* Parity of the 4-state RSC encoder (7, 5), from state 0, not terminated. */
OX_API void encodeRsc4State(const bvec *in, bvec *out);
/* 3K coded bits: systematic, parity 1, parity 2 (encoders restart every 16384 bits); 0. */
OX_API int encodeBlock(const bvec *in, bvec *out, const ivec *interleaver);
OX_API uint32_t chooseInterleaverP(uint32_t K);

/* ---- Container encoding. */
/* Whitens, adds CRC and parity, hashes and turbo-codes the container into tx;
 * returns K = 8 * container length in bits, or -1. When memory runs out the
 * capsule is left as it was given and tx holds no encoded container. */
OX_API int OxTx_encodeContainer(OxTx *tx, bvec *container, int capsuleLength);
OX_API void randomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed);
OX_API void derandomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed);
OX_API void addContainerCrc(uint8_t *container, int capsuleLength);
OX_API void addRsFec(uint8_t *container, int capsuleLength);
OX_API int calculateNumRsWords(int capsuleLength);
OX_API void printCapusle(const bvec *container);

/* ---- Chunk selection. */
/* The 14207 punctured, shuffled bits of frame chunkId. */
OX_API void OxTx_getChunk(const OxTx *tx, bvec *chunk);
/* Advances chunkId (16383 wraps to 0) and returns it. */
OX_API uint32_t OxTx_updateChunkId(OxTx *tx);
OX_API int choosePruningP(uint32_t K, int unused, uint32_t *P1, uint32_t *P2, uint32_t *P3);
OX_API uint32_t pruningSystematic(uint32_t j, uint32_t K, uint32_t P, uint32_t c);
OX_API uint32_t pruningParity1(uint32_t j, uint32_t K, uint32_t P, uint32_t c);
OX_API uint32_t pruningParity2(uint32_t j, uint32_t K, uint32_t P, uint32_t c);

/* ---- Frame header. */
/* The 1280 coded header bits of the current frame. */
OX_API void OxTx_getHeader(const OxTx *tx, bvec *header);
/* Eight header bytes to 64 pre-interleaved, whitened values (0 or 1). */
OX_API void scrambleHeader(const uint8_t *bytes, int16_t *out);
/* Rate-1/4 convolutional code (133, 171, 145, 133), K = 7; returns 64. */
OX_API int QuorConv_encode(const int16_t *in, int16_t *out);
/* 256 coded values interleaved and repeated five times into 1280 bits. */
OX_API void interleaveHeader(const int16_t *in, bvec *out);
/* Key-hash bits into headerFlags when encrypted; the new flags, else 0. */
OX_API int fillCryptoInfo(OxTx *tx);

/* ---- Receiver-side decoders (the transmitter never calls them). */

/* Header Viterbi decoders: 256 soft values in coded order (positive votes
 * for bit 0) to the 64 encoder inputs u[0..63] (0 or 1; u[58..63] is the
 * zero tail). priors: 58 values for u[0..57], > 0 known 0, < 0 known 1,
 * 0 unknown. Return 64, or 0 (logged) when a pointer is missing. */
OX_API int QuorConv_decode(const float *soft, int16_t *out);
OX_API int QuorConv_decode_fxp(const int32_t *soft, int16_t *out);
OX_API int QuorConv_decodeWithPriors(const float *soft, const int16_t *priors, int16_t *out);
OX_API int QuorConv_decodeWithPriors_fxp(const int32_t *soft, const int16_t *priors, int16_t *out);

/* Reed-Solomon decoder. A received word is 255 bytes, byte k the coefficient
 * of x^k (parity at 0..3, data at 4..254). Status: 0 clean, 1 or 2 bytes
 * corrected, -1 not correctable (the output is then the input); -1 also when
 * a pointer is missing. */
OX_API int QuorRs_decode(const uint8_t *received, uint8_t *out);
/* Decode every word of a received container of C bytes in place; the number
 * of words whose status was not 0 (0 when C holds no word, -1 when the
 * container is missing). */
OX_API int checkRsFec(uint8_t *container, int C);
/* The same, and status (R bytes: 0, 1, 2 or 0xFF) and reliability (C bytes:
 * 255 over the bytes of words with status 0 or 1, else 0). */
OX_API int checkRsFec_ext(uint8_t *container, int C, bvec *status, bvec *reliability);

/* Turbo decoder (max-log-MAP, 32-bit integers). Soft values: positive
 * favours bit 0; 3K of them for a container, systematic, parity 1, parity 2.
 * decodeRsc4State_fxp: one extrinsic value per systematic value (0 beyond a
 * shorter a-priori vector, which may be NULL); 0, or -1 on bad arguments. */
OX_API int decodeRsc4State_fxp(const vec32 *sys, const vec32 *parity, const vec32 *apriori, vec32 *out,
                               int terminated);
/* out[j] = in[interleaver[j]] / out[interleaver[j]] = in[j]; out takes the
 * interleaver's length (empty, logged, on bad arguments). */
OX_API void symInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
OX_API void symDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/* Iterative decoding into the K/8 container bytes (still whitened); 1 when
 * the capsule CRC-32 checks, else 0. scale: extrinsic weight, 4096 = 1.0. */
OX_API int decodeBlock_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int maxIterations, int scale);

/* Iterative Viterbi decoder. Packed vectors: bit n is bit 31 - (n % 32) of
 * word n / 32; as a sign a set bit is -1, a clear bit +1.
 * decodeBlockVA_fxp: soft values as for decodeBlock_fxp; p and q hold the
 * interleaved-order decisions between calls (ceil(K / 32) words; a set
 * *reset clears them and itself); budget: iterations, clamped to 10. 1 when
 * the capsule CRC-32 checks, else 0. */
OX_API int decodeBlockVA_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int noise, vec32 *p,
                             vec32 *q, int *reset, int budget);
/* Viterbi decisions for the bits start .. start + length - 1 of out, from
 * the block's combined inputs (length values) and the whole parity stream. */
OX_API void decoderViterbi(const int32_t *combined, const int32_t *parity, vec32 *out, int start, int length);
/* -1 for a set bit, +1 for a clear one; 0 (logged) outside the vector. */
OX_API int readBitInt(const vec32 *packed, int n);
/* Bit start + i = 1 when values[i] < 0, else 0, for i < count. */
OX_API void saveSoftInts_HardBits(const int32_t *values, vec32 *packed, int start, int count);
/* Output bit j = input bit interleaver[j] / output bit interleaver[j] = input bit j. */
OX_API void bitsInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
OX_API void bitsDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/* Packed bit n = container bit K - 1 - n (most significant first), and back
 * into (K + 7) / 8 bytes. */
OX_API void rsFec_deinterleave_fxp(const uint8_t *bytes, vec32 *packed, int K);
OX_API void rsFec_interleave_fxp(const vec32 *packed, uint8_t *bytes, int K);

OX_END_DECLS

#endif
