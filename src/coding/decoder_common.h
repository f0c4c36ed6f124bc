// Helpers shared by the two turbo-code decoders.
#pragma once

#include <cstdint>

#include "ox/protocol.h"
#include "ox/support.h"
#include "support/log.h"

namespace ox::coding {

// Blocks of the constituent codes: block b covers [b * 16384, min(K, (b + 1) * 16384)).
inline constexpr int32_t kBlockBits = OX_TURBO_BLOCK_BITS;

// True when every entry of the interleaver lies in [0, K); logs the first
// one that does not under the caller's name.
inline bool interleaverInRange(const char *who, const ivec *il, int32_t K)
{
    for (int32_t j = 0; j < il->length; ++j) {
        if (static_cast<uint32_t>(il->data[j]) >= static_cast<uint32_t>(K)) {
            ox::debugLog("[%s] interleaver entry %d = %d is out of range (0, %d)\n", who, j, il->data[j], K);
            return false;
        }
    }
    return true;
}

// A heap array of n 32-bit values through the library's allocator, freed on
// scope exit; data is null when n <= 0 or the allocation failed.
struct Scratch32 {
    int32_t *data = nullptr;
    explicit Scratch32(int64_t n)
    {
        if (n > 0 && n <= INT32_MAX / static_cast<int64_t>(sizeof(int32_t))) {
            data = static_cast<int32_t *>(ox_allocate_memory(static_cast<int>(n * sizeof(int32_t))));
        }
    }
    ~Scratch32() { ox_free_memory(data); }
    Scratch32(const Scratch32 &) = delete;
    Scratch32 &operator=(const Scratch32 &) = delete;
};

}  // namespace ox::coding
