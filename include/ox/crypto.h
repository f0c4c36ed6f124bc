/* libox_tx cryptography: the 256-bit digest, the GOST 28147-89 block cipher
 * and its modes, passphrase keys and the encryption of the container.
 *
 * The digest is the SHA-256 construction started from the library's own
 * words (OX_SHA_START_WORDS) with a 32-bit bit counter. Blocks of the cipher
 * are two 32-bit words N1, N2; a key is eight words K0..K7. Where bytes are
 * involved (keys from sha_done, strings, the container), word i is bytes
 * 4i..4i+3, least significant byte first.
 *
 * Every holder of a key calls gost_reset_key (or gost_ofb_stop) before its
 * context goes out of scope. The constants the modes use are in ox/protocol.h.
 */
#ifndef OX_CRYPTO_H
#define OX_CRYPTO_H

#include <stdint.h>

#include "ox/export.h"
#include "ox/support.h"

OX_BEGIN_DECLS

struct OxTx;

/* Running state of one digest computation. */
typedef struct ShaContext {
    uint32_t state[8];   /* chaining value H0..H7 */
    uint32_t bitCount;   /* bits of the completed blocks, modulo 2^32 */
    uint32_t bufferUsed; /* bytes waiting in buffer, 0..63 between calls */
    uint8_t buffer[64];  /* the current, incomplete block */
} ShaContext;

/* One key and the state of a gamma stream. */
typedef struct GostContext {
    uint32_t key[8];      /* K0..K7 */
    uint32_t counter[2];  /* gamma counter; zero while no stream runs */
    uint8_t gammaPending; /* 1: the next word needs a fresh gamma block */
    uint32_t gamma[2];    /* the current gamma block G0, G1 */
} GostContext;

#define OX_DIGEST_BYTES 32
#define OX_KEY_BYTES 32
/* Largest key file gost_genkey_file accepts, in bytes. */
#define OX_MAX_KEY_FILE 5000000

/* ---- Digest. */
/* Standard start (the library's own words); returns ctx. */
OX_API ShaContext *sha_init(ShaContext *ctx);
/* Seeded start: reseeds the process-wide generator with seed and takes
 * 16 draws; word i = (draw 2i << 16) | (draw 2i+1 & 0xFFFF). */
OX_API void sha_init_random(ShaContext *ctx, uint32_t seed);
/* Absorbs count bytes (nothing for count <= 0). */
OX_API void sha_process(ShaContext *ctx, const uint8_t *data, int count);
/* Writes the 32-byte digest (each word most significant byte first). The
 * context is spent and wiped afterwards. */
OX_API void sha_done(ShaContext *ctx, uint8_t *digest);
/* Digest of count bytes from the standard start. */
OX_API void sha_memory(const uint8_t *data, int count, uint8_t *digest);
/* 1 with the digest of the whole file; 0 when it cannot be opened, is empty,
 * no memory is available for it, or it reads short. */
OX_API int sha_file(const char *path, uint8_t *digest);
/* n rounded up to a multiple of 8. */
OX_API int get_aligned64_length(int n);
/* data itself when n is a multiple of 8; otherwise a new block (release with
 * ox_free_memory) of get_aligned64_length(n) bytes: the n bytes, then filler.
 * NULL for a null pointer, n <= 0 or no memory. */
OX_API uint8_t *align_buffer(uint8_t *data, int n, int timeSeeded);
/* Seeds the generator (time-seeded when the low 8 bits of the flag are set,
 * else OX_FILLER_SEED), then fills bytes used..total-1 with filler when
 * buffer is not null and 0 < used < total. */
OX_API void complete_buffer(uint8_t *buffer, int total, int used, int timeSeeded);

/* ---- Block cipher. */
/* Marks the substitution tables ready (they are built at compile time). */
OX_API void gost_init(void);
/* Copies the eight key words into ctx->key (the areas may overlap). */
OX_API void gost_set_key(const uint32_t *key, GostContext *ctx);
/* Wipes ctx->key; 0. */
OX_API int gost_reset_key(GostContext *ctx);
/* Encrypts one block (in and out may be the same); returns out. */
OX_API uint32_t *gost_crypt(const uint32_t *in, uint32_t *out, const GostContext *ctx);
/* Decrypts one block (in and out may be the same). */
OX_API void gost_decrypt(const uint32_t *in, uint32_t *out, const GostContext *ctx);

/* ---- Modes. Buffers are whole blocks; input and output may coincide. */
/* Gamma stream, word by word: counter = E(synchro). */
OX_API void gost_ofb_start(GostContext *ctx, const uint32_t *synchro);
/* The word XOR the next 32 bits of gamma (its own inverse). */
OX_API uint32_t gost_ofb_encrypt(GostContext *ctx, uint32_t word);
/* Ends the stream: wipes the key, the counter and the gamma block; 0. */
OX_API int gost_ofb_stop(GostContext *ctx);
/* Gamma over whole blocks; leaves ctx->counter alone. */
OX_API void gost_ofb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
/* Cipher feedback over whole blocks. */
OX_API void gost_cfb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
OX_API void gost_cfb_decrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                                    const GostContext *ctx);
/* 64-bit MAC (16 rounds per block, untruncated) into out[0], out[1]. */
OX_API void gost_mac(const uint32_t *data, int blocks, uint32_t *out, const GostContext *ctx);
/* String envelope: digest of the padded text, then the text and its filler,
 * all in feedback mode under OX_STRING_SYNCHRO. The envelope length
 * (get_aligned64_length(n) + 32), or 0 on a bad argument or short output. */
OX_API int EncryptString(const uint8_t *text, int length, uint8_t *out, int capacity, const GostContext *ctx);
/* The text with its filler (length - 32 bytes) at the start of out, or 0 on
 * a bad length, a short output or a digest mismatch (out is then wiped). */
OX_API int DecryptString(const uint8_t *envelope, int length, uint8_t *out, int capacity, const GostContext *ctx);

/* ---- Keys. */
/* 1 when the eight words are pairwise different, else 0. */
OX_API int gost_validate_key(const uint32_t *key);
/* Key of a passphrase: the first seeded digest (OX_KEY_SEEDS 0..62 in order)
 * that gost_validate_key accepts; 1 with the 32 bytes written, else 0. */
OX_API int gost_genkey(const uint8_t *passphrase, int length, uint8_t *key);
/* The same over the contents of a file of 1 to OX_MAX_KEY_FILE bytes. */
OX_API int gost_genkey_file(const char *path, uint8_t *key);

/* ---- Container encryption. */
/* Enciphers container bytes 4..L-1 under the session's passphrase; 1 when
 * done, 0 when there is no passphrase, no key, or no valid container. */
OX_API int encryptContainer(struct OxTx *tx, bvec *container, int capsuleLength);
/* Enciphers container bytes 4..L-1 in place with the gamma stream under
 * OX_CONTAINER_SYNCHRO, sets tx->encrypted and tx->keyHash; always 0. */
OX_API int OxTx_encryptContainer(struct OxTx *tx, bvec *container, int capsuleLength, const uint8_t *key);

OX_END_DECLS

#endif
