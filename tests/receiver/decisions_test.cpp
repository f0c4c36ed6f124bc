// The stream's decisions on fixed recordings: what it reads, what checks,
// what it decodes and the clock and SNR it settles on. The values were
// taken from the receiver before its speed work (the correlation, the
// pilots' clock search, the turbo kernel); a faster stage must leave them
// as they are. The clocks (and the SNR of the frames read at them) are
// those of the tracked frames' measures averaged; the SNRs those of bodies
// transformed in floating point (the 16-bit transform's rounding had
// lowered the clean recordings' by up to 0.02 dB). The noise is made here from the generator's raw output, so
// the recordings are the same under every standard library. Set
// OX_PRINT_DECISIONS=1 to print the values instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::test {
namespace {

struct Decisions {
    int framesSeen = 0;
    int headersDecoded = 0;
    int attempts = 0;
    int containers = 0;
    int objects = 0;       // objects equal to the message sent
    int framesUsed = 0;    // of the first such object
    double clockPpm = 0.0;
    double snrDb = 0.0;
};

struct Case {
    const char *name;
    std::string message;
    const char *fileName;
    int frames;
    double snrDb;
    double ratio;       // recorded over sent sample rate (1: none)
    Decisions expected;
};

// The frames behind 3000 samples of silence, resampled, noise over all.
std::vector<float> recording(const Case &c, uint32_t seed)
{
    std::vector<float> frames = transmit(Source{.text = c.message, .fileName = c.fileName, .frames = c.frames});
    if (c.ratio != 1.0) {
        frames = resampleBest(frames, c.ratio);
    }
    std::vector<float> x(3000, 0.0f);
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 20000, 0.0f);
    addPortableNoise(x, c.snrDb, seed, 3000, 3000 + frames.size());
    return x;
}

Decisions run(const std::vector<float> &x, const std::string &message)
{
    Stream rx;
    const std::vector<Object> objects = streamObjects(rx, x, 4096);
    Decisions d;
    const Stats s = rx.stats();
    d.framesSeen = s.framesSeen;
    d.headersDecoded = s.headersDecoded;
    d.attempts = s.attempts;
    d.containers = s.containers;
    for (const Object &o : objects) {
        if (std::string(o.data.begin(), o.data.end()) == message) {
            d.framesUsed = d.objects == 0 ? o.framesUsed : d.framesUsed;
            ++d.objects;
        }
    }
    d.clockPpm = rx.clockPpm();
    d.snrDb = rx.snrDb();
    return d;
}

void expectSame(const Decisions &got, const Decisions &want, const char *name)
{
    EXPECT_EQ(got.framesSeen, want.framesSeen) << name;
    EXPECT_EQ(got.headersDecoded, want.headersDecoded) << name;
    EXPECT_EQ(got.attempts, want.attempts) << name;
    EXPECT_EQ(got.containers, want.containers) << name;
    EXPECT_EQ(got.objects, want.objects) << name;
    EXPECT_EQ(got.framesUsed, want.framesUsed) << name;
    EXPECT_NEAR(got.clockPpm, want.clockPpm, 1e-3) << name;
    // An estimate: its last digits follow the platform's floating point
    // (fused multiply-adds on arm64).
    EXPECT_NEAR(got.snrDb, want.snrDb, 0.01) << name;
}

bool printing()
{
    const char *p = std::getenv("OX_PRINT_DECISIONS");
    return p != nullptr && p[0] == '1';
}

void print(const Decisions &d, const char *name)
{
    std::printf("%s: {%d, %d, %d, %d, %d, %d, %.4f, %.4f}\n", name, d.framesSeen, d.headersDecoded, d.attempts,
                d.containers, d.objects, d.framesUsed, d.clockPpm, d.snrDb);
}

TEST(StreamDecisions, FixedRecordingsDecideAsBefore)
{
    const std::string text = letters(100, 1);
    const std::string file = letters(10000, 2);
    // The SNR estimates are those of the per-carrier noise measured against
    // each carrier's own known cells, the frames after the first taking the
    // channel of the one before as a prior, that noise pooled over the
    // neighbours of a like level (a converter's band edge takes the noise
    // down with the signal); a frame off the nominal clock read with the
    // long kernel while its container is undecoded (the players' last
    // frames come after the text decoded, and are read with the short one).
    const Case cases[] = {
        {"text, 2 frames, -6 dB", text, "", 2, -6.0, 1.0, {2, 2, 1, 1, 1, 1, 0.0000, -4.4647}},
        {"text, 2 frames, 0 dB, +1000 ppm", text, "", 2, 0.0, 1.001, {2, 2, 1, 1, 1, 1, 1000.2657, 1.4160}},
        {"text, 3 frames, 30 dB, a player at 44400 Hz", text, "", 3, 30.0, 44100.0 / 44400.0,
         {3, 3, 1, 1, 1, 1, -6756.7659, 30.4563}},
        {"text, 3 frames, 20 dB, a player at 44000 Hz", text, "", 3, 20.0, 44100.0 / 44000.0,
         {3, 3, 1, 1, 1, 1, 2272.7392, 21.3863}},
        // One attempt: the first waits for 1.07 K bits of information, which 9 frames bring.
        {"10 kB file, 12 frames, 30 dB", file, "f", 12, 30.0, 1.0, {12, 12, 1, 1, 1, 9, 0.0000, 31.7189}},
    };
    for (const Case &c : cases) {
        const Decisions got = run(recording(c, 41), c.message);
        if (printing()) {
            print(got, c.name);
        } else {
            expectSame(got, c.expected, c.name);
        }
    }
}

// Noise whose level steps every second, and silence: what the search reads.
TEST(StreamDecisions, NoiseAndSilenceReadAsBefore)
{
    std::vector<float> x(std::size_t{20} * OX_SAMPLE_RATE, 0.0f);
    addPortableNoise(x, 0.0, 23, 0, 0);  // unit power
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t second = i / OX_SAMPLE_RATE;
        const float gain = second % 7 == 6 ? 0.0f : static_cast<float>(10 + 2000 * (second % 5));
        x[i] *= gain;
    }
    const Decisions got = run(x, "");
    // 24 positions read, 14 before the fold of the correlation: while nothing
    // is tracked it names a phase now and then in noise too (each read with
    // the one a frame period before it).
    const Decisions want{24, 0, 0, 0, 0, 0, 0.0, 0.0};
    if (printing()) {
        print(got, "noise");
    } else {
        expectSame(got, want, "noise");
    }
}

}  // namespace
}  // namespace oxrx::test
