// The cipher's block operations on words, shared by the block functions,
// the modes and the key check.
#pragma once

#include <cstdint>

namespace ox::crypto {

// A 64-bit block: N1 (bytes 0..3) and N2 (bytes 4..7).
struct Block {
    uint32_t n1;
    uint32_t n2;
};

// The round function: substitution through the nodes, rotation left by 11.
uint32_t roundFunction(uint32_t x);
// The 32-round encryption and decryption cycles.
Block encryptBlock(Block in, const uint32_t key[8]);
Block decryptBlock(Block in, const uint32_t key[8]);
// The 16 rounds of the MAC (K0..K7 twice) on the working halves (A, B);
// returns (A, B) as they stand after them.
Block macRounds(Block state, const uint32_t key[8]);
// Every mode calls this first: gost_init when the tables are not marked ready.
void ensureTables();

}  // namespace ox::crypto
