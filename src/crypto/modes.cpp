// The cipher's modes: the gamma (counter keystream, named ofb) in word and
// block form, gamma with feedback (cipher feedback on whole blocks), the MAC,
// and the self-checking string envelope.
//
// The gamma counter differs from the standard: both of its words step
// modulo 2^32 - 1 (add, and add one more when the sum wrapped).

#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/gost_block.h"
#include "ox/crypto.h"
#include "ox/protocol.h"
#include "support/bytes.h"
#include "support/wipe.h"

namespace {

using ox::crypto::Block;

constexpr uint32_t kCounterStep0 = 0x01010101u;
constexpr uint32_t kCounterStep1 = 0x01010104u;
constexpr int kDigestBytes = OX_DIGEST_BYTES;
constexpr std::array<uint32_t, 2> kStringSynchro = OX_STRING_SYNCHRO;

// Addition modulo 2^32 - 1 as the gamma counter does it.
constexpr uint32_t addWrapPlusOne(uint32_t c, uint32_t step)
{
    const uint32_t sum = c + step;
    return sum < step ? sum + 1u : sum;
}

static_assert(addWrapPlusOne(0xFEFEFEFFu, kCounterStep0) == 1u);
static_assert(addWrapPlusOne(0xFEFEFEFCu, kCounterStep1) == 1u);
static_assert(addWrapPlusOne(0, kCounterStep0) == kCounterStep0);

constexpr Block stepCounter(Block c)
{
    return Block{addWrapPlusOne(c.n1, kCounterStep0), addWrapPlusOne(c.n2, kCounterStep1)};
}

// Blocks as arrays of words (the exported interface) or as bytes with each
// word least significant byte first (envelopes, containers).
struct WordBlocks {
    static Block load(const void *p, int i)
    {
        const auto *w = static_cast<const uint32_t *>(p) + 2 * i;
        return Block{w[0], w[1]};
    }
    static void store(void *p, int i, Block b)
    {
        auto *w = static_cast<uint32_t *>(p) + 2 * i;
        w[0] = b.n1;
        w[1] = b.n2;
    }
};

struct ByteBlocks {
    static Block load(const void *p, int i)
    {
        const auto *b = static_cast<const uint8_t *>(p) + 8 * i;
        return Block{ox::load32le(b), ox::load32le(b + 4)};
    }
    static void store(void *p, int i, Block v)
    {
        auto *b = static_cast<uint8_t *>(p) + 8 * i;
        ox::store32le(b, v.n1);
        ox::store32le(b + 4, v.n2);
    }
};

constexpr Block operator^(Block a, Block b) { return Block{a.n1 ^ b.n1, a.n2 ^ b.n2}; }

template <class Io>
void cfbEncrypt(const void *in, void *out, int blocks, Block synchro, const uint32_t key[8])
{
    Block s = synchro;
    for (int i = 0; i < blocks; ++i) {
        s = ox::crypto::encryptBlock(s, key) ^ Io::load(in, i);
        Io::store(out, i, s);
    }
    ox::secureWipe(s);
}

template <class Io>
void cfbDecrypt(const void *in, void *out, int blocks, Block synchro, const uint32_t key[8])
{
    Block s = synchro;
    for (int i = 0; i < blocks; ++i) {
        const Block c = Io::load(in, i);  // read before the output may overwrite it
        Io::store(out, i, ox::crypto::encryptBlock(s, key) ^ c);
        s = c;
    }
    ox::secureWipe(s);
}

// Compares without an early exit, so the time does not tell where the
// digests first differ.
bool sameDigest(const uint8_t *a, const uint8_t *b)
{
    uint8_t diff = 0;
    for (int i = 0; i < kDigestBytes; ++i) {
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return diff == 0;
}

}  // namespace

extern "C" {

void gost_ofb_start(GostContext *ctx, const uint32_t *synchro)
{
    if (ctx == nullptr || synchro == nullptr) {
        return;
    }
    ox::crypto::ensureTables();
    const Block c = ox::crypto::encryptBlock({synchro[0], synchro[1]}, ctx->key);
    ctx->counter[0] = c.n1;
    ctx->counter[1] = c.n2;
    ctx->gammaPending = 1;
}

uint32_t gost_ofb_encrypt(GostContext *ctx, uint32_t word)
{
    if (ctx == nullptr) {
        return word;
    }
    if (ctx->gammaPending == 1) {
        const Block c = stepCounter({ctx->counter[0], ctx->counter[1]});
        ctx->counter[0] = c.n1;
        ctx->counter[1] = c.n2;
        const Block g = ox::crypto::encryptBlock(c, ctx->key);
        ctx->gamma[0] = g.n1;
        ctx->gamma[1] = g.n2;
        ctx->gammaPending = 0;
        return word ^ ctx->gamma[0];
    }
    ctx->gammaPending = 1;
    return word ^ ctx->gamma[1];
}

// The gamma block is keystream as much as the counter: it goes too.
int gost_ofb_stop(GostContext *ctx)
{
    // The whole record, padding included: a compiler may store gammaPending
    // with a wider write and leave other bytes there.
    if (ctx != nullptr) {
        ox::secureWipe(*ctx);
    }
    return 0;
}

void gost_ofb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                             const GostContext *ctx)
{
    if (in == nullptr || out == nullptr || synchro == nullptr || ctx == nullptr) {
        return;
    }
    ox::crypto::ensureTables();
    Block t = ox::crypto::encryptBlock({synchro[0], synchro[1]}, ctx->key);
    Block g{};
    for (int i = 0; i < blocks; ++i) {
        t = stepCounter(t);
        g = ox::crypto::encryptBlock(t, ctx->key);
        WordBlocks::store(out, i, WordBlocks::load(in, i) ^ g);
    }
    ox::secureWipe(t);
    ox::secureWipe(g);
}

void gost_cfb_encrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                             const GostContext *ctx)
{
    if (in == nullptr || out == nullptr || synchro == nullptr || ctx == nullptr) {
        return;
    }
    ox::crypto::ensureTables();
    cfbEncrypt<WordBlocks>(in, out, blocks, {synchro[0], synchro[1]}, ctx->key);
}

void gost_cfb_decrypt_buffer(const uint32_t *in, uint32_t *out, int blocks, const uint32_t *synchro,
                             const GostContext *ctx)
{
    if (in == nullptr || out == nullptr || synchro == nullptr || ctx == nullptr) {
        return;
    }
    ox::crypto::ensureTables();
    cfbDecrypt<WordBlocks>(in, out, blocks, {synchro[0], synchro[1]}, ctx->key);
}

void gost_mac(const uint32_t *data, int blocks, uint32_t *out, const GostContext *ctx)
{
    if (out == nullptr || ctx == nullptr || (data == nullptr && blocks > 0)) {
        return;
    }
    ox::crypto::ensureTables();
    Block s{0, 0};
    for (int i = 0; i < blocks; ++i) {
        s = ox::crypto::macRounds(s ^ WordBlocks::load(data, i), ctx->key);
    }
    out[0] = s.n1;
    out[1] = s.n2;
    ox::secureWipe(s);
}

int EncryptString(const uint8_t *text, int length, uint8_t *out, int capacity, const GostContext *ctx)
{
    // Lengths near INT_MAX would overflow the envelope size.
    if (text == nullptr || out == nullptr || ctx == nullptr || length < 0 || length > 0x7FFFFFFF - 40) {
        return 0;
    }
    const int aligned = get_aligned64_length(length);
    if (capacity < aligned + kDigestBytes) {
        return 0;
    }
    ox::crypto::ensureTables();
    uint8_t *body = out + kDigestBytes;
    std::memmove(body, text, static_cast<size_t>(length));  // text and out may overlap
    complete_buffer(body, aligned, length, 1);
    sha_memory(body, aligned, out);
    const int total = aligned + kDigestBytes;
    cfbEncrypt<ByteBlocks>(out, out, total / 8, {kStringSynchro[0], kStringSynchro[1]}, ctx->key);
    return total;
}

// A mismatching digest leaves deciphered bytes of a forged or damaged
// envelope in the output; they are wiped before the 0 is returned.
int DecryptString(const uint8_t *envelope, int length, uint8_t *out, int capacity, const GostContext *ctx)
{
    if (envelope == nullptr || out == nullptr || ctx == nullptr || length <= kDigestBytes || length % 8 != 0 ||
        capacity < length) {
        return 0;
    }
    ox::crypto::ensureTables();
    std::memmove(out, envelope, static_cast<size_t>(length));
    cfbDecrypt<ByteBlocks>(out, out, length / 8, {kStringSynchro[0], kStringSynchro[1]}, ctx->key);
    uint8_t digest[kDigestBytes];
    sha_memory(out + kDigestBytes, length - kDigestBytes, digest);
    const bool ok = sameDigest(digest, out);
    ox::secureWipe(digest);
    if (!ok) {
        ox::secureWipe(out, static_cast<size_t>(length));
        return 0;
    }
    std::memmove(out, out + kDigestBytes, static_cast<size_t>(length - kDigestBytes));
    return length - kDigestBytes;
}

}  // extern "C"
