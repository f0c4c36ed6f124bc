#include "receiver.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/packing.h"
#include "ox/protocol.h"

namespace ox::test {
namespace {

constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;
constexpr int kCarriers = OX_CARRIERS;
constexpr int kN = OX_FFT_SIZE;
constexpr int kWindowStep = 4493;  // chunk window step and length per stream
constexpr int kWindowDelay = 13;   // the window delays its output by 13 samples
constexpr int kFilterDelay = 32;   // the linear-phase 65-tap filter delays by 32

// Splits a grid into its chunk bits and header bits (a negative part is a 1).
void readGrid(const cmat16 &grid, std::vector<uint8_t> &chunk, std::vector<uint8_t> &header)
{
    chunk.clear();
    header.clear();
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const cplx16 v = grid.data[s + c * grid.rows];
            if (c % 2 == 1) {
                chunk.push_back(v.re < 0);
                chunk.push_back(v.im < 0);
            } else if (isPilotPos(s, c) == 0) {
                (isHeaderPos(s, c) != 0 ? header : chunk).push_back(v.re < 0);
            }
        }
    }
}

// The chunk shuffle is a Fisher-Yates run seeded with the chunk number:
// replay its draws and undo the swaps in reverse order.
std::vector<uint8_t> unshuffle(std::vector<uint8_t> chunk, uint32_t chunkId)
{
    const auto n = static_cast<uint32_t>(chunk.size());
    std::vector<uint32_t> draws;
    init_genrand(chunkId);
    for (uint32_t m = n; m >= 2; --m) {
        draws.push_back(static_cast<uint32_t>(genrand_int31()) % m);
    }
    auto d = draws.size();
    for (uint32_t m = 2; m <= n; ++m) {
        std::swap(chunk[m - 1], chunk[draws[--d]]);
    }
    return chunk;
}

}  // namespace

void demodulateFrame(const int16_t *samples, SignalPath path, cmat16 *grid)
{
    static const std::vector<std::complex<double>> twiddle = [] {
        std::vector<std::complex<double>> t(kN);
        for (int n = 0; n < kN; ++n) {
            t[n] = std::polar(1.0, -2.0 * std::numbers::pi * n / kN);
        }
        return t;
    }();
    cmat16_set_size(grid, kSymbols, kCarriers);
    const int delay = kWindowDelay + (path == SignalPath::Frame ? kFilterDelay : 0);
    uint32_t state = OX_PHASE_SEED;
    for (int i = 0; i < kSymbols; ++i) {
        if (path == SignalPath::Symbol) {
            state = OX_PHASE_SEED;
        }
        const int16_t *body = samples + i * OX_SYMBOL_LENGTH + OX_PREFIX_LENGTH + delay;
        for (int c = 0; c < kCarriers; ++c) {
            const int k = OX_FIRST_BIN + c;
            std::complex<double> y = 0;
            for (int n = 0; n < kN; ++n) {
                y += static_cast<double>(body[n]) * twiddle[(k * n) % kN];
            }
            // The modulator's transform leaves the conjugate of each carrier
            // in its bin, 128 times the carrier value for a 1024-point body.
            const std::complex<double> x = std::conj(y) / 128.0;
            auto re = static_cast<int32_t>(std::lround(x.real()));
            auto im = static_cast<int32_t>(std::lround(x.imag()));
            derandomizePhase_fxp(&re, &im, i, c, &state);
            grid->data[i + c * kSymbols] =
                cplx16{static_cast<int16_t>(re < 0 ? -1 : 1), static_cast<int16_t>(im < 0 ? -1 : 1)};
        }
    }
}

// The first generator taps the current input, so each input of the
// feed-forward code follows from one output and the inputs before it.
DecodedHeader decodeHeader(const std::vector<uint8_t> &bits)
{
    int v[256];
    for (int i = 0; i < 256; ++i) {
        v[headerInt[i]] = bits[i];
    }
    int u[64];
    for (int t = 0; t < 64; ++t) {
        auto past = [&](int d) { return t - d >= 0 ? u[t - d] : 0; };
        u[t] = v[4 * t] ^ past(2) ^ past(3) ^ past(5) ^ past(6);
    }
    uint64_t scram = 0;
    for (int i = 0; i < 8; ++i) {
        scram |= static_cast<uint64_t>(headerScram[i]) << (8 * i);
    }
    int h[58];
    for (int i = 0; i < 29; ++i) {
        h[headerPreInt[i]] = u[2 * i] ^ static_cast<int>((scram >> (2 * i)) & 1);
        h[headerPreInt[i] + 29] = u[2 * i + 1] ^ static_cast<int>((scram >> (2 * i + 1)) & 1);
    }
    uint8_t bytes[8] = {};
    for (int k = 0; k < 58; ++k) {
        const int bit = k + 6;
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (h[k] << (7 - bit % 8)));
    }
    const int crc = QuorCrc_getCrc16(bytes, 6, 0xFFFF) & 0xFFFF;
    DecodedHeader d;
    d.crcOk = bytes[6] == (crc & 0xFF) && bytes[7] == (crc >> 8);
    d.flags = static_cast<uint8_t>((bytes[0] & 3) | ((bytes[4] >> 6) << 2));
    d.hash = bytes[1];
    d.units = (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    d.chunkId = (static_cast<uint32_t>(bytes[4] & 0x3F) << 8) | bytes[5];
    return d;
}

bool Receiver::addFrame(const cmat16 &grid)
{
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> header;
    readGrid(grid, chunk, header);
    const DecodedHeader h = decodeHeader(header);
    if (!h.crcOk || h.units == 0 || (K_ != 0 && h.units * 48 != K_)) {
        return false;
    }
    headers_.push_back(h);
    if (K_ == 0) {
        K_ = h.units * 48;
        bits_.assign(K_, 0);
        seen_.assign(K_, false);
    }
    // The window part of the systematic stream: positions through the
    // puncturing map, the index running on from chunkId * 4493.
    const std::vector<uint8_t> plain = unshuffle(chunk, h.chunkId);
    uint32_t P1 = 1, P2 = 1, P3 = 1;
    choosePruningP(K_, 1, &P1, &P2, &P3);
    auto g = static_cast<uint32_t>((static_cast<uint64_t>(h.chunkId) * kWindowStep) % K_);
    for (int i = 0; i < kWindowStep; ++i) {
        const uint32_t pos = pruningSystematic(g, K_, P1, 257 % K_);
        bits_[pos] = plain[i];
        seen_[pos] = true;
        g = g + 1 == K_ ? 0 : g + 1;
    }
    return true;
}

bool Receiver::complete() const
{
    if (K_ == 0) {
        return false;
    }
    for (bool s : seen_) {
        if (!s) {
            return false;
        }
    }
    return true;
}

// The systematic stream holds the container's bits from the end: element m
// is bit K - 1 - m, most significant bit of byte 0 first.
std::vector<uint8_t> Receiver::capsule() const
{
    std::vector<uint8_t> bytes(K_ / 8, 0);
    for (uint32_t m = 0; m < K_; ++m) {
        const uint32_t k = K_ - 1 - m;
        bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (bits_[m] << (7 - k % 8)));
    }
    bvec container{bytes.data(), static_cast<int32_t>(bytes.size())};
    if (!complete() || checkCapsuleCrc(&container) != 1) {
        return {};
    }
    const int length = getCapsuleLength(&container);
    derandomizeCapsule(bytes.data(), length, OX_WHITENING_SEED);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

std::string Receiver::message() const
{
    const std::vector<uint8_t> c = capsule();
    if (c.size() < 5 || c[0] != OX_OBJECT_MESSAGE) {
        return "";
    }
    return std::string(c.begin() + 5, c.end());
}

}  // namespace ox::test
