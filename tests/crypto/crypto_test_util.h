// Shared pieces of the cipher tests: keyed contexts, fixed test data and a
// reference of the round structure written from the key schedule.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/gost_block.h"
#include "ox/crypto.h"

namespace ox::test {

using Key = std::array<uint32_t, 8>;

inline Key testKey(uint32_t seed)
{
    Key k{};
    uint32_t x = seed;
    for (auto &w : k) {
        x = x * 2654435761u + 0x9E3779B9u;
        w = x;
    }
    return k;
}

inline std::vector<uint32_t> testWords(size_t n, uint32_t seed)
{
    std::vector<uint32_t> v(n);
    uint32_t x = seed;
    for (auto &w : v) {
        x = x * 1664525u + 1013904223u;
        w = x ^ (x >> 13);
    }
    return v;
}

// A context keyed on construction and wiped on destruction.
struct Keyed {
    GostContext ctx{};
    explicit Keyed(const Key &key) { gost_set_key(key.data(), &ctx); }
    ~Keyed() { gost_reset_key(&ctx); }
    Keyed(const Keyed &) = delete;
    Keyed &operator=(const Keyed &) = delete;
};

// The cycle as the cipher is described: round r uses key word schedule[r];
// even rounds B ^= f(A + k), odd rounds A ^= f(B + k). Returns (A, B) after
// `rounds` rounds.
inline std::array<uint32_t, 2> referenceRounds(uint32_t a, uint32_t b, const Key &key, bool decrypt, int rounds)
{
    std::array<int, 32> schedule{};
    for (int r = 0; r < 32; ++r) {
        // Encryption: K0..K7 three times, then K7..K0; decryption: K0..K7
        // once, then K7..K0 three times.
        const bool ascending = decrypt ? r < 8 : r < 24;
        schedule[r] = ascending ? r % 8 : 7 - r % 8;
    }
    for (int r = 0; r < rounds; ++r) {
        const uint32_t k = key[schedule[r]];
        if (r % 2 == 0) {
            b ^= ox::crypto::roundFunction(a + k);
        } else {
            a ^= ox::crypto::roundFunction(b + k);
        }
    }
    return {a, b};
}

}  // namespace ox::test
