#include "music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <unistd.h>

#include "ox/ox.h"
#include "../common/uniform.h"

namespace oxrx::test {
namespace {

constexpr double kRate = OX_SAMPLE_RATE;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Uniform and Gaussian draws of our own over mt19937 (whose output the
// standard fixes, unlike its distributions'), so that every standard
// library makes the same music and the same noise.
struct Random {
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}
    double uniform() { return ox::test::uniformOpen(rng); }
    double gauss() { return ox::test::gaussian(rng); }
};

// Chords: four triads, two seconds each, with a few partials per note (a
// sine and a softened saw) under a slow attack and release.
void addChords(std::vector<double> &x, Random &rng)
{
    static constexpr double kRoots[4] = {220.0, 174.61, 261.63, 196.0};
    static constexpr double kIntervals[3] = {1.0, 1.2599, 1.4983};
    const std::size_t chord = static_cast<std::size_t>(2.0 * kRate);
    for (std::size_t start = 0; start < x.size(); start += chord) {
        const double root = kRoots[(start / chord) % 4];
        const std::size_t end = std::min(x.size(), start + chord);
        for (double interval : kIntervals) {
            const double f = root * interval;
            double p[6];
            for (double &q : p) {
                q = kTwoPi * rng.uniform();
            }
            for (std::size_t n = start; n < end; ++n) {
                const double t = static_cast<double>(n - start) / kRate;
                const double left = static_cast<double>(end - n) / kRate;
                const double env = std::min({1.0, t / 0.3, left / 0.4}) * (0.8 + 0.2 * std::cos(kTwoPi * 0.5 * t));
                double v = std::sin(kTwoPi * f * t + p[0]);
                for (int k = 2; k <= 6; ++k) {  // saw partials, 1/k each, a little detuned
                    v += 0.6 / k * std::sin(kTwoPi * f * k * 1.002 * t + p[k - 1]);
                }
                x[n] += 0.07 * env * v;
            }
        }
    }
}

// One-pole high pass of white noise, for the hats and the crash.
struct HighPass {
    double previousIn = 0.0;
    double out = 0.0;
    double step(double in, double a)
    {
        out = a * (out + in - previousIn);
        previousIn = in;
        return out;
    }
};

// Drums at 120 beats per minute: kick on beats 1 and 3, snare on 2 and 4,
// hi-hats on every eighth, a crash on the last beat of every fourth bar.
// Between the hits the band above 6 kHz is all but silent.
void addDrums(std::vector<double> &x, Random &rng)
{
    auto noise = [&rng] { return rng.gauss(); };
    const std::size_t beat = static_cast<std::size_t>(0.5 * kRate);
    auto hit = [&x](std::size_t at, std::size_t length, auto &&voice) {
        for (std::size_t i = 0; i < length && at + i < x.size(); ++i) {
            x[at + i] += voice(static_cast<double>(i) / kRate);
        }
    };
    for (std::size_t b = 0; b * beat < x.size(); ++b) {
        const std::size_t at = b * beat;
        if (b % 2 == 0) {
            // Kick: a sine swept from 150 Hz down to 45 Hz, fast decay.
            double phase = 0.0;
            hit(at, static_cast<std::size_t>(0.35 * kRate), [&phase](double t) {
                const double f = 45.0 + 105.0 * std::exp(-t / 0.03);
                phase += kTwoPi * f / kRate;
                return 0.6 * std::exp(-t / 0.09) * std::sin(phase);
            });
        } else {
            // Snare: a noise burst over a 190 Hz tone.
            hit(at, static_cast<std::size_t>(0.25 * kRate), [&](double t) {
                return 0.35 * std::exp(-t / 0.05) * noise() + 0.25 * std::exp(-t / 0.04) * std::sin(kTwoPi * 190.0 * t);
            });
        }
        for (std::size_t half = 0; half < 2; ++half) {
            // Hi-hat: a click of high-passed noise.
            HighPass hp;
            hit(at + half * beat / 2, static_cast<std::size_t>(0.06 * kRate),
                [&](double t) { return 0.25 * std::exp(-t / 0.012) * hp.step(noise(), 0.6); });
        }
        if (b % 16 == 7) {
            // Crash: long noisy decay, high-passed.
            HighPass hp;
            hit(at, static_cast<std::size_t>(1.5 * kRate),
                [&](double t) { return 0.3 * std::exp(-t / 0.4) * hp.step(noise(), 0.8); });
        }
    }
}

void put16(std::FILE *f, uint16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

void put32(std::FILE *f, uint32_t v)
{
    put16(f, static_cast<uint16_t>(v));
    put16(f, static_cast<uint16_t>(v >> 16));
}

}  // namespace

const char *trackName(Track track)
{
    switch (track) {
    case Track::Chords:
        return "chords";
    case Track::Drums:
        return "drums";
    case Track::Both:
        return "both";
    }
    return "?";
}

std::vector<int16_t> synthesize(Track track, std::size_t samples, uint32_t seed)
{
    Random rng(seed);
    std::vector<double> x(samples, 0.0);
    if (track != Track::Drums) {
        addChords(x, rng);
    }
    if (track != Track::Chords) {
        addDrums(x, rng);
    }
    std::vector<int16_t> out(samples);
    for (std::size_t n = 0; n < samples; ++n) {
        out[n] = static_cast<int16_t>(std::lround(std::clamp(x[n], -1.0, 1.0) * 32767.0));
    }
    return out;
}

bool writeMusicWav(const std::string &path, const std::vector<int16_t> &samples)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const auto bytes = static_cast<uint32_t>(2 * samples.size());
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 1);  // mono
    put32(f, OX_MUSIC_SAMPLE_RATE);
    put32(f, 2 * OX_MUSIC_SAMPLE_RATE);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (int16_t s : samples) {
        put16(f, static_cast<uint16_t>(s));
    }
    return std::fclose(f) == 0;
}

std::vector<float> transmitMasked(const MaskedSource &source)
{
    char path[] = "/tmp/oxrx_music_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    close(fd);
    std::vector<float> out;
    const std::size_t length = std::size_t{OX_FRAME_LENGTH} * static_cast<std::size_t>(source.frames + 5);
    if (writeMusicWav(path, synthesize(source.track, length, source.seed)) &&
        initPsycho(path, source.level, source.volume) == 1) {
        OxTx tx;
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        vec16 buffer;
        vec16_init(&buffer);
        const int n = packMessage(reinterpret_cast<const uint8_t *>(source.text.data()),
                                  static_cast<uint32_t>(source.text.size()), 2, &container, OX_PACK_PLAIN);
        if (n > 0 && OxTx_encodeContainer(&tx, &container, n) > 0) {
            for (int f = 0; f < source.frames; ++f) {
                if (getFrame(&tx, &buffer) <= 0) {
                    out.clear();
                    break;
                }
                out.insert(out.end(), buffer.data, buffer.data + buffer.length);
            }
        }
        vec16_free(&buffer);
        bvec_free(&container);
        OxTx_close(&tx);
        deinitPsycho();
    }
    unlink(path);
    return out;
}

std::vector<float> withCarrierNoise(const std::vector<float> &signal, const std::vector<float> &carriers, double snrDb,
                                    uint32_t seed)
{
    if (signal.size() != carriers.size() || signal.empty()) {
        return {};
    }
    double power = 0.0;
    for (float v : carriers) {
        power += double{v} * v;
    }
    power /= static_cast<double>(carriers.size());
    // White noise of variance v has v * (22 - 6) / 22.05 of its power in 6-22 kHz.
    const double inBand = (22000.0 - 6000.0) / (OX_SAMPLE_RATE / 2.0);
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0) / inBand);
    Random rng(seed);
    std::vector<float> x = signal;
    for (float &v : x) {
        v = static_cast<float>(v + sigma * rng.gauss());
    }
    return x;
}

std::vector<float> transmitMasked(const MaskedSource &source, double snrDb, uint32_t seed)
{
    MaskedSource quiet = source;
    quiet.volume = 0;
    return withCarrierNoise(transmitMasked(source), transmitMasked(quiet), snrDb, seed);
}

}  // namespace oxrx::test
