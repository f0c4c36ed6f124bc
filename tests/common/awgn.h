// Soft values for decoder tests: coded bits sent as BPSK over additive
// white Gaussian noise at a given Eb/N0, seeded and reproducible on every
// platform (Box-Muller on std::mt19937, whose output sequence is fixed by
// the standard). Also a correctly encoded container and its turbo code.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ox::test {

class Awgn {
public:
    // rate: information bits per coded bit (1/3 for the turbo code).
    Awgn(double ebN0Db, double rate, uint32_t seed);

    // Bit 0 -> +1, bit 1 -> -1, plus noise; the sum is scaled by
    // `amplitude` and rounded to the nearest integer.
    std::vector<int32_t> soft(const std::vector<uint8_t> &bits, double amplitude);
    std::vector<float> softFloat(const std::vector<uint8_t> &bits, double amplitude);
    double sigma() const { return sigma_; }
    // One standard normal draw.
    double gaussian();

private:
    double uniform();
    std::mt19937 rng_;
    double sigma_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Noise-free soft values: +amplitude for a 0 bit, -amplitude for a 1 bit.
std::vector<int32_t> cleanSoft(const std::vector<uint8_t> &bits, int32_t amplitude);

struct CodedContainer {
    std::vector<uint8_t> container;    // C bytes as transmitted (whitened, CRC, parity)
    std::vector<int32_t> interleaver;  // K = 8C entries, from the transmitter's seed
    std::vector<uint8_t> coded;        // 3K turbo-coded bits
};

// A message-type capsule of capsuleLength bytes with a seeded random body,
// encoded as the transmitter does (whitening, CRC-32, Reed-Solomon parity,
// bits from the end, turbo code).
CodedContainer makeCodedContainer(int capsuleLength, uint32_t seed);

// The capsule length whose container is closest to (not above) `bytes`.
int capsuleLengthForContainer(int bytes);

}  // namespace ox::test
