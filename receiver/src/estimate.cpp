// Channel and noise estimation of one frame: the known cells (sync and
// pilots) give each carrier's gain, averaged over neighbouring carriers, and
// their spread around it the noise; the soft values of the header and chunk
// cells are then weighted by each carrier's signal-to-noise ratio, so that
// frames of different quality add correctly in a container.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "demod.h"
#include "grid.h"

namespace oxrx::detail {

void FrameDemod::estimate()
{
    const Layout &L = layout();
    // Channel: every known cell (sync and pilots) gives z * sign; averaged
    // over the carrier and its neighbours (the channel and the carrier
    // weights change slowly with frequency).
    std::vector<Complex> sum(kCarriers, 0.0);
    std::vector<int> count(kCarriers, 0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                sum[c] += z_[s * kCarriers + c] * static_cast<double>(L.sign[s][c]);
                ++count[c];
            }
        }
    }
    constexpr int kChannelSpan = 2;
    std::vector<Complex> gain(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        Complex g = 0;
        int m = 0;
        for (int d = std::max(0, c - kChannelSpan); d <= std::min(kCarriers - 1, c + kChannelSpan); ++d) {
            g += sum[d];
            m += count[d];
        }
        gain[c] = g / static_cast<double>(std::max(m, 1));
    }
    // Noise: the spread of the known cells around that estimate, pooled over
    // a wider span of carriers.
    std::vector<double> residual(kCarriers, 0.0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                residual[c] += std::norm(z_[s * kCarriers + c] * static_cast<double>(L.sign[s][c]) - gain[c]);
            }
        }
    }
    constexpr int kNoiseSpan = 8;
    std::vector<double> weight(kCarriers);  // 1 / noise variance
    double snrSum = 0.0;
    for (int c = 0; c < kCarriers; ++c) {
        double v = 0.0;
        int m = 0;
        for (int d = std::max(0, c - kNoiseSpan); d <= std::min(kCarriers - 1, c + kNoiseSpan); ++d) {
            v += residual[d];
            m += count[d];
        }
        const double power = std::norm(gain[c]);
        // A floor keeps a noise-free recording finite: the 16-bit samples
        // themselves carry noise of about this size relative to the carrier.
        const double variance = std::max(v / std::max(m, 1), power * 1e-6 + 1e-30);
        weight[c] = 1.0 / variance;
        snrSum += power / variance;
    }
    snrDb_ = 10.0 * std::log10(snrSum / kCarriers + 1e-30);

    const double kOne = 4.0;
    const double kTwo = 2.0 * std::numbers::sqrt2;
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const Complex y = std::conj(gain[c]) * z_[s * kCarriers + c] * weight[c];
            switch (L.kind[s][c]) {
            case Cell::Two:
                chunk_[L.index[s][c]] = kTwo * y.real();
                chunk_[L.index[s][c] + 1] = kTwo * y.imag();
                break;
            case Cell::One:
                chunk_[L.index[s][c]] = kOne * y.real();
                break;
            case Cell::Header:
                header_[L.index[s][c]] = kOne * y.real();
                break;
            default:
                break;
            }
        }
    }
}

}  // namespace oxrx::detail
