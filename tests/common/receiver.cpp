#include "receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

#include "ox/modem.h"
#include "ox/packing.h"  // OX_OBJECT_MESSAGE
#include "ox/protocol.h"

namespace ox::test {
namespace {

constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;
constexpr int kCarriers = OX_CARRIERS;
constexpr int kN = OX_FFT_SIZE;

// Pilots on even carriers: carrier % 4 == 2 in odd symbols, == 0 in even ones.
bool isPilot(int symbol, int carrier) { return carrier % 4 == (symbol % 2 == 1 ? 2 : 0); }

bool isHeaderCell(int symbol, int carrier)
{
    if (symbol < 1 || symbol > OX_HEADER_SYMBOLS) {
        return false;
    }
    const int16_t *set = headerCarrierTable[(symbol - 1) % OX_HEADER_CARRIER_SETS];
    return std::find(set, set + OX_HEADER_CARRIERS, carrier) != set + OX_HEADER_CARRIERS;
}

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
            } else if (!isPilot(s, c)) {
                (isHeaderCell(s, c) ? header : chunk).push_back(v.re < 0);
            }
        }
    }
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
    // The window delays by its length; the linear-phase filter by half its taps.
    const int delay = OX_WINDOW_LENGTH + (path == SignalPath::Frame ? OX_FIR_DELAY : 0);
    ref::PhaseSequence phase;
    for (int i = 0; i < kSymbols; ++i) {
        if (path == SignalPath::Symbol) {
            phase.restart();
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
            // Undo the scrambling: multiply by the conjugate factor.
            const ref::PhaseFactor f = phase.next();
            const double re = f.a * x.real() + f.b * x.imag();
            const double im = f.a * x.imag() - f.b * x.real();
            grid->data[i + c * kSymbols] =
                cplx16{static_cast<int16_t>(re < 0 ? -1 : 1), static_cast<int16_t>(im < 0 ? -1 : 1)};
        }
    }
}

bool Receiver::addFrame(const cmat16 &grid)
{
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> header;
    readGrid(grid, chunk, header);
    const ref::HeaderDecode h = ref::decodeHeader(header);
    if (!h.valid() || h.units() == 0 || (K_ != 0 && h.units() * OX_HEADER_UNIT_BITS != K_)) {
        return false;
    }
    headers_.push_back(h);
    if (K_ == 0) {
        K_ = h.units() * OX_HEADER_UNIT_BITS;
        bits_.assign(K_, 0);
        seen_.assign(K_, false);
    }
    if (chunk.size() != size_t{OX_CHUNK_BITS}) {
        return false;
    }
    // The window part of the systematic stream fills the container bits; the
    // random systematic positions must agree with what is already known.
    std::vector<uint32_t> positions;
    ref::chunkPositions(K_, h.chunkId(), &positions);
    const std::vector<uint8_t> plain = ref::unshuffle(chunk, h.chunkId());
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i) {
        bits_[positions[i]] = plain[i];
        seen_[positions[i]] = true;
    }
    for (int i = OX_CHUNK_WINDOW; i < OX_CHUNK_WINDOW + OX_CHUNK_RANDOM_SYSTEMATIC; ++i) {
        if (seen_[positions[i]] && bits_[positions[i]] != plain[i]) {
            return false;
        }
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
    if (!complete()) {
        return {};
    }
    std::vector<uint8_t> bytes(K_ / 8, 0);
    for (uint32_t m = 0; m < K_; ++m) {
        const uint32_t k = K_ - 1 - m;
        bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (bits_[m] << (7 - k % 8)));
    }
    // Bytes 1..3: the capsule length, least significant byte first; then the
    // CRC-32 of the capsule as it was sent (whitened).
    if (bytes.size() < size_t{OX_CAPSULE_CLEAR_BYTES}) {
        return {};
    }
    const size_t length = bytes[1] | (size_t{bytes[2]} << 8) | (size_t{bytes[3]} << 16);
    if (length < OX_CAPSULE_CLEAR_BYTES || length + OX_CONTAINER_CRC_BYTES > bytes.size()) {
        return {};
    }
    uint32_t sent = 0;
    for (int i = 0; i < OX_CONTAINER_CRC_BYTES; ++i) {
        sent |= static_cast<uint32_t>(bytes[length + i]) << (8 * i);
    }
    if (sent != ref::crc32Bzip2(bytes.data(), length)) {
        return {};
    }
    ref::whiten(bytes.data(), static_cast<int>(length), OX_WHITENING_SEED);
    bytes.resize(length);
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
