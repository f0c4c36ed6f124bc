// Golden fingerprints of the signal: the CRC-32 of each of the first three
// frames of a fixed message, on the frame path with the interpolator off,
// on the frame path resampled for 44000 Hz, and on the symbol path. Any
// change of the bits on the air shows here, whatever stage it comes from.
// The CRC is the common reflected CRC-32 (polynomial 0xEDB88320, as zlib's
// crc32) over the samples as little-endian 16-bit bytes, so the values can
// be checked with any CRC-32 tool on a raw PCM dump (oxtx --text "<the
// message>" --frames 3 -o -, with --rate 44000 or --symbols; each frame is
// its length times two bytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "transmitter.h"

namespace {

constexpr const char *kMessage = "Golden fingerprint: these bits are on the air.";

uint32_t crc32Le16(const std::vector<int16_t> &samples)
{
    uint32_t r = 0xFFFFFFFFu;
    auto feed = [&r](uint8_t byte) {
        r ^= byte;
        for (int b = 0; b < 8; ++b) {
            r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        }
    };
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        feed(static_cast<uint8_t>(u));
        feed(static_cast<uint8_t>(u >> 8));
    }
    return ~r;
}

enum class Path { Frame, Frame44000, Symbol };

struct FingerprintCase {
    const char *name;
    Path path;
    int lengths[3];
    uint32_t crcs[3];
};

void PrintTo(const FingerprintCase &c, std::ostream *os) { *os << c.name; }

std::vector<int16_t> nextFrame(OxTx &tx, Path path)
{
    std::vector<int16_t> audio;
    vec16 out;
    vec16_init(&out);
    if (path == Path::Symbol) {
        OxTx_prepareFrame_fxp(&tx, &tx.frameGrid);
        for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
            OxTx_getSymbol_fxp(&tx, s, &out);
            audio.insert(audio.end(), out.data, out.data + out.length);
        }
    } else {
        OxTx_getFrame_fxp(&tx, &out);
        audio.assign(out.data, out.data + out.length);
    }
    vec16_free(&out);
    return audio;
}

class Fingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(Fingerprint, FirstThreeFrames)
{
    const FingerprintCase &fc = GetParam();
    OxTx tx{};
    ASSERT_GT(ox::test::openWithMessage(&tx, kMessage), 0);
    if (fc.path == Path::Frame44000) {
        ASSERT_EQ(OxTx_setFrequency(&tx, 44000.0f), 1);
    }
    for (int f = 0; f < 3; ++f) {
        const std::vector<int16_t> audio = nextFrame(tx, fc.path);
        EXPECT_EQ(static_cast<int>(audio.size()), fc.lengths[f]) << "frame " << f;
        EXPECT_EQ(crc32Le16(audio), fc.crcs[f]) << "frame " << f << std::hex << " CRC-32 0x" << crc32Le16(audio);
    }
    OxTx_close(&tx);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Fingerprint,
    ::testing::Values(FingerprintCase{"FramePath",
                                      Path::Frame,
                                      {OX_FRAME_LENGTH, OX_FRAME_LENGTH, OX_FRAME_LENGTH},
                                      {0x7cd38ef1u, 0xdf41b4e4u, 0x8259055eu}},
                      FingerprintCase{"FramePathAt44000Hz",
                                      Path::Frame44000,
                                      {44410, 44411, 44411},
                                      {0x2600d223u, 0x78b0d159u, 0x7bfe5ddeu}},
                      FingerprintCase{"SymbolPath",
                                      Path::Symbol,
                                      {OX_FRAME_LENGTH, OX_FRAME_LENGTH, OX_FRAME_LENGTH},
                                      {0xadf28d2eu, 0xf05bafe8u, 0x2ba73396u}}),
    [](const auto &info) { return std::string(info.param.name); });

// The CRC is the standard one: the bytes "12345678" as four little-endian
// samples give zlib's crc32 of that text.
TEST(Fingerprint, CrcIsTheStandardCrc32)
{
    const std::vector<int16_t> samples = {0x3231, 0x3433, 0x3635, 0x3837};
    EXPECT_EQ(crc32Le16(samples), 0x9AE0DAAFu);
}

}  // namespace
