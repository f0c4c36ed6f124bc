// Frame demodulation: the 35 bodies of a frame through the library's
// 1024-point transform, the carriers' values taken out, and the phase
// scrambling undone under either path. The channel and noise estimate and
// the soft values follow in estimate.cpp.
#include "demod.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "grid.h"
#include "kernels.h"
#include "numeric.h"
#include "ox/modem.h"

namespace oxrx::detail {

const Layout &layout()
{
    static const Layout table;
    return table;
}

const PhaseTables &phases()
{
    static const PhaseTables tables;
    return tables;
}

FrameDemod::FrameDemod()
    : raw_(std::size_t{kSymbols} * kCarriers), z_(raw_.size()), header_(OX_HEADER_BITS), chunk_(OX_CHUNK_BITS)
{
    vec16_init(&body_);
    cvec16_init(&spectrum_);
}

FrameDemod::~FrameDemod()
{
    cvec16_free(&spectrum_);
    vec16_free(&body_);
}

bool FrameDemod::load(const float *x, std::size_t n, std::size_t bodyStart)
{
    if (x == nullptr || bodyStart > n || n - bodyStart < kFrameSpan) {
        return false;
    }
    vec16_set_length(&body_, kBody);
    if (vec16_length(&body_) != kBody) {
        return false;
    }
    for (int s = 0; s < kSymbols; ++s) {
        const float *body = x + bodyStart + std::size_t{kSymbolLength} * s;
        // The library's transform takes 16-bit samples: each body is scaled
        // to the full range (a noisy recording may exceed it, a quiet one
        // would lose bits) and the scale divided out of its bins.
        const float peak = largestMagnitude()(body, kBody);
        if (!transformBody(s, body, peak)) {
            return false;
        }
    }
    return true;
}

bool FrameDemod::transformBody(int s, const float *body, float peak)
{
    if (!std::isfinite(peak)) {
        return false;
    }
    const double gain = peak > 0.0f ? 32767.0 / peak : 1.0;
    toInt16()(body, kBody, gain, body_.data);
    const int shift = QuorFft_fft_fxp_new(&body_, &spectrum_);
    if (shift < 0) {
        return false;
    }
    // The bins are the conjugated transform divided by 2^shift; the
    // conjugation undoes the modulator's, leaving each carrier's value.
    const double back = std::ldexp(1.0, shift) / gain / 512.0;
    for (int c = 0; c < kCarriers; ++c) {
        const cplx16 v = spectrum_.data[OX_FIRST_BIN + c];
        raw_[s * kCarriers + c] = Complex(v.re, v.im) * back;
    }
    return true;
}

void FrameDemod::demodulate(Path path)
{
    const PhaseTables &P = phases();
    for (int s = 0; s < kSymbols; ++s) {
        const Complex *f = path == Path::Frame ? &P.frame[std::size_t{kCarriers} * s] : P.symbol.data();
        for (int c = 0; c < kCarriers; ++c) {
            z_[s * kCarriers + c] = raw_[s * kCarriers + c] * f[c];
        }
    }
    estimate();
}

void FrameDemod::demodulateGrid(const cplx16 *grid)
{
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const cplx16 v = grid[s + c * kSymbols];
            z_[s * kCarriers + c] = Complex(v.re, v.im) / 32768.0;
        }
    }
    estimate();
}

}  // namespace oxrx::detail
