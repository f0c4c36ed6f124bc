// The decoder's feedback to the channel estimate: the a-posteriori values of
// the coded bits against an exhaustive reference and against the bits sent
// (their signs, and their size against the errors they predict), and a
// container of one frame heard through a room that decodes only once the
// decoder's values have told its channel again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../common/uniform.h"
#include "channel.h"
#include "container.h"
#include "decoder.h"
#include "feedback.h"
#include "generator.h"
#include "ox/coding.h"
#include "ox/ox.h"
#include "ox_rx/stream.h"
#include "pool.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::detail {
namespace {

using oxrx::test::Coded;
using oxrx::test::codedText;
using oxrx::test::normal;

// The constituent code written out from its polynomials: feedback
// 1 + D + D^2, parity 1 + D^2, from the zero state.
std::vector<int> parityOf(const std::vector<int> &u)
{
    std::vector<int> p(u.size());
    int r1 = 0;
    int r2 = 0;
    for (std::size_t t = 0; t < u.size(); ++t) {
        const int a = u[t] ^ r1 ^ r2;
        p[t] = a ^ r2;
        r2 = r1;
        r1 = a;
    }
    return p;
}

double logSum(double a, double b) { return std::max(a, b) + std::log1p(std::exp(-std::abs(a - b))); }

Coded encode(std::size_t length, uint32_t seed) { return codedText(oxrx::test::pattern(length, seed)); }

std::vector<int32_t> softValues(const Coded &c, double sigma, uint32_t seed)
{
    return oxrx::test::softOverNoise(c, sigma, seed);
}

TEST(CodedPosteriors, TheFirstDecodersAreTheExactPosteriorsOfItsCode)
{
    // The library's first parity is the code written out above.
    const Coded coded = encode(300, 3);
    ASSERT_GT(coded.K, 0);
    const std::vector<int> u(coded.bits.begin(), coded.bits.begin() + coded.K);
    const std::vector<int> p = parityOf(u);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), coded.bits.begin() + coded.K));

    // Eight bits, every input sequence enumerated: with no a-priori values
    // the systematic and first parity values are those of the code alone.
    constexpr uint32_t K = 8;
    const int32_t pi[K] = {7, 6, 5, 4, 3, 2, 1, 0};
    const int32_t la1[K] = {};
    std::mt19937 rng(11);
    for (const double spread : {0.5, 2.0, 6.0}) {
        std::vector<int32_t> soft(3 * K);
        for (int32_t &v : soft) {
            v = static_cast<int32_t>(std::lround(16.0 * spread * normal(rng)));
        }
        std::vector<float> out(3 * K);
        codedPosteriors(soft.data(), K, pi, la1, 16.0, 4096, out.data());
        std::vector<double> zero(2 * K, -1e300);
        std::vector<double> one(2 * K, -1e300);
        for (int word = 0; word < (1 << K); ++word) {
            std::vector<int> bits(K);
            for (uint32_t t = 0; t < K; ++t) {
                bits[t] = (word >> t) & 1;
            }
            const std::vector<int> par = parityOf(bits);
            double metric = 0.0;
            for (uint32_t t = 0; t < K; ++t) {
                metric += 0.5 * (bits[t] != 0 ? -soft[t] : soft[t]) / 16.0;
                metric += 0.5 * (par[t] != 0 ? -soft[K + t] : soft[K + t]) / 16.0;
            }
            for (uint32_t t = 0; t < K; ++t) {
                double &a = bits[t] != 0 ? one[t] : zero[t];
                a = logSum(a, metric);
                double &b = par[t] != 0 ? one[K + t] : zero[K + t];
                b = logSum(b, metric);
            }
        }
        for (uint32_t i = 0; i < 2 * K; ++i) {
            EXPECT_NEAR(out[i], zero[i] - one[i], 1e-4 * (1.0 + std::abs(zero[i] - one[i])))
                << "spread " << spread << ", value " << i;
        }
    }
}

TEST(CodedPosteriors, SignsAreTheBitsSentAndSizesTellTheirErrors)
{
    // A 10 kB container (six constituent blocks).
    const Coded coded = encode(10000, 5);
    ASSERT_GT(coded.K, 0);
    const auto K = static_cast<uint32_t>(coded.K);
    ivec il;
    ivec_init(&il);
    ASSERT_TRUE(buildInterleaver(K, &il));
    std::vector<float> out(3 * K);

    // Where the decoder succeeds, every coded bit's value has its sign.
    {
        const std::vector<int32_t> soft = softValues(coded, 0.8, 1);
        std::vector<int32_t> la1(K, 0);
        std::vector<uint8_t> bytes(K / 8);
        TurboParams params;
        params.scale = 4096;
        params.correction = 40;
        ASSERT_TRUE(turboDecode(soft.data(), K, il.data, params, la1.data(), bytes.data()).ok);
        codedPosteriors(soft.data(), K, il.data, la1.data(), 16.0, params.scale, out.data());
        int wrong = 0;
        for (uint32_t i = 0; i < 3 * K; ++i) {
            wrong += (out[i] < 0.0f) != (coded.bits[i] != 0);
        }
        EXPECT_EQ(wrong, 0);
    }
    // In deep noise (one pass, no a-priori values), the errors each third
    // makes are those its values predict: the sum over the values of the
    // other bit's probability, within four of its standard deviations.
    const std::vector<int32_t> soft = softValues(coded, 1.3, 2);
    const std::vector<int32_t> la1(K, 0);
    codedPosteriors(soft.data(), K, il.data, la1.data(), 16.0, 4096, out.data());
    for (int third = 0; third < 3; ++third) {
        for (const auto &[low, high] : {std::pair{0.0, 1.0}, std::pair{1.0, 3.0}, std::pair{3.0, 100.0}}) {
            double predicted = 0.0;
            double variance = 0.0;
            int errors = 0;
            int values = 0;
            for (uint32_t i = third * K; i < (third + 1) * K; ++i) {
                const double a = std::abs(out[i]);
                if (a < low || a >= high) {
                    continue;
                }
                const double q = 1.0 / (1.0 + std::exp(a));
                predicted += q;
                variance += q * (1.0 - q);
                errors += (out[i] < 0.0f) != (coded.bits[i] != 0);
                ++values;
            }
            ASSERT_GT(values, 500) << "third " << third << ", |L| from " << low;
            EXPECT_NEAR(errors, predicted, 4.0 * std::sqrt(variance) + 0.03 * predicted)
                << "third " << third << ", |L| from " << low << ", " << values << " values";
        }
    }
    ivec_free(&il);
}

}  // namespace
}  // namespace oxrx::detail

namespace oxrx::detail {
namespace {

// A 100-byte text's frames behind a 300 ms room of DRR 0 dB (a direct
// path and a tail of Gaussian noise from 1 ms decaying by 60 dB in 300 ms,
// as the channel simulator makes it) and white noise at snrDb in the
// carriers' band (6-22 kHz), from the generator's own words so that the
// recording is the same under every standard library.
std::vector<float> throughRoom(const std::vector<float> &signal, double snrDb, uint32_t seed, std::size_t lead)
{
    constexpr double kRt60 = 0.3;
    std::mt19937 rng(seed);
    const double decay = 3.0 * std::log(10.0) / kRt60;
    const std::size_t start = OX_SAMPLE_RATE / 1000;
    const auto length = static_cast<std::size_t>(kRt60 * 80.0 / 60.0 * OX_SAMPLE_RATE) + start;
    std::vector<double> h(length, 0.0);
    double energy = 0.0;
    for (std::size_t i = start; i < length; ++i) {
        h[i] = ox::test::gaussian(rng) * std::exp(-decay * static_cast<double>(i - start) / OX_SAMPLE_RATE);
        energy += h[i] * h[i];
    }
    for (double &v : h) {
        v /= std::sqrt(energy);  // the tail's energy that of the direct path
    }
    h[0] = 1.0;
    const std::size_t n = lead + signal.size() + length;
    std::size_t size = 1;
    while (size < n) {
        size *= 2;
    }
    std::vector<std::complex<double>> a(size, 0.0);
    std::vector<std::complex<double>> b(size, 0.0);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        a[lead + i] = signal[i];
    }
    std::copy(h.begin(), h.end(), b.begin());
    oxrx::test::fft(a, false);
    oxrx::test::fft(b, false);
    for (std::size_t k = 0; k < size; ++k) {
        a[k] *= b[k];
    }
    oxrx::test::fft(a, true);
    std::vector<float> y(n);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = static_cast<float>(a[i].real());
        power += i >= lead && i < lead + signal.size() ? double{y[i]} * y[i] : 0.0;
    }
    power /= static_cast<double>(signal.size());
    // White noise of variance v has v (22 - 6) / 22.05 of its power in 6-22 kHz.
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0) / ((22000.0 - 6000.0) / 22050.0));
    for (float &v : y) {
        v = static_cast<float>(v + sigma * ox::test::gaussian(rng));
    }
    return y;
}

int wrongSigns(const Container &c, const Coded &truth)
{
    int wrong = 0;
    for (int i = 0; i < 3 * truth.K; ++i) {
        wrong += c.soft()[i] != 0 && (c.soft()[i] < 0) != (truth.bits[i] != 0);
    }
    return wrong;
}

TEST(DecoderFeedback, OneFrameThroughARoomDecodesOnceItsChannelIsToldAgain)
{
    // At -4.5 dB the frame's own estimate leaves the container undecodable;
    // the decoder's values of its cells make fewer of its soft values wrong
    // (and the rest better weighted) round by round until it decodes. The
    // same soft values with every cell's value known bound what the
    // feedback can reach.
    const std::string text = oxrx::test::letters(100, 1);
    const Coded truth = codedText(text);
    ASSERT_GT(truth.K, 0);
    const std::vector<float> signal = oxrx::test::transmit({.text = text, .fileName = {}, .frames = 1});
    for (const uint32_t seed : {2u, 5u, 9u}) {
        const std::size_t lead = 1000 + 37 * seed;
        const std::vector<float> y = throughRoom(signal, -4.5, seed, lead);
        FrameDemod demod;
        ASSERT_TRUE(demod.load(y.data(), y.size(), lead + OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY));
        demod.demodulate(Path::Frame);
        Header h;
        ASSERT_TRUE(decodeHeader(demod.header(), &h)) << "seed " << seed;
        ASSERT_TRUE(demod.steadyEstimate());
        Container c(h);
        c.add(h, demod.chunk(), &demod);
        ASSERT_EQ(c.keptBytes(), KeptFrame::bytes());

        KeptFrame known;
        known.chunkId = h.chunkId();
        known.cells.assign(demod.cells().begin(), demod.cells().end());
        known.header = headerSigns(h);
        std::vector<uint32_t> positions;
        chunkPositions(static_cast<uint32_t>(truth.K), h.chunkId(), &positions);
        std::vector<float> sure(OX_CHUNK_BITS);
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            sure[q] = truth.bits[positions[q]] != 0 ? -30.0f : 30.0f;
        }
        std::vector<double> chunk;
        reestimate(known, sure.data(), &chunk);
        Container bound(h);
        bound.add(h, chunk);
        const int floor = wrongSigns(bound, truth);

        const int before = wrongSigns(c, truth);
        EXPECT_FALSE(c.attempt(30, 4096)) << "seed " << seed;
        bool ok = false;
        int wrong = before;
        for (int round = 0; !ok && round < 3; ++round) {
            ASSERT_TRUE(c.refine()) << "seed " << seed;
            const int now = wrongSigns(c, truth);
            EXPECT_LT(now, wrong) << "seed " << seed << ", round " << round;
            wrong = now;
            ok = c.attempt(30, 4096);
        }
        EXPECT_TRUE(ok) << "seed " << seed;
        EXPECT_LT(floor, before) << "seed " << seed;
        EXPECT_TRUE(bound.attempt(30, 4096)) << "seed " << seed;
    }
}

TEST(DecoderFeedback, TheStreamTakesTextsFromOneFrameThroughARoomBelowMinusFourDb)
{
    // Its own estimate alone decodes none of these ten recordings; with the
    // decoder's feedback nine do. A stream whose budget has no room for
    // the frame's cells decodes what it did without them.
    const std::string text = oxrx::test::letters(100, 1);
    const std::vector<float> signal = oxrx::test::transmit({.text = text, .fileName = {}, .frames = 1});
    for (const std::size_t budget : {std::size_t{40} << 20, std::size_t{0}}) {
        int decoded = 0;
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            const std::vector<float> y = throughRoom(signal, -4.5, seed, 1000 + 37 * seed);
            StreamConfig config;
            if (budget == 0) {
                // Room for the container and its attempt, not for the cells.
                config.memoryBudget = Container::heldBytes(static_cast<uint32_t>(codedText(text).K)) +
                                      Container::attemptBytes(static_cast<uint32_t>(codedText(text).K)) + 4096;
            }
            Stream rx(config);
            for (const Object &o : oxrx::test::streamObjects(rx, y)) {
                decoded += std::string(o.data.begin(), o.data.end()) == text ? 1 : 0;
            }
        }
        if (budget != 0) {
            EXPECT_GE(decoded, 8);
        } else {
            EXPECT_LE(decoded, 2);
        }
    }
}

TEST(DecoderFeedback, KeptCellsAreCountedAndPushNoContainerOut)
{
    // A budget with room for a container, its attempt and feedback and the
    // cells of one frame: the cells count in the pool's memory, and a
    // second container still finds room (the first is not dropped).
    const std::string text = oxrx::test::letters(100, 1);
    const std::vector<float> signal = oxrx::test::transmit({.text = text, .fileName = {}, .frames = 1});
    std::vector<float> x(1000, 0.0f);
    x.insert(x.end(), signal.begin(), signal.end());
    x.insert(x.end(), 5000, 0.0f);
    FrameDemod demod;
    ASSERT_TRUE(demod.load(x.data(), x.size(), 1000 + OX_PREFIX_LENGTH + OX_WINDOW_LENGTH + OX_FIR_DELAY));
    demod.demodulate(Path::Frame);
    Header first;
    ASSERT_TRUE(decodeHeader(demod.header(), &first));
    Header second = first;
    second.bytes[1] ^= 0x5A;  // another container of the same length
    const uint32_t K = first.units() * uint32_t{OX_HEADER_UNIT_BITS};
    StreamConfig config;
    config.memoryBudget = 2 * Container::heldBytes(K) + KeptFrame::bytes() + Container::attemptBytes(K) +
                          Container::refineBytes(K) + 1024;
    Stats stats;
    std::deque<Object> waiting;
    int dropped = 0;
    const EventFn events = [&dropped](Event e, int) { dropped += e == Event::Dropped ? 1 : 0; };
    Pool pool(config, &stats, &waiting, &events);
    pool.take(first, demod.chunk(), 0, &demod);
    EXPECT_EQ(pool.memory(), Container::heldBytes(K) + KeptFrame::bytes());
    pool.take(second, demod.chunk(), 1, &demod);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(pool.memory(), 2 * Container::heldBytes(K) + KeptFrame::bytes());
    EXPECT_EQ(stats.containers, 2);
}

}  // namespace
}  // namespace oxrx::detail
