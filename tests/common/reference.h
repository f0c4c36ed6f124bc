// Receiver-side references, rebuilt from ox/protocol.h and the rules of the
// signal alone: the generator, the Fisher-Yates draws, the whitening, the
// puncturing multipliers and maps, the chunk positions, the carrier phase
// sequence, the CRCs and a strict header decoder. None of them calls the
// library, so a fault in the transmitter's own code cannot cancel out in a
// round trip; the tests compare the library with these.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ox/protocol.h"

namespace ox::test::ref {

// ---- The process-wide generator, in 64-bit arithmetic reduced by hand.

class Generator {
public:
    explicit Generator(uint32_t seed = 0) { reseed(seed); }
    void reseed(uint32_t seed)
    {
        state_ = ((uint64_t{seed} ^ OX_GENRAND_SEED_XOR) * OX_GENRAND_SEED_MULTIPLIER + (uint64_t{1} << 32) -
                  OX_GENRAND_SEED_DECREMENT) &
                 kMask;
    }
    // genrand_int31: a 30-bit draw.
    uint32_t next()
    {
        state_ = (state_ * OX_GENRAND_MULTIPLIER + OX_GENRAND_INCREMENT) & kMask;
        return static_cast<uint32_t>(state_ >> OX_GENRAND_SHIFT);
    }

private:
    static constexpr uint64_t kMask = 0xFFFFFFFFull;
    uint64_t state_ = 0;
};

inline uint32_t firstDraw(uint32_t seed) { return Generator(seed).next(); }

// The draws of a Fisher-Yates run over n entries: for m = n down to 2, the
// entry swapped with m - 1.
inline std::vector<uint32_t> shuffleDraws(Generator &g, uint32_t n)
{
    std::vector<uint32_t> draws;
    for (uint32_t m = n; m >= 2; --m) {
        draws.push_back(g.next() % m);
    }
    return draws;
}

// Fisher-Yates permutation of 0..n-1 (the turbo interleaver, the header tables).
inline std::vector<int32_t> permutation(Generator &g, uint32_t n)
{
    std::vector<int32_t> p(n);
    for (uint32_t i = 0; i < n; ++i) {
        p[i] = static_cast<int32_t>(i);
    }
    const std::vector<uint32_t> draws = shuffleDraws(g, n);
    for (uint32_t m = n, d = 0; m >= 2; --m, ++d) {
        std::swap(p[m - 1], p[draws[d]]);
    }
    return p;
}

// ---- Capsule whitening (its own inverse).

inline void whiten(uint8_t *capsule, int length, uint32_t seed)
{
    uint32_t x = seed;
    for (int i = OX_CAPSULE_CLEAR_BYTES; i < length; ++i) {
        x = x * OX_WHITENING_MULTIPLIER + OX_WHITENING_INCREMENT;
        capsule[i] ^= static_cast<uint8_t>(x >> OX_WHITENING_SHIFT);
    }
}

// ---- CRCs, bit by bit, most significant bit first.

inline uint16_t crc16Genibus(const uint8_t *p, size_t n)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        r = static_cast<uint16_t>(r ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b) {
            r = static_cast<uint16_t>((r & 0x8000) != 0 ? (r << 1) ^ 0x1021 : r << 1);
        }
    }
    return static_cast<uint16_t>(r ^ OX_HEADER_CRC_MASK);
}

inline uint32_t crc32Bzip2(const uint8_t *p, size_t n)
{
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        r ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) {
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        }
    }
    return ~r;
}

// ---- Reed-Solomon field.

// GF(2^8) product, polynomial 0x11D, bit by bit.
inline uint8_t gfMul(uint8_t a, uint8_t b)
{
    unsigned x = a;
    unsigned acc = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) {
            acc ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= 0x11D;
        }
    }
    return static_cast<uint8_t>(acc);
}

// ---- Puncturing.

// Every third prime from 3 (0-based indices 1, 4, 7, ... of 2, 3, 5, ...),
// then 1801 and 1811, by a sieve.
inline const std::vector<uint32_t> &primes()
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> all;
        std::vector<bool> composite(2000, false);
        for (uint32_t v = 2; v < composite.size(); ++v) {
            if (!composite[v]) {
                all.push_back(v);
                for (uint32_t m = v * v; m < composite.size(); m += v) {
                    composite[m] = true;
                }
            }
        }
        std::vector<uint32_t> t;
        for (int k = 0; k < OX_PRIME_COUNT - 2; ++k) {
            t.push_back(all[static_cast<size_t>(3 * k + 1)]);
        }
        t.push_back(1801);
        t.push_back(1811);
        return t;
    }();
    return table;
}

struct Multipliers {
    uint32_t p1;
    uint32_t p2;
};

// From table entry i: that prime if it does not divide K, else the next
// if it does not, else the one after, untested; returns the entry's index.
inline size_t searchMultiplier(size_t i, uint32_t K)
{
    const std::vector<uint32_t> &p = primes();
    for (int tries = 1; tries < OX_PRUNING_TRIES && i + 1 < p.size() && K % p[i] == 0; ++tries) {
        ++i;
    }
    return i;
}

// P1 from the first prime of at least the floor, P2 from the prime above P1.
inline Multipliers pruningMultipliers(uint32_t K)
{
    const std::vector<uint32_t> &p = primes();
    size_t i = 0;
    while (p[i] < OX_PRUNING_FLOOR) {
        ++i;
    }
    const size_t i1 = searchMultiplier(i, K);
    const size_t i2 = searchMultiplier(i1 + 1, K);
    return Multipliers{p[i1], p[i2]};
}

enum class Stream { Systematic = 0, Parity1 = 1, Parity2 = 2 };

// j -> (P (j + s) + t + c) mod K with the s and t of j mod 4.
inline uint32_t pruningMap(Stream stream, uint64_t j, uint64_t K, uint64_t P, uint64_t c)
{
    static constexpr uint32_t s[4] = OX_PRUNING_SHIFT;
    static constexpr uint32_t tSystematic[4] = OX_PRUNING_TERM_SYSTEMATIC;
    static constexpr uint32_t tParity2[4] = OX_PRUNING_TERM_PARITY2;
    const uint64_t t = stream == Stream::Parity2 ? tParity2[j % 4] : tSystematic[j % 4];
    return static_cast<uint32_t>((P * (j + s[j % 4]) + t + c) % K);
}

// The coded position (0 to 3K - 1) that each of the chunk's bits is taken
// from, in the order they are sent; `unshuffled` gets the order before the
// shuffle.
inline std::vector<uint32_t> chunkPositions(uint32_t K, uint32_t chunkId, std::vector<uint32_t> *unshuffled = nullptr)
{
    const Multipliers m = pruningMultipliers(K);
    struct Part {
        Stream stream;
        uint32_t P;
        uint32_t c;
        int random;
    };
    const Part parts[3] = {{Stream::Systematic, m.p1, OX_CHUNK_OFFSET_SYSTEMATIC % K, OX_CHUNK_RANDOM_SYSTEMATIC},
                           {Stream::Parity1, m.p2, OX_CHUNK_OFFSET_PARITY1 % K, OX_CHUNK_RANDOM_PARITY},
                           {Stream::Parity2, m.p1, OX_CHUNK_OFFSET_PARITY2 % K, OX_CHUNK_RANDOM_PARITY}};
    const uint64_t w = uint64_t{chunkId} * OX_CHUNK_WINDOW % K;
    Generator g(chunkId);
    std::vector<uint32_t> pos;
    for (const Part &part : parts) {
        const uint32_t base = static_cast<uint32_t>(part.stream) * K;
        for (uint64_t i = 0; i < OX_CHUNK_WINDOW; ++i) {
            pos.push_back(base + pruningMap(part.stream, (w + i) % K, K, part.P, part.c));
        }
        for (int i = 0; i < part.random; ++i) {
            pos.push_back(base + g.next() % K);
        }
    }
    if (unshuffled != nullptr) {
        *unshuffled = pos;
    }
    g.reseed(chunkId);
    const std::vector<uint32_t> draws = shuffleDraws(g, static_cast<uint32_t>(pos.size()));
    for (uint32_t m2 = static_cast<uint32_t>(pos.size()), d = 0; m2 >= 2; --m2, ++d) {
        std::swap(pos[m2 - 1], pos[draws[d]]);
    }
    return pos;
}

// The chunk's bits back in their order before the shuffle.
template <typename T>
std::vector<T> unshuffle(std::vector<T> chunk, uint32_t chunkId)
{
    Generator g(chunkId);
    const std::vector<uint32_t> draws = shuffleDraws(g, static_cast<uint32_t>(chunk.size()));
    for (size_t d = draws.size(), m = 2; d-- > 0; ++m) {
        std::swap(chunk[m - 1], chunk[draws[d]]);
    }
    return chunk;
}

// ---- Carrier phase factors.

struct PhaseFactor {
    int32_t a;  // real part
    int32_t b;  // imaginary part
};

// One step of the phase generator from OX_PHASE_SEED per carrier, and the
// factor it selects.
class PhaseSequence {
public:
    void restart() { state_ = OX_PHASE_SEED; }
    PhaseFactor next()
    {
        static constexpr int16_t re[OX_PHASE_FACTORS] = OX_PHASE_REAL;
        static constexpr int16_t im[OX_PHASE_FACTORS] = OX_PHASE_IMAG;
        state_ = state_ * OX_PHASE_MULTIPLIER + OX_PHASE_INCREMENT;
        const uint32_t i = (state_ >> OX_PHASE_INDEX_SHIFT) % OX_PHASE_FACTORS;
        const bool negRe = ((state_ >> OX_PHASE_REAL_SIGN_BIT) & 1u) != 0;
        const bool negIm = ((state_ >> OX_PHASE_IMAG_SIGN_BIT) & 1u) != 0;
        return PhaseFactor{negRe ? -re[i] : re[i], negIm ? -im[i] : im[i]};
    }
    uint32_t state() const { return state_; }

private:
    uint32_t state_ = OX_PHASE_SEED;
};

// ---- Frame header code.

// The rate-1/4 code: v[4t], v[4t+1], v[4t+2] from the three generators
// (bit 6 - d taps u[t - d]), v[4t+3] = v[4t].
inline std::array<int, OX_HEADER_CODED_BITS> convEncode(const std::array<int, OX_HEADER_ENCODER_INPUT> &u)
{
    const unsigned gens[3] = {OX_HEADER_GENERATOR_A, OX_HEADER_GENERATOR_B, OX_HEADER_GENERATOR_C};
    std::array<int, OX_HEADER_CODED_BITS> v{};
    for (int t = 0; t < OX_HEADER_ENCODER_INPUT; ++t) {
        int out[3] = {0, 0, 0};
        for (int g = 0; g < 3; ++g) {
            for (int d = 0; d <= 6; ++d) {
                if (((gens[g] >> (6 - d)) & 1u) != 0 && t - d >= 0) {
                    out[g] ^= u[t - d];
                }
            }
        }
        v[4 * t] = out[0];
        v[4 * t + 1] = out[1];
        v[4 * t + 2] = out[2];
        v[4 * t + 3] = out[0];
    }
    return v;
}

struct HeaderDecode {
    bool lengthOk = false;         // 1280 bits
    bool repetitionsAgree = false;  // the five repetitions are equal
    bool codeword = false;          // re-encoding the decoded input gives the bits back
    bool tailZero = false;          // u[58..63] = 0
    bool crcOk = false;             // bytes 6, 7 are the CRC-16/GENIBUS of bytes 0..5
    std::array<uint8_t, OX_HEADER_BYTES> bytes{};

    bool valid() const { return lengthOk && repetitionsAgree && codeword && tailZero && crcOk; }
    uint8_t flags() const { return static_cast<uint8_t>((bytes[0] & 3) | ((bytes[4] >> 6) << 2)); }
    uint8_t hash() const { return bytes[1]; }
    uint32_t units() const { return (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]; }
    uint32_t chunkId() const { return (static_cast<uint32_t>(bytes[4] & 0x3F) << 8) | bytes[5]; }
};

// Inverts the header chain: repetitions, interleaver, convolutional code
// (the first generator taps the current input, so each u[t] follows from
// v[4t] and the inputs before it), whitening, pre-interleaver, bit order.
inline HeaderDecode decodeHeader(const uint8_t *bits, size_t count)
{
    static constexpr int kPreInt[OX_HEADER_HALF] = OX_HEADER_PRE_INT;
    static constexpr uint8_t kScram[OX_HEADER_BYTES] = OX_HEADER_SCRAM;
    static constexpr int kInt[OX_HEADER_CODED_BITS] = OX_HEADER_INT;
    constexpr int kCoded = OX_HEADER_CODED_BITS;

    HeaderDecode d;
    d.lengthOk = count == size_t{OX_HEADER_BITS};
    if (!d.lengthOk) {
        return d;
    }
    d.repetitionsAgree = true;
    for (int k = 1; k < OX_HEADER_REPETITIONS; ++k) {
        d.repetitionsAgree = d.repetitionsAgree && std::equal(bits, bits + kCoded, bits + k * kCoded);
    }
    std::array<int, kCoded> v{};
    for (int i = 0; i < kCoded; ++i) {
        v[kInt[i]] = bits[i] != 0 ? 1 : 0;
    }
    std::array<int, OX_HEADER_ENCODER_INPUT> u{};
    for (int t = 0; t < OX_HEADER_ENCODER_INPUT; ++t) {
        int x = v[4 * t];
        for (int delay = 1; delay <= 6; ++delay) {
            if (((OX_HEADER_GENERATOR_A >> (6 - delay)) & 1u) != 0 && t - delay >= 0) {
                x ^= u[t - delay];
            }
        }
        u[t] = x;
    }
    d.codeword = convEncode(u) == v;
    d.tailZero = std::all_of(u.begin() + OX_HEADER_SENT_BITS, u.end(), [](int b) { return b == 0; });

    uint64_t mask = 0;
    for (int i = 0; i < OX_HEADER_BYTES; ++i) {
        mask |= static_cast<uint64_t>(kScram[i]) << (8 * i);
    }
    int h[OX_HEADER_SENT_BITS];
    for (int i = 0; i < OX_HEADER_HALF; ++i) {
        h[kPreInt[i]] = u[2 * i] ^ static_cast<int>((mask >> (2 * i)) & 1);
        h[kPreInt[i] + OX_HEADER_HALF] = u[2 * i + 1] ^ static_cast<int>((mask >> (2 * i + 1)) & 1);
    }
    for (int k = 0; k < OX_HEADER_SENT_BITS; ++k) {
        const int bit = k + OX_HEADER_SKIPPED_BITS;  // most significant bit of byte 0 first
        d.bytes[bit / 8] = static_cast<uint8_t>(d.bytes[bit / 8] | (h[k] << (7 - bit % 8)));
    }
    const uint16_t crc = crc16Genibus(d.bytes.data(), 6);
    d.crcOk = d.bytes[6] == (crc & 0xFF) && d.bytes[7] == (crc >> 8);
    return d;
}

inline HeaderDecode decodeHeader(const std::vector<uint8_t> &bits) { return decodeHeader(bits.data(), bits.size()); }

}  // namespace ox::test::ref
