// Sampling-clock offsets between sender and receiver: the transmission
// resampled by libsamplerate (an independent converter) at ratios of
// +-50 to +-1000 ppm (and as players at 44000 and 44400 Hz give it)
// decodes byte for byte through the stream, from one frame on, with the
// stream's estimate of the offset close to the one applied, and through the
// whole-recording decode; the pilots' measure of a frame's clock error on
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "demod.h"
#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::test {
namespace {

struct Offset {
    double ppm;
    int frames;
    bool file;  // a 5 kB file rather than a 100-byte text
};

// Printed by its fields (the default would dump the padding bytes too).
void PrintTo(const Offset &o, std::ostream *os)
{
    *os << o.ppm << " ppm, " << o.frames << " frames, " << (o.file ? "a 5 kB file" : "a 100-byte text");
}

std::string payload(const Offset &o) { return o.file ? pattern(5000, 11) : pattern(100, 3); }

// Frames of a long transmission heard (the first ones: enough for the
// objects here and for the offset to build up over many frames).
constexpr int kHeard = 8;

// A lead of silence, the frames heard, then a tail of silence; noise at 30 dB.
std::vector<float> recording(const Offset &o)
{
    const Source source{.text = payload(o), .fileName = o.file ? "clock.bin" : "", .frames = o.frames};
    std::vector<float> x(3001, 0.0f);
    std::vector<float> frames = transmit(source);
    frames.resize(std::min<std::size_t>(frames.size(), std::size_t{kHeard} * OX_FRAME_LENGTH));
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 6000, 0.0f);
    addNoise(x, 30.0, 77, 3001, 3001 + frames.size());
    return clockOffset(x, o.ppm);
}

class ClockOffsets : public ::testing::TestWithParam<Offset> {};

// A text's recording is pushed whole, and every frame heard must check (the
// offset tracked from frame to frame, 350 samples of drift over 8 frames at
// 1000 ppm); a file's only until it is delivered.
TEST_P(ClockOffsets, DecodeThroughTheStreamWithTheOffsetEstimated)
{
    const Offset o = GetParam();
    const std::vector<float> x = recording(o);
    ASSERT_FALSE(x.empty());
    Stream rx;
    for (std::size_t at = 0; at < x.size() && !(o.file && rx.waiting() > 0); at += 4096) {
        rx.push(x.data() + at, std::min<std::size_t>(4096, x.size() - at));
    }
    while (rx.busy() && rx.waiting() == 0) {
        rx.push(nullptr, 0);
    }
    Object got;
    ASSERT_TRUE(rx.take(&got)) << o.ppm << " ppm, " << o.frames << " frames";
    EXPECT_EQ(std::string(got.data.begin(), got.data.end()), payload(o));
    EXPECT_NEAR(rx.clockPpm(), o.ppm, 5.0);
    if (!o.file) {
        EXPECT_EQ(rx.stats().headersDecoded, std::min(o.frames, kHeard));
    }
}

// The whole-recording decode shares the stages: the same recordings give
// the same object (within +-1300 ppm; beyond, only the stream's wide search
// finds the frames).
TEST_P(ClockOffsets, DecodeThroughTheWholeRecordingDecode)
{
    const Offset o = GetParam();
    if (std::abs(o.ppm) > 1300.0) {
        GTEST_SKIP() << "the whole-recording search is at the nominal clock";
    }
    const std::vector<float> x = recording(o);
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.objects.size(), 1u) << o.ppm << " ppm, " << o.frames << " frames";
    EXPECT_EQ(std::string(r.objects[0].data.begin(), r.objects[0].data.end()), payload(o));
}

INSTANTIATE_TEST_SUITE_P(Stream, ClockOffsets, ::testing::ValuesIn([] {
                             std::vector<Offset> table;
                             for (int frames : {1, 2, 30}) {
                                 for (double ppm : {-1000.0, -200.0, -50.0, 50.0, 200.0, 1000.0}) {
                                     table.push_back(Offset{ppm, frames, false});
                                 }
                             }
                             for (double ppm : {-1000.0, -200.0, -50.0, 50.0, 200.0, 1000.0}) {
                                 table.push_back(Offset{ppm, 30, true});
                             }
                             // What players at 44000 and 44400 Hz make of a 44100 Hz recording.
                             table.push_back(Offset{44100.0 / 44000.0 * 1e6 - 1e6, 2, false});
                             table.push_back(Offset{44100.0 / 44400.0 * 1e6 - 1e6, 2, false});
                             return table;
                         }()));

// A text from 2 and from 4 frames under +-1000 ppm at SNRs where most
// frames' headers fail alone: the frames must be read at the clock their neighbours and pilots name,
// paired across the drift (44 samples a frame), read back two frames and
// combined at a clock averaged over the frames. All seeds but one deliver it.
struct Weak {
    double ppm;
    int frames;
    double snrDb;  // over the whole band
};

void PrintTo(const Weak &w, std::ostream *os)
{
    *os << w.ppm << " ppm, " << w.frames << " frames, " << w.snrDb << " dB";
}

class WeakFramesUnderAnOffset : public ::testing::TestWithParam<Weak> {};

TEST_P(WeakFramesUnderAnOffset, CombineIntoTheText)
{
    const Weak w = GetParam();
    const std::string text = pattern(100, 5);
    const std::vector<float> sent = transmit(Source{.text = text, .fileName = {}, .frames = w.frames});
    constexpr uint32_t kSeeds = 16;
    int arrived = 0;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        // A lead of silence under a frame, drawn from the seed.
        const std::size_t lead = 1000 + (seed * 7919u) % 40000u;
        std::vector<float> x(lead, 0.0f);
        x.insert(x.end(), sent.begin(), sent.end());
        x.insert(x.end(), 6000, 0.0f);
        addPortableNoise(x, w.snrDb, 100 + seed, lead, lead + sent.size());
        x = clockOffset(x, w.ppm);
        ASSERT_FALSE(x.empty());
        Stream rx;
        for (const Object &o : streamObjects(rx, x)) {
            arrived += std::string(o.data.begin(), o.data.end()) == text ? 1 : 0;
        }
    }
    EXPECT_GE(arrived, 15) << "of " << kSeeds;
}

INSTANTIATE_TEST_SUITE_P(Stream, WeakFramesUnderAnOffset,
                         ::testing::Values(Weak{1000.0, 2, -11.5}, Weak{-1000.0, 2, -11.0}, Weak{1000.0, 4, -12.5},
                                           Weak{-1000.0, 4, -12.0}));

// The pilots' measure on one frame read at the nominal clock and at the
// true one: the error left is the offset applied, then nothing.
TEST(ClockError, MeasuresTheOffsetLeftInAFrame)
{
    const std::vector<float> sent = transmit(Source{.text = pattern(100, 3), .fileName = {}, .frames = 1});
    for (double ppm : {-1000.0, -300.0, 0.0, 120.0, 1000.0}) {
        std::vector<float> x(500, 0.0f);
        x.insert(x.end(), sent.begin(), sent.end());
        x = clockOffset(x, ppm);
        const double clock = 1.0 + ppm * 1e-6;
        const auto start = static_cast<std::size_t>(std::lround(500 * clock));
        detail::FrameDemod demod;
        ASSERT_TRUE(demod.load(x.data(), x.size(), start, 1.0));
        EXPECT_NEAR(demod.clockError(detail::Path::Frame, 1.3e-3) * 1e6, ppm, 10.0) << ppm;
        ASSERT_TRUE(demod.load(x.data(), x.size(), start, clock));
        EXPECT_NEAR(demod.clockError(detail::Path::Frame, 1.3e-3) * 1e6, 0.0, 2.0) << ppm;
    }
}

// The pilots' search gives the same error and clarity, to the last bit, on
// the portable kernel and on the processor's own (OX_KERNELS), under both
// paths and both search ranges, on a noisy frame under an offset.
TEST(ClockError, SameOnEveryKernel)
{
    std::vector<float> x(500, 0.0f);
    const std::vector<float> sent = transmit(Source{.text = pattern(100, 4), .fileName = {}, .frames = 1});
    x.insert(x.end(), sent.begin(), sent.end());
    x = clockOffset(x, 700.0);
    addNoise(x, 3.0, 9, 500, x.size());
    detail::FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), 500, 1.0));
    for (detail::Path path : {detail::Path::Frame, detail::Path::Symbol}) {
        for (double range : {1.3e-3, 6e-5, 2e-4}) {
            double clarity[2] = {0.0, 0.0};
            double error[2] = {0.0, 0.0};
            for (int k = 0; k < 2; ++k) {
                setenv("OX_KERNELS", k == 0 ? "portable" : "native", 1);
                error[k] = demod.clockError(path, range, &clarity[k]);
            }
            unsetenv("OX_KERNELS");
            EXPECT_EQ(error[0], error[1]) << range;
            EXPECT_EQ(clarity[0], clarity[1]) << range;
        }
    }
}

// A frame read at another clock (each body interpolated) gives the same
// soft values, to the last bit, on the portable kernel and on the
// processor's own, the first body's taps reaching before the recording included.
TEST(ClockError, ReadsAtAClockAreTheSameOnEveryKernel)
{
    std::vector<float> x(10, 0.0f);  // the first body's taps reach before the recording
    const std::vector<float> sent = transmit(Source{.text = pattern(100, 5), .fileName = {}, .frames = 1});
    x.insert(x.end(), sent.begin(), sent.end());
    x = clockOffset(x, -900.0);
    addNoise(x, 0.0, 11, 0, x.size());
    std::vector<double> chunk[2];
    std::vector<double> header[2];
    for (int k = 0; k < 2; ++k) {
        setenv("OX_KERNELS", k == 0 ? "portable" : "native", 1);
        detail::FrameDemod demod;
        ASSERT_TRUE(demod.load(x.data(), x.size(), 10, 1.0 - 900e-6));
        demod.demodulate(detail::Path::Frame);
        chunk[k] = demod.chunk();
        header[k] = demod.header();
    }
    unsetenv("OX_KERNELS");
    EXPECT_EQ(chunk[0], chunk[1]);
    EXPECT_EQ(header[0], header[1]);
}

// A frame read at a clock with the long kernel keeps its top carriers (sent
// the strongest, up to 21.9 kHz, 170 Hz below the half rate): tones on the top 65 carriers,
// recorded at each clock as <cmath> gives them, read at that clock give the
// cells the same tones give read as sent. The carriers up to 21.4 kHz
// within -50 dB, up to 21.66 kHz within -40 dB, every one within -10 dB
// (the short kernel, 64 taps, left -12 dB at 21.5 kHz and -2 dB at the top).
TEST(ClockError, ReadsTheTopCarriersAtAClock)
{
    constexpr int kFrom = 300;     // the first carrier with a tone
    constexpr int kClosest = 350;  // the last one within -50 dB (bin 494, 21.3 kHz)
    constexpr int kClose = 359;    // the last one within -40 dB (bin 503, 21.66 kHz)
    constexpr std::size_t kStart = 300;
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> turn(0.0, 2.0 * std::numbers::pi);
    std::vector<double> phase(OX_CARRIERS, 0.0);
    for (double &p : phase) {
        p = turn(rng);
    }
    // The tones at time t (in sent samples).
    auto tones = [&](double t) {
        double v = 0.0;
        for (int c = kFrom; c < OX_CARRIERS; ++c) {
            v += 1000.0 * std::cos(2.0 * std::numbers::pi * (OX_FIRST_BIN + c) * t / 1024.0 + phase[c]);
        }
        return static_cast<float>(v);
    };
    const std::size_t length = kStart + detail::kFrameSpan + 400;
    std::vector<float> sent(length);
    for (std::size_t n = 0; n < length; ++n) {
        sent[n] = tones(static_cast<double>(n));
    }
    detail::FrameDemod reference;
    ASSERT_TRUE(reference.load(sent.data(), sent.size(), kStart));
    reference.demodulate(detail::Path::Frame);
    const std::vector<detail::Complex> want = reference.cells();
    for (double clock : {1.0 + 1000e-6, 1.0 - 730e-6, 1.0 + 37e-6}) {
        // Recorded sample n holds the sent signal at kStart + (n - kStart) / clock.
        std::vector<float> x(length + 400);
        for (std::size_t n = 0; n < x.size(); ++n) {
            x[n] = tones(static_cast<double>(kStart) + (static_cast<double>(n) - static_cast<double>(kStart)) / clock);
        }
        detail::FrameDemod demod;
        ASSERT_TRUE(demod.load(x.data(), x.size(), kStart, clock, true));
        demod.demodulate(detail::Path::Frame);
        const std::vector<detail::Complex> &got = demod.cells();
        for (int c = kFrom; c < OX_CARRIERS; ++c) {
            double error = 0.0;
            double power = 0.0;
            for (int s = 0; s < detail::kSymbols; ++s) {
                const std::size_t i = std::size_t{OX_CARRIERS} * s + c;
                error += std::norm(got[i] - want[i]);
                power += std::norm(want[i]);
            }
            const double db = 10.0 * std::log10(error / power);
            EXPECT_LT(db, c <= kClosest ? -50.0 : c <= kClose ? -40.0 : -10.0) << "carrier " << c << " at clock " << clock;
        }
    }
}

}  // namespace
}  // namespace oxrx::test
