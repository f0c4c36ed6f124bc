// The receiver's turbo decoder: the library's code (two 4-state (7, 5) RSC
// constituent codes restarting every 16384 bits, unterminated) decoded by
// log-MAP in 32-bit integers, the max* correction optional so that, without
// it, every decision is the library's max-log-MAP decoder's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxrx::detail {

struct TurboParams {
    int maxIterations = 30;
    int scale = 3277;        // extrinsic weight, 4096 = 1.0
    int32_t correction = 0;  // max* correction threshold in decoder units; 0: max-log
    int stall = 0;           // stop after this many iterations without a changed decision (0: never)
    // Stop when, over kProgressSpan iterations, the decisions whose value
    // lies within +-undecided (decoder units) became fewer by less than
    // progress K (0: never): a decoder that no longer converges.
    double progress = 0.0;
    int32_t undecided = 0;
};

// Iterations over which an attempt's progress is judged.
inline constexpr int kProgressSpan = 4;

struct TurboResult {
    bool ok = false;     // the capsule CRC-32 checked
    int iterations = 0;  // iterations run
};

// soft: 3K values (systematic, parity 1, parity 2; positive favours 0);
// pi: the K-entry interleaver; la1: K values, the second decoder's extrinsic
// values (deinterleaved) to start from, zeros for a fresh start, left as the
// last iteration made them; bytes: K / 8 bytes out (container bytes, still
// whitened). K a positive multiple of 8. Returns ok false when the working
// memory (workBytes(K)) cannot be had.
TurboResult turboDecode(const int32_t *soft, uint32_t K, const int32_t *pi, const TurboParams &params, int32_t *la1,
                        uint8_t *bytes);

// The working memory of one decode of K bits, in bytes.
std::size_t turboWorkBytes(uint32_t K);

}  // namespace oxrx::detail
