// Header decoding: the five repetitions of the 256 coded header values
// combined, the library's Viterbi decoder, the descrambling and the CRC-16
// that tells a real frame from a sync candidate that was only noise.
#include <algorithm>
#include <array>
#include <cmath>

#include "demod.h"
#include "ox/coding.h"

namespace oxrx::detail {
namespace {
constexpr int kHeaderBits = OX_HEADER_BITS;
constexpr int kCoded = OX_HEADER_CODED_BITS;
}  // namespace

bool decodeHeader(const std::vector<double> &soft, Header *out)
{
    if (soft.size() != std::size_t{kHeaderBits} || out == nullptr) {
        return false;
    }
    static constexpr int kInt[kCoded] = OX_HEADER_INT;
    static constexpr int kPreInt[OX_HEADER_HALF] = OX_HEADER_PRE_INT;
    static constexpr uint8_t kScram[OX_HEADER_BYTES] = OX_HEADER_SCRAM;
    // Output i of the interleaver is coded value kInt[i]; the five repetitions add.
    std::array<double, kCoded> combined{};
    for (int r = 0; r < OX_HEADER_REPETITIONS; ++r) {
        for (int i = 0; i < kCoded; ++i) {
            combined[kInt[i]] += soft[r * kCoded + i];
        }
    }
    double largest = 0.0;
    for (double v : combined) {
        largest = std::max(largest, std::abs(v));
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return false;
    }
    std::array<float, kCoded> input{};
    for (int i = 0; i < kCoded; ++i) {
        input[i] = static_cast<float>(combined[i] / largest * 1000.0);
    }
    std::array<int16_t, OX_HEADER_ENCODER_INPUT> u{};
    if (QuorConv_decode(input.data(), u.data()) != OX_HEADER_ENCODER_INPUT) {
        return false;
    }
    for (int t = OX_HEADER_SENT_BITS; t < OX_HEADER_ENCODER_INPUT; ++t) {
        if (u[t] != 0) {
            return false;
        }
    }
    uint64_t mask = 0;
    for (int i = 0; i < OX_HEADER_BYTES; ++i) {
        mask |= static_cast<uint64_t>(kScram[i]) << (8 * i);
    }
    std::array<int, OX_HEADER_SENT_BITS> h{};
    for (int i = 0; i < OX_HEADER_HALF; ++i) {
        h[kPreInt[i]] = (u[2 * i] & 1) ^ static_cast<int>((mask >> (2 * i)) & 1);
        h[kPreInt[i] + OX_HEADER_HALF] = (u[2 * i + 1] & 1) ^ static_cast<int>((mask >> (2 * i + 1)) & 1);
    }
    Header d;
    for (int k = 0; k < OX_HEADER_SENT_BITS; ++k) {
        const int bit = k + OX_HEADER_SKIPPED_BITS;  // most significant bit of byte 0 first
        d.bytes[bit / 8] = static_cast<uint8_t>(d.bytes[bit / 8] | (h[k] << (7 - bit % 8)));
    }
    const int crc = QuorCrc_getCrc16(d.bytes.data(), 6, OX_HEADER_CRC_MASK);
    if (d.bytes[6] != (crc & 0xFF) || d.bytes[7] != ((crc >> 8) & 0xFF)) {
        return false;
    }
    *out = d;
    return true;
}

}  // namespace oxrx::detail
