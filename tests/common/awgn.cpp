/*
 * Makes decoder test input: soft values with or without noise, and a container with its
 * interleaver and coded bits. The noisy paths share one seeded generator, so a result depends on
 * the seed and on the draws made before it. The container builder fills a capsule, then passes the
 * same buffer through whitening, CRC, parity and turbo coding.
 */
#include "awgn.h"

#include <cmath>

#include "ox/coding.h"
#include "ox/packing.h"
#include "ox/protocol.h"

namespace ox::test {

Awgn::Awgn(double ebN0Db, double rate, uint32_t seed) : rng_(seed)
{
    // Unit-energy symbols: N0 / 2 = 1 / (2 rate Eb/N0).
    const double ebN0 = std::pow(10.0, ebN0Db / 10.0);
    // At 0 dB and rate 1/3, ebN0 is 1 and sigma is sqrt(1.5), about 1.22.
    sigma_ = std::sqrt(1.0 / (2.0 * rate * ebN0));
}

double Awgn::uniform()
{
    // In (0, 1): never 0, so the logarithm below is finite.
    return (static_cast<double>(rng_()) + 0.5) / 4294967296.0;
}

double Awgn::gaussian()
{
    // Two uniform draws give two normals; the second waits here, possibly into the next soft()
    // call.
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    // Separate statements fix which draw feeds the radius and which the angle; within one
    // expression the order would be unspecified.
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double phi = 2.0 * M_PI * uniform();
    spare_ = r * std::sin(phi);
    haveSpare_ = true;
    return r * std::cos(phi);
}

std::vector<int32_t> Awgn::soft(const std::vector<uint8_t> &bits, double amplitude)
{
    std::vector<int32_t> out(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        const double s = bits[i] != 0 ? -1.0 : 1.0;
        out[i] = static_cast<int32_t>(std::lround(amplitude * (s + sigma_ * gaussian())));
    }
    return out;
}

std::vector<float> Awgn::softFloat(const std::vector<uint8_t> &bits, double amplitude)
{
    std::vector<float> out(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        const double s = bits[i] != 0 ? -1.0 : 1.0;
        out[i] = static_cast<float>(amplitude * (s + sigma_ * gaussian()));
    }
    return out;
}

std::vector<int32_t> cleanSoft(const std::vector<uint8_t> &bits, int32_t amplitude)
{
    std::vector<int32_t> out(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        out[i] = bits[i] != 0 ? -amplitude : amplitude;
    }
    return out;
}

CodedContainer makeCodedContainer(int capsuleLength, uint32_t seed)
{
    CodedContainer cc;
    const int C = calculateContainerLength(capsuleLength);
    if (C <= 0 || capsuleLength < 5) {
        return cc;
    }
    std::mt19937 rng(seed);
    cc.container.assign(static_cast<size_t>(C), 0);
    uint8_t *c = cc.container.data();
    c[0] = 2;  // message capsule
    // Least significant byte first: 300 is stored as 44, 1, 0.
    c[1] = static_cast<uint8_t>(capsuleLength);
    c[2] = static_cast<uint8_t>(capsuleLength >> 8);
    c[3] = static_cast<uint8_t>(capsuleLength >> 16);
    for (int i = 4; i < capsuleLength; ++i) {
        c[i] = static_cast<uint8_t>(rng());
    }
    // The CRC covers the whitened bytes, so whitening must come first.
    randomizeCapsule(c, capsuleLength, OX_WHITENING_SEED);
    addContainerCrc(c, capsuleLength);
    addRsFec(c, capsuleLength);

    const int K = 8 * C;
    bvec bits;
    bvec_init(&bits);
    bvec_set_length(&bits, K);
    char2bvec(c, &bits, K);
    ivec il;
    ivec_init(&il);
    // createInterleaver takes no seed, so the generator must be seeded just before it.
    init_genrand(OX_INTERLEAVER_SEED);
    createInterleaver(K, &il);
    bvec coded;
    bvec_init(&coded);
    encodeBlock(&bits, &coded, &il);
    cc.interleaver.assign(il.data, il.data + il.length);
    cc.coded.assign(coded.data, coded.data + coded.length);
    bvec_free(&coded);
    ivec_free(&il);
    bvec_free(&bits);
    return cc;
}

int capsuleLengthForContainer(int bytes)
{
    // Stays 5 when no scanned length fits; otherwise the last fitting length wins.
    int best = 5;
    for (int a = 5; a < bytes; ++a) {
        const int C = calculateContainerLength(a);
        if (C > 0 && C <= bytes) {
            best = a;
        }
    }
    return best;
}

}  // namespace ox::test
