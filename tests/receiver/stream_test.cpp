// The streaming receiver against the whole-recording decode and against
// the transmitter: any push size, back-to-back and late transmissions, an
// object delivered once, memory bounded over long noise and under a
// hostile stream of large containers, encrypted objects, and a receiver
// that never touches the library's process-wide generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container.h"
#include "generator.h"
#include "key.h"
#include "pool.h"
#include "ox/ox.h"
#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "signal_source.h"
#include "stream_run.h"

namespace oxrx::test {
namespace {

std::string text(const Object &o) { return std::string(o.data.begin(), o.data.end()); }

void append(std::vector<float> &to, const std::vector<float> &x) { to.insert(to.end(), x.begin(), x.end()); }

struct Heard {
    std::vector<Object> objects;
    std::vector<std::pair<Event, int>> events;
    int count(Event e) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [e](const auto &p) { return p.first == e; }));
    }
};

// Pushes x in buffers of `size`, then empty pushes while attempts wait;
// no push runs more than one decoding attempt.
Heard streamAll(Stream &rx, const std::vector<float> &x, std::size_t size)
{
    Heard h;
    rx.setEventHandler([&h](Event e, int v) {
        if (e != Event::Frame && e != Event::Header) {
            h.events.emplace_back(e, v);
        }
    });
    auto push = [&rx](const float *p, std::size_t n) {
        const int before = rx.stats().attempts;
        rx.push(p, n);
        EXPECT_LE(rx.stats().attempts, before + 1);
    };
    for (std::size_t at = 0; at < x.size(); at += size) {
        push(x.data() + at, std::min(size, x.size() - at));
    }
    while (rx.busy()) {
        push(nullptr, 0);
    }
    Object o;
    while (rx.take(&o)) {
        h.objects.push_back(std::move(o));
    }
    rx.setEventHandler({});
    return h;
}

Heard streamAll(const std::vector<float> &x, std::size_t size, const StreamConfig &config = {})
{
    Stream rx(config);
    return streamAll(rx, x, size);
}

// Several objects in one recording: back to back, a gap of silence that
// moves the frame phase, a file, a compressed text, light noise throughout.
const std::vector<float> &mixedRecording()
{
    static const std::vector<float> x = [] {
        std::vector<float> r(20000, 0.0f);
        append(r, transmit(Source{.text = "first object", .fileName = {}, .frames = 2}));
        append(r, transmit(Source{.text = "second one", .fileName = {}, .frames = 2}));
        r.insert(r.end(), 777, 0.0f);
        append(r, transmit(Source{.text = pattern(3000, 7), .fileName = "data.bin", .frames = 8}));
        append(r, transmit(Source{.text = std::string(2000, 'a') + "tail", .fileName = {}, .compress = true,
                                  .frames = 2}));
        r.insert(r.end(), 30000, 0.0f);
        addNoise(r, 15.0, 3);
        return r;
    }();
    return x;
}

class PushSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PushSizes, GiveTheObjectsOfTheWholeRecordingDecode)
{
    const std::vector<float> &x = mixedRecording();
    const Result whole = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(whole.objects.size(), 4u);
    const Heard h = streamAll(x, GetParam());
    ASSERT_EQ(h.objects.size(), whole.objects.size());
    for (std::size_t i = 0; i < h.objects.size(); ++i) {
        EXPECT_EQ(text(h.objects[i]), text(whole.objects[i])) << i;
        EXPECT_EQ(h.objects[i].name, whole.objects[i].name) << i;
        EXPECT_EQ(h.objects[i].kind, whole.objects[i].kind) << i;
        EXPECT_EQ(h.objects[i].compressed, whole.objects[i].compressed) << i;
    }
    EXPECT_EQ(h.count(Event::Object), 4);
    EXPECT_EQ(h.count(Event::Dropped), 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, PushSizes, ::testing::Values(1, 7, 441, 1000, 4096, 44100, 65536));

TEST(Stream, RepeatedTransmissionsDeliverEachObjectOnce)
{
    // Each text is sent in three transmissions of two frames; one frame decodes it.
    std::vector<float> x;
    const std::string texts[] = {"alpha, repeated", "beta, repeated too", "gamma, the third"};
    for (const std::string &t : texts) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            append(x, transmit(Source{.text = t, .fileName = {}, .frames = 2, .firstChunk = 2 * repeat}));
        }
    }
    Stream rx;
    const Heard h = streamAll(rx, x, 4096);
    ASSERT_EQ(h.objects.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(h.objects[i]), texts[i]);
    }
    const Stats s = rx.stats();
    EXPECT_EQ(s.headersDecoded, 18);
    EXPECT_EQ(s.containers, 3);
    EXPECT_EQ(s.attempts, 3);
    EXPECT_GT(rx.snrDb(), 30.0);
}

TEST(Stream, ATransmissionAfterSilenceAndNoise)
{
    // Silence, then noise alone, then a transmission in the same noise.
    std::vector<float> x(3 * OX_SAMPLE_RATE, 0.0f);
    const std::vector<float> signal = transmit(Source{.text = "late arrival", .fileName = {}, .frames = 3});
    std::vector<float> rest(5 * OX_SAMPLE_RATE + signal.size() + 12345, 0.0f);
    std::copy(signal.begin(), signal.end(), rest.begin() + 5 * OX_SAMPLE_RATE);
    addNoise(rest, 0.0, 9, 5 * OX_SAMPLE_RATE, 5 * OX_SAMPLE_RATE + signal.size());
    append(x, rest);
    x.insert(x.end(), OX_FRAME_LENGTH, 0.0f);
    Stream rx;
    const Heard h = streamAll(rx, x, 1000);
    ASSERT_EQ(h.objects.size(), 1u);
    EXPECT_EQ(text(h.objects[0]), "late arrival");
    EXPECT_EQ(rx.stats().containers, 1);
}

// Noise and silence in small buffers: the receiver's memory stays what it
// was after the first seconds, nothing is delivered, and the search's reads
// stay within their cap. OX_NOISE_SECONDS sets the length (the hour runs in
// bench/receiver_figures).
TEST(Stream, LongNoiseKeepsMemoryBounded)
{
    int seconds = 300;
    if (const char *env = std::getenv("OX_NOISE_SECONDS")) {
        seconds = std::max(10, std::atoi(env));
    }
    // Three seconds of noise replayed at varying levels, with silences.
    std::mt19937 rng(17);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> noise(3 * OX_SAMPLE_RATE + 1234);
    for (float &v : noise) {
        v = g(rng);
    }
    Stream rx;
    Heard h;
    rx.setEventHandler([&h](Event e, int v) {
        if (e != Event::Frame) {
            h.events.emplace_back(e, v);
        }
    });
    std::vector<float> buffer(512);
    std::size_t at = 0;
    std::size_t settled = 0;
    std::size_t largest = 0;
    const std::size_t total = static_cast<std::size_t>(seconds) * OX_SAMPLE_RATE;
    for (std::size_t pushed = 0; pushed < total; pushed += buffer.size()) {
        const std::size_t second = pushed / OX_SAMPLE_RATE;
        const float gain = second % 7 == 6 ? 0.0f : static_cast<float>(10 + 2000 * (second % 5));
        for (float &v : buffer) {
            v = noise[at] * gain;
            at = at + 1 == noise.size() ? 0 : at + 1;
        }
        rx.push(buffer.data(), buffer.size());
        if (pushed < 10 * std::size_t{OX_SAMPLE_RATE}) {
            settled = std::max(settled, rx.memoryInUse());
        } else {
            largest = std::max(largest, rx.memoryInUse());
        }
    }
    EXPECT_LE(largest, settled);
    EXPECT_LT(settled, std::size_t{4} << 20);
    EXPECT_EQ(rx.waiting(), 0u);
    EXPECT_EQ(rx.stats().containers, 0);
    const double frames = static_cast<double>(total) / OX_FRAME_LENGTH;
    EXPECT_LE(rx.stats().framesSeen, static_cast<int>(7 * frames) + 7);
}

// Many one-frame transmissions, each of a large container of its own: the
// containers stay within the budget, the ones beyond it are dropped with
// events, and a short message after them still arrives.
TEST(Stream, HostileLargeContainersStayWithinTheBudget)
{
    int transmissions = 24;
    if (const char *env = std::getenv("OX_HOSTILE_TRANSMISSIONS")) {
        transmissions = std::max(3, std::atoi(env));
    }
    std::vector<float> x;
    for (int i = 0; i < transmissions; ++i) {
        append(x, transmit(Source{.text = pattern(120000 + 600 * static_cast<std::size_t>(i), 40 + i), .fileName = {},
                                  .frames = 1}));
    }
    append(x, transmit(Source{.text = "still listening", .fileName = {}, .frames = 2}));
    StreamConfig config;
    config.memoryBudget = std::size_t{40} << 20;
    Stream rx(config);
    const std::size_t fixed = rx.memoryInUse();
    int dropped = 0;
    rx.setEventHandler([&dropped](Event e, int) { dropped += e == Event::Dropped; });
    std::size_t largest = 0;
    for (std::size_t at = 0; at < x.size(); at += 8192) {
        rx.push(x.data() + at, std::min<std::size_t>(8192, x.size() - at));
        largest = std::max(largest, rx.memoryInUse());
    }
    while (rx.busy()) {
        rx.push(nullptr, 0);
    }
    EXPECT_LE(largest, fixed + config.memoryBudget);
    // A container of 120 kB holds over 14 MB: two fit, every other is dropped.
    EXPECT_GE(dropped, transmissions - 2);
    EXPECT_EQ(rx.stats().containers, transmissions + 1);
    Object o;
    ASSERT_TRUE(rx.take(&o));
    EXPECT_EQ(text(o), "still listening");
    // Containers not heard for a while are forgotten.
    const std::vector<float> silence(std::size_t{17} * OX_FRAME_LENGTH, 0.0f);
    rx.push(silence.data(), silence.size());
    EXPECT_LE(rx.memoryInUse(), fixed + (std::size_t{64} << 10));
}

TEST(Stream, EncryptedObjectsWithRightMissingAndWrongPassphrase)
{
    const std::vector<float> x = transmit(Source{.text = "for your ears only", .fileName = {}, .frames = 2,
                                                 .firstChunk = 0, .passphrase = "open sesame"});
    ASSERT_FALSE(x.empty());
    struct Case {
        const char *passphrase;
        Event event;
    };
    for (const Case &c : {Case{"open sesame", Event::Object}, Case{"", Event::NeedPassphrase},
                          Case{"close sesame", Event::WrongPassphrase}}) {
        StreamConfig config;
        config.decode.passphrase = c.passphrase;
        Stream rx(config);
        const Heard h = streamAll(rx, x, 4410);
        ASSERT_EQ(h.events.size(), 1u) << c.passphrase;
        EXPECT_EQ(h.events[0].first, c.event) << c.passphrase;
        if (c.event == Event::Object) {
            ASSERT_EQ(h.objects.size(), 1u);
            EXPECT_TRUE(h.objects[0].encrypted);
            EXPECT_EQ(text(h.objects[0]), "for your ears only");
        } else {
            EXPECT_TRUE(h.objects.empty());
            EXPECT_GT(h.events[0].second, 0);
            // The decoded container waits: the right passphrase opens it.
            rx.setPassphrase("open sesame");
            const Heard after = streamAll(rx, {}, 1);
            ASSERT_EQ(after.objects.size(), 1u) << c.passphrase;
            EXPECT_EQ(text(after.objects[0]), "for your ears only");
        }
    }
}

// A text from four frames at about -13 dB in-band (-14.4 dB over the whole
// band), where one frame's sync peak loses to noise: the stream reads that
// frame where the fold of the correlation, or the neighbour that checked,
// puts it, and hears its header from the others. Before, these recordings
// gave only three headers and nothing decoded.
TEST(Stream, WeakFramesAreReadWhereTheirNeighboursPutThem)
{
    const std::string message = letters(100, 1);
    const std::vector<float> signal = transmit(Source{.text = message, .fileName = {}, .frames = 4});
    ASSERT_FALSE(signal.empty());
    for (const uint32_t seed : {3u, 25u}) {
        std::vector<float> x(seed * 1009 % OX_FRAME_LENGTH, 0.0f);
        const std::size_t lead = x.size();
        append(x, signal);
        x.insert(x.end(), 5000, 0.0f);
        addPortableNoise(x, -14.4, seed, lead, lead + signal.size());
        Stream rx;
        const std::vector<Object> objects = streamObjects(rx, x, 4096);
        EXPECT_EQ(rx.stats().headersDecoded, 4) << "seed " << seed;
        ASSERT_EQ(objects.size(), 1u) << "seed " << seed;
        EXPECT_EQ(text(objects[0]), message) << "seed " << seed;
    }
}

TEST(Stream, ResetForgetsEverything)
{
    const std::vector<float> x = transmit(Source{.text = "twice", .fileName = {}, .frames = 2});
    Stream rx;
    EXPECT_EQ(streamAll(rx, x, 10000).objects.size(), 1u);
    EXPECT_EQ(streamAll(rx, x, 10000).objects.size(), 0u);  // the same transmission again: remembered
    rx.reset();
    EXPECT_EQ(rx.stats().headersDecoded, 0);
    EXPECT_EQ(streamAll(rx, x, 10000).objects.size(), 1u);
}

}  // namespace
}  // namespace oxrx::test

namespace oxrx::detail {
namespace {

// The receiver's generator, interleaver and key derivation against the
// library's own functions on the process-wide generator.
TEST(OwnGenerator, DrawsInterleaversAndKeysMatchTheLibrary)
{
    for (uint32_t seed : {0u, 1u, 12345u, OX_INTERLEAVER_SEED, 0xFFFFFFFFu}) {
        Generator own(seed);
        init_genrand(seed);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(own.int31(), static_cast<uint32_t>(genrand_int31())) << seed;
        }
        for (int32_t n : {0, 1, 6, 1000, INT32_MAX, -3}) {
            ASSERT_EQ(own.upTo(n), static_cast<uint32_t>(randi0(n))) << n;
        }
    }
    ivec mine;
    ivec theirs;
    ivec_init(&mine);
    ivec_init(&theirs);
    for (int K : {48, 1056, 80400, 1536000}) {
        ASSERT_TRUE(buildInterleaver(static_cast<uint32_t>(K), &mine));
        init_genrand(OX_INTERLEAVER_SEED);
        ASSERT_EQ(createInterleaver(K, &theirs), 0);
        ASSERT_EQ(mine.length, theirs.length);
        EXPECT_TRUE(std::equal(mine.data, mine.data + K, theirs.data)) << K;
    }
    ivec_free(&theirs);
    ivec_free(&mine);
    for (const std::string &pass : {std::string("a"), std::string("open sesame"), std::string(300, 'p')}) {
        uint8_t mineKey[OX_KEY_BYTES];
        uint8_t libKey[OX_KEY_BYTES];
        ASSERT_TRUE(passphraseKey(pass, mineKey));
        ASSERT_EQ(gost_genkey(reinterpret_cast<const uint8_t *>(pass.data()), static_cast<int>(pass.size()), libKey), 1);
        EXPECT_TRUE(std::equal(mineKey, mineKey + OX_KEY_BYTES, libKey)) << pass;
    }
}

// Chunk positions for a container length the transmitter test does not use,
// against the library's chunk selection from the coded bits.
TEST(OwnGenerator, ChunkPositionsMatchTheTransmitterForALargeContainer)
{
    OxTx tx;
    std::memset(&tx, 0, sizeof tx);
    OxTx_open(&tx);
    bvec container;
    bvec_init(&container);
    std::vector<uint8_t> payload(20000);
    std::mt19937 rng(3);
    for (uint8_t &b : payload) {
        b = static_cast<uint8_t>(rng());
    }
    const int L = packMessage(payload.data(), static_cast<uint32_t>(payload.size()), 2, &container, OX_PACK_PLAIN);
    const int K = OxTx_encodeContainer(&tx, &container, L);
    ASSERT_GT(K, 0);
    bvec chunk;
    bvec_init(&chunk);
    std::vector<uint32_t> positions;
    for (uint32_t id : {3u, 100u, 9999u}) {
        tx.chunkId = id;
        OxTx_getChunk(&tx, &chunk);
        chunkPositions(static_cast<uint32_t>(K), id, &positions);
        int wrong = 0;
        for (int q = 0; q < OX_CHUNK_BITS; ++q) {
            wrong += (chunk.data[q] != 0) != (tx.codedBits.data[positions[q]] != 0);
        }
        EXPECT_EQ(wrong, 0) << id;
    }
    bvec_free(&chunk);
    bvec_free(&container);
    OxTx_close(&tx);
}

}  // namespace
}  // namespace oxrx::detail

namespace oxrx::test {
namespace {

// A stream decodes a file and an encrypted message while another thread
// seeds and draws the process-wide generator without pause.
TEST(OwnGenerator, AReceiverDecodesWhileAnotherThreadDrawsTheProcessWideGenerator)
{
    std::vector<float> x = transmit(Source{.text = pattern(6000, 5), .fileName = "f.bin", .frames = 6});
    append(x, transmit(Source{.text = "sealed", .fileName = {}, .frames = 2, .firstChunk = 0, .passphrase = "pw"}));
    ASSERT_FALSE(x.empty());
    std::atomic<bool> stop{false};
    std::thread hammer([&stop] {
        uint32_t seed = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            init_genrand(seed++);
            for (int i = 0; i < 100; ++i) {
                (void)genrand_int31();
            }
        }
    });
    StreamConfig config;
    config.decode.passphrase = "pw";
    const Heard h = streamAll(x, 2048, config);
    stop = true;
    hammer.join();
    ASSERT_EQ(h.objects.size(), 2u);
    EXPECT_EQ(text(h.objects[0]), pattern(6000, 5));
    EXPECT_EQ(text(h.objects[1]), "sealed");
}

}  // namespace
}  // namespace oxrx::test

namespace oxrx::detail {
namespace {

// A header naming a container of `units` length units (no CRC needed here).
Header headerOf(uint32_t units, uint8_t hash, uint32_t chunkId)
{
    Header h;
    h.bytes[1] = hash;
    h.bytes[2] = static_cast<uint8_t>(units >> 8);
    h.bytes[3] = static_cast<uint8_t>(units);
    h.bytes[4] = static_cast<uint8_t>((chunkId >> 8) & 0x3F);
    h.bytes[5] = static_cast<uint8_t>(chunkId);
    return h;
}

// The pool's drop order within a budget that holds two containers: one not
// heard lately goes before one heard lately, then the least complete; the
// values of the Dropped events are the containers' bytes.
TEST(Pool, DropsNotHeardLatelyThenLeastComplete)
{
    const uint32_t units[] = {2000, 2001, 2002};  // about 96 kbit each
    const uint64_t P = kFrameLength;
    StreamConfig config;
    config.memoryBudget = Container::heldBytes(units[2] * OX_HEADER_UNIT_BITS) * 2 + 1000;
    Stats stats;
    std::deque<Object> waiting;
    std::vector<int> dropped;
    const EventFn emit = [&dropped](Event e, int v) {
        if (e == Event::Dropped) {
            dropped.push_back(v);
        }
    };
    const std::vector<double> chunk(OX_CHUNK_BITS, 0.5);
    const auto bytes = [](uint32_t u) { return static_cast<int>(u * OX_HEADER_UNIT_BITS / 8); };
    {
        Pool pool(config, &stats, &waiting, &emit);
        pool.take(headerOf(units[0], 1, 0), chunk, 0);           // long ago
        pool.take(headerOf(units[1], 2, 0), chunk, 10 * P);      // lately
        pool.take(headerOf(units[2], 3, 0), chunk, 10 * P + 1);  // needs room
        EXPECT_EQ(dropped, std::vector<int>{bytes(units[0])});
        EXPECT_LE(pool.memory(), config.memoryBudget);
        // Not heard for long: forgotten without an event.
        pool.expire(10 * P + Pool::kIdle + 2);
        EXPECT_EQ(pool.memory(), 0u);
        EXPECT_EQ(dropped.size(), 1u);
    }
    dropped.clear();
    {
        Pool pool(config, &stats, &waiting, &emit);
        pool.take(headerOf(units[0], 1, 0), chunk, 10 * P);
        pool.take(headerOf(units[0], 1, 1), chunk, 10 * P);  // two frames: more complete
        pool.take(headerOf(units[1], 2, 0), chunk, 10 * P);
        pool.take(headerOf(units[2], 3, 0), chunk, 10 * P + 1);
        EXPECT_EQ(dropped, std::vector<int>{bytes(units[1])});
    }
    dropped.clear();
    {
        // A budget below one container: refused at once, reported once.
        StreamConfig tiny;
        tiny.memoryBudget = 1000;
        Pool pool(tiny, &stats, &waiting, &emit);
        pool.take(headerOf(units[0], 1, 0), chunk, 0);
        pool.take(headerOf(units[0], 1, 1), chunk, P);
        EXPECT_EQ(dropped, std::vector<int>{bytes(units[0])});
        EXPECT_EQ(pool.memory(), 0u);
        EXPECT_FALSE(pool.pending());
    }
}

}  // namespace
}  // namespace oxrx::detail
