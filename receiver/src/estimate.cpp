// Channel and noise estimation of one frame, and the soft values.
//
// A plain transmission keeps every carrier's gain for the whole frame. In a
// room that gain is the direct sound's, which changes slowly with frequency,
// plus the reverberant tail's, which is another for every carrier (the tail
// lasts far longer than a carrier spacing's period). The known cells (sync
// and pilots) give each carrier's gain as their neighbourhood's mean moved
// towards their own as far as their number and noise justify (see
// blend()), and their spread around their own mean the noise and the
// interference of the tail beyond the prefix. In a room (the carriers'
// gains stray from their neighbourhood's) the data cells then refine both:
// each cell turned by its expected value gives its carrier's gain, and the
// expected residual of all a carrier's cells its own noise and
// interference (see steady()). A masked
// transmission weights every cell by the music's mask, which changes from
// symbol to symbol with the music (a drum hit raises a whole symbol, a
// silent stretch leaves carriers at nothing), and the music under the
// carriers changes with it. The pilots tell the two apart: when their
// level moves from symbol to symbol by more than the noise explains, the
// estimate follows the signal symbol by symbol instead (see track()).
//
// Soft values are weighted by the signal-to-noise ratio of their cell, so
// that frames and cells of different quality add correctly in a container.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "demod.h"
#include "grid.h"
#include "ox/modem.h"

namespace oxrx::detail {
namespace {

constexpr double kOne = 4.0;
constexpr double kTwo = 2.0 * std::numbers::sqrt2;
// Passes of the data cells' refinement of the gains.
constexpr int kRefinements = 2;
// The neighbourhood's noise estimate counts as this many cells of a carrier's own.
constexpr double kNoisePrior = 32.0;
// The refinement runs where the carriers deviate from their neighbourhood's
// gain by this much of its power (white noise alone leaves about 0.01 at
// 0 dB, a room of DRR +6 dB about 0.1) and the mean signal-to-noise ratio
// is above -12 dB.
constexpr double kRefineDeviation = 0.05;
constexpr double kRefineSnr = 0.063;
// A frame's channel kept for the next counts as at most this many of a
// carrier's known cells (an even carrier's of about four frames): older
// frames fade out, and a channel that drifts slowly is followed.
constexpr double kMemoryCells = 96.0;
// A level measured against the prior is taken when it stands this many
// times its noise's variance from the prior's.
constexpr double kLevelOut = 9.0;

// tanh within 2.5% (Pade), 1 beyond 3: the expectation of a cell's sign.
inline double expectation(double x)
{
    const double a = std::min(std::abs(x), 3.0);
    const double t = a * (27.0 + a * a) / (27.0 + 9.0 * a * a);
    return x < 0.0 ? -t : t;
}

// Soft values of cell (s, c) from its value turned and weighted (inline in
// the loops over every cell).
[[gnu::always_inline]] inline void storeCell(const Layout &L, double *chunk, double *header, int s, int c, Complex y)
{
    switch (L.kind[s][c]) {
    case Cell::Two:
        chunk[L.index[s][c]] = kTwo * y.real();
        chunk[L.index[s][c] + 1] = kTwo * y.imag();
        break;
    case Cell::One:
        chunk[L.index[s][c]] = kOne * y.real();
        break;
    case Cell::Header:
        header[L.index[s][c]] = kOne * y.real();
        break;
    default:
        break;
    }
}

}  // namespace

void FrameDemod::estimate()
{
    memory_.valid = false;
    priorShare_ = 0.0;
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
    tracked_ = track(gain);
    if (tracked_) {
        return;
    }
    steady(sum, count);
}

void FrameDemod::steady(const std::vector<Complex> &ownSum, const std::vector<int> &count)
{
    const Layout &L = layout();
    // Noise and interference: the spread of each carrier's known cells
    // around their own mean (a room's tail gives every carrier a gain of its
    // own, so the spread around a neighbourhood's mean would count the tail
    // as noise twice), pooled over kNoiseSpan carriers.
    std::vector<double> spread(kCarriers, 0.0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                spread[c] += std::norm(z_[s * kCarriers + c] * static_cast<double>(L.sign[s][c]) -
                                       ownSum[c] / static_cast<double>(std::max(count[c], 1)));
            }
        }
    }
    std::vector<double> known(count.begin(), count.end());
    std::vector<double> noise(kCarriers);
    poolNoise(ownSum, known, spread, &noise);

    std::vector<Complex> sum(ownSum);
    if (prior_ != nullptr && prior_->valid) {
        addPrior(&sum, &known, &noise);
    }
    std::vector<Complex> gain(kCarriers);
    std::vector<double> variance(kCarriers);
    double deviation = 0.0;
    blend(sum, known, noise, &gain, &variance, &deviation);
    // Without a room (the carriers' gains follow their neighbourhood's) or
    // in deep noise (the data cells' expectations are near nothing), the
    // refinement below changes nothing worth its time.
    double snr = 0.0;
    for (int c = 0; c < kCarriers; ++c) {
        snr += std::norm(gain[c]) / variance[c];
    }
    const int refinements = deviation >= kRefineDeviation && snr >= kRefineSnr * kCarriers ? kRefinements : 0;
    // A room gives every carrier a gain of its own, and the odd carriers
    // have no known cell but the sync symbol's: their gain is mostly their
    // neighbours'. The data cells tell it too, through what the soft values
    // make of them: each cell's expected value (from its soft values) turns
    // it onto the carrier's gain, less the part its own noise gives that
    // expectation (the expectation leans towards the noise that made it:
    // the mean of noise times expectation is the gain used times the
    // expectation's derivative, 1 - t^2 per real part).
    std::vector<Complex> sumMore(kCarriers);
    std::vector<double> countMore(kCarriers);
    std::vector<double> residual(kCarriers);
    std::vector<double> own(kCarriers);
    // Per carrier: the sums' real and imaginary parts, the gain, the gain
    // turned and weighted, its power (real arithmetic: this runs over every cell).
    std::vector<std::array<double, 7>> at(kCarriers);
    constexpr double kHalfTwo = 0.5 * kTwo;
    constexpr double kHalfOne = 0.5 * kOne;
    constexpr double kRoot = std::numbers::sqrt2 / 2.0;
    for (int pass = 0; pass < refinements; ++pass) {
        for (int c = 0; c < kCarriers; ++c) {
            const Complex g = gain[c];
            const Complex u = std::conj(g) / variance[c];
            at[c] = {sum[c].real(), sum[c].imag(), g.real(), g.imag(), u.real(), u.imag(), std::norm(g)};
            countMore[c] = known[c];
            residual[c] = 0.0;
        }
        for (int s = 0; s < kSymbols; ++s) {
            const Complex *row = &z_[std::size_t{kCarriers} * s];
            for (int c = 0; c < kCarriers; ++c) {
                std::array<double, 7> &k = at[c];
                const double zr = row[c].real();
                const double zi = row[c].imag();
                const double gr = k[2];
                const double gi = k[3];
                if (L.sign[s][c] != 0) {
                    const double sign = L.sign[s][c];
                    const double er = zr - gr * sign;
                    const double ei = zi - gi * sign;
                    residual[c] += er * er + ei * ei;
                    continue;
                }
                const double yr = k[4] * zr - k[5] * zi;
                if (L.kind[s][c] == Cell::Two) {
                    const double yi = k[4] * zi + k[5] * zr;
                    const double tr = expectation(kHalfTwo * yr);
                    const double ti = expectation(kHalfTwo * yi);
                    const double xr = tr * kRoot;
                    const double xi = ti * kRoot;
                    const double doubt = 1.0 - 0.5 * (tr * tr + ti * ti);
                    k[0] += zr * xr + zi * xi - gr * doubt;  // z conj(x) - g doubt
                    k[1] += zi * xr - zr * xi - gi * doubt;
                    countMore[c] += 1.0 - doubt;
                    const double er = zr - (gr * xr - gi * xi);
                    const double ei = zi - (gr * xi + gi * xr);
                    residual[c] += er * er + ei * ei + k[6] * doubt;
                } else {
                    const double t = expectation(kHalfOne * yr);
                    const double doubt = 1.0 - t * t;
                    k[0] += zr * t - gr * doubt;
                    k[1] += zi * t - gi * doubt;
                    countMore[c] += t * t;
                    const double er = zr - gr * t;
                    const double ei = zi - gi * t;
                    residual[c] += er * er + ei * ei + k[6] * doubt;
                }
            }
        }
        for (int c = 0; c < kCarriers; ++c) {
            sumMore[c] = Complex(at[c][0], at[c][1]);
        }
        // Each carrier's own noise and interference (a room's tail beyond
        // the prefix interferes with every carrier by a level of its own),
        // from the expected residual of all its cells, drawn towards the
        // neighbourhood's by kNoisePrior cells' worth. Where the carrier is
        // weak against the neighbourhood's noise, the white noise that is
        // the same on every carrier outweighs the tail and the
        // neighbourhood's many cells tell it better: the two are mixed by
        // the carrier's signal-to-noise ratio q, in the proportion q / (1 + q).
        for (int c = 0; c < kCarriers; ++c) {
            const double mine = (residual[c] + kNoisePrior * noise[c]) / (kSymbols - 1 + kNoisePrior);
            const double q = std::norm(gain[c]) / noise[c];
            own[c] = std::max((noise[c] + q * mine) / (1.0 + q), std::norm(gain[c]) * 1e-6 + 1e-30);
        }
        blend(sumMore, countMore, own, &gain, &variance, nullptr);
    }
    // Kept for the next frames: the known cells' sums (the prior's
    // included) and the noise as refined. Not the decided cells: their
    // expectations lean towards the gains that made them, and carried from
    // frame to frame a carrier's gain would confirm itself.
    memory_.sum = sum;
    memory_.count = known;
    memory_.noise = refinements > 0 ? own : noise;
    for (int c = 0; c < kCarriers; ++c) {
        if (memory_.count[c] > kMemoryCells) {
            memory_.sum[c] *= kMemoryCells / memory_.count[c];
            memory_.count[c] = kMemoryCells;
        }
    }
    memory_.valid = true;
    soft(gain, variance);
}

void FrameDemod::poolNoise(const std::vector<Complex> &sum, const std::vector<double> &count,
                           const std::vector<double> &spread, std::vector<double> *noise)
{
    // The level: the gain's power over the carrier and kGainSpan neighbours
    // either side, averaged over kLevelSpan carriers either side (in noise
    // alone it wanders by well under kLevelRatio). Window sums from running
    // sums (n + 1 entries, entry c the sum before carrier c).
    constexpr int kGainSpan = 2;
    constexpr int kLevelSpan = 4;
    constexpr int kNoiseSpan = 8;
    constexpr double kLevelRatio = 2.0;
    std::array<Complex, kCarriers + 1> sums{};
    std::array<double, kCarriers + 1> counts{};
    std::array<double, kCarriers + 1> spreads{};
    std::array<double, kCarriers + 1> cells{};
    for (int c = 0; c < kCarriers; ++c) {
        sums[c + 1] = sums[c] + sum[c];
        counts[c + 1] = counts[c] + count[c];
        spreads[c + 1] = spreads[c] + spread[c];
        cells[c + 1] = cells[c] + std::max(count[c] - 1.0, 0.0);
    }
    std::array<double, kCarriers> power{};
    std::array<double, kCarriers + 1> powers{};
    for (int c = 0; c < kCarriers; ++c) {
        const int from = std::max(0, c - kGainSpan);
        const int to = std::min(kCarriers, c + kGainSpan + 1);
        power[c] = std::norm((sums[to] - sums[from]) / std::max(counts[to] - counts[from], 1.0));
        powers[c + 1] = powers[c] + power[c];
    }
    std::array<double, kCarriers> level{};
    for (int c = 0; c < kCarriers; ++c) {
        const int from = std::max(0, c - kLevelSpan);
        const int to = std::min(kCarriers, c + kLevelSpan + 1);
        level[c] = (powers[to] - powers[from]) / (to - from);
    }
    // The level's least and largest over each carrier's noise span, from
    // their running values within blocks of the span's width, forwards
    // (first) and backwards (last): a span covers at most two blocks.
    constexpr int kWidth = 2 * kNoiseSpan + 1;
    std::array<double, kCarriers> lowFirst{}, highFirst{}, lowLast{}, highLast{};
    for (int c = 0; c < kCarriers; ++c) {
        const bool start = c % kWidth == 0;
        lowFirst[c] = start ? level[c] : std::min(lowFirst[c - 1], level[c]);
        highFirst[c] = start ? level[c] : std::max(highFirst[c - 1], level[c]);
    }
    for (int c = kCarriers - 1; c >= 0; --c) {
        const bool end = c % kWidth == kWidth - 1 || c == kCarriers - 1;
        lowLast[c] = end ? level[c] : std::min(lowLast[c + 1], level[c]);
        highLast[c] = end ? level[c] : std::max(highLast[c + 1], level[c]);
    }
    for (int c = 0; c < kCarriers; ++c) {
        const int from = std::max(0, c - kNoiseSpan);
        const int to = std::min(kCarriers, c + kNoiseSpan + 1);
        // Within one block a span starts at the block's start (the band's
        // first carriers) or ends at its end (the band's last).
        const bool one = from / kWidth == (to - 1) / kWidth;
        const double low = one && from % kWidth == 0 ? lowFirst[to - 1]
                           : one                     ? lowLast[from]
                                                     : std::min(lowLast[from], lowFirst[to - 1]);
        const double high = one && from % kWidth == 0 ? highFirst[to - 1]
                            : one                     ? highLast[from]
                                                      : std::max(highLast[from], highFirst[to - 1]);
        double v = spreads[to] - spreads[from];
        double m = cells[to] - cells[from];
        if (high > kLevelRatio * level[c] || level[c] > kLevelRatio * low) {
            // Only the carriers of a like level, and always the carrier
            // and its next neighbours (an odd carrier has a single known
            // cell of its own).
            v = 0.0;
            m = 0.0;
            for (int d = from; d < to; ++d) {
                if (std::abs(d - c) > 1 && (level[d] > kLevelRatio * level[c] || level[c] > kLevelRatio * level[d])) {
                    continue;
                }
                v += spread[d];
                m += std::max(count[d] - 1.0, 0.0);
            }
        }
        // A floor keeps a noise-free recording finite: the 16-bit samples
        // themselves carry noise of about this size relative to the carrier.
        (*noise)[c] = std::max(v / std::max(m, 1.0), power[c] * 1e-6 + 1e-30);
    }
}

void FrameDemod::addPrior(std::vector<Complex> *sum, std::vector<double> *count, std::vector<double> *noise)
{
    const ChannelMemory &P = *prior_;
    if (P.sum.size() != std::size_t{kCarriers} || P.count.size() != P.sum.size() || P.noise.size() != P.sum.size()) {
        return;
    }
    // The prior's gain per carrier, turned to this frame's timing: read
    // `delay` samples later than the prior's frame (against a whole number
    // of the sender's frames), each carrier turns by its bin times the
    // delay. The level and phase left (a sender's or a recorder's gain, a
    // tracked clock a little off) come from least squares against this
    // frame's known cells.
    std::vector<Complex> g(kCarriers);
    const double slope = -2.0 * std::numbers::pi * priorDelay_ / kBody;
    for (int c = 0; c < kCarriers; ++c) {
        g[c] = P.count[c] > 0.0 ? P.sum[c] / P.count[c] * std::polar(1.0, slope * (OX_FIRST_BIN + c)) : Complex(0.0);
    }
    Complex num = 0.0;
    double den = 0.0;
    double known = 0.0;  // the level's signal-to-noise ratio
    for (int c = 0; c < kCarriers; ++c) {
        // The prior's own noise taken out of its power.
        const double power = P.count[c] > 0.0 ? std::norm(g[c]) - P.noise[c] / P.count[c] : 0.0;
        num += (*sum)[c] * std::conj(g[c]);
        den += (*count)[c] * power;
        known += (*count)[c] * power / (*noise)[c];
    }
    if (!(den > 0.0) || !std::isfinite(std::norm(num)) || !(known > 0.0)) {
        return;
    }
    // The level moves towards the one measured as far as it stands out of
    // that measure's noise (a channel that stays keeps its level).
    const Complex measured = num / den;
    const double spread = 1.0 / known;
    const double off = std::norm(measured - 1.0);
    const Complex level = off > kLevelOut * spread ? 1.0 + (measured - 1.0) * (1.0 - kLevelOut * spread / off) : Complex(1.0);
    const double level2 = std::norm(level);
    // How far the channel moved: the carriers with pilots, their own mean
    // against the prior's, less what both estimates' noise explains, over
    // the prior's power less its noise. A moving phone or another
    // transmission gives a large change and the prior fades.
    double excess = 0.0;
    double base = 0.0;
    for (int c = 0; c < kCarriers; ++c) {
        g[c] *= level;
        if ((*count)[c] >= 4.0 && P.count[c] > 0.0) {
            const double priorNoise = level2 * P.noise[c] / P.count[c];
            excess += std::norm((*sum)[c] / (*count)[c] - g[c]) - (*noise)[c] / (*count)[c] - priorNoise;
            base += std::norm(g[c]) - priorNoise;
        }
    }
    // The level's own error is one more change, common to every carrier.
    const double change = (base > 0.0 ? std::max(0.0, excess / base) : 1.0) + spread;
    // Each carrier's prior counts as the cells of this frame's noise that
    // give its gain's error: its own estimate's, plus the change.
    double kept = 0.0;
    double offered = 0.0;
    for (int c = 0; c < kCarriers; ++c) {
        if (!(P.count[c] > 0.0) || !(P.noise[c] > 0.0)) {
            continue;
        }
        const double error = level2 * P.noise[c] / P.count[c];
        const double cells = (*noise)[c] / (error + change * std::norm(g[c]));
        (*sum)[c] += cells * g[c];
        (*count)[c] += cells;
        kept += cells;
        offered += (*noise)[c] / error;
    }
    priorShare_ = offered > 0.0 ? kept / offered : 0.0;
    // The noise too, as much as the prior is kept.
    for (int c = 0; c < kCarriers; ++c) {
        if (P.noise[c] > 0.0) {
            (*noise)[c] = ((*noise)[c] + priorShare_ * P.noise[c]) / (1.0 + priorShare_);
        }
    }
}

void FrameDemod::blend(const std::vector<Complex> &sum, const std::vector<double> &count, const std::vector<double> &noise,
                       std::vector<Complex> *gain, std::vector<double> *variance, double *deviation)
{
    // Each carrier's gain is its neighbourhood's (the direct sound and the
    // loudspeaker change slowly with frequency) plus a deviation of its own
    // (a room's tail gives every carrier an independent part). Its own
    // cells' mean is taken in the proportion a Wiener estimate gives it: in
    // full where they are many and clean, not at all where the deviation is
    // lost in their noise. The deviation's power relative to the
    // neighbourhood's gain is measured over kDeviationSpan carriers.
    constexpr int kChannelSpan = 4;
    constexpr int kDeviationSpan = 24;
    std::vector<Complex> mean(kCarriers);   // the neighbourhood's, the carrier left out
    std::vector<double> meanVar(kCarriers);  // its noise's variance
    std::vector<double> excess(kCarriers, 0.0);
    std::vector<double> base(kCarriers, 0.0);
    for (int c = 0; c < kCarriers; ++c) {
        // The channel (gain over the carrier's weight) taken as one over
        // the neighbourhood, by least squares.
        Complex g = 0;
        double m = 0.0;
        for (int d = std::max(0, c - kChannelSpan); d <= std::min(kCarriers - 1, c + kChannelSpan); ++d) {
            if (d != c) {
                const double w = weightVector_fxp[d];
                g += sum[d] * w;
                m += count[d] * w * w;
            }
        }
        const double w = weightVector_fxp[c];
        mean[c] = m > 0.0 ? g * (w / m) : Complex(0.0);
        meanVar[c] = m > 0.0 ? noise[c] * w * w / m : noise[c];
        if (count[c] >= 4.0) {
            const Complex own = sum[c] / count[c];
            excess[c] = std::norm(own - mean[c]) - noise[c] / count[c] - meanVar[c];
            base[c] = std::norm(mean[c]) - meanVar[c];
        }
    }
    // Where a carrier is weak against the noise (the low carriers are sent
    // tens of dB below the high ones), the neighbourhood's mean is mostly
    // noise, and soft values made with it would be sure of nothing with
    // confidence. The channel's power, measured over kPowerSpan carriers in
    // units of the weights, tells how much of the mean to believe.
    constexpr int kPowerSpan = 16;
    std::vector<double> powerSum(kCarriers + 1, 0.0);
    std::vector<double> weightSum(kCarriers + 1, 0.0);
    for (int c = 0; c < kCarriers; ++c) {
        const double w = weightVector_fxp[c];
        powerSum[c + 1] = powerSum[c] + std::norm(mean[c]) - meanVar[c];
        weightSum[c + 1] = weightSum[c] + w * w;
    }
    for (int c = 0; c < kCarriers; ++c) {
        const int a = std::max(0, c - kPowerSpan);
        const int b = std::min(kCarriers - 1, c + kPowerSpan) + 1;
        const double w = weightVector_fxp[c];
        const double weights = weightSum[b] - weightSum[a];
        const double power = weights > 0.0 ? std::max(0.0, (powerSum[b] - powerSum[a]) / weights) * w * w : 0.0;
        const double believe = power / (power + meanVar[c] + 1e-300);
        mean[c] *= believe;
        meanVar[c] *= believe;
    }
    std::vector<double> excessSum(kCarriers + 1, 0.0);
    std::vector<double> baseSum(kCarriers + 1, 0.0);
    for (int c = 0; c < kCarriers; ++c) {
        excessSum[c + 1] = excessSum[c] + excess[c];
        baseSum[c + 1] = baseSum[c] + base[c];
    }
    if (deviation != nullptr) {
        *deviation = baseSum[kCarriers] > 0.0 ? std::max(0.0, excessSum[kCarriers] / baseSum[kCarriers]) : 0.0;
    }
    for (int c = 0; c < kCarriers; ++c) {
        const int a = std::max(0, c - kDeviationSpan);
        const int b = std::min(kCarriers - 1, c + kDeviationSpan) + 1;
        const double b0 = baseSum[b] - baseSum[a];
        const double ratio = b0 > 0.0 ? std::clamp((excessSum[b] - excessSum[a]) / b0, 0.0, 4.0) : 0.0;
        const double prior = ratio * std::norm(mean[c]) + meanVar[c];  // of the carrier's gain around mean
        const double own = noise[c] / std::max(count[c], 1.0);
        const double beta = count[c] > 0.0 ? prior / (prior + own) : 0.0;
        const Complex ownMean = count[c] > 0.0 ? sum[c] / count[c] : mean[c];
        (*gain)[c] = mean[c] + beta * (ownMean - mean[c]);
        // The gain's error adds to the cell's noise.
        (*variance)[c] = noise[c] + prior * (1.0 - beta);
    }
}

void FrameDemod::soft(const std::vector<Complex> &gain, const std::vector<double> &variance)
{
    double snrSum = 0.0;
    std::vector<double> weight(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        weight[c] = 1.0 / variance[c];
        snrSum += std::norm(gain[c]) / variance[c];
    }
    snrDb_ = 10.0 * std::log10(snrSum / kCarriers + 1e-30);
    const Layout &L = layout();
    double *chunk = chunk_.data();
    double *header = header_.data();
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.kind[s][c] != Cell::Pilot) {  // a pilot holds no soft value
                storeCell(L, chunk, header, s, c, std::conj(gain[c]) * z_[s * kCarriers + c] * weight[c]);
            }
        }
    }
}

bool FrameDemod::track(const std::vector<Complex> &gain)
{
    const Layout &L = layout();
    // Every cell is turned by its carrier's phase: the mask only scales a
    // carrier (it is real and positive), so the phase stays the channel's
    // for the whole frame while the amplitude moves.
    std::vector<Complex> turn(kCarriers);
    std::vector<double> magnitude(kCarriers);  // |gain|, once per carrier
    for (int c = 0; c < kCarriers; ++c) {
        const double a = std::abs(gain[c]);
        magnitude[c] = a;
        turn[c] = a > 0.0 ? std::conj(gain[c]) / a : Complex(1.0);
    }
    // Each symbol's pilot level against the frame's, and the noise the
    // imaginary parts of the known cells (real values) show.
    std::array<double, kSymbols> level{};
    std::array<double, kSymbols> scale{};
    double noise = 0.0;
    int known = 0;
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                const Complex v = z_[s * kCarriers + c] * turn[c] * static_cast<double>(L.sign[s][c]);
                const double a = magnitude[c];
                level[s] += v.real() * a;
                scale[s] += a * a;
                noise += v.imag() * v.imag();
                ++known;
            }
        }
    }
    if (known == 0) {
        return false;
    }
    noise /= known;  // the variance of one real (or imaginary) part
    double spread = 0.0;
    double expected = 0.0;
    for (int s = 1; s < kSymbols; ++s) {
        if (scale[s] <= 0.0) {
            return false;
        }
        const double p = level[s] / scale[s];
        spread += (p - 1.0) * (p - 1.0);
        expected += noise / scale[s];
    }
    // A steady channel shows the noise's spread; a masked one moves by far
    // more (the mask changes a symbol's level many times over).
    if (spread < 4.0 * expected + 0.05 * (kSymbols - 1)) {
        return false;
    }

    // Symbol by symbol. Each cell's noise is twice the mean power of the
    // imaginary parts of the cells within kNoiseSpan whose value sent is
    // real (the even carriers: pilots, header and one-bit cells), which
    // hold noise and music alone: the music under the carriers moves with
    // the symbol and its spectrum with the carrier. Each cell's amplitude
    // is the mean power of the cells within kAmpSpan, less that noise. A
    // carrier the mask silenced comes out at zero, an erasure, and a loud
    // symbol's cells weigh as much as they are worth.
    constexpr int kNoiseSpan = 16;
    constexpr int kAmpSpan = 2;
    constexpr int kWideSpan = 16;
    constexpr double kWeak = 3.0;  // signal power over noise below which the wide span serves
    // The rounding of 16-bit samples, per cell (1024 / 12 / 512^2).
    constexpr double kRounding = 3.3e-4;
    std::vector<double> noiseOf(std::size_t{kSymbols} * kCarriers, 0.0);
    std::vector<double> imag2(kCarriers / 2 + 2, 0.0);  // running sums
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; c += 2) {
            const double q = (z_[s * kCarriers + c] * turn[c]).imag();
            imag2[c / 2 + 1] = imag2[c / 2] + q * q;
        }
        for (int c = 0; c < kCarriers; ++c) {
            const int n0 = (std::max(0, c - kNoiseSpan) + 1) / 2;
            const int n1 = std::min(kCarriers - 1, c + kNoiseSpan) / 2 + 1;
            noiseOf[s * kCarriers + c] = 2.0 * (imag2[n1] - imag2[n0]) / (n1 - n0);
        }
    }
    // The noise a carrier has in most symbols is the least it has in any:
    // a symbol's estimate below the median over the frame is taken as that
    // median (the white noise under the music does not come and go, and a
    // low estimate would make a weak symbol's cells look sure).
    std::vector<double> column(kSymbols - 1);
    for (int c = 0; c < kCarriers; ++c) {
        for (int s = 1; s < kSymbols; ++s) {
            column[s - 1] = noiseOf[s * kCarriers + c];
        }
        std::nth_element(column.begin(), column.begin() + (kSymbols - 1) / 2, column.end());
        const double floor = column[(kSymbols - 1) / 2];
        for (int s = 1; s < kSymbols; ++s) {
            noiseOf[s * kCarriers + c] = std::max(noiseOf[s * kCarriers + c], floor);
        }
    }
    std::vector<Complex> y(kCarriers);
    std::vector<double> power(kCarriers + 1, 0.0);  // running sums
    double snrSum = 0.0;
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            y[c] = z_[s * kCarriers + c] * turn[c];
            power[c + 1] = power[c] + std::norm(y[c]);
        }
        for (int c = 0; c < kCarriers; ++c) {
            const double v = noiseOf[s * kCarriers + c];
            const int a0 = std::max(0, c - kAmpSpan);
            const int a1 = std::min(kCarriers - 1, c + kAmpSpan) + 1;
            double a2 = std::max(0.0, (power[a1] - power[a0]) / (a1 - a0) - v);
            // Where the signal is weak against the noise, five cells give too
            // rough a level: the wider span's is taken instead.
            const int w0 = std::max(0, c - kWideSpan);
            const int w1 = std::min(kCarriers - 1, c + kWideSpan) + 1;
            const double wide = std::max(0.0, (power[w1] - power[w0]) / (w1 - w0) - v);
            if (wide < kWeak * v) {
                a2 = wide;
            }
            const double a = std::sqrt(a2);
            const double variance = std::max(v, a * a * 1e-6 + kRounding);
            snrSum += a * a / variance;
            storeCell(L, chunk_.data(), header_.data(), s, c, y[c] * (a / variance));
        }
    }
    snrDb_ = 10.0 * std::log10(snrSum / ((kSymbols - 1) * kCarriers) + 1e-30);
    return true;
}

}  // namespace oxrx::detail
