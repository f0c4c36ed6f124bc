/**
 * @file ox/coding.h
 * @brief Channel coding: CRCs, Reed-Solomon RS(255,251), the turbo code and
 *        its interleaver, container encoding, chunk selection, the frame
 *        header, and the receiver-side decoders.
 * @ingroup coding
 */
#ifndef OX_CODING_H
#define OX_CODING_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/oxtx.h"
#include "ox/protocol.h"
#include "ox/support.h"

OX_BEGIN_DECLS

/**
 * @defgroup coding Channel coding (ox/coding.h)
 * @brief From a packed container to the coded bits of each frame, and back.
 *
 * Every call accepts NULL pointers and then does nothing, returning its
 * failure value; failures (bad arguments, no memory) are logged under the
 * tag "ox_debug".
 *
 * Threads: the calls work on the caller's buffers, except that
 * createInterleaver(), OxTx_encodeContainer() and OxTx_getChunk() (and so
 * every frame) seed and draw from the process-wide generator
 * (init_genrand()): across all OxTx records and the transmitter session's
 * worker, only one thread at a time may run them. The decoders draw nothing.
 * @{
 */

/** @name CRCs
 * Plain MSB-first, bit by bit; the final XOR mask is an argument.
 * getCrc32 with mask 0xFFFFFFFF is CRC-32/BZIP2, getCrc16 with 0xFFFF is
 * CRC-16/GENIBUS, getCrc8 with 0 is CRC-8/SMBUS.
 * @{ */
/** CRC-8 (polynomial 0x07, start 0).
 * @param data count bytes; NULL counts as no bytes
 * @param count bytes
 * @param mask final XOR mask
 * @return the CRC */
OX_API int QuorCrc_getCrc8(const uint8_t *data, int count, int mask);
/** CRC-16 (polynomial 0x1021, start 0xFFFF). @copydetails QuorCrc_getCrc8 */
OX_API int QuorCrc_getCrc16(const uint8_t *data, int count, int mask);
/** CRC-32 (polynomial 0x04C11DB7, start 0xFFFFFFFF). @copydetails QuorCrc_getCrc8 */
OX_API int QuorCrc_getCrc32(const uint8_t *data, int count, int mask);
/** The 8-bit check value: QuorCrc_getCrc8() with final mask 0xFF.
 * @param data count bytes
 * @param count bytes
 * @return the hash */
OX_API int calculateHash(const uint8_t *data, int count);
/** Checks the CRC-32 that follows the capsule.
 * @param container the (whitened) container
 * @return 1 when the capsule CRC-32 is present and right, else 0 */
OX_API int checkCapsuleCrc(const bvec *container);
/** @} */

/** @name Reed-Solomon RS(255, 251)
 * Over GF(2^8), polynomial 0x11D, roots a^0..a^3.
 * @{ */
OX_API extern const int gfPowers[255];   /**< a^i */
OX_API extern const int gfLogs[256];     /**< log x; entry 0 is -1 */
OX_API extern const int rsGenerator[5];  /**< g0..g4 as logarithms */
/** Does nothing: the tables are built at compile time; kept for callers
 * that expect to build them. */
OX_API void generate_gf(void);
/** Does nothing, as generate_gf(). */
OX_API void gen_poly(void);
/** Parity of one word.
 * @param data 251 data bytes; data[0] is the lowest-order symbol
 * @param parity receives 4 bytes */
OX_API void QuorRs_encode(const uint8_t *data, uint8_t *parity);
/** @} */

/** @name Turbo code
 * @{ */
/** Every third prime from 3, then 1801 and 1811. */
OX_API extern const uint32_t primes[OX_PRIME_COUNT];
/** Fisher-Yates permutation of 0..K-1 drawn from the process-wide generator
 * (seeded by the caller).
 * @param K entries, >= 0 (-1 for a negative K)
 * @param interleaver resized to K
 * @return 0; -1 without memory (logged) or for a bad argument */
OX_API int createInterleaver(int K, ivec *interleaver);
/** out[i] = in[interleaver[i]].
 * @param in the bits
 * @param out resized to in's length (may be in)
 * @param interleaver a permutation at least as long as in (else logged, out
 *        emptied) */
OX_API void bitInterleave(const bvec *in, bvec *out, const ivec *interleaver);
/** Parity of the 4-state RSC encoder (7, 5), from state 0, not terminated.
 * @param in the bits
 * @param out resized to in's length (empty, logged, without memory) */
OX_API void encodeRsc4State(const bvec *in, bvec *out);
/** 3K coded bits: systematic, parity 1, parity 2 (the encoders restart every
 * 16384 bits).
 * @param in K bits
 * @param out resized to 3K
 * @param interleaver K entries
 * @return 0; -1 (logged) on bad arguments or without memory */
OX_API int encodeBlock(const bvec *in, bvec *out, const ivec *interleaver);
/** A prime near sqrt(2K) from primes[] that does not divide K (the largest
 * not above it, else the next one or two).
 * @param K bits
 * @return the prime, or 0 when the table has none */
OX_API uint32_t chooseInterleaverP(uint32_t K);
/** @} */

/** @name Container encoding
 * @{ */
/** Whitens, adds CRC and parity, hashes and turbo-codes the container into
 * tx (codedBits, containerBits, containerHash). Seeds and draws from the
 * process-wide generator.
 * @param tx an open record
 * @param container the packed container, calculateContainerLength(L) bytes;
 *        whitened and completed in place
 * @param capsuleLength L
 * @return K = 8 * container length in bits; -1 (logged) for a NULL
 *         argument, a bad length or a short container (nothing encoded).
 *         When memory runs out the capsule is left as it was given and tx
 *         holds no encoded container. */
OX_API int OxTx_encodeContainer(OxTx *tx, bvec *container, int capsuleLength);
/** Whitens capsule bytes 4..L-1 in place (the OX_WHITENING_* generator).
 * @param capsule L bytes
 * @param capsuleLength L; L <= 4 does nothing
 * @param seed the whitening seed (OX_WHITENING_SEED) */
OX_API void randomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed);
/** Undoes randomizeCapsule() (the same XOR). @copydetails randomizeCapsule */
OX_API void derandomizeCapsule(uint8_t *capsule, int capsuleLength, uint32_t seed);
/** Writes the CRC-32/BZIP2 of the capsule after it, least significant byte
 * first, and zeroes the rest of the container.
 * @param container calculateContainerLength(L) bytes
 * @param capsuleLength L; one without a container does nothing */
OX_API void addContainerCrc(uint8_t *container, int capsuleLength);
/** Writes the Reed-Solomon parity rows of the container.
 * @param container calculateContainerLength(L) bytes
 * @param capsuleLength L */
OX_API void addRsFec(uint8_t *container, int capsuleLength);
/** Number of Reed-Solomon words of a container: ceil((L + 4) / 251).
 * @param capsuleLength L
 * @return the number of words, 0 for a negative L */
OX_API int calculateNumRsWords(int capsuleLength);
/** Logs the first 20 bytes of a container, as printPackedCapusle().
 * @param container the container; missing bytes (or NULL) log as 0 */
OX_API void printCapusle(const bvec *container);
/** @} */

/** @name Chunk selection
 * @{ */
/** The 14207 punctured, shuffled bits of frame chunkId (seeds and draws
 * from the process-wide generator).
 * @param tx a record with an encoded container; without one (or NULL) the
 *        chunk is all zero, logged
 * @param chunk resized to OX_CHUNK_BITS (left empty, logged, without memory) */
OX_API void OxTx_getChunk(const OxTx *tx, bvec *chunk);
/** Advances chunkId (16383 wraps to 0).
 * @param tx the record
 * @return the new chunkId; 0 for NULL */
OX_API uint32_t OxTx_updateChunkId(OxTx *tx);
/** The multipliers of the chunk maps, searched in primes[] from the first
 * prime >= 32.
 * @param K bits per coded stream
 * @param unused unused
 * @param P1 receives the first multiplier (NULL: not stored)
 * @param P2 receives the second (NULL: not stored)
 * @param P3 receives the first again (NULL: not stored)
 * @return 0, or -1 when a search reached the table's last entry and it divides K */
OX_API int choosePruningP(uint32_t K, int unused, uint32_t *P1, uint32_t *P2, uint32_t *P3);
/** Position j of the systematic window map, (P (j + s) + t + c) mod K.
 * @param j the position in the window
 * @param K bits per stream; 0 gives 0
 * @param P the multiplier
 * @param c the additive constant
 * @return the bit index */
OX_API uint32_t pruningSystematic(uint32_t j, uint32_t K, uint32_t P, uint32_t c);
/** The parity-1 map (the systematic one's s and t). @copydetails pruningSystematic */
OX_API uint32_t pruningParity1(uint32_t j, uint32_t K, uint32_t P, uint32_t c);
/** The parity-2 map (its own t). @copydetails pruningSystematic */
OX_API uint32_t pruningParity2(uint32_t j, uint32_t K, uint32_t P, uint32_t c);
/** @} */

/** @name Frame header
 * @{ */
/** The 1280 coded header bits of the current frame.
 * @param tx the record
 * @param header resized to OX_HEADER_BITS (empty, logged, without memory) */
OX_API void OxTx_getHeader(const OxTx *tx, bvec *header);
/** Eight header bytes to 64 pre-interleaved, whitened values (0 or 1).
 * @param bytes OX_HEADER_BYTES bytes
 * @param out 64 values */
OX_API void scrambleHeader(const uint8_t *bytes, int16_t *out);
/** Rate-1/4 convolutional code (133, 171, 145, 133), K = 7.
 * @param in 64 input values (0 or 1)
 * @param out 256 coded values
 * @return 64, or 0 for NULL */
OX_API int QuorConv_encode(const int16_t *in, int16_t *out);
/** 256 coded values interleaved and repeated five times into 1280 bits.
 * @param in 256 values
 * @param out resized to OX_HEADER_BITS (empty, logged, without memory) */
OX_API void interleaveHeader(const int16_t *in, bvec *out);
/** Key-hash bits into headerFlags when encrypted.
 * @param tx the record
 * @return the new flags, or 0 when not encrypted (or NULL) */
OX_API int fillCryptoInfo(OxTx *tx);
/** @} */

/** @name Receiver-side decoders
 * The transmitter never calls them.
 * @{ */

/** Header Viterbi decoder: 256 soft values in coded order (positive votes
 * for bit 0) to the 64 encoder inputs u[0..63] (0 or 1; u[58..63] is the
 * zero tail).
 * @param soft 256 soft values
 * @param out 64 decisions
 * @return 64, or 0 (logged) when a pointer is missing */
OX_API int QuorConv_decode(const float *soft, int16_t *out);
/** The same with integer soft values. @copydetails QuorConv_decode */
OX_API int QuorConv_decode_fxp(const int32_t *soft, int16_t *out);
/** The header decoder with known bits.
 * @param soft 256 soft values
 * @param priors 58 values for u[0..57]: > 0 known 0, < 0 known 1, 0 unknown
 * @param out 64 decisions
 * @return 64, or 0 (logged) when a pointer is missing */
OX_API int QuorConv_decodeWithPriors(const float *soft, const int16_t *priors, int16_t *out);
/** The same with integer soft values. @copydetails QuorConv_decodeWithPriors */
OX_API int QuorConv_decodeWithPriors_fxp(const int32_t *soft, const int16_t *priors, int16_t *out);

/** Reed-Solomon decoder of one word. A received word is 255 bytes, byte k
 * the coefficient of x^k (parity at 0..3, data at 4..254).
 * @param received 255 bytes
 * @param out 255 bytes (corrected, or the input when not correctable)
 * @return 0 clean, 1 or 2 bytes corrected, -1 not correctable; -1 (logged)
 *         also when a pointer is missing */
OX_API int QuorRs_decode(const uint8_t *received, uint8_t *out);
/** Decodes every word of a received container in place.
 * @param container C bytes
 * @param C the container length
 * @return the number of words whose status was not 0; 0 when C holds no
 *         word; -1 (logged) when the container is missing */
OX_API int checkRsFec(uint8_t *container, int C);
/** checkRsFec() with the per-word status and the per-byte reliability.
 * @param container C bytes
 * @param C the container length
 * @param status resized to the R words: 0, 1, 2 or 0xFF
 * @param reliability resized to C bytes: 255 over the bytes of words with
 *        status 0 or 1, else 0
 * @return as checkRsFec() */
OX_API int checkRsFec_ext(uint8_t *container, int C, bvec *status, bvec *reliability);

/** One max-log-MAP pass over a 4-state RSC code (32-bit integers). Soft
 * values: positive favours bit 0.
 * @param sys systematic soft values
 * @param parity parity soft values, as many
 * @param apriori a-priori values; NULL or shorter: 0 beyond its length
 * @param out one extrinsic value per systematic value (not an input)
 * @param terminated non-zero when the trellis ends in state 0
 * @return 0, or -1 (logged) on bad arguments */
OX_API int decodeRsc4State_fxp(const vec32 *sys, const vec32 *parity, const vec32 *apriori, vec32 *out,
                               int terminated);
/** out[j] = in[interleaver[j]].
 * @param in the values
 * @param out takes the interleaver's length (empty, logged, on bad arguments)
 * @param interleaver the permutation */
OX_API void symInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/** out[interleaver[j]] = in[j]. @copydetails symInterleave_fxp */
OX_API void symDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/** Iterative turbo decoding into the K/8 container bytes (still whitened).
 * @param soft 3K soft values: systematic, parity 1, parity 2
 * @param out resized to K/8 bytes
 * @param interleaver the turbo interleaver (K entries)
 * @param maxIterations the most iterations
 * @param scale extrinsic weight, 4096 = 1.0
 * @return 1 when the capsule CRC-32 checks, else 0 (logged on bad arguments) */
OX_API int decodeBlock_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int maxIterations, int scale);

/** Iterative Viterbi decoding. Packed vectors: bit n is bit 31 - (n % 32)
 * of word n / 32; as a sign a set bit is -1, a clear bit +1.
 * @param soft soft values as for decodeBlock_fxp()
 * @param out resized to K/8 bytes
 * @param interleaver the turbo interleaver
 * @param noise noise figure of the soft values; <= 0 counts as none
 * @param p interleaved-order decisions kept between calls (ceil(K / 32) words)
 * @param q the other decisions kept between calls (not p)
 * @param reset when set, clears p and q and itself
 * @param budget iterations, clamped to 10
 * @return 1 when the capsule CRC-32 checks, else 0 */
OX_API int decodeBlockVA_fxp(const vec32 *soft, bvec *out, const ivec *interleaver, int noise, vec32 *p,
                             vec32 *q, int *reset, int budget);
/** Viterbi decisions for the bits start .. start + length - 1 of out.
 * @param combined the block's combined inputs (length values)
 * @param parity the whole parity stream
 * @param out packed decisions; must hold the bits (else logged)
 * @param start first bit
 * @param length bits; <= 0 does nothing */
OX_API void decoderViterbi(const int32_t *combined, const int32_t *parity, vec32 *out, int start, int length);
/** A packed bit as a sign.
 * @param packed the packed bits
 * @param n the bit
 * @return -1 for a set bit, +1 for a clear one; 0 (logged) outside the vector */
OX_API int readBitInt(const vec32 *packed, int n);
/** Hard decisions: bit start + i = 1 when values[i] < 0, else 0, for i < count.
 * @param values count values
 * @param packed the packed bits; must hold them (else logged)
 * @param start first bit
 * @param count bits; <= 0 does nothing */
OX_API void saveSoftInts_HardBits(const int32_t *values, vec32 *packed, int start, int count);
/** Output bit j = input bit interleaver[j], packed.
 * @param in packed bits
 * @param out packed bits
 * @param interleaver the permutation */
OX_API void bitsInterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/** Output bit interleaver[j] = input bit j, packed. @copydetails bitsInterleave_fxp */
OX_API void bitsDeinterleave_fxp(const vec32 *in, vec32 *out, const ivec *interleaver);
/** Packed bit n = container bit K - 1 - n (most significant first).
 * @param bytes (K + 7) / 8 bytes
 * @param packed resized to ceil(K / 32) words
 * @param K bits, > 0 (else logged) */
OX_API void rsFec_deinterleave_fxp(const uint8_t *bytes, vec32 *packed, int K);
/** Back from rsFec_deinterleave_fxp() into (K + 7) / 8 bytes.
 * @param packed at least K bits (else logged)
 * @param bytes (K + 7) / 8 bytes
 * @param K bits, > 0 */
OX_API void rsFec_interleave_fxp(const vec32 *packed, uint8_t *bytes, int K);
/** @} */

/** @} */

OX_END_DECLS

#endif
