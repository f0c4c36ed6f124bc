// The decoder's feedback to the channel estimate (see feedback.h).
//
// A frame's channel on the odd carriers (two-bit cells) rests on the sync
// cell alone and on what the frame's own soft values make of its data
// cells; in a room, where every carrier's gain is its own, that leaves them
// the least known. Once the turbo decoder has been through a container,
// its a-posteriori values of the coded bits say what most cells carried:
// each cell's expected value (tanh of half its values) turns it onto its
// carrier's gain as a known cell would, less the part its doubt leaves out
// (the expectation of an estimate from expected values, as in the frame's
// own refinement: gain times (1 - t^2) per real part). The header cells are
// known outright once the header checked.
#include "feedback.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "container.h"
#include "generator.h"
#include "grid.h"
#include "numeric.h"
#include "ox/modem.h"

namespace oxrx::detail {
namespace {

constexpr int32_t kBlockBits = OX_TURBO_BLOCK_BITS;
constexpr double kNegative = -1e30;
constexpr double kOne = 4.0;
constexpr double kTwo = 2.0 * std::numbers::sqrt2;
// Passes of the gain and noise estimate from the expected cells.
constexpr int kPasses = 2;
// The neighbourhood's noise estimate counts as this many cells of a
// carrier's own (as in the frame's own estimate).
constexpr double kNoisePrior = 32.0;

// max*(a, b) = max(a, b) + log(1 + e^-|a - b|), the logarithm from a table
// in steps of 1/kLogSteps natural unit up to kLogReach, linearly
// interpolated (within 1e-5 of it; beyond the reach it is below 1e-7).
constexpr int kLogSteps = 32;
constexpr int kLogReach = 16;

const std::array<double, kLogSteps * kLogReach + 2> &logTable()
{
    static const std::array<double, kLogSteps * kLogReach + 2> table = [] {
        std::array<double, kLogSteps * kLogReach + 2> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = std::log1p(std::exp(-static_cast<double>(i) / kLogSteps));
        }
        return t;
    }();
    return table;
}

inline double maxStar(double a, double b, const double *table)
{
    const double d = std::abs(a - b) * kLogSteps;
    const double m = std::max(a, b);
    if (!(d < kLogSteps * kLogReach)) {
        return m;
    }
    const auto i = static_cast<int>(d);
    const double f = d - i;
    return m + table[i] + f * (table[i + 1] - table[i]);
}

// One constituent decoder over one block of n bits from state 0,
// unterminated: lu the systematic and a-priori values, ly the parity's
// (natural units); appU and appP the a-posteriori values of the input and
// of the parity. alpha: 4 (n + 1) values of scratch.
//
// State 2 r1 + r2; input u gives parity u ^ r1 and the state
// 2 (u ^ r1 ^ r2) + r1; the branch metric is (+-lu +- ly) / 2.
void logMap(const double *lu, const double *ly, int32_t n, double *alpha, float *appU, float *appP)
{
    const double *table = logTable().data();
    alpha[0] = 0.0;
    alpha[1] = alpha[2] = alpha[3] = kNegative;
    for (int32_t t = 0; t < n; ++t) {
        const double *a = alpha + 4 * t;
        double *next = alpha + 4 * (t + 1);
        next[0] = next[1] = next[2] = next[3] = kNegative;
        for (int s = 0; s < 4; ++s) {
            const int r1 = s >> 1;
            const int r2 = s & 1;
            for (int u = 0; u < 2; ++u) {
                const int p = u ^ r1;
                const int to = 2 * (u ^ r1 ^ r2) + r1;
                const double g = 0.5 * ((u != 0 ? -lu[t] : lu[t]) + (p != 0 ? -ly[t] : ly[t]));
                next[to] = maxStar(next[to], a[s] + g, table);
            }
        }
        const double top = std::max(std::max(next[0], next[1]), std::max(next[2], next[3]));
        for (int s = 0; s < 4; ++s) {
            next[s] -= top;
        }
    }
    double beta[4] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t t = n - 1; t >= 0; --t) {
        const double *a = alpha + 4 * t;
        double u0 = kNegative, u1 = kNegative, p0 = kNegative, p1 = kNegative;
        double before[4] = {kNegative, kNegative, kNegative, kNegative};
        for (int s = 0; s < 4; ++s) {
            const int r1 = s >> 1;
            const int r2 = s & 1;
            for (int u = 0; u < 2; ++u) {
                const int p = u ^ r1;
                const int to = 2 * (u ^ r1 ^ r2) + r1;
                const double g = 0.5 * ((u != 0 ? -lu[t] : lu[t]) + (p != 0 ? -ly[t] : ly[t]));
                const double m = a[s] + g + beta[to];
                double &byU = u != 0 ? u1 : u0;
                byU = maxStar(byU, m, table);
                double &byP = p != 0 ? p1 : p0;
                byP = maxStar(byP, m, table);
                before[s] = maxStar(before[s], g + beta[to], table);
            }
        }
        appU[t] = static_cast<float>(u0 - u1);
        appP[t] = static_cast<float>(p0 - p1);
        const double top = std::max(std::max(before[0], before[1]), std::max(before[2], before[3]));
        for (int s = 0; s < 4; ++s) {
            beta[s] = before[s] - top;
        }
    }
}

}  // namespace

std::size_t posteriorWorkBytes(uint32_t K)
{
    const std::size_t blockMax = std::min<std::size_t>(K, kBlockBits);
    return std::size_t{K} * sizeof(double) + blockMax * (2 * sizeof(double) + sizeof(float)) +
           4 * (blockMax + 1) * sizeof(double);
}

void codedPosteriors(const int32_t *soft, uint32_t K32, const int32_t *pi, const int32_t *la1, double unit, int scale,
                     float *out)
{
    const auto K = static_cast<int32_t>(K32);
    const int32_t blockMax = std::min(K, kBlockBits);
    const double inv = 1.0 / unit;
    const double weight = scale / 4096.0;
    const int32_t *x = soft;
    const int32_t *y1 = x + K;
    const int32_t *y2 = y1 + K;
    std::vector<double> lu(static_cast<std::size_t>(blockMax));
    std::vector<double> ly(static_cast<std::size_t>(blockMax));
    std::vector<double> alpha(4 * (static_cast<std::size_t>(blockMax) + 1));
    std::vector<float> spare(static_cast<std::size_t>(blockMax));
    std::vector<double> le1(static_cast<std::size_t>(K));
    float *appU = out;
    float *appP1 = out + K;
    float *appP2 = out + 2 * static_cast<std::size_t>(K);
    for (int32_t start = 0; start < K; start += kBlockBits) {
        const int32_t n = std::min(kBlockBits, K - start);
        for (int32_t j = 0; j < n; ++j) {
            lu[j] = (static_cast<double>(x[start + j]) + la1[start + j]) * inv;
            ly[j] = y1[start + j] * inv;
        }
        logMap(lu.data(), ly.data(), n, alpha.data(), appU + start, appP1 + start);
        for (int32_t j = 0; j < n; ++j) {
            le1[start + j] = (appU[start + j] - lu[j]) * weight;
        }
    }
    for (int32_t start = 0; start < K; start += kBlockBits) {
        const int32_t n = std::min(kBlockBits, K - start);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t k = pi[start + j];
            lu[j] = x[k] * inv + le1[k];
            ly[j] = y2[start + j] * inv;
        }
        logMap(lu.data(), ly.data(), n, alpha.data(), spare.data(), appP2 + start);
    }
}

void reestimate(const KeptFrame &frame, const float *posterior, std::vector<double> *chunk)
{
    const Layout &L = layout();
    const std::complex<float> *z = frame.cells.data();
    // Every cell's expected value: known (sync, pilots, header) or from the
    // decoder's values of its bits.
    std::vector<Complex> expected(std::size_t{kSymbols} * kCarriers);
    std::vector<uint8_t> isKnown(std::size_t{kSymbols} * kCarriers, 0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const std::size_t i = std::size_t{kCarriers} * s + c;
            switch (L.kind[s][c]) {
            case Cell::Sync:
            case Cell::Pilot:
                expected[i] = L.sign[s][c];
                isKnown[i] = 1;
                break;
            case Cell::Header:
                expected[i] = frame.header[static_cast<std::size_t>(L.index[s][c])];
                isKnown[i] = 1;
                break;
            case Cell::One:
                expected[i] = std::tanh(0.5 * posterior[L.index[s][c]]);
                break;
            case Cell::Two:
                expected[i] = Complex(std::tanh(0.5 * posterior[L.index[s][c]]),
                                      std::tanh(0.5 * posterior[L.index[s][c] + 1])) *
                              (std::numbers::sqrt2 / 2.0);
                break;
            }
        }
    }
    // The known cells first: each carrier's gain and its spread.
    std::vector<Complex> sum(kCarriers, 0.0);
    std::vector<double> count(kCarriers, 0.0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const std::size_t i = std::size_t{kCarriers} * s + c;
            if (isKnown[i] != 0) {
                sum[c] += Complex(z[i]) * expected[i].real();
                count[c] += 1.0;
            }
        }
    }
    std::vector<double> spread(kCarriers, 0.0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const std::size_t i = std::size_t{kCarriers} * s + c;
            if (isKnown[i] != 0) {
                spread[c] += std::norm(Complex(z[i]) * expected[i].real() - sum[c] / count[c]);
            }
        }
    }
    std::vector<double> noise(kCarriers);
    FrameDemod::poolNoise(sum, count, spread, &noise);
    std::vector<Complex> gain(kCarriers);
    std::vector<double> variance(kCarriers);
    FrameDemod::blend(sum, count, noise, &gain, &variance, nullptr);
    // Then every cell, the unknown ones by their expected value.
    std::vector<Complex> sumAll(kCarriers);
    std::vector<double> countAll(kCarriers);
    std::vector<double> residual(kCarriers);
    std::vector<double> own(kCarriers);
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int c = 0; c < kCarriers; ++c) {
            sumAll[c] = sum[c];
            countAll[c] = count[c];
            residual[c] = 0.0;
        }
        for (int s = 0; s < kSymbols; ++s) {
            for (int c = 0; c < kCarriers; ++c) {
                const std::size_t i = std::size_t{kCarriers} * s + c;
                const Complex v(z[i]);
                const Complex x = expected[i];
                const Complex g = gain[c];
                if (isKnown[i] != 0) {
                    residual[c] += std::norm(v - g * x);
                    continue;
                }
                // Doubt: the expected power a cell's value lacks, 1 - |x|^2.
                const double doubt = 1.0 - std::norm(x);
                sumAll[c] += v * std::conj(x) - g * doubt;
                countAll[c] += 1.0 - doubt;
                residual[c] += std::norm(v - g * x) + std::norm(g) * doubt;
            }
        }
        for (int c = 0; c < kCarriers; ++c) {
            const double mine = (residual[c] + kNoisePrior * noise[c]) / (kSymbols - 1 + kNoisePrior);
            const double q = std::norm(gain[c]) / noise[c];
            own[c] = std::max((noise[c] + q * mine) / (1.0 + q), std::norm(gain[c]) * 1e-6 + 1e-30);
        }
        FrameDemod::blend(sumAll, countAll, own, &gain, &variance, nullptr);
    }
    chunk->assign(OX_CHUNK_BITS, 0.0);
    double *out = chunk->data();
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const std::size_t i = std::size_t{kCarriers} * s + c;
            const Complex y = std::conj(gain[c]) * Complex(z[i]) / variance[c];
            if (L.kind[s][c] == Cell::Two) {
                out[L.index[s][c]] = kTwo * y.real();
                out[L.index[s][c] + 1] = kTwo * y.imag();
            } else if (L.kind[s][c] == Cell::One) {
                out[L.index[s][c]] = kOne * y.real();
            }
        }
    }
}

bool Container::keep(const Header &h, const FrameDemod &demod)
{
    // Only while every frame so far is kept (a frame's contribution that
    // was not kept could not be refined), and at most kMaxKept of them (see keeps()).
    if (soft_.data == nullptr || !demod.steadyEstimate() || !keeps()) {
        return false;
    }
    KeptFrame f;
    f.chunkId = h.chunkId();
    const std::vector<Complex> &z = demod.cells();
    f.cells.assign(z.begin(), z.end());
    f.header = headerSigns(h);
    kept_.push_back(std::move(f));
    return true;
}

std::size_t Container::keptBytes() const { return kept_.size() * KeptFrame::bytes(); }

void Container::forget()
{
    std::vector<KeptFrame>().swap(kept_);
}

bool Container::refine()
{
    if (done_ || soft_.data == nullptr || kept_.empty() || kept_.size() != static_cast<std::size_t>(frames_) ||
        !haveInterleaver_ || extrinsic_.size() != K_) {
        return false;
    }
    try {
        std::vector<float> posterior(std::size_t{3} * K_);
        codedPosteriors(soft_.data, K_, interleaver_.data, extrinsic_.data(), tuning_.softScale, scale_,
                        posterior.data());
        std::vector<float> mine(OX_CHUNK_BITS);
        std::vector<double> chunk;
        int32_t *soft = soft_.data;
        double gained = 0.0;
        bool changed = false;
        for (KeptFrame &f : kept_) {
            chunkPositions(K_, f.chunkId, &positions_);
            for (int q = 0; q < OX_CHUNK_BITS; ++q) {
                mine[q] = posterior[positions_[q]];
            }
            reestimate(f, mine.data(), &chunk);
            for (int q = 0; q < OX_CHUNK_BITS; ++q) {
                const uint32_t at = positions_[q];
                const int32_t now = cellValue(chunk[q]);
                if (now == f.added[q]) {
                    continue;
                }
                changed = true;
                const int64_t sum = int64_t{soft[at]} - f.added[q] + now;
                gained -= informationOf(soft[at]);
                soft[at] = static_cast<int32_t>(std::clamp<int64_t>(sum, -kSumLimit, kSumLimit));
                gained += informationOf(soft[at]);
                f.added[q] = now;
            }
        }
        information_ += gained;
        // The next attempt starts afresh: the extrinsic values of this one
        // were made with the old soft values (resuming from them took more
        // rounds to decode fewer containers).
        std::fill(extrinsic_.begin(), extrinsic_.end(), 0);
        return changed;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace oxrx::detail
