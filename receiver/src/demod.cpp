// Frame demodulation: the 35 bodies of a frame through a 1024-point
// transform (body_transform.cpp), the carriers' values taken out, and the phase
// scrambling undone under either path. The channel and noise estimate and
// the soft values follow in estimate.cpp.
#include "demod.h"

#include <cmath>
#include <complex>

#include "body_transform.h"
#include "grid.h"
#include "kernels.h"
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
    : transform_(bodyCarriers()), raw_(std::size_t{kSymbols} * kCarriers), z_(raw_.size()), header_(OX_HEADER_BITS),
      chunk_(OX_CHUNK_BITS)
{
}

bool FrameDemod::load(const float *x, std::size_t n, std::size_t bodyStart)
{
    if (x == nullptr || bodyStart > n || n - bodyStart < kFrameSpan) {
        return false;
    }
    transform_ = bodyCarriers();
    const LargestMagnitude largest = largestMagnitude();
    for (int s = 0; s < kSymbols; ++s) {
        const float *body = x + bodyStart + std::size_t{kSymbolLength} * s;
        // An infinite sample makes the body unreadable.
        const float peak = largest(body, kBody);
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
    transform_(body, OX_FIRST_BIN, kCarriers, &raw_[std::size_t{kCarriers} * s]);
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
