// RS(255, 251) over GF(2^8): field tables, generator polynomial and the
// systematic encoder.
//
// The field is built on x^8 + x^4 + x^3 + x^2 + 1 (0x11D) with primitive
// element alpha = 2. The generator g(x) = (x + 1)(x + a)(x + a^2)(x + a^3)
// has its first root at alpha^0. All three tables are computed at compile
// time, so there is nothing to build lazily and no first-call race.
#include <array>
#include <cstdint>

#include "ox/coding.h"
#include "support/table.h"

namespace {

constexpr int kFieldPoly = 0x11D;

constexpr std::array<int, 255> makePowers()
{
    std::array<int, 255> p{};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        p[i] = x;
        x <<= 1;
        if (x & 0x100) {
            x ^= kFieldPoly;
        }
    }
    return p;
}

constexpr std::array<int, 255> kPowers = makePowers();

constexpr std::array<int, 256> makeLogs()
{
    std::array<int, 256> l{};
    l[0] = -1;  // log of zero
    for (int i = 0; i < 255; ++i) {
        l[kPowers[i]] = i;
    }
    return l;
}

constexpr std::array<int, 256> kLogs = makeLogs();

constexpr int gfMul(int a, int b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    return kPowers[(kLogs[a] + kLogs[b]) % 255];
}

// g(x) = x + a^0, then multiplied by (x + a^1), (x + a^2), (x + a^3);
// coefficient k is that of x^k, stored as its logarithm.
constexpr std::array<int, 5> makeGenerator()
{
    std::array<int, 5> g{};
    g[0] = kPowers[0];
    g[1] = 1;
    for (int root = 1; root <= 3; ++root) {
        const int a = kPowers[root];
        // Multiply the degree-`root` polynomial by (x + a).
        g[root + 1] = g[root];
        for (int k = root; k > 0; --k) {
            g[k] = g[k - 1] ^ gfMul(g[k], a);
        }
        g[0] = gfMul(g[0], a);
    }
    for (int &c : g) {
        c = kLogs[c];
    }
    return g;
}

constexpr std::array<int, 5> kGenerator = makeGenerator();

static_assert(kPowers[8] == 0x1D && kLogs[1] == 0 && kLogs[2] == 1 && kLogs[0] == -1);
// Element accessors for spelling the exported tables out.
constexpr int powerAt(int i) { return kPowers[i]; }
constexpr int logAt(int i) { return kLogs[i]; }
constexpr int generatorAt(int i) { return kGenerator[i]; }

static_assert(kGenerator[0] == 6 && kGenerator[1] == 78 && kGenerator[2] == 249 &&
              kGenerator[3] == 75 && kGenerator[4] == 0);

}  // namespace

extern "C" {

const int gfPowers[255] = {OX_TABLE_128(powerAt, 0), OX_TABLE_64(powerAt, 128), OX_TABLE_32(powerAt, 192),
                           OX_TABLE_16(powerAt, 224),  OX_TABLE_8(powerAt, 240),   OX_TABLE_4(powerAt, 248),
                           OX_TABLE_2(powerAt, 252),   OX_TABLE_1(powerAt, 254)};

const int gfLogs[256] = {OX_TABLE_256(logAt, 0)};

const int rsGenerator[5] = {OX_TABLE_4(generatorAt, 0), OX_TABLE_1(generatorAt, 4)};

void generate_gf(void) {}

void gen_poly(void) {}

void QuorRs_encode(const uint8_t *data, uint8_t *parity)
{
    if (data == nullptr || parity == nullptr) {
        return;
    }
    const int g0 = kGenerator[0];
    const int g1 = kGenerator[1];
    const int g2 = kGenerator[2];
    const int g3 = kGenerator[3];
    auto power = [](int e) { return kPowers[e >= 255 ? e - 255 : e]; };

    int b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    for (int i = 250; i >= 0; --i) {
        const int f = kLogs[data[i] ^ b3];
        if (f < 0) {
            b3 = b2;
            b2 = b1;
            b1 = b0;
            b0 = 0;
        } else {
            b3 = b2 ^ power(g3 + f);
            b2 = b1 ^ power(g2 + f);
            b1 = b0 ^ power(g1 + f);
            b0 = power(g0 + f);
        }
    }
    parity[0] = static_cast<uint8_t>(b0);
    parity[1] = static_cast<uint8_t>(b1);
    parity[2] = static_cast<uint8_t>(b2);
    parity[3] = static_cast<uint8_t>(b3);
}

}  // extern "C"
