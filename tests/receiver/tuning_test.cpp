// The decoding chain's settings (ox_rx/receiver.h, container.cpp), chosen
// from bench/rx_tune_sweep: a 10 kB file through white noise at a fixed seed
// arrives byte for byte from the frames the sweep found enough.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "signal_source.h"

namespace oxrx::test {
namespace {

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
    const std::vector<float> frames = transmit(Source{.text = contents, .fileName = "f", .frames = c.sent});
    ASSERT_FALSE(frames.empty());
    const std::size_t lead = c.seed * 101 % OX_FRAME_LENGTH;
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 5000, 0.0f);
    addNoise(x, c.snrDb, c.seed, lead, lead + frames.size());
    const Result r = receive(x.data(), x.size(), Config{});
    ASSERT_EQ(r.status, Status::Delivered) << c.snrDb << " dB from " << c.frames << " frames";
    ASSERT_EQ(r.objects.size(), 1u);
    const Object &o = r.objects[0];
    EXPECT_EQ(o.kind, Object::Kind::File);
    EXPECT_EQ(o.name, "f");
    EXPECT_EQ(std::string(o.data.begin(), o.data.end()), contents);
    EXPECT_EQ(o.framesUsed, c.frames);
}

// 10 iterations at an extrinsic weight of 0.7 needed a frame more in each,
// and at 0 dB the noise measured against each carrier's neighbourhood one
// more again.
INSTANTIATE_TEST_SUITE_P(Noise, TunedFile,
                         ::testing::Values(FileCase{10.0, 20, 15, 77}, FileCase{0.0, 30, 24, 79}),
                         [](const ::testing::TestParamInfo<FileCase> &info) {
                             return "At" + std::to_string(static_cast<int>(info.param.snrDb)) + "dBFrom" +
                                    std::to_string(info.param.frames);
                         });

}  // namespace
}  // namespace oxrx::test
