// What a room leaves a receiver that treats the reverberant tail beyond the
// guard as noise: the transmitter's frames through the simulator's room
// response alone (tests/receiver/channel.h), each symbol body transformed
// at its true position plus a window shift, every carrier's gain taken as
// the least-squares fit of the room's cells on the clean ones (ideal
// channel knowledge) and what is left over as its interference. Prints, per
// room and window shift, the signal-to-interference ratio (mean over the
// carriers of the ratio, and the ratio of the means), and the lowest cost in
// in-band SNR against white noise alone that such a receiver can reach:
// the SNR at which the carriers' mean binary-input capacity equals the one
// white noise alone leaves at its threshold.
// "soft": the information per chunk bit the receiver's own soft values
// carry (its estimate at the true frame positions) beside that capacity,
// per case ("parts": by carrier parity and quarter of the band); "time":
// one frame's demodulation in microseconds (white noise at 0 dB, in a room
// of the given RT60).
// "probe": which of channel_figures' 20 trials of a text pass in a room
// (DRR 0 dB) at an SNR.
// Usage: room_floor [seeds] | soft [shift [parts]] | time [rt60] | probe rt60 frames snr   (default 4 seeds: the rooms' seeds 1..seeds)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "channel.h"
#include "demod.h"
#include "grid.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace {

using Complex = std::complex<double>;
constexpr int kN = OX_FFT_SIZE;
constexpr int kSym = OX_SYMBOL_LENGTH;

// Where the first sync body starts behind a lead of `lead` samples.
constexpr std::size_t kLead = 2000;
constexpr std::size_t kFirstBody = kLead + OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY;

// The carriers of the body at `at`.
std::vector<Complex> carriers(const std::vector<float> &x, std::ptrdiff_t at)
{
    std::vector<Complex> a(kN);
    for (int i = 0; i < kN; ++i) {
        const std::ptrdiff_t j = at + i;
        a[i] = j >= 0 && j < static_cast<std::ptrdiff_t>(x.size()) ? x[static_cast<std::size_t>(j)] : 0.0f;
    }
    oxrx::test::fft(a, false);
    return {a.begin() + OX_FIRST_BIN, a.begin() + OX_FIRST_BIN + OX_CARRIERS};
}

// Capacity (bits) of a binary input of amplitude a in Gaussian noise of unit
// variance per real dimension, by numeric integration over the noise.
double binaryCapacity(double snr)  // snr = a^2 / sigma^2
{
    if (snr <= 0.0) {
        return 0.0;
    }
    const double a = std::sqrt(snr);
    double sum = 0.0;
    double weight = 0.0;
    for (double u = -8.0; u <= 8.0; u += 0.01) {
        const double g = std::exp(-0.5 * u * u);
        // y = a + u: LLR 2 a y
        const double l = 2.0 * a * (a + u);
        sum += g * (l > 0 ? std::log1p(std::exp(-l)) : -l + std::log1p(std::exp(l)));
        weight += g;
    }
    return 1.0 - sum / weight / std::log(2.0);
}

struct Carriers {
    std::vector<double> signal;        // |H|^2 E|X|^2 per carrier
    std::vector<double> interference;  // per carrier
    double power = 0.0;                // mean power per sample of the recording's signal
};

// Chunk bits per frame on each carrier: 2 per two-bit cell (the odd
// carriers), 1 per one-bit cell (the even carriers' cells that are neither
// pilot nor header).
const std::vector<double> &chunkBitsOf()
{
    static const std::vector<double> bits = [] {
        std::vector<double> b(OX_CARRIERS, 0.0);
        const oxrx::detail::Layout &L = oxrx::detail::layout();
        for (int s = 1; s < OX_SYMBOLS_PER_FRAME; ++s) {
            for (int c = 0; c < OX_CARRIERS; ++c) {
                b[c] += L.kind[s][c] == oxrx::detail::Cell::Two ? 2.0 : L.kind[s][c] == oxrx::detail::Cell::One ? 1.0 : 0.0;
            }
        }
        return b;
    }();
    return bits;
}

// Mean capacity per chunk bit at noise variance `noise` per carrier (each
// half of a two-bit cell: a^2 = |x|^2 / 2, sigma^2 = N / 2; a one-bit cell
// puts all of |x|^2 on its real part).
double meanCapacity(const Carriers &c, double noise)
{
    const std::vector<double> &bits = chunkBitsOf();
    double sum = 0.0;
    double total = 0.0;
    for (int k = 0; k < OX_CARRIERS; ++k) {
        const double sinr = c.signal[k] / (c.interference[k] + noise);
        sum += bits[k] * binaryCapacity(k % 2 == 1 ? sinr : 2.0 * sinr);
        total += bits[k];
    }
    return sum / total;
}

// Per-carrier noise variance at an in-band SNR for a recording of mean power p.
double noiseAt(double power, double snrDb)
{
    const double inBand = (22000.0 - 6000.0) / (OX_SAMPLE_RATE / 2.0);
    const double sigma2 = power / std::pow(10.0, snrDb / 10.0) / inBand;
    return kN * sigma2;
}

Carriers measure(const std::vector<float> &clean, const std::vector<float> &room, std::size_t first, int frames,
                 int shift)
{
    Carriers out;
    out.signal.assign(OX_CARRIERS, 0.0);
    out.interference.assign(OX_CARRIERS, 0.0);
    std::vector<std::vector<Complex>> xs;
    std::vector<std::vector<Complex>> ys;
    // Symbols of the frames after the first (which sees no earlier tail).
    for (int s = OX_SYMBOLS_PER_FRAME; s < frames * OX_SYMBOLS_PER_FRAME; ++s) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(first) + static_cast<std::ptrdiff_t>(s) * kSym;
        xs.push_back(carriers(clean, at + shift));
        ys.push_back(carriers(room, at + shift));
    }
    for (int k = 0; k < OX_CARRIERS; ++k) {
        Complex num = 0.0;
        double den = 0.0;
        for (std::size_t s = 0; s < xs.size(); ++s) {
            num += ys[s][k] * std::conj(xs[s][k]);
            den += std::norm(xs[s][k]);
        }
        const Complex h = num / den;
        double e = 0.0;
        for (std::size_t s = 0; s < xs.size(); ++s) {
            e += std::norm(ys[s][k] - h * xs[s][k]);
        }
        out.signal[k] = std::norm(h) * den / static_cast<double>(xs.size());
        out.interference[k] = e / static_cast<double>(xs.size());
    }
    const std::size_t from = first;
    const std::size_t to = first + static_cast<std::size_t>(frames) * OX_FRAME_LENGTH;
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        p += double{room[i]} * room[i];
    }
    out.power = p / static_cast<double>(to - from);
    return out;
}

// The in-band SNR at which the mean capacity reaches `target`.
double snrFor(const Carriers &c, double target)
{
    double lo = -30.0;
    double hi = 40.0;
    if (meanCapacity(c, 0.0) < target) {
        return NAN;
    }
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (meanCapacity(c, noiseAt(c.power, mid)) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The mean information per chunk bit the receiver's soft values carry
// (1 - E log2(1 + e^(-L b)), b the sent bit's sign): what its estimate
// leaves, miscalibration included.
double softInformation(const std::vector<float> &clean, const std::vector<float> &y, std::size_t first, int frames,
                       int shift, bool parts)
{
    oxrx::detail::FrameDemod truth;
    oxrx::detail::FrameDemod demod;
    double sum = 0.0;
    int n = 0;
    static std::vector<int> carrierOf;
    if (carrierOf.empty()) {
        carrierOf.assign(OX_CHUNK_BITS, 0);
        const oxrx::detail::Layout &L = oxrx::detail::layout();
        for (int s = 1; s < OX_SYMBOLS_PER_FRAME; ++s) {
            for (int c = 0; c < OX_CARRIERS; ++c) {
                if (L.kind[s][c] == oxrx::detail::Cell::Two) {
                    carrierOf[L.index[s][c]] = c;
                    carrierOf[L.index[s][c] + 1] = c;
                } else if (L.kind[s][c] == oxrx::detail::Cell::One) {
                    carrierOf[L.index[s][c]] = c;
                }
            }
        }
    }
    double part[2][4] = {};
    int partCount[2][4] = {};
    for (int f = 1; f < frames; ++f) {
        const std::size_t at = first + static_cast<std::size_t>(f) * OX_FRAME_LENGTH;
        truth.load(clean.data(), clean.size(), at);
        truth.demodulate(oxrx::detail::Path::Frame);
        demod.load(y.data(), y.size(), static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift));
        demod.demodulate(oxrx::detail::Path::Frame);
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            const double l = demod.chunk()[q] * (truth.chunk()[q] < 0 ? -1.0 : 1.0);
            const double e = l > 0 ? std::log1p(std::exp(-l)) : -l + std::log1p(std::exp(l));
            sum += e;
            ++n;
            const int c = carrierOf[q];
            part[c % 2][c * 4 / OX_CARRIERS] += e;
            ++partCount[c % 2][c * 4 / OX_CARRIERS];
        }
    }
    if (parts) {
        for (int p = 0; p < 2; ++p) {
            std::printf("  %s:", p == 0 ? "even" : "odd ");
            for (int b = 0; b < 4; ++b) {
                std::printf(" %.3f", 1.0 - part[p][b] / partCount[p][b] / std::log(2.0));
            }
            std::printf("\n");
        }
    }
    return 1.0 - sum / n / std::log(2.0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "time") {
        const std::vector<float> signal = oxrx::test::transmit({.text = "timing", .fileName = {}, .frames = 2});
        std::vector<float> x(kLead, 0.0f);
        x.insert(x.end(), signal.begin(), signal.end());
        oxrx::test::Channel ch;
        ch.noise = oxrx::test::Noise::White;
        ch.snrDb = 0.0;
        ch.rt60 = argc > 2 ? std::atof(argv[2]) : 0.0;
        const std::vector<float> y = oxrx::test::apply(ch, x);
        oxrx::detail::FrameDemod demod;
        demod.load(y.data(), y.size(), kFirstBody);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 400; ++i) {
            demod.demodulate(i % 2 == 0 ? oxrx::detail::Path::Frame : oxrx::detail::Path::Symbol);
        }
        std::printf("demodulate: %.1f us\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 400 * 1e6);
        return 0;
    }
    if (argc > 4 && std::string(argv[1]) == "probe") {
        // probe rt60 frames snr: which of channel_figures' 20 trials of a room at DRR 0 dB pass.
        const double rt60 = std::atof(argv[2]);
        const int frames = std::atoi(argv[3]);
        const double snr = std::atof(argv[4]);
        const std::string text = oxrx::test::letters(100, 1);
        const std::vector<float> signal = oxrx::test::transmit({.text = text, .fileName = {}, .frames = frames});
        int pass = 0;
        for (int t = 0; t < 20; ++t) {
            const uint32_t seed = static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr));
            std::mt19937 rng(seed);
            const std::size_t lead = rng() % OX_FRAME_LENGTH;
            std::vector<float> x(lead, 0.0f);
            x.insert(x.end(), signal.begin(), signal.end());
            x.insert(x.end(), 5000 + static_cast<std::size_t>(rt60 * 1.4 * OX_SAMPLE_RATE), 0.0f);
            oxrx::test::Channel ch;
            ch.rt60 = rt60;
            ch.noise = oxrx::test::Noise::White;
            ch.snrDb = snr;
            ch.seed = seed;
            const std::vector<float> y = oxrx::test::apply(ch, x, lead, lead + signal.size());
            oxrx::Stream rx;
            bool ok = false;
            for (const oxrx::Object &o : oxrx::test::streamObjects(rx, y)) {
                ok = ok || std::string(o.data.begin(), o.data.end()) == text;
            }
            pass += ok ? 1 : 0;
            std::printf("%d", ok ? 1 : 0);
        }
        std::printf("  %d of 20\n", pass);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "soft") {
        // The receiver's own estimate at the true frame positions against
        // the capacity at the same SNR.
        constexpr int kFrames = 8;
        const std::vector<float> signal =
            oxrx::test::transmit({.text = oxrx::test::pattern(3000, 5), .fileName = {}, .frames = kFrames});
        std::vector<float> x(kLead, 0.0f);
        x.insert(x.end(), signal.begin(), signal.end());
        x.insert(x.end(), 40000, 0.0f);
        const std::size_t first = kFirstBody;
        const int shift = argc > 2 ? std::atoi(argv[2]) : 0;
        const bool parts = argc > 3 && std::string(argv[3]) == "parts";
        struct Case {
            double rt60;
            double drr;
            double snr;
        };
        for (const Case k : {Case{0, 0, -13}, Case{0, 0, -8}, Case{0, 0, 0}, Case{0, 0, 10}, Case{0.3, 0, -10}, Case{0, 0, 30}, Case{0.3, 0, -5}, Case{0.3, 0, -2},
                             Case{0.3, 0, 0}, Case{0.3, 0, 30}, Case{0.3, 6, -6}, Case{0.3, 6, 30}}) {
            double ours = 0.0;
            double ideal = 0.0;
            for (uint32_t seed = 1; seed <= 2; ++seed) {
                oxrx::test::Channel ch;
                ch.rt60 = k.rt60;
                ch.directToReverbDb = k.drr;
                ch.noise = oxrx::test::Noise::White;
                ch.snrDb = k.snr;
                ch.seed = seed;
                const std::vector<float> y = oxrx::test::apply(ch, x, first, first + kFrames * OX_FRAME_LENGTH);
                ch.noise = oxrx::test::Noise::None;
                const Carriers c = measure(x, oxrx::test::apply(ch, x), first, kFrames, shift);
                ours += softInformation(x, y, first, kFrames, shift, parts && seed == 1) / 2;
                ideal += meanCapacity(c, noiseAt(c.power, k.snr)) / 2;
            }
            std::printf("rt60 %.1f DRR %+.0f SNR %+3.0f: soft values %.3f bits, ideal %.3f\n", k.rt60, k.drr, k.snr, ours,
                        ideal);
        }
        return 0;
    }
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    constexpr int kFrames = 8;
    const std::vector<float> signal =
        oxrx::test::transmit({.text = oxrx::test::pattern(3000, 5), .fileName = {}, .frames = kFrames});
    std::vector<float> x(kLead, 0.0f);
    x.insert(x.end(), signal.begin(), signal.end());
    x.insert(x.end(), 40000, 0.0f);
    const std::size_t first = kFirstBody;

    // White noise alone: the capacity at each threshold.
    const Carriers white = measure(x, x, first, kFrames, 0);
    const double thresholds[] = {-8.0, -11.0, -13.0};  // in-band SNR for 1 / 2 / 4 frames today
    double targets[3];
    for (int i = 0; i < 3; ++i) {
        targets[i] = meanCapacity(white, noiseAt(white.power, thresholds[i]));
    }
    std::printf("white noise: mean capacity per coded bit %.3f / %.3f / %.3f at %.0f / %.0f / %.0f dB\n", targets[0],
                targets[1], targets[2], thresholds[0], thresholds[1], thresholds[2]);
    std::printf("%-24s %5s | %-8s %-8s | cost at 1 / 2 / 4 frames' thresholds (dB); 30 dB: mean capacity\n", "room",
                "shift", "SIR dB", "mean dB");

    struct Room {
        double rt60;
        double drr;
        bool loudspeaker;
    };
    for (const Room room : {Room{0.3, 0.0, false}, Room{0.6, 0.0, false}, Room{0.3, 6.0, false}, Room{0.3, 0.0, true}}) {
        for (int shift : {-40, 0, 40, 80, 100, 110, 121}) {
            double cost[3] = {0, 0, 0};
            double sir = 0.0;
            double ratio = 0.0;
            double at30 = 0.0;
            for (int seed = 1; seed <= seeds; ++seed) {
                oxrx::test::Channel ch;
                ch.rt60 = room.rt60;
                ch.directToReverbDb = room.drr;
                ch.loudspeaker = room.loudspeaker;
                ch.seed = static_cast<uint32_t>(seed);
                const std::vector<float> y = oxrx::test::apply(ch, x);
                std::vector<float> reference = x;
                if (room.loudspeaker) {
                    // The loudspeaker's response counts as channel: the reference goes through it too.
                    oxrx::test::Channel speaker;
                    speaker.loudspeaker = true;
                    reference = oxrx::test::apply(speaker, x);
                }
                const Carriers c = measure(reference, y, first, kFrames, shift);
                double s = 0.0;
                double i = 0.0;
                double r = 0.0;
                for (int k = 0; k < OX_CARRIERS; ++k) {
                    s += c.signal[k];
                    i += c.interference[k];
                    r += c.signal[k] / c.interference[k];
                }
                sir += 10.0 * std::log10(s / i) / seeds;
                ratio += 10.0 * std::log10(r / OX_CARRIERS) / seeds;
                for (int t = 0; t < 3; ++t) {
                    cost[t] += (snrFor(c, targets[t]) - thresholds[t]) / seeds;
                }
                at30 += meanCapacity(c, noiseAt(c.power, 30.0)) / seeds;
            }
            char name[64];
            std::snprintf(name, sizeof name, "%.0f ms, DRR %+.0f dB%s", room.rt60 * 1000, room.drr,
                          room.loudspeaker ? ", spk" : "");
            std::printf("%-24s %5d | %-8.2f %-8.2f | %+.2f / %+.2f / %+.2f   %.3f\n", name, shift, sir, ratio, cost[0],
                        cost[1], cost[2], at30);
        }
    }
    return 0;
}
