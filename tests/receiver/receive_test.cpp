// End to end in one process: objects packed and modulated by the library,
// received by ox_rx, byte for byte; starts mid-frame, back-to-back
// transmissions, white noise at fixed seeds, hostile recordings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "ox/ox.h"
#include "ox_rx/receiver.h"
#include "signal_source.h"

namespace oxrx::test {
namespace {

std::string text(const Object &o) { return std::string(o.data.begin(), o.data.end()); }

Result receiveAll(const std::vector<float> &x) { return receive(x.data(), x.size(), Config{}); }

struct Case {
    const char *name;
    Source source;
    Object::Kind kind;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Objects : public ::testing::TestWithParam<Case> {};

TEST_P(Objects, ArriveByteForByte)
{
    const Case &c = GetParam();
    const std::vector<float> x = transmit(c.source);
    ASSERT_FALSE(x.empty());
    const Result r = receiveAll(x);
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    const Object &o = r.objects[0];
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.compressed, c.source.compress);
    EXPECT_EQ(text(o), c.source.text);
    EXPECT_EQ(o.name, c.source.fileName);
    if (c.kind == Object::Kind::Message) {
        EXPECT_EQ(o.messageType, 2);
    }
}

const std::string kBinary = pattern(3000, 7);

INSTANTIATE_TEST_SUITE_P(
    Kinds, Objects,
    ::testing::Values(
        Case{"EmptyMessage", Source{.text = "", .fileName = {}, .frames = 1}, Object::Kind::Message},
        Case{"Text", Source{.text = "Hello from the air", .fileName = {}, .frames = 1}, Object::Kind::Message},
        Case{"TextSymbolPath",
             Source{.text = "symbol by symbol", .fileName = {}, .path = SourcePath::Symbol, .frames = 2},
             Object::Kind::Message},
        Case{"CompressedText",
             Source{.text = std::string(2000, 'a') + "tail", .fileName = {}, .compress = true, .frames = 2},
             Object::Kind::Message},
        Case{"BinaryFile", Source{.text = kBinary, .fileName = "data.bin", .frames = 8}, Object::Kind::File},
        Case{"CompressedFile",
             Source{.text = std::string(5000, 'z'), .fileName = "zeds.txt", .compress = true, .frames = 2},
             Object::Kind::File},
        Case{"LateChunksOnly", Source{.text = kBinary, .fileName = {}, .frames = 8, .firstChunk = 16380},
             Object::Kind::Message}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Receive, StartsMidFrameAndSkipsLeadingSilence)
{
    std::vector<float> x = transmit(Source{.text = "mid-frame start", .fileName = {}, .frames = 3});
    ASSERT_FALSE(x.empty());
    // Drop 12345 samples (the first sync is lost) and put 0.3 s of silence in front.
    x.erase(x.begin(), x.begin() + 12345);
    x.insert(x.begin(), 13230, 0.0f);
    const Result r = receiveAll(x);
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(text(r.objects[0]), "mid-frame start");
}

TEST(Receive, BackToBackTransmissionsAtAnyOffset)
{
    std::vector<float> a = transmit(Source{.text = "first object", .fileName = {}, .frames = 2});
    const std::vector<float> b = transmit(Source{.text = "second one", .fileName = {}, .frames = 2});
    const std::vector<float> c = transmit(Source{.text = "and a third", .fileName = {}, .frames = 2});
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), 777, 0.0f);  // the third starts at another frame offset
    a.insert(a.end(), c.begin(), c.end());
    const Result r = receiveAll(a);
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 3u);
    EXPECT_EQ(text(r.objects[0]), "first object");
    EXPECT_EQ(text(r.objects[1]), "second one");
    EXPECT_EQ(text(r.objects[2]), "and a third");
}

// White noise at a fixed seed: the SNR over the 6-22 kHz band.
struct Noisy {
    double snrDb;
    int frames;
    uint32_t seed;
};

class ThroughNoise : public ::testing::TestWithParam<Noisy> {};

TEST_P(ThroughNoise, AHundredByteTextArrives)
{
    const Noisy &n = GetParam();
    const std::string message = pattern(100, 11);
    std::vector<float> x = transmit(Source{.text = message, .fileName = {}, .frames = n.frames});
    ASSERT_FALSE(x.empty());
    addNoise(x, n.snrDb, n.seed);
    const Result r = receiveAll(x);
    ASSERT_EQ(r.status, Status::Delivered) << "SNR " << n.snrDb << " dB";
    EXPECT_EQ(text(r.objects.at(0)), message);
}

INSTANTIATE_TEST_SUITE_P(Snr, ThroughNoise,
                         ::testing::Values(Noisy{20.0, 1, 1}, Noisy{5.0, 1, 2}, Noisy{0.0, 1, 3}, Noisy{-3.0, 2, 4}));

TEST(Hostile, SilenceNoiseAndScrapsDecodeToNothing)
{
    std::vector<float> silence(5 * OX_FRAME_LENGTH, 0.0f);
    EXPECT_EQ(receiveAll(silence).status, Status::NothingDecodable);
    std::vector<float> noise(5 * OX_FRAME_LENGTH, 0.0f);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    for (float &v : noise) {
        v = g(rng);
    }
    EXPECT_EQ(receiveAll(noise).status, Status::NothingDecodable);
    std::vector<float> full(OX_FRAME_LENGTH, 32767.0f);
    EXPECT_EQ(receiveAll(full).status, Status::NothingDecodable);
    EXPECT_EQ(receive(nullptr, 100, Config{}).status, Status::NothingDecodable);
    const std::vector<float> x = transmit(Source{.text = "cut short", .fileName = {}, .frames = 1});
    for (std::size_t keep : {std::size_t{0}, std::size_t{100}, std::size_t{30000}, x.size() - 1000}) {
        EXPECT_EQ(receive(x.data(), keep, Config{}).status, Status::NothingDecodable) << keep;
    }
}

// The largest message the transmitter takes, of incompressible bytes and sent
// plain, so that the container stays at its largest (K about 1.5 million
// bits): the frames that visit every coded bit once, noise-free, byte for
// byte. OX_LARGEST_MESSAGE_BYTES sends a shorter one where the full size
// would be slow (the sanitizer preset sets it).
TEST(Receive, TheLargestMessageArrivesByteForByte)
{
    std::size_t bytes = 191992;
    if (const char *shorter = std::getenv("OX_LARGEST_MESSAGE_BYTES")) {
        bytes = std::min<std::size_t>(bytes, std::strtoul(shorter, nullptr, 10));
    }
    const std::string message = pattern(bytes, 21);
    const int K = 8 * calculateContainerLength(static_cast<int>(bytes) + 5);
    const int frames = (K + OX_CHUNK_WINDOW - 1) / OX_CHUNK_WINDOW;
    const std::vector<float> x = transmit(Source{.text = message, .fileName = {}, .frames = frames});
    ASSERT_EQ(x.size(), std::size_t{OX_FRAME_LENGTH} * static_cast<std::size_t>(frames)) << bytes << " bytes";
    const Result r = receiveAll(x);
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    const Object &o = r.objects[0];
    EXPECT_EQ(o.kind, Object::Kind::Message);
    EXPECT_FALSE(o.compressed);
    EXPECT_TRUE(text(o) == message) << "the " << bytes << "-byte message differs";
    EXPECT_LE(o.framesUsed, frames);
    EXPECT_EQ(r.stats.headersDecoded, frames);
}

// A capsule whose CRC checks but whose fields lie is reported, never trusted.
TEST(Hostile, ALyingFileNameLengthIsACorruptCapsule)
{
    // A file capsule of 12 bytes claiming a 200-byte name.
    std::vector<uint8_t> capsule = {3, 12, 0, 0, 200, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    const std::vector<float> x = transmitCapsule(capsule, 1);
    const Result r = receiveAll(x);
    EXPECT_EQ(r.status, Status::CorruptCapsule);
    EXPECT_TRUE(r.objects.empty());
    ASSERT_EQ(r.problems.size(), 1u);
}

}  // namespace
}  // namespace oxrx::test

namespace oxrx::test {
namespace {

TEST(SafeFileName, NoSeparatorsNoClimbingNoHiddenNoControls)
{
    const std::pair<const char *, const char *> cases[] = {
        {"photo.jpg", "photo.jpg"}, {"../../x", "___x"},        {"/etc/passwd", "_etc_passwd"},
        {".bashrc", "bashrc"},      {"..", "received"},         {"", "received"},
        {"a\\b", "a_b"},            {"tab\there\n", "tab_here_"}, {"name. ", "name"},
        {"a..b", "a_b"},
        // Names that would act as an option, or show another extension.
        {"-rf", "_rf"}, {"--help", "_-help"}, {"a-b", "a-b"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"}, {"x\u2066y\u2069", "x_y_"},
        {"a\u200Fb\u061Cc", "a_b_c"}, {"c1\u0085x", "c1_x"}, {"r\u00e9sum\u00e9", "r\u00e9sum\u00e9"},
    };
    for (const auto &[raw, safe] : cases) {
        EXPECT_EQ(safeFileName(raw), safe) << raw;
    }
}

}  // namespace
}  // namespace oxrx::test
