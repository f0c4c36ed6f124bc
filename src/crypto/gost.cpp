// GOST 28147-89: a 32-round Feistel cipher on 64-bit blocks with a 256-bit
// key, eight 4-bit substitution nodes and a rotation by 11.
//
// The nodes are those of the GOST R 34.11-94 test parameter set, K1..K8 as
// published, in reverse assignment: nibble n of a word goes through node
// K(8 - n). From them follow four byte tables (entry b of byte position p =
// 16 * row[2p+1][b >> 4] + row[2p][b & 15]); here each entry is also moved to
// its byte position and rotated, so a round is four lookups ORed together.
// All of it is built at compile time; gost_init only records that it is
// ready.

#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/gost_block.h"
#include "ox/crypto.h"
#include "support/wipe.h"

namespace {

using Nodes = std::array<std::array<uint8_t, 16>, 8>;

// Row n serves nibble n (n = 0 is the least significant): row 0 is K8,
// row 7 is K1.
constexpr Nodes kNodes = {{
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},  // K8
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},  // K7
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},  // K6
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},  // K5
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},  // K4
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},  // K3
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},  // K2
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},  // K1
}};

constexpr uint32_t rotl11(uint32_t x) { return (x << 11) | (x >> 21); }

// The byte table of position p, as the description of the cipher states it.
constexpr std::array<uint8_t, 256> byteTable(int p)
{
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[b] = static_cast<uint8_t>(16 * kNodes[2 * p + 1][b >> 4] + kNodes[2 * p][b & 15]);
    }
    return t;
}

using RoundTables = std::array<std::array<uint32_t, 256>, 4>;

// Byte table p, shifted into place and rotated: since the rotation moves
// bits without mixing them, f(x) is the OR of the four entries.
constexpr RoundTables buildRoundTables()
{
    RoundTables t{};
    for (int p = 0; p < 4; ++p) {
        const auto bytes = byteTable(p);
        for (int b = 0; b < 256; ++b) {
            t[p][b] = rotl11(static_cast<uint32_t>(bytes[b]) << (8 * p));
        }
    }
    return t;
}

constexpr RoundTables kRoundTables = buildRoundTables();

constexpr uint32_t f(uint32_t x)
{
    return kRoundTables[0][x & 0xFF] | kRoundTables[1][(x >> 8) & 0xFF] | kRoundTables[2][(x >> 16) & 0xFF] |
           kRoundTables[3][x >> 24];
}

// The nodes' first entries assemble to 0x4E5764D1; rotated, 0xBB268A72.
static_assert(f(0) == 0xBB268A72u);
// Only nibble 0 changes, through K8 (entry 1 is 15).
static_assert(f(1) == 0xBB26FA72u);
static_assert(byteTable(0)[0] == 0xD1 && byteTable(3)[0] == 0x4E);

// Two rounds with key words k1, k2: B ^= f(A + k1), then A ^= f(B + k2).
inline void roundPair(uint32_t &a, uint32_t &b, uint32_t k1, uint32_t k2)
{
    b ^= f(a + k1);
    a ^= f(b + k2);
}

inline void forward(uint32_t &a, uint32_t &b, const uint32_t key[8])
{
    for (int i = 0; i < 8; i += 2) {
        roundPair(a, b, key[i], key[i + 1]);
    }
}

inline void backward(uint32_t &a, uint32_t &b, const uint32_t key[8])
{
    for (int i = 7; i > 0; i -= 2) {
        roundPair(a, b, key[i], key[i - 1]);
    }
}

struct CipherState {
    // Tables are compile-time constants; the flag only records that a user
    // asked for them, as every mode does before its first block.
    int initialized = 0;
};

CipherState g_cipher;

}  // namespace

namespace ox::crypto {

uint32_t roundFunction(uint32_t x) { return f(x); }

Block encryptBlock(Block in, const uint32_t key[8])
{
    uint32_t a = in.n1, b = in.n2;
    forward(a, b, key);
    forward(a, b, key);
    forward(a, b, key);
    backward(a, b, key);
    return Block{b, a};
}

Block decryptBlock(Block in, const uint32_t key[8])
{
    uint32_t a = in.n1, b = in.n2;
    forward(a, b, key);
    backward(a, b, key);
    backward(a, b, key);
    backward(a, b, key);
    return Block{b, a};
}

Block macRounds(Block state, const uint32_t key[8])
{
    uint32_t a = state.n1, b = state.n2;
    forward(a, b, key);
    forward(a, b, key);
    return Block{a, b};
}

void ensureTables()
{
    if (g_cipher.initialized == 0) {
        gost_init();
    }
}

}  // namespace ox::crypto

extern "C" {

void gost_init(void) { g_cipher.initialized = 1; }

void gost_set_key(const uint32_t *key, GostContext *ctx)
{
    if (key == nullptr || ctx == nullptr) {
        return;
    }
    std::memmove(ctx->key, key, sizeof(ctx->key));
}

int gost_reset_key(GostContext *ctx)
{
    if (ctx != nullptr) {
        ox::secureWipe(ctx->key);
    }
    return 0;
}

uint32_t *gost_crypt(const uint32_t *in, uint32_t *out, const GostContext *ctx)
{
    if (in == nullptr || out == nullptr || ctx == nullptr) {
        return out;
    }
    const ox::crypto::Block r = ox::crypto::encryptBlock({in[0], in[1]}, ctx->key);
    out[0] = r.n1;
    out[1] = r.n2;
    return out;
}

void gost_decrypt(const uint32_t *in, uint32_t *out, const GostContext *ctx)
{
    if (in == nullptr || out == nullptr || ctx == nullptr) {
        return;
    }
    const ox::crypto::Block r = ox::crypto::decryptBlock({in[0], in[1]}, ctx->key);
    out[0] = r.n1;
    out[1] = r.n2;
}

}  // extern "C"
