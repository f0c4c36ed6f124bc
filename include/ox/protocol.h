/**
 * @file ox/protocol.h
 * @brief On-air constants: everything a receiver shares with the transmitter.
 * @ingroup protocol
 */
/**
 * @defgroup protocol On-air constants (ox/protocol.h)
 * @brief Seeds, tables, synchros, lengths and delays a receiver shares.
 *
 * Everything a receiver must share with the transmitter and that is not
 * fixed by a formula lives here, with its value, so that a receiver can be
 * written from this header alone.
 *
 * The 32-bit seeds are the first four bytes (least significant first) of the
 * SHA-256 digest of the text "libox_tx <name> seed", e.g. "libox_tx
 * interleaver seed". The header tables are drawn with the library's own
 * generator: init_genrand(OX_HEADER_TABLE_SEED), then a Fisher-Yates
 * shuffle (as createInterleaver does) of 0..28 for headerPreInt, then one of
 * 0..255 for headerInt, then eight genrand_int31 draws whose low bytes are
 * headerScram.
 *
 * The header is a leaf (it includes only ox/export.h); the tables exported as
 * data are constant, so every thread may read them.
 */
#ifndef OX_PROTOCOL_H
#define OX_PROTOCOL_H

#include <stdint.h>

#include "ox/export.h"

OX_BEGIN_DECLS

/** @addtogroup protocol
 * @{ */

/** @name Frame geometry
 * @{ */
#define OX_SAMPLE_RATE 44100        /**< samples per second on the air */
#define OX_SYMBOLS_PER_FRAME 35     /**< OFDM symbols per frame */
#define OX_CARRIERS 365             /**< carriers per symbol */
#define OX_FIRST_BIN 144            /**< transform bin of carrier 0 */
#define OX_FFT_SIZE 1024            /**< samples of a symbol body */
#define OX_PREFIX_LENGTH 121        /**< cyclic prefix: the last 121 body samples */
#define OX_SYMBOL_LENGTH 1266       /**< prefix + body + suffix */
#define OX_FRAME_LENGTH 44310       /**< 35 symbols */
#define OX_CHUNK_BITS 14207         /**< coded chunk bits per frame */
#define OX_HEADER_BITS 1280         /**< coded header bits per frame */
#define OX_FIR_TAPS 65              /**< transmit filter taps (its delay line) */
#define OX_WINDOW_LENGTH 13         /**< cross-fade length: the window delays the output by this */
#define OX_SUFFIX_LENGTH OX_PREFIX_LENGTH  /**< cyclic suffix: the first 121 body samples */
#define OX_HALF_SPECTRUM (OX_FFT_SIZE / 2) /**< bins handed to the transform; 509..511 stay zero */
#define OX_FIR_SHIFT 16             /**< right shift of the transmit filter's 32-bit sums */
#define OX_FIR_DELAY ((OX_FIR_TAPS - 1) / 2) /**< samples of delay of the linear-phase filter */
/** The symbol samples that cyclically precede the prefix (1011..1023) and
 * follow the suffix (242..254): what the cross-fades blend with. */
#define OX_WINDOW_PRE_EXTENSION (OX_FFT_SIZE - OX_WINDOW_LENGTH) /**< start of those before the prefix (1011) */
#define OX_WINDOW_CONTINUATION (OX_PREFIX_LENGTH + OX_SUFFIX_LENGTH) /**< start of those after the suffix (242) */

/** @} */

/** @name Frame grid (symbol 0 is the sync symbol)
 * @{ */
#define OX_PILOT_LENGTH 122         /**< pnPilot entries; symbol s starts at entry s */
#define OX_HEADER_SYMBOLS 32        /**< symbols 1..32 carry header cells */
#define OX_HEADER_CARRIER_SETS 8    /**< symbol s uses headerCarrierTable[(s - 1) % 8] */
#define OX_HEADER_CARRIERS 40       /**< header cells per header symbol */
#define OX_ONE_BIT_AMPLITUDE 16384  /**< one-bit cell: +-0.5 in Q15, bit 1 negative */
#define OX_TWO_BIT_AMPLITUDE 11585  /**< each half of a two-bit cell: 0.5 / sqrt(2) in Q15 */

/** @} */

/** @name The process-wide generator (init_genrand, genrand_int31), mod 2^32
 * @{ */
#define OX_GENRAND_SEED_XOR 0xC318C72Du         /**< seeding: s = (seed ^ X) * M - D */
#define OX_GENRAND_SEED_MULTIPLIER 201201733u   /**< M of the seeding step */
#define OX_GENRAND_SEED_DECREMENT 1370721001u   /**< D of the seeding step */
#define OX_GENRAND_MULTIPLIER 1103515245u       /**< each draw: s = s * A + C */
#define OX_GENRAND_INCREMENT 12345u             /**< C of the draw step */
#define OX_GENRAND_SHIFT 2                      /**< a draw is s >> 2, 30 bits */

/** @} */

/** @name Turbo code
 * @{ */
#define OX_TURBO_BLOCK_BITS 16384   /**< both RSC encoders restart every 16384 bits */
#define OX_PRIME_COUNT 95           /**< primes[]: every third prime from 3, then 1801, 1811 */

/** @} */

/** @name Container
 * Capsule, CRC-32, zero bytes, Reed-Solomon parity rows.
 * @{ */
#define OX_CAPSULE_CLEAR_BYTES 4    /**< object type and 24-bit length, never whitened */
#define OX_CONTAINER_CRC_BYTES 4    /**< CRC-32/BZIP2 after the capsule, LSB first */
#define OX_RS_DATA_BYTES 251        /**< data bytes per Reed-Solomon word (by stride) */
#define OX_RS_PARITY_BYTES 4        /**< parity bytes per word, in four rows */
#define OX_CONTAINER_QUANTUM 6      /**< the container length is a multiple of 6 bytes */
/** Capsule whitening: x = x * 69069 + 5 per byte from byte 4, byte ^= x >> 18. */
#define OX_WHITENING_MULTIPLIER 69069u /**< multiplier of the whitening generator */
#define OX_WHITENING_INCREMENT 5u /**< increment of the whitening generator */
#define OX_WHITENING_SHIFT 18 /**< the byte XORed is x >> 18 */

/** @} */

/** @name Chunk selection and puncturing
 * @{ */
#define OX_CHUNK_WINDOW 4493        /**< positions per stream, and the window step per chunk */
#define OX_CHUNK_RANDOM_SYSTEMATIC 244 /**< random positions of the systematic stream */
#define OX_CHUNK_RANDOM_PARITY 242  /**< random positions of each parity stream */
#define OX_CHUNK_OFFSET_SYSTEMATIC 257u /**< additive constant c of each map, mod K */
#define OX_CHUNK_OFFSET_PARITY1 167u /**< additive constant of the parity-1 map */
#define OX_CHUNK_OFFSET_PARITY2 107u /**< additive constant of the parity-2 map */
#define OX_CHUNK_ID_PERIOD 16384    /**< chunkId counts 0..16383 and wraps */
#define OX_PRUNING_FLOOR 32u        /**< P1 is searched from the first prime >= 32 */
#define OX_PRUNING_TRIES 3          /**< a search tests an entry and the next; the third is untested */
/** Map j -> (P (j + s) + t + c) mod K, s and t chosen by j mod 4. The
 * systematic and parity-1 maps share s and t; parity 2 has its own t. */
#define OX_PRUNING_SHIFT { 0, 0, 4, 4 } /**< s by j mod 4 */
#define OX_PRUNING_TERM_SYSTEMATIC { 0, 8, 20, 24 } /**< t by j mod 4, systematic and parity 1 */
#define OX_PRUNING_TERM_PARITY2 { 0, 4, 12, 8 } /**< t by j mod 4, parity 2 */

/** @} */

/** @name Frame header
 * @{ */
#define OX_HEADER_BYTES 8           /**< six field bytes and the CRC-16/GENIBUS */
#define OX_HEADER_CRC_MASK 0xFFFF   /**< final mask of that CRC-16 */
#define OX_HEADER_SKIPPED_BITS 6    /**< the zero top bits of byte 0 are not sent */
#define OX_HEADER_SENT_BITS 58      /**< h[0..57] = header bits 6..63 */
#define OX_HEADER_HALF 29           /**< headerPreInt permutes both halves of h */
#define OX_HEADER_ENCODER_INPUT 64  /**< 58 bits and 6 zero tail bits */
#define OX_HEADER_CODED_BITS 256    /**< rate 1/4 */
#define OX_HEADER_REPETITIONS 5     /**< the 256 interleaved bits are sent five times */
#define OX_HEADER_UNIT_BITS (8 * OX_CONTAINER_QUANTUM) /**< the length field counts K / 48 */
/** Generators (octal, bit 6 = current input) of v[4t], v[4t+1], v[4t+2]; v[4t+3] repeats v[4t]. */
#define OX_HEADER_GENERATOR_A 0133u /**< generator of v[4t] (and v[4t+3]) */
#define OX_HEADER_GENERATOR_B 0171u /**< generator of v[4t+1] */
#define OX_HEADER_GENERATOR_C 0145u /**< generator of v[4t+2] */
/** Flag bits: 0 frame kind (masked or symbol path), 1 encrypted, 2-3 two
 * key-hash bits, those of pair chunkId % 4. Bits 4-7 are not sent. */
#define OX_HEADER_FLAG_FRAME_KIND 0x01u /**< flag bit 0: masked or symbol-path frame */
#define OX_HEADER_FLAG_ENCRYPTED 0x02u /**< flag bit 1: the container is encrypted */
#define OX_HEADER_FLAG_KEY_SHIFT 2 /**< position of the two key-hash bits */
#define OX_HEADER_FLAG_KEY_MASK 0x0Cu /**< the two key-hash bits */

/** @} */

/** @name Carrier phase scrambling
 * Per carrier s = s * 69069 + 5 from OX_PHASE_SEED; factor index (s >> 18) &
 * 63, the real part negated when bit 16 of s is set, the imaginary part when
 * bit 17 is.
 * @{ */
#define OX_PHASE_MULTIPLIER 69069u /**< multiplier of the phase generator */
#define OX_PHASE_INCREMENT 5u /**< increment of the phase generator */
#define OX_PHASE_INDEX_SHIFT 18 /**< factor index (s >> 18) & 63 */
#define OX_PHASE_FACTORS 64         /**< first-quadrant factors, OX_PHASE_REAL / OX_PHASE_IMAG */
#define OX_PHASE_REAL_SIGN_BIT 16 /**< bit of s that negates the real part */
#define OX_PHASE_IMAG_SIGN_BIT 17 /**< bit of s that negates the imaginary part */

/** @} */

/** @name Seeds and header tables
 * @{ */
/** Seed of the turbo interleaver (OxTx.interleaverSeed after a reset). */
#define OX_INTERLEAVER_SEED 0x37d10e03u
/** Seed of the capsule whitening (bytes 4 to a-1 of the capsule). */
#define OX_WHITENING_SEED 0x61e88b71u
/** Seed whose first generator draw masks the container hash. */
#define OX_HASH_MASK_SEED 0x080ac571u
/** Seed from which the three header tables below were drawn. */
#define OX_HEADER_TABLE_SEED 0x856fb550u
/** Start state of the carrier phase generator, reloaded every frame (symbol). */
#define OX_PHASE_SEED 0x6b142acbu

/** Pre-interleaver of the 58 header bits: u[2i] = h[t[i]], u[2i+1] = h[t[i] + 29]. */
#define OX_HEADER_PRE_INT { \
    23, 26, 6, 28, 11, 12, 25, 8, 16, 5, 1, 22, 7, 17, 19, 10, 0, 15, 20, 24, \
    21, 18, 27, 4, 3, 13, 2, 9, 14 }
/** Whitening mask of the header bits: bit c of the little-endian word XORs u[c]. */
#define OX_HEADER_SCRAM { 0x8f, 0xf1, 0x46, 0x12, 0x8a, 0xd0, 0x39, 0x89 }
/** Interleaver of the 256 coded header bits: output i = v[t[i]]. */
#define OX_HEADER_INT { \
    176, 185, 154, 160, 111, 39, 12, 192, 212, 182, 166, 204, 16, 156, 87, 26, \
    112, 100, 23, 132, 47, 136, 90, 188, 86, 64, 198, 101, 40, 117, 7, 184, \
    207, 15, 233, 193, 175, 44, 89, 157, 245, 220, 129, 214, 48, 96, 244, 249, \
    91, 216, 179, 22, 85, 58, 203, 82, 177, 201, 173, 60, 75, 229, 11, 81, \
    120, 113, 70, 83, 169, 24, 5, 110, 27, 140, 221, 32, 218, 123, 73, 84, \
    77, 219, 55, 6, 104, 38, 108, 79, 238, 246, 42, 56, 99, 152, 232, 165, \
    20, 190, 41, 78, 196, 8, 25, 180, 115, 170, 242, 133, 174, 142, 138, 29, \
    31, 143, 52, 94, 153, 163, 88, 71, 107, 181, 178, 231, 172, 128, 161, 17, \
    106, 137, 69, 122, 124, 226, 228, 43, 205, 171, 195, 76, 253, 230, 98, 37, \
    109, 215, 223, 149, 225, 248, 13, 127, 252, 19, 139, 116, 72, 62, 224, 202, \
    251, 151, 155, 14, 168, 144, 33, 247, 3, 65, 158, 164, 59, 186, 10, 125, \
    18, 105, 53, 118, 35, 146, 217, 209, 213, 147, 50, 243, 30, 150, 121, 97, \
    159, 194, 51, 162, 114, 92, 236, 131, 130, 103, 57, 235, 61, 0, 68, 197, \
    1, 119, 95, 222, 93, 102, 36, 183, 145, 255, 241, 148, 63, 126, 250, 9, \
    135, 141, 28, 74, 208, 4, 211, 187, 167, 227, 234, 80, 66, 2, 54, 45, \
    239, 67, 210, 206, 254, 46, 191, 199, 34, 189, 134, 240, 237, 200, 21, 49 }

/** The 64 first-quadrant phase factors, Q15: angle (2i + 1) * pi / 256,
 * real part round(32767 cos), imaginary part round(32767 sin). */
#define OX_PHASE_REAL { \
    32765, 32745, 32705, 32646, 32567, 32469, 32351, 32213, 32057, 31880, 31685, 31470, 31237, 30985, 30714, 30424, \
    30117, 29791, 29447, 29085, 28706, 28310, 27896, 27466, 27019, 26556, 26077, 25582, 25072, 24547, 24007, 23452, \
    22884, 22301, 21705, 21096, 20475, 19841, 19195, 18537, 17869, 17189, 16499, 15800, 15090, 14372, 13645, 12910, \
    12167, 11417, 10659, 9896, 9126, 8351, 7571, 6786, 5998, 5205, 4410, 3612, 2811, 2009, 1206, 402 }
/** Imaginary parts of the 64 phase factors, Q15 (see OX_PHASE_REAL). */
#define OX_PHASE_IMAG { \
    402, 1206, 2009, 2811, 3612, 4410, 5205, 5998, 6786, 7571, 8351, 9126, 9896, 10659, 11417, 12167, \
    12910, 13645, 14372, 15090, 15800, 16499, 17189, 17869, 18537, 19195, 19841, 20475, 21096, 21705, 22301, 22884, \
    23452, 24007, 24547, 25072, 25582, 26077, 26556, 27019, 27466, 27896, 28310, 28706, 29085, 29447, 29791, 30117, \
    30424, 30714, 30985, 31237, 31470, 31685, 31880, 32057, 32213, 32351, 32469, 32567, 32646, 32705, 32745, 32765 }

/** The same tables as exported data, for callers that prefer symbols. */
OX_API extern const int headerPreInt[OX_HEADER_HALF];        /**< OX_HEADER_PRE_INT */
OX_API extern const uint8_t headerScram[OX_HEADER_BYTES];    /**< OX_HEADER_SCRAM */
OX_API extern const int headerInt[OX_HEADER_CODED_BITS];     /**< OX_HEADER_INT */
OX_API extern const int16_t phaseReal_fxp[OX_PHASE_FACTORS]; /**< OX_PHASE_REAL */
OX_API extern const int16_t phaseImag_fxp[OX_PHASE_FACTORS]; /**< OX_PHASE_IMAG */

/** @} */

/** @name Cryptography
 * Derived like the seeds above, from SHA-256 of a "libox_tx ..." text read as
 * little-endian 32-bit words: word i is digest bytes 4i..4i+3. A one-word
 * constant is word 0, a synchro words 0 and 1, the start words words 0 to 7.
 * @{ */
/** Start words of the plain digest: SHA-256("libox_tx digest start words"), words 0..7. */
#define OX_SHA_START_WORDS { \
    0x51582da8u, 0xeaf572fdu, 0xf62ce8c8u, 0x6c51912bu, \
    0xd2cd8b43u, 0x60c25e6du, 0x10fdf3dau, 0x9a595248u }
/** Seed of reproducible filler bytes: SHA-256("libox_tx filler seed"), word 0. */
#define OX_FILLER_SEED 0xe571150du
/** Subtracted from get_system_time() to seed time-seeded filler:
 * SHA-256("libox_tx filler time offset seed"), word 0. */
#define OX_FILLER_TIME_OFFSET 0x989f400eu
/** Synchro {N1, N2} of the string envelope: SHA-256("libox_tx string envelope synchro"), words 0, 1. */
#define OX_STRING_SYNCHRO { 0xe4c89d81u, 0x5b5b2a11u }
/** Synchro {N1, N2} of the container gamma: SHA-256("libox_tx container synchro"), words 0, 1. */
#define OX_CONTAINER_SYNCHRO { 0x9d5a660du, 0xa0c3b41au }
/** The 64 key-derivation seeds, in order: seed i is word 0 of
 * SHA-256("libox_tx key derivation seed <i>"), i in decimal (0..63). */
#define OX_KEY_SEEDS { \
    0x4648cfc1u, 0x3431b245u, 0x09bfa0c3u, 0x9ea3a418u, 0x5af52e22u, 0xc6b0a2feu, 0xf013087du, 0xc4bcce66u, \
    0xdbc4d6e9u, 0xabd6db0au, 0x906c3092u, 0x193b4d97u, 0x250b821bu, 0xe44419cbu, 0xb1d9650eu, 0x0b99b04eu, \
    0x91fd3a72u, 0x4d89501du, 0xb40d84e7u, 0x34c77f93u, 0x639c3b48u, 0x17ed2c14u, 0x3bdce2fau, 0xf859afdau, \
    0x1a82cb36u, 0x55aba13eu, 0xb64208e4u, 0x09fe7d23u, 0xa03ae394u, 0x904b6c3au, 0x8fcd652cu, 0xd8e3b5efu, \
    0x457f41ecu, 0xd7c5d4e7u, 0xe755f4d1u, 0xfe3ef222u, 0xcc479496u, 0xc3c32245u, 0xe499c0fcu, 0xae78b91au, \
    0x9e3fdcfeu, 0x233dae8fu, 0x46a5bb46u, 0xb14b3a36u, 0x7ba1924fu, 0xde471dfeu, 0xb3e2b250u, 0xfd4f5479u, \
    0x2a69c9dau, 0x223b3474u, 0xb5290ba5u, 0xa917dd1bu, 0xf0336701u, 0x8c9076c2u, 0x6942a581u, 0xfc491d05u, \
    0x1be8ec8au, 0xe062017eu, 0x9216d612u, 0x768cdfecu, 0x0015fca4u, 0x2018f20au, 0x820db2a1u, 0xab4e0a3eu }

/** @} */

/** @name Sync reference
 * syncVectorTime_fxp[n] is the body sample n of the sync symbol (symbol 0 of
 * a frame from the grid, OX_PHASE_SEED, the phase tables and
 * weightVector_fxp, before the window), computed in double precision,
 * divided by OX_SYNC_VECTOR_DIVISOR and rounded: a receiver's copy at half
 * the transmitted level.
 * @{ */
#define OX_SYNC_VECTOR_DIVISOR 2 /**< divisor of syncVectorTime_fxp (half the transmitted level) */

/** @} */

/** @} */

OX_END_DECLS

#endif
