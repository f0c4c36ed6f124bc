// The decoding chain's settings (ox_rx/receiver.h, container.cpp), chosen
// from bench/rx_tune_sweep: a 10 kB file through white noise at a fixed seed
// arrives byte for byte from the frames the sweep found enough, and 100-byte
// texts the max-log-MAP decoder lost arrive.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "signal_source.h"

namespace oxrx::test {
namespace {

// The file named "f" sent in `sent` frames behind a lead of silence set by the
// seed, 5000 samples of silence after, noise added over the frames; empty
// when the transmission could not be made.
template <typename AddNoise>
std::vector<float> fileRecording(const std::string &contents, int sent, uint32_t seed, AddNoise addNoiseOver)
{
    const std::vector<float> frames = transmit(Source{.text = contents, .fileName = "f", .frames = sent});
    if (frames.empty()) {
        return {};
    }
    const std::size_t lead = seed * 101 % OX_FRAME_LENGTH;
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 5000, 0.0f);
    addNoiseOver(x, lead, lead + frames.size());
    return x;
}

struct FileCase {
    double snrDb;
    int sent;
    int frames;  // the frames the file needs
    uint32_t seed;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.snrDb << " dB, seed " << c.seed; }

class TunedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(TunedFile, ArrivesByteForByteFromItsFrames)
{
    const FileCase &c = GetParam();
    const std::string contents = letters(10000, 2);
    const std::vector<float> x = fileRecording(contents, c.sent, c.seed, [&](std::vector<float> &y, std::size_t from,
                                                                              std::size_t to) {
        addNoise(y, c.snrDb, c.seed, from, to);
    });
    ASSERT_FALSE(x.empty());
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.status, Status::Delivered) << c.snrDb << " dB from " << c.frames << " frames";
    ASSERT_EQ(r.objects.size(), 1u);
    const Object &o = r.objects[0];
    EXPECT_EQ(o.kind, Object::Kind::File);
    EXPECT_EQ(o.name, "f");
    EXPECT_EQ(std::string(o.data.begin(), o.data.end()), contents);
    EXPECT_EQ(o.framesUsed, c.frames);
}

// 10 iterations at an extrinsic weight of 0.7 needed a frame more in each;
// max-log-MAP (30 iterations at 0.8) needed 25 frames at 0 dB, and so
// nothing from 24 sent.
// The noise is drawn by the standard library's normal distribution, which
// draws other values in libc++ than in libstdc++: other recordings, other
// cases at the edge of reach.
#if defined(_LIBCPP_VERSION)
const FileCase kFileCases[] = {{10.0, 20, 15, 77}, {0.0, 30, 24, 79}};
#else
const FileCase kFileCases[] = {{10.0, 20, 15, 77}, {0.0, 30, 24, 79}, {0.0, 24, 24, 79}};
#endif
INSTANTIATE_TEST_SUITE_P(Noise, TunedFile, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                             return "At" + std::to_string(static_cast<int>(info.param.snrDb)) + "dBFrom" +
                                    std::to_string(info.param.frames) + "Of" + std::to_string(info.param.sent);
                         });

// The first attempt comes as soon as the soft values carry the information
// the container's code decodes from (1.07 K, bench/rx_tune_sweep threshold),
// not a frame later: recordings whose last frame needed brings the
// information to less than the 1.1 K the receiver once waited for. The
// noise is made from the generator's raw output (the same recordings under
// every standard library), its SNR over the whole band (6-22 kHz holds 1.4
// dB more): about 0 dB in-band.
struct FirstAttemptCase {
    double wholeBandSnrDb;
    int sent;
    int frames;  // the frames the file needs
    uint32_t seed;
};

void PrintTo(const FirstAttemptCase &c, std::ostream *os)
{
    *os << c.wholeBandSnrDb << " dB, " << c.sent << " frames sent, seed " << c.seed;
}

class FirstAttempt : public ::testing::TestWithParam<FirstAttemptCase> {};

TEST_P(FirstAttempt, TheFileArrivesFromTheFramesThatCanDecodeIt)
{
    const FirstAttemptCase &c = GetParam();
    const std::string contents = letters(10000, 2);
    const std::vector<float> x = fileRecording(contents, c.sent, c.seed, [&](std::vector<float> &y, std::size_t from,
                                                                              std::size_t to) {
        addPortableNoise(y, c.wholeBandSnrDb, c.seed, from, to);
    });
    ASSERT_FALSE(x.empty());
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(std::string(r.objects[0].data.begin(), r.objects[0].data.end()), contents);
    EXPECT_EQ(r.objects[0].framesUsed, c.frames);
    // The attempt that decodes is the first: none is made while the
    // information is short of what the code decodes from.
    EXPECT_EQ(r.stats.attempts, 1);
}

const FirstAttemptCase kFirstAttemptCases[] = {{-1.4, 26, 24, 1}, {-1.4, 26, 24, 3}, {-1.4, 26, 24, 4}};
INSTANTIATE_TEST_SUITE_P(Noise, FirstAttempt, ::testing::ValuesIn(kFirstAttemptCases),
                         [](const ::testing::TestParamInfo<FirstAttemptCase> &info) {
                             return "From" + std::to_string(info.param.frames) + "Of" +
                                    std::to_string(info.param.sent) + "Seed" + std::to_string(info.param.seed);
                         });

// A 100-byte text at the edge of reach, recorded as bench/rx_tune_sweep
// records its trials (a random lead of silence, noise in 6-22 kHz): each of
// these recordings the max-log-MAP decoder (30 iterations at 0.8) lost,
// the receiver's log-MAP decoder delivers.
struct TextCase {
    int frames;
    double snrDb;
    uint32_t seed;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.frames << " frames at " << c.snrDb << " dB, seed " << c.seed; }

class TunedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TunedText, ArrivesByteForByte)
{
    const TextCase &c = GetParam();
    const std::string text = letters(100, 1);
    const std::vector<float> frames = transmit(Source{.text = text, .fileName = {}, .frames = c.frames});
    ASSERT_FALSE(frames.empty());
    const std::vector<float> x = trialRecording(frames, c.snrDb, c.seed);
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.status, Status::Delivered);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.objects[0].kind, Object::Kind::Message);
    EXPECT_EQ(std::string(r.objects[0].data.begin(), r.objects[0].data.end()), text);
    EXPECT_EQ(r.objects[0].framesUsed, c.frames);
}

#if defined(_LIBCPP_VERSION)
const TextCase kTextCases[] = {{1, -8.0, 2239}};
#else
const TextCase kTextCases[] = {{1, -8.0, 1943}, {1, -8.0, 2091}, {2, -11.0, 2940}, {2, -11.0, 3347}};
#endif
INSTANTIATE_TEST_SUITE_P(Noise, TunedText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                             return std::to_string(info.param.frames) + "FramesAtMinus" +
                                    std::to_string(static_cast<int>(-info.param.snrDb)) + "dBSeed" +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace oxrx::test
