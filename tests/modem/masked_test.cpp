// Masked modulation and mixing: the mask in place of the carrier weights,
// the saturating transform, the music filters, the mixer and the block copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ox/modem.h"
#include "ox/oxtx.h"
#include "ox/support.h"
#include "transmitter.h"

namespace {

struct Grid {
    cmat16 g;
    Grid()
    {
        cmat16_init(&g);
        cmat16_set_size(&g, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    }
    ~Grid() { cmat16_free(&g); }
};
struct Samples {
    vec16 v;
    explicit Samples(int n)
    {
        vec16_init(&v);
        vec16_set_length(&v, n);
    }
    ~Samples() { vec16_free(&v); }
};
struct Mask {
    mat16 m;
    explicit Mask(int rows = OX_SYMBOLS_PER_FRAME)
    {
        mat16_init(&m);
        mat16_set_size(&m, rows, OX_CARRIERS);
    }
    ~Mask() { mat16_free(&m); }
    void setAll(const int16_t *perCarrier)
    {
        for (int r = 0; r < m.rows; ++r) {
            for (int c = 0; c < OX_CARRIERS; ++c) {
                m.data[r + c * m.rows] = perCarrier[c];
            }
        }
    }
};

class MaskedModulation : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&tx_, "masked"), 0);
        ox::test::FrameBits bits(tx_);
        ASSERT_EQ(fillFrameBuffer_fxp(&bits.chunk, &bits.header, &a_.g), 0);
        ASSERT_EQ(fillFrameBuffer_fxp(&bits.chunk, &bits.header, &b_.g), 0);
    }
    void TearDown() override { OxTx_close(&tx_); }
    OxTx tx_;
    Grid a_;
    Grid b_;
};

// A mask equal to the carrier weights gives the plain modulator's samples
// (no transform output of a real frame needs saturation).
TEST_F(MaskedModulation, WeightMaskGivesThePlainFrame)
{
    Mask mask;
    mask.setAll(weightVector_fxp);
    Samples plain(OX_FRAME_LENGTH);
    Samples masked(OX_FRAME_LENGTH);
    modulateOfdm_fxp(&a_.g, &plain.v);
    modulateOfdmWithMask_fxp(&b_.g, &masked.v, &mask.m);
    ASSERT_EQ(std::memcmp(plain.v.data, masked.v.data, sizeof(int16_t) * OX_FRAME_LENGTH), 0);
    ASSERT_EQ(std::memcmp(a_.g.data, b_.g.data, sizeof(cplx16) * a_.g.count), 0);
}

// The single-symbol form takes row 0 of the mask, whatever the symbol.
TEST_F(MaskedModulation, SymbolUsesMaskRowZero)
{
    Mask mask(1);
    mask.setAll(weightVector_fxp);
    Samples plain(OX_SYMBOL_LENGTH);
    Samples masked(OX_SYMBOL_LENGTH);
    modulateSymbolOfdm_fxp(&a_.g, 7, &plain.v);
    modulateSymbolOfdmWithMask_fxp(&b_.g, 7, &masked.v, &mask.m);
    EXPECT_EQ(std::memcmp(plain.v.data, masked.v.data, sizeof(int16_t) * OX_SYMBOL_LENGTH), 0);
}

// Zero weights silence their carriers: a mask of zeros gives silence.
TEST_F(MaskedModulation, ZeroMaskGivesSilence)
{
    Mask mask;
    const std::vector<int16_t> zeros(OX_CARRIERS, 0);
    mask.setAll(zeros.data());
    Samples out(OX_FRAME_LENGTH);
    modulateOfdmWithMask_fxp(&a_.g, &out.v, &mask.m);
    for (int i = 0; i < OX_FRAME_LENGTH; ++i) {
        ASSERT_EQ(out.v.data[i], 0);
    }
}

TEST_F(MaskedModulation, MissingOrShortMaskIsRefused)
{
    Samples out(OX_FRAME_LENGTH);
    std::fill(out.v.data, out.v.data + OX_FRAME_LENGTH, int16_t{5});
    Mask small(10);
    modulateOfdmWithMask_fxp(&a_.g, &out.v, &small.m);
    modulateOfdmWithMask_fxp(&a_.g, &out.v, nullptr);
    EXPECT_EQ(out.v.data[100], 5);
    ox::test::FrameBits bits(tx_);
    EXPECT_EQ(modulateFrameWithMask_fxp(&bits.chunk, &bits.header, &out.v, &small.m, 1), 0);
    EXPECT_EQ(out.v.data[100], 5);
}

// Where the plain transform's final left shift wraps, the masked one
// saturates.
TEST(PsychoIfft, SaturatesInsteadOfWrapping)
{
    cvec16 spectrum;
    cvec16_init(&spectrum);
    cvec16_set_length(&spectrum, 512);
    std::mt19937 rng(3);
    for (int k = 0; k < 512; ++k) {
        spectrum.data[k] = cplx16{0, 0};
    }
    // In phase at n = 0 on many bins, small enough that no stage halves:
    // the sum / 4 exceeds 16 bits at n = 0.
    for (int k = 144; k < 509; ++k) {
        spectrum.data[k] = cplx16{400, 0};
    }
    Samples plain(1024);
    Samples sat(1024);
    QuorFft_ifft_fxp(&spectrum, &plain.v);
    Psycho_ifft_fxp(&spectrum, &sat.v);
    EXPECT_EQ(sat.v.data[0], 32767);
    EXPECT_NE(plain.v.data[0], 32767);  // wrapped
    int differ = 0;
    for (int n = 0; n < 1024; ++n) {
        if (sat.v.data[n] != plain.v.data[n]) {
            ++differ;
            ASSERT_TRUE(sat.v.data[n] == 32767 || sat.v.data[n] == -32768) << n;
        }
    }
    EXPECT_GT(differ, 0);
    cvec16_free(&spectrum);
}

TEST(MusicFilter, RowsAreSymmetricAndListed)
{
    const int16_t row0[15] = {655, -216, -394, 865, 60, -1111, 487, 661, -1515, 216, 2564, -1888, -2901, 9675, 19111};
    for (int j = 0; j < 15; ++j) {
        EXPECT_EQ(musicFilterCoef[0][j], row0[j]);
    }
    EXPECT_EQ(musicFilterCoef[5][14], 13154);
    for (int r = 0; r < OX_MUSIC_FILTER_ROWS; ++r) {
        for (int j = 0; j < OX_MUSIC_FILTER_TAPS; ++j) {
            ASSERT_EQ(musicFilterCoef[r][j], musicFilterCoef[r][28 - j]) << r << " " << j;
        }
    }
}

// The filter runs on without a seam: two calls with the carried delay line
// equal one call over both halves.
TEST(MusicFilter, DelayLineCarriesAcrossCalls)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> x(3000);
    for (auto &v : x) {
        v = static_cast<int16_t>(d(rng));
    }
    int16_t s1[OX_MUSIC_FILTER_TAPS] = {};
    int16_t s2[OX_MUSIC_FILTER_TAPS] = {};
    Samples whole(3000);
    Samples first(1234);
    Samples second(3000 - 1234);
    firWav_fxp(x.data(), &whole.v, 3000, OX_MUSIC_FILTER_TAPS, musicFilterCoef[2], s1);
    firWav_fxp(x.data(), &first.v, 1234, OX_MUSIC_FILTER_TAPS, musicFilterCoef[2], s2);
    firWav_fxp(x.data() + 1234, &second.v, 3000 - 1234, OX_MUSIC_FILTER_TAPS, musicFilterCoef[2], s2);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(whole.v.data[i], i < 1234 ? first.v.data[i] : second.v.data[i - 1234]) << i;
    }
    // Against the plain sum with the shift of 16.
    for (int i = 28; i < 3000; i += 101) {
        int32_t acc = 0;
        for (int j = 0; j < OX_MUSIC_FILTER_TAPS; ++j) {
            acc += musicFilterCoef[2][j] * x[i - 28 + j];
        }
        ASSERT_EQ(whole.v.data[i], static_cast<int16_t>(acc >> 16)) << i;
    }
}

class Mixer : public testing::Test {
protected:
    static constexpr int kN = 2000;
    std::vector<int16_t> music_ = std::vector<int16_t>(kN);
    Samples signal_{kN};
    int16_t state_[OX_MUSIC_FILTER_TAPS] = {};
    void SetUp() override
    {
        std::mt19937 rng(8);
        std::uniform_int_distribution<int> d(-25000, 25000);
        for (int i = 0; i < kN; ++i) {
            music_[i] = static_cast<int16_t>(d(rng));
            signal_.v.data[i] = static_cast<int16_t>(d(rng) / 2);
        }
    }
    std::vector<int16_t> signal() const { return {signal_.v.data, signal_.v.data + kN}; }
};

TEST_F(Mixer, VolumeZeroLeavesTheSignal)
{
    const auto before = signal();
    MixJob job{&signal_.v, kN, music_.data(), 3, 0, state_};
    mixMusic(&job);
    EXPECT_EQ(signal(), before);
}

TEST_F(Mixer, VolumeTenAddsTheFilteredMusicClipped)
{
    const auto before = signal();
    int16_t shadow[OX_MUSIC_FILTER_TAPS] = {};
    Samples filtered(kN);
    firWav_fxp(music_.data(), &filtered.v, kN, OX_MUSIC_FILTER_TAPS, musicFilterCoef[5], shadow);
    MixJob job{&signal_.v, kN, music_.data(), 7, 10, state_};  // level 7 uses row 5
    mixMusic(&job);
    for (int k = 0; k < kN; ++k) {
        const int32_t y = before[k] + ((filtered.v.data[k] * 65530) >> 16);
        ASSERT_EQ(signal_.v.data[k], std::clamp(y, -32768, 32767)) << k;
    }
    EXPECT_EQ(std::memcmp(shadow, state_, sizeof shadow), 0);  // the delay line moved on
}

TEST_F(Mixer, NothingToMixLeavesTheSignal)
{
    const auto before = signal();
    const MixJob cases[] = {
        {&signal_.v, kN, nullptr, 3, 10, state_},      // no music
        {&signal_.v, kN, music_.data(), 8, 10, state_}, // level above 7
        {&signal_.v, 0, music_.data(), 3, 10, state_},  // no samples
        {&signal_.v, kN, music_.data(), 3, 10, nullptr}, // no filter state
        {&signal_.v, kN + 1, music_.data(), 3, 10, state_}, // more than the signal holds
    };
    for (const MixJob &job : cases) {
        mixMusic(&job);
        EXPECT_EQ(signal(), before);
    }
    mixMusic(nullptr);
}

TEST(GenAudioBlock, DoublesClipsAndPads)
{
    const int16_t in[6] = {16383, 16384, -16384, -16385, 100, -1};
    const int16_t *src = in;
    int16_t out[10];
    std::fill(std::begin(out), std::end(out), int16_t{9});
    AudioBlockJob job{out, &src, 6, 8, 0};
    EXPECT_EQ(genAudioBlock(&job), 6);
    const int16_t want[8] = {32766, 32767, -32768, -32768, 200, -2, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], want[i]) << i;
    }
    EXPECT_EQ(out[8], 9);
    AudioBlockJob raw{out, &src, 6, 6, 1};
    EXPECT_EQ(genAudioBlock(&raw), 6);
    EXPECT_EQ(std::memcmp(out, in, sizeof in), 0);
    EXPECT_EQ(genAudioBlock(nullptr), 0);
    interpolateMask_fxp();
}

}  // namespace
