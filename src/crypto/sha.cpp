// The library's 256-bit digest: the SHA-256 compression function, message
// schedule and padding, started from our own words and counting the message
// length in a 32-bit bit counter. Also the two small helpers its callers use
// around it: rounding a length up to whole 64-bit blocks and filler bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ox/crypto.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "support/bytes.h"
#include "support/wipe.h"

namespace {

constexpr std::array<uint32_t, 8> kStartWords = OX_SHA_START_WORDS;

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr uint32_t kBlockBytes = 64;
constexpr uint32_t kLengthOffset = 56;

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t bigSigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
constexpr uint32_t bigSigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
constexpr uint32_t smallSigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
constexpr uint32_t smallSigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
constexpr uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
constexpr uint32_t majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }

// The FIPS 180-4 compression function (section 6.2.2) over one 64-byte block.
void compress(uint32_t state[8], const uint8_t *block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = ox::load32be(block + 4 * t);
    }
    for (int t = 16; t < 64; ++t) {
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + kRoundConstants[t] + w[t];
        const uint32_t t2 = bigSigma0(a) + majority(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The schedule of a block holds the message words (a passphrase, a key
    // file): it does not outlive the call.
    ox::secureWipe(w);
}

// The generator's seed for filler bytes: time-varying when asked, else fixed.
uint32_t fillerSeed(int timeSeeded)
{
    if ((timeSeeded & 0xFF) != 0) {
        return static_cast<uint32_t>(get_system_time()) - OX_FILLER_TIME_OFFSET;
    }
    return OX_FILLER_SEED;
}

void fill(uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(genrand_int31());
    }
}

}  // namespace

extern "C" {

ShaContext *sha_init(ShaContext *ctx)
{
    if (ctx == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < kStartWords.size(); ++i) {
        ctx->state[i] = kStartWords[i];
    }
    ctx->bitCount = 0;
    ctx->bufferUsed = 0;
    return ctx;
}

void sha_init_random(ShaContext *ctx, uint32_t seed)
{
    if (ctx == nullptr) {
        return;
    }
    ctx->bitCount = 0;
    ctx->bufferUsed = 0;
    init_genrand(seed);
    for (uint32_t &word : ctx->state) {
        const auto high = static_cast<uint32_t>(genrand_int31());
        const auto low = static_cast<uint32_t>(genrand_int31());
        word = (high << 16) | (low & 0xFFFFu);
    }
}

void sha_process(ShaContext *ctx, const uint8_t *data, int count)
{
    if (ctx == nullptr || data == nullptr || count <= 0) {
        return;
    }
    auto remaining = static_cast<uint32_t>(count);
    // Top up a partly filled block first, then whole blocks straight from
    // the input, then keep the tail.
    if (ctx->bufferUsed > 0) {
        const uint32_t take = std::min(kBlockBytes - ctx->bufferUsed, remaining);
        std::memcpy(ctx->buffer + ctx->bufferUsed, data, take);
        ctx->bufferUsed += take;
        data += take;
        remaining -= take;
        if (ctx->bufferUsed < kBlockBytes) {
            return;
        }
        compress(ctx->state, ctx->buffer);
        ctx->bufferUsed = 0;
        ctx->bitCount += 8 * kBlockBytes;
    }
    while (remaining >= kBlockBytes) {
        compress(ctx->state, data);
        ctx->bitCount += 8 * kBlockBytes;
        data += kBlockBytes;
        remaining -= kBlockBytes;
    }
    if (remaining > 0) {
        std::memcpy(ctx->buffer, data, remaining);
        ctx->bufferUsed = remaining;
    }
}

void sha_done(ShaContext *ctx, uint8_t *digest)
{
    if (ctx == nullptr || digest == nullptr || ctx->bufferUsed >= kBlockBytes) {
        return;
    }
    ctx->bitCount += 8 * ctx->bufferUsed;
    ctx->buffer[ctx->bufferUsed++] = 0x80;
    if (ctx->bufferUsed > kLengthOffset) {
        std::memset(ctx->buffer + ctx->bufferUsed, 0, kBlockBytes - ctx->bufferUsed);
        compress(ctx->state, ctx->buffer);
        ctx->bufferUsed = 0;
    }
    std::memset(ctx->buffer + ctx->bufferUsed, 0, kLengthOffset - ctx->bufferUsed);
    ox::store32be(ctx->buffer + kLengthOffset, 0);
    ox::store32be(ctx->buffer + kLengthOffset + 4, ctx->bitCount);
    compress(ctx->state, ctx->buffer);
    for (int i = 0; i < 8; ++i) {
        ox::store32be(digest + 4 * i, ctx->state[i]);
    }
    // The context is spent; what it held (the last message bytes, a chaining
    // value over a passphrase) is wiped rather than left to its owner.
    ox::secureWipe(*ctx);
}

void sha_memory(const uint8_t *data, int count, uint8_t *digest)
{
    ShaContext ctx;
    sha_init(&ctx);
    sha_process(&ctx, data, count);
    sha_done(&ctx, digest);
}

int sha_file(const char *path, uint8_t *digest)
{
    if (path == nullptr || digest == nullptr) {
        return 0;
    }
    FILE *file = ox_fopen(nullptr, path, 0);
    if (file == nullptr) {
        return 0;
    }
    const int size = ox_get_file_size(file);
    uint8_t *contents = size > 0 ? static_cast<uint8_t *>(ox_allocate_memory(size)) : nullptr;
    const bool read = contents != nullptr && ox_fread(file, contents, size) == size;
    ox_fclose(file);
    if (read) {
        sha_memory(contents, size, digest);
    }
    ox_free_memory(contents);
    return read ? 1 : 0;
}

int get_aligned64_length(int n)
{
    // Computed in unsigned so that the largest ints wrap instead of overflowing.
    const auto u = static_cast<uint32_t>(n);
    return static_cast<int>((u & 7u) == 0 ? u : (u & ~7u) + 8u);
}

uint8_t *align_buffer(uint8_t *data, int n, int timeSeeded)
{
    if (data == nullptr || n <= 0) {
        return nullptr;
    }
    if ((n & 7) == 0) {
        return data;
    }
    const int aligned = get_aligned64_length(n);
    if (aligned <= 0) {
        return nullptr;
    }
    auto *copy = static_cast<uint8_t *>(ox_allocate_memory(aligned));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, data, static_cast<size_t>(n));
    init_genrand(fillerSeed(timeSeeded));
    fill(copy + n, aligned - n);
    return copy;
}

void complete_buffer(uint8_t *buffer, int total, int used, int timeSeeded)
{
    init_genrand(fillerSeed(timeSeeded));
    if (buffer != nullptr && used > 0 && used < total) {
        fill(buffer + used, total - used);
    }
}

}  // extern "C"
