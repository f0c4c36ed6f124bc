/**
 * @file ox/crypto.h
 * @brief Cryptography: the 256-bit digest, the GOST 28147-89 block cipher and
 *        its modes, passphrase keys and the encryption of the container.
 * @ingroup crypto
 */
#ifndef OX_CRYPTO_H
#define OX_CRYPTO_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/support.h"

OX_BEGIN_DECLS

struct OxTx;

/**
 * @defgroup crypto Cryptography (ox/crypto.h)
 * @brief Digest, block cipher, modes, keys and container encryption.
 *
 * The digest is the SHA-256 construction started from the library's own
 * words (OX_SHA_START_WORDS) with a 32-bit bit counter. Blocks of the cipher
 * are two 32-bit words N1, N2; a key is eight words K0..K7. Where bytes are
 * involved (keys from sha_done(), strings, the container), word i is bytes
 * 4i..4i+3, least significant byte first. The constants the modes use are in
 * ox/protocol.h.
 *
 * Every holder of a key calls gost_reset_key() (or gost_ofb_stop()) before its
 * context goes out of scope. Every call accepts NULL pointers and then does
 * nothing (returning 0, or NULL).
 *
 * Threads: contexts belong to their caller; the substitution tables are
 * constant. sha_init_random(), align_buffer(), complete_buffer(),
 * EncryptString() and the key derivation reseed and draw from the
 * process-wide generator (init_genrand()), so they are not to run on two
 * threads at once (nor beside encoding). encryptContainer() reads the
 * transmitter session's passphrase.
 * @{
 */

/** Running state of one digest computation. */
typedef struct ShaContext {
    uint32_t state[8];   /**< chaining value H0..H7 */
    uint32_t bitCount;   /**< bits of the completed blocks, modulo 2^32 */
    uint32_t bufferUsed; /**< bytes waiting in buffer, 0..63 between calls */
    uint8_t buffer[64];  /**< the current, incomplete block */
} ShaContext;

/** One key and the state of a gamma stream. */
typedef struct GostContext {
    uint32_t key[8];      /**< K0..K7 */
    uint32_t counter[2];  /**< gamma counter; zero while no stream runs */
    uint8_t gammaPending; /**< 1: the next word needs a fresh gamma block */
    uint32_t gamma[2];    /**< the current gamma block G0, G1 */
} GostContext;

#define OX_DIGEST_BYTES 32 /**< bytes of a digest */
#define OX_KEY_BYTES 32    /**< bytes of a cipher key */
/** Largest key file gost_genkey_file() accepts, in bytes. */
#define OX_MAX_KEY_FILE 5000000

/** @name Digest
 * @{ */
/** Standard start (the library's own words).
 * @param ctx the context
 * @return ctx (NULL for NULL) */
OX_API ShaContext *sha_init(ShaContext *ctx);
/** Seeded start: reseeds the process-wide generator with seed and takes
 * 16 draws; word i = (draw 2i << 16) | (draw 2i+1 & 0xFFFF).
 * @param ctx the context
 * @param seed the generator seed */
OX_API void sha_init_random(ShaContext *ctx, uint32_t seed);
/** Absorbs bytes.
 * @param ctx the context
 * @param data count bytes
 * @param count bytes; nothing for count <= 0 */
OX_API void sha_process(ShaContext *ctx, const uint8_t *data, int count);
/** Writes the digest (each word most significant byte first). The context
 * is spent and wiped afterwards.
 * @param ctx the context
 * @param digest OX_DIGEST_BYTES bytes */
OX_API void sha_done(ShaContext *ctx, uint8_t *digest);
/** Digest of count bytes from the standard start.
 * @param data count bytes
 * @param count bytes
 * @param digest OX_DIGEST_BYTES bytes */
OX_API void sha_memory(const uint8_t *data, int count, uint8_t *digest);
/** Digest of a whole file.
 * @param path the file
 * @param digest OX_DIGEST_BYTES bytes
 * @return 1 with the digest written; 0 when the file cannot be opened, is
 *         empty, no memory is available for it, or it reads short */
OX_API int sha_file(const char *path, uint8_t *digest);
/** n rounded up to a multiple of 8.
 * @param n bytes
 * @return the rounded length */
OX_API int get_aligned64_length(int n);
/** The bytes padded to a multiple of 8.
 * @param data n bytes
 * @param n bytes, > 0
 * @param timeSeeded the filler flag of complete_buffer()
 * @return data itself when n is a multiple of 8; otherwise a new block
 *         (release with ox_free_memory()) of get_aligned64_length(n) bytes: the
 *         n bytes, then filler. NULL for a NULL pointer, n <= 0 or no memory. */
OX_API uint8_t *align_buffer(uint8_t *data, int n, int timeSeeded);
/** Seeds the generator and writes filler bytes.
 * @param buffer total bytes; with NULL only the generator is seeded
 * @param total bytes of the buffer
 * @param used bytes already used; bytes used..total-1 are filled when 0 < used < total
 * @param timeSeeded low 8 bits set: seeded from get_system_time(), else from
 *        OX_FILLER_SEED (reproducible) */
OX_API void complete_buffer(uint8_t *buffer, int total, int used, int timeSeeded);
/** @} */

/** @name Block cipher
 * @{ */
/** Marks the substitution tables ready (they are built at compile time). */
OX_API void gost_init(void);
/** Copies the eight key words into ctx->key (the areas may overlap).
 * @param key eight words
 * @param ctx the context */
OX_API void gost_set_key(const uint32_t *key, GostContext *ctx);
/** Wipes ctx->key.
 * @param ctx the context
 * @return 0 */
OX_API int gost_reset_key(GostContext *ctx);
/** Encrypts one block.
 * @param in two words
 * @param out two words (may be in)
 * @param ctx the key
 * @return out */
OX_API uint32_t *gost_crypt(const uint32_t *in, uint32_t *out, const GostContext *ctx);
/** Decrypts one block.
 * @param in two words
 * @param out two words (may be in)
 * @param ctx the key */
OX_API void gost_decrypt(const uint32_t *in, uint32_t *out, const GostContext *ctx);
/** @} */

/** @name Modes
 * Buffers are whole blocks; input and output may coincide.
 * @{ */
/** Starts a gamma stream, word by word: counter = E(synchro).
 * @param ctx the keyed context
 * @param synchro two words */
OX_API void gost_ofb_start(GostContext *ctx, const uint32_t *synchro);
/** The word XOR the next 32 bits of gamma (its own inverse).
 * @param ctx the started context; NULL returns the word unchanged
 * @param word the word
 * @return the enciphered (or deciphered) word */
OX_API uint32_t gost_ofb_encrypt(GostContext *ctx, uint32_t word);
/** Ends the stream: wipes the key, the counter and the gamma block.
 * @param ctx the context
 * @return 0 */
OX_API int gost_ofb_stop(GostContext *ctx);
/** Gamma over whole blocks; leaves ctx->counter alone.
 * @param in blocks * 2 words
 * @param out blocks * 2 words
 * @param blocks number of blocks
 * @param synchro two words
 * @param ctx the key */
OX_API void gost_ofb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
/** Cipher feedback encryption over whole blocks. @copydetails gost_ofb_encrypt_buffer */
OX_API void gost_cfb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
/** Cipher feedback decryption over whole blocks. @copydetails gost_ofb_encrypt_buffer */
OX_API void gost_cfb_decrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
/** 64-bit MAC (16 rounds per block, untruncated).
 * @param data blocks * 2 words; NULL only with no blocks
 * @param blocks number of blocks
 * @param out receives the MAC in out[0], out[1]
 * @param ctx the key */
OX_API void gost_mac(const uint32_t *data, int blocks, uint32_t *out, const GostContext *ctx);
/** String envelope: digest of the padded text, then the text and its
 * (time-seeded) filler, all in feedback mode under OX_STRING_SYNCHRO.
 * @param text length bytes (may overlap out)
 * @param length bytes, >= 0
 * @param out the envelope
 * @param capacity bytes of out
 * @param ctx the key
 * @return the envelope length (get_aligned64_length(length) + 32), or 0 on a
 *         bad argument or a short output */
OX_API int EncryptString(const uint8_t *text, int length, uint8_t *out, int capacity, const GostContext *ctx);
/** Opens a string envelope.
 * @param envelope length bytes
 * @param length bytes: a multiple of 8 above 32
 * @param out receives the text with its filler (length - 32 bytes)
 * @param capacity bytes of out, at least length (the whole envelope is
 *        deciphered into it)
 * @param ctx the key
 * @return length - 32, or 0 on a bad length, a short output or a digest
 *         mismatch (out is then wiped) */
OX_API int DecryptString(const uint8_t *envelope, int length, uint8_t *out, int capacity, const GostContext *ctx);
/** @} */

/** @name Keys
 * @{ */
/** Whether the eight key words are pairwise different.
 * @param key eight words
 * @return 1 when they are, else 0 (also for NULL) */
OX_API int gost_validate_key(const uint32_t *key);
/** Key of a passphrase: the first seeded digest (OX_KEY_SEEDS 0..62 in
 * order) that gost_validate_key() accepts.
 * @param passphrase length bytes
 * @param length bytes, > 0
 * @param key receives OX_KEY_BYTES bytes
 * @return 1 with the key written, else 0 */
OX_API int gost_genkey(const uint8_t *passphrase, int length, uint8_t *key);
/** The same as gost_genkey() over the contents of a file.
 * @param path a file of 1 to OX_MAX_KEY_FILE bytes
 * @param key receives OX_KEY_BYTES bytes
 * @return 1 with the key written, else 0 */
OX_API int gost_genkey_file(const char *path, uint8_t *key);
/** @} */

/** @name Container encryption
 * @{ */
/** Enciphers container bytes 4..L-1 under the transmitter session's
 * passphrase (OxSession_setPassphrase()), as OxTx_encryptContainer() with
 * the key gost_genkey() derives. Logs under the tag "libox".
 * @param tx the transmitter
 * @param container the container
 * @param capsuleLength L, > 4 and within the container
 * @return 1 when done; 0 (logged "Encryption failed") when there is no
 *         passphrase, no key, or no valid container */
OX_API int encryptContainer(struct OxTx *tx, bvec *container, int capsuleLength);
/** Enciphers container bytes 4..L-1 in place with the gamma stream under
 * OX_CONTAINER_SYNCHRO and sets tx->encrypted and tx->keyHash.
 * @param tx the transmitter
 * @param container the container
 * @param capsuleLength L, > 4 and within the container (else logged,
 *        nothing enciphered)
 * @param key OX_KEY_BYTES bytes
 * @return 0 always */
OX_API int OxTx_encryptContainer(struct OxTx *tx, bvec *container, int capsuleLength, const uint8_t *key);
/** @} */

/** @} */

OX_END_DECLS

#endif
