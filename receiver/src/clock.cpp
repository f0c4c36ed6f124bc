// Sampling-clock offsets between sender and receiver: a frame read at a
// clock ratio (its bodies interpolated from the recorded samples with a
// windowed-sinc kernel) and the ratio error left in a loaded frame,
// measured on its pilots.
//
// A clock error e moves body s by about s * 1266 * e samples, so that pilot
// k of symbol s turns by 2 pi k s 1266 e / 1024 against the sync symbol;
// the error is the drift whose counter-rotation makes the pilots add up
// best, searched coarsely over the whole range and then finely around the
// best.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>

#include "demod.h"
#include "grid.h"
#include "kernels.h"
#include "numeric.h"
#include "ox/modem.h"

namespace oxrx::detail {
namespace {

// The kernels: Taps taps (x[n0 - Taps / 2 + 1] .. x[n0 + Taps / 2] for a
// position n0 + mu), 512 fractional phases, a Kaiser window. The short one
// (64 taps, beta 5) keeps its error below about -50 dB up to 0.47 of the
// rate, 20 carriers below the top one, and leaves -12 dB at 21.5 kHz and
// -2 dB at the top carrier (21.9 kHz); the searches read with it. The long
// one (256 taps, beta 6) keeps it below -60 dB up to 21.7 kHz, -27 dB at
// 21.8 kHz and -12 dB at the top: a frame whose header checked off the
// nominal clock, while its container is undecoded, is read again with it,
// the top carriers being sent the strongest.
constexpr int kShortTaps = 64;
constexpr int kLongTaps = 256;
constexpr int kPhases = 512;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

template <int Taps>
struct Kernel {
    static constexpr int kHalf = Taps / 2;
    std::vector<float> taps;  // (kPhases + 1) x Taps
    Kernel() : taps(std::size_t{kPhases + 1} * Taps)
    {
        const double beta = Taps == kShortTaps ? 5.0 : 6.0;
        const double norm = besselI0(beta);
        for (int p = 0; p <= kPhases; ++p) {
            const double mu = static_cast<double>(p) / kPhases;
            double sum = 0.0;
            std::vector<double> h(Taps);
            for (int j = 0; j < Taps; ++j) {
                const double u = mu - (j - (kHalf - 1));
                const double r = u / kHalf;
                const double w = r * r < 1.0 ? besselI0(beta * std::sqrt(1.0 - r * r)) / norm : 0.0;
                const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
                h[j] = sinc * w;
                sum += h[j];
            }
            for (int j = 0; j < Taps; ++j) {
                taps[std::size_t{static_cast<std::size_t>(p)} * Taps + j] = static_cast<float>(h[j] / sum);
            }
        }
    }
};

template <int Taps>
const Kernel<Taps> &kernel()
{
    static const Kernel<Taps> k;
    return k;
}

// The pilot sums of one group of kLanes symbols (clockError's metric):
// a[l] += q[i][l] w[l], w[l] *= step[l] for each pilot i, lanes apart. The
// same operations in the same order on every path (no fused multiply-add),
// so the same sums.
constexpr int kLanes = kPilotLanes;

// Up to kPoints scan points at once: their sums are apart, so that the
// rotations' chains of one point wait less on each other; each point's
// values come from the same operations in the same order as alone.
// V: a vector of doubles (two or four), kLanes / |V| of them per row.
constexpr int kPoints = 4;
template <typename V, int N>
[[gnu::always_inline]] inline void pilotSumsAt(const double *qr, const double *qi, int length, LaneSums *sums)
{
    constexpr int kW = kLanes * static_cast<int>(sizeof(double)) / static_cast<int>(sizeof(V));
    constexpr std::size_t kVec = sizeof(V) / sizeof(double);
    V wr[N][kW], wi[N][kW], sr[N][kW], si[N][kW], ar[N][kW], ai[N][kW];
    for (int p = 0; p < N; ++p) {
        for (int j = 0; j < kW; ++j) {
            std::memcpy(&wr[p][j], sums[p].wr + j * kVec, sizeof(V));
            std::memcpy(&wi[p][j], sums[p].wi + j * kVec, sizeof(V));
            std::memcpy(&sr[p][j], sums[p].sr + j * kVec, sizeof(V));
            std::memcpy(&si[p][j], sums[p].si + j * kVec, sizeof(V));
            std::memcpy(&ar[p][j], sums[p].ar + j * kVec, sizeof(V));
            std::memcpy(&ai[p][j], sums[p].ai + j * kVec, sizeof(V));
        }
    }
    for (int i = 0; i < length; ++i, qr += kLanes, qi += kLanes) {
        for (int j = 0; j < kW; ++j) {
            V xr, xi;
            std::memcpy(&xr, qr + j * kVec, sizeof(V));
            std::memcpy(&xi, qi + j * kVec, sizeof(V));
            for (int p = 0; p < N; ++p) {
                ar[p][j] += xr * wr[p][j] - xi * wi[p][j];
                ai[p][j] += xr * wi[p][j] + xi * wr[p][j];
                const V nr = wr[p][j] * sr[p][j] - wi[p][j] * si[p][j];
                const V ni = wr[p][j] * si[p][j] + wi[p][j] * sr[p][j];
                wr[p][j] = nr;
                wi[p][j] = ni;
            }
        }
    }
    for (int p = 0; p < N; ++p) {
        for (int j = 0; j < kW; ++j) {
            std::memcpy(sums[p].wr + j * kVec, &wr[p][j], sizeof(V));
            std::memcpy(sums[p].wi + j * kVec, &wi[p][j], sizeof(V));
            std::memcpy(sums[p].ar + j * kVec, &ar[p][j], sizeof(V));
            std::memcpy(sums[p].ai + j * kVec, &ai[p][j], sizeof(V));
        }
    }
}

template <typename V>
[[gnu::always_inline]] inline void pilotSumsSome(const double *qr, const double *qi, int length, LaneSums *v, int n)
{
    int p = 0;
    for (; p + 2 <= n; p += 2) {
        pilotSumsAt<V, 2>(qr, qi, length, v + p);
    }
    for (; p < n; ++p) {
        pilotSumsAt<V, 1>(qr, qi, length, v + p);
    }
}

typedef double Doubles2 __attribute__((vector_size(16)));

void pilotSumsPortable(const double *qr, const double *qi, int length, LaneSums *v, int n)
{
    pilotSumsSome<Doubles2>(qr, qi, length, v, n);
}

#if OX_RX_AVX2
typedef double Doubles4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void pilotSumsAvx2(const double *qr, const double *qi, int length, LaneSums *v, int n)
{
    pilotSumsSome<Doubles4>(qr, qi, length, v, n);
}
#endif

// The pilots' rotations at the coarse scan's points for a few ranges (the
// stream uses two), shared by every receiver: built once by fill, never
// written after. Null for a range beyond the few kept.
template <typename Fill>
std::shared_ptr<const std::vector<double>> coarseRotations(double range, std::size_t perPoint, Fill fill,
                                                           std::size_t points)
{
    struct Entry {
        double range;
        std::shared_ptr<const std::vector<double>> table;
    };
    static std::mutex guard;
    static std::vector<Entry> kept;
    constexpr std::size_t kKept = 4;
    {
        const std::lock_guard<std::mutex> lock(guard);
        for (const Entry &e : kept) {
            if (e.range == range && e.table->size() == points * perPoint) {
                return e.table;
            }
        }
        if (kept.size() >= kKept) {
            return nullptr;
        }
    }
    auto table = std::make_shared<std::vector<double>>(points * perPoint);
    fill(table->data());
    const std::lock_guard<std::mutex> lock(guard);
    if (kept.size() < kKept) {
        kept.push_back(Entry{range, table});
    }
    return table;
}

// Body s of a frame read at `clock` from bodyStart into body (kBody
// samples), each sample interpolated with the kernel's taps; returns its
// largest magnitude. Samples outside [0, n) count as silence.
template <int Taps>
[[gnu::always_inline]] inline float interpolateAt(const float *x, std::size_t n, std::size_t bodyStart, double clock, int s,
                                                  float *body)
{
    constexpr int kHalf = Taps / 2;
    const float *taps = kernel<Taps>().taps.data();
    float peak = 0.0f;
    for (int i = 0; i < kBody; ++i) {
        const double t = static_cast<double>(bodyStart) + clock * (static_cast<double>(kSymbolLength) * s + i);
        const auto n0 = static_cast<std::ptrdiff_t>(std::floor(t));
        const int p = roundToInt((t - static_cast<double>(n0)) * kPhases);
        const float *h = taps + std::size_t{static_cast<std::size_t>(p)} * Taps;
        const std::ptrdiff_t from = n0 - (kHalf - 1);
        float v = 0.0f;
        if (from >= 0 && from + Taps <= static_cast<std::ptrdiff_t>(n)) {
            // Eight partial sums, so that the products run side by side.
            const float *xs = x + from;
            float acc[8] = {};
            for (int j = 0; j < Taps; j += 8) {
                for (int k = 0; k < 8; ++k) {
                    acc[k] += xs[j + k] * h[j + k];
                }
            }
            v = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        } else {
            for (int j = 0; j < Taps; ++j) {
                const std::ptrdiff_t m = from + j;
                if (m >= 0 && m < static_cast<std::ptrdiff_t>(n)) {
                    v += x[m] * h[j];
                }
            }
        }
        body[i] = v;
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

using Interpolate = float (*)(const float *x, std::size_t n, std::size_t bodyStart, double clock, int s, float *body);

template <int Taps>
float interpolatePortable(const float *x, std::size_t n, std::size_t bodyStart, double clock, int s, float *body)
{
    return interpolateAt<Taps>(x, n, bodyStart, clock, s, body);
}

#if OX_RX_AVX2
// The same operations, the eight partial sums in one register.
template <int Taps>
__attribute__((target("avx2"))) float interpolateAvx2(const float *x, std::size_t n, std::size_t bodyStart, double clock,
                                                      int s, float *body)
{
    return interpolateAt<Taps>(x, n, bodyStart, clock, s, body);
}
#endif

template <int Taps>
Interpolate interpolator()
{
#if OX_RX_AVX2
    return avx2Kernels() ? interpolateAvx2<Taps> : interpolatePortable<Taps>;
#else
    return interpolatePortable<Taps>;
#endif
}

}  // namespace

// The pilot sums for this processor: AVX2 where it has it, unless
// OX_KERNELS=portable (read on every clock search, so a test can switch).
// n (at most kPoints) points at a time.
PilotSums pilotSums()
{
#if OX_RX_AVX2
    return avx2Kernels() ? pilotSumsAvx2 : pilotSumsPortable;
#else
    return pilotSumsPortable;
#endif
}

std::size_t FrameDemod::span(double clock)
{
    return static_cast<std::size_t>(std::ceil(static_cast<double>(kFrameSpan) * clock));
}

bool FrameDemod::load(const float *x, std::size_t n, std::size_t bodyStart, double clock, bool fine)
{
    if (clock == 1.0) {
        return load(x, n, bodyStart);
    }
    if (x == nullptr || !(clock > 0.9 && clock < 1.1) || bodyStart > n) {
        return false;
    }
    if (n - bodyStart < kFrameSpan) {
        return false;
    }
    transform_ = bodyCarriers();
    const Interpolate interpolate = fine ? interpolator<kLongTaps>() : interpolator<kShortTaps>();
    std::vector<float> body(kBody);
    for (int s = 0; s < kSymbols; ++s) {
        const float peak = interpolate(x, n, bodyStart, clock, s, body.data());
        if (!transformBody(s, body.data(), peak)) {
            return false;
        }
    }
    return true;
}

void FrameDemod::shift(double error)
{
    // Body s read error * 1266 s samples later: its (conjugated) bin k turns by
    // -2 pi k error * 1266 s / 1024.
    for (int s = 1; s < kSymbols; ++s) {
        const double delay = error * static_cast<double>(kSymbolLength) * s;
        const Complex step = std::polar(1.0, -2.0 * std::numbers::pi * delay / kBody);
        Complex w = std::polar(1.0, -2.0 * std::numbers::pi * delay * OX_FIRST_BIN / kBody);
        Complex *row = &raw_[std::size_t{kCarriers} * s];
        for (int c = 0; c < kCarriers; ++c) {
            row[c] *= w;
            w *= step;
        }
    }
}

double FrameDemod::clockError(Path path, double maxError, double *clarity) const
{
    const PhaseTables &P = phases();
    const Layout &L = layout();
    // The sync symbol, every carrier known, smoothed over neighbours: the
    // reference each pilot is turned against.
    std::vector<Complex> sync(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        sync[c] = raw_[c] * P.frame[c] * static_cast<double>(L.sign[0][c]);
    }
    std::vector<Complex> ref(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        Complex g = 0;
        for (int d = std::max(0, c - 2); d <= std::min(kCarriers - 1, c + 2); ++d) {
            g += sync[d];
        }
        ref[c] = std::conj(g);
    }
    // Pilots by symbol, in carrier order (every fourth carrier), eight
    // symbols side by side: lane l of group g is the g * 8 + l-th symbol that
    // has pilots, its values zero past its last pilot. The metric runs the
    // symbols' sums in lockstep (the same operations per symbol, in the same
    // order, as one sum at a time) so that they vectorise.
    struct Group {
        double theta0[kLanes] = {};  // the symbol's index s, as 2 pi s
        double first[kLanes] = {};   // bin of its first pilot
        double step[kLanes] = {};    // bins between its pilots
        int lanes = 0;
        int length = 0;
        std::vector<double> re, im;  // length x kLanes
    };
    std::vector<Group> groups;
    {
        std::vector<Complex> q;
        for (int s = 1; s < kSymbols; ++s) {
            const Complex *f = path == Path::Frame ? &P.frame[std::size_t{kCarriers} * s] : P.symbol.data();
            q.clear();
            int first = -1;
            for (int c = 0; c < kCarriers; ++c) {
                if (L.kind[s][c] != Cell::Pilot) {
                    continue;
                }
                if (first < 0) {
                    first = c;
                }
                q.push_back(raw_[s * kCarriers + c] * f[c] * static_cast<double>(L.sign[s][c]) * ref[c]);
            }
            if (q.empty()) {
                continue;
            }
            if (groups.empty() || groups.back().lanes == kLanes) {
                groups.emplace_back();
            }
            Group &g = groups.back();
            const int l = g.lanes++;
            g.theta0[l] = 2.0 * std::numbers::pi * s;
            g.first[l] = OX_FIRST_BIN + first;
            g.step[l] = 4;
            if (static_cast<int>(q.size()) > g.length) {
                g.length = static_cast<int>(q.size());
                g.re.resize(std::size_t{static_cast<std::size_t>(g.length)} * kLanes, 0.0);
                g.im.resize(g.re.size(), 0.0);
            }
            for (std::size_t i = 0; i < q.size(); ++i) {
                g.re[i * kLanes + l] = q[i].real();
                g.im[i * kLanes + l] = q[i].imag();
            }
        }
    }
    // How well the pilots add up when body s is taken to have moved by s * d
    // samples: per symbol sum_i q_i w^(first + 4 i), w = e^(j theta).
    // The rotations of one d: w and its step for every lane of every group.
    const std::size_t perPoint = groups.size() * 4 * kLanes;
    auto rotations = [&](double d, double *to) {
        for (const Group &g : groups) {
            for (int l = 0; l < kLanes; ++l) {
                const double theta = l < g.lanes ? g.theta0[l] * d / kBody : 0.0;
                const Complex w = std::polar(1.0, theta * g.first[l]);
                const Complex step = std::polar(1.0, theta * g.step[l]);
                to[l] = w.real();
                to[kLanes + l] = w.imag();
                to[2 * kLanes + l] = step.real();
                to[3 * kLanes + l] = step.imag();
            }
            to += 4 * kLanes;
        }
    };
    std::vector<double> own(kPoints * perPoint);
    const PilotSums sums = pilotSums();
    // The metric at n (<= kPoints) points whose rotations are perPoint apart.
    auto metricsWith = [&](const double *rot, int n, double *values) {
        Complex total[kPoints] = {};
        for (const Group &g : groups) {
            LaneSums v[kPoints];
            for (int p = 0; p < n; ++p) {
                const double *r = rot + std::size_t{static_cast<std::size_t>(p)} * perPoint;
                for (int l = 0; l < kLanes; ++l) {
                    v[p].wr[l] = r[l];
                    v[p].wi[l] = r[kLanes + l];
                    v[p].sr[l] = r[2 * kLanes + l];
                    v[p].si[l] = r[3 * kLanes + l];
                    v[p].ar[l] = 0.0;
                    v[p].ai[l] = 0.0;
                }
            }
            rot += 4 * kLanes;
            sums(g.re.data(), g.im.data(), g.length, v, n);
            for (int p = 0; p < n; ++p) {
                for (int l = 0; l < g.lanes; ++l) {
                    total[p] += Complex(v[p].ar[l], v[p].ai[l]);
                }
            }
        }
        for (int p = 0; p < n; ++p) {
            values[p] = std::norm(total[p]);
        }
    };
    auto metricWith = [&](const double *rot) {
        double v = 0.0;
        metricsWith(rot, 1, &v);
        return v;
    };
    auto metric = [&](double d) {
        rotations(d, own.data());
        return metricWith(own.data());
    };
    const double range = std::abs(maxError) * kSymbolLength;
    double best = 0.0;
    double bestValue = metric(0.0);
    double sum = 0.0;
    int points = 0;
    // table: the rotations of the scan's points in turn, or null.
    auto scan = [&](double from, double to, double step, const std::vector<double> *table) {
        std::size_t i = 0;
        double values[kPoints] = {};
        int have = 0;  // values[have..] are still to be taken
        int next = 0;
        for (double d = from; d <= to + 1e-12; d += step, ++i) {
            if (table == nullptr && next == have) {
                // The next points' rotations, then their metrics together.
                have = 0;
                for (double e = d; have < kPoints && e <= to + 1e-12; e += step, ++have) {
                    rotations(e, own.data() + static_cast<std::size_t>(have) * perPoint);
                }
                metricsWith(own.data(), have, values);
                next = 0;
            } else if (table != nullptr && next == have) {
                // The table's next points together.
                const std::size_t left = perPoint > 0 ? table->size() / perPoint - i : 1;
                have = static_cast<int>(std::min<std::size_t>(kPoints, left));
                metricsWith(table->data() + i * perPoint, have, values);
                next = 0;
            }
            const double v = values[next++];
            sum += v;
            ++points;
            if (v > bestValue) {
                bestValue = v;
                best = d;
            }
        }
    };
    // The main lobe is about 1024 / (508 * 34) = 0.06 samples per symbol wide.
    constexpr double kCoarse = 0.02;
    constexpr double kFine = 0.002;
    // The coarse scan's points are the same in every call with this range:
    // their rotations are kept.
    scan(-range, range, kCoarse, coarseRotations(range, perPoint, [&](double *to) {
             std::size_t i = 0;
             for (double d = -range; d <= range + 1e-12; d += kCoarse, ++i) {
                 rotations(d, to + i * perPoint);
             }
         }, [&] {
             std::size_t n = 0;
             for (double d = -range; d <= range + 1e-12; d += kCoarse) {
                 ++n;
             }
             return n;
         }()).get());
    if (clarity != nullptr) {
        *clarity = sum > 0.0 ? bestValue * points / sum : 0.0;
    }
    const double centre = best;
    scan(centre - kCoarse, centre + kCoarse, kFine, nullptr);
    // A parabola through the best and its neighbours.
    rotations(best - kFine, own.data());
    rotations(best + kFine, own.data() + perPoint);
    double sides[2] = {0.0, 0.0};
    metricsWith(own.data(), 2, sides);
    const double a = sides[0];
    const double c = sides[1];
    const double den = a - 2.0 * bestValue + c;
    double d = best;
    if (den < 0.0) {
        d += std::clamp(0.5 * (a - c) / den, -1.0, 1.0) * kFine;
    }
    // Counter-rotating by +d undoes bodies that came d samples early: the
    // sender ran fast against us.
    return -d / kSymbolLength;
}

}  // namespace oxrx::detail
