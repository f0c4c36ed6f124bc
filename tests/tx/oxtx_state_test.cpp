// Transmitter state lifecycle: open, reset (what it keeps and what it
// clears), close, and the playback rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include "ox/modem.h"
#include "ox/protocol.h"

namespace {

TEST(OxTxState, OpenOnAZeroFilledRecordResetsIt)
{
    // Filled with 0x00 through memset instead of `OxTx tx{}`, so open is tested on what a caller
    // holding raw zeroed memory hands it.
    OxTx tx;
    std::memset(&tx, 0, sizeof tx);
    EXPECT_EQ(OxTx_open(&tx), 0);
    EXPECT_EQ(tx.codedBits.data, nullptr);
    EXPECT_EQ(tx.codedBits.length, 0);
    EXPECT_EQ(tx.frameGrid.data, nullptr);
    EXPECT_EQ(tx.frameGrid.count, 0);
    EXPECT_EQ(tx.chunkBits, uint32_t{OX_CHUNK_BITS});
    EXPECT_EQ(tx.interleaverSeed, OX_INTERLEAVER_SEED);
    // One below 0x40000000, which is 1.0 in Q30.
    EXPECT_EQ(tx.interpolator.phase, 0x3fffffff);
    EXPECT_EQ(tx.interpolator.ratio, 0);  // the session sets it after open
    EXPECT_EQ(OxTx_close(&tx), 0);
}

TEST(OxTxState, ResetClearsTheTransmissionAndKeepsRatioGridAndCodedLength)
{
    OxTx tx{};
    OxTx_open(&tx);
    bvec_set_length(&tx.codedBits, 300);
    // Ones, so that the loop after reset can tell cleared bits from untouched ones.
    std::memset(tx.codedBits.data, 1, 300);
    cmat16_set_size(&tx.frameGrid, 35, 365);
    // Both block addresses are remembered to show that reset reuses the memory and does not
    // allocate anew.
    const uint8_t *coded = tx.codedBits.data;
    const cplx16 *grid = tx.frameGrid.data;
    // A marker cell: unlike the coded bits, the grid's contents must outlive the reset.
    tx.frameGrid.data[7] = cplx16{12, -3};

    tx.containerBits = 100;
    tx.chunkBits = 1;
    tx.interleaverSeed = 5;
    tx.chunkId = 999;
    tx.containerHash = 0x77;
    tx.headerFlags = 0x0F;
    tx.encrypted = 1;
    tx.keyHash = 0xB4;
    // The ratio for 43800 Hz. It has to survive, while the phase, history and coefficients set
    // next to it must go back to their start values.
    tx.interpolator.ratio = 0x3f908b40;
    tx.interpolator.phase = 17;
    for (int i = 0; i < 3; ++i) {
        tx.interpolator.history[i] = 100 + i;
    }
    std::memset(tx.interpolator.coef, 0x11, sizeof tx.interpolator.coef);
    for (int16_t &s : tx.firState) {
        s = -7;
    }
    for (int i = 0; i < 13; ++i) {
        tx.windowTail[i] = 3;
        tx.windowContinuation[i] = 4;
    }

    OxTx_reset(&tx);

    EXPECT_EQ(tx.containerBits, 0);
    EXPECT_EQ(tx.chunkBits, uint32_t{OX_CHUNK_BITS});
    EXPECT_EQ(tx.interleaverSeed, OX_INTERLEAVER_SEED);
    EXPECT_EQ(tx.chunkId, 0u);
    EXPECT_EQ(tx.containerHash, 0);
    EXPECT_EQ(tx.headerFlags, 0);
    EXPECT_EQ(tx.encrypted, 0);
    EXPECT_EQ(tx.keyHash, 0);
    // An assertion, because the loop below reads 300 elements and would run past a shorter vector.
    ASSERT_EQ(tx.codedBits.length, 300);
    EXPECT_EQ(tx.codedBits.data, coded);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(tx.codedBits.data[i], 0) << "coded bit " << i;
    }
    EXPECT_EQ(tx.frameGrid.data, grid);
    EXPECT_EQ(tx.frameGrid.rows, 35);
    EXPECT_EQ(tx.frameGrid.cols, 365);
    EXPECT_EQ(tx.frameGrid.data[7].re, 12);
    EXPECT_EQ(tx.interpolator.ratio, 0x3f908b40);

    // The expected start values come from resetInterpolator itself, so this test holds no copy of
    // them. The ratio is left out of the comparison because reset keeps it.
    InterpolatorState fresh{};
    resetInterpolator(&fresh);
    EXPECT_EQ(tx.interpolator.phase, fresh.phase);
    EXPECT_EQ(std::memcmp(tx.interpolator.history, fresh.history, sizeof fresh.history), 0);
    EXPECT_EQ(std::memcmp(tx.interpolator.coef, fresh.coef, sizeof fresh.coef), 0);
    for (int16_t s : tx.firState) {
        EXPECT_EQ(s, 0);
    }
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(tx.windowTail[i], 0);
        EXPECT_EQ(tx.windowContinuation[i], 0);
    }

    // Close frees both blocks, so `coded` and `grid` dangle from here on and must not be read.
    EXPECT_EQ(OxTx_close(&tx), 0);
    EXPECT_EQ(tx.codedBits.data, nullptr);
    EXPECT_EQ(tx.codedBits.length, 0);
    EXPECT_EQ(tx.frameGrid.data, nullptr);
    EXPECT_EQ(tx.frameGrid.count, 0);
}

TEST(OxTxState, NullStateIsRefused)
{
    EXPECT_EQ(OxTx_open(nullptr), -1);
    EXPECT_EQ(OxTx_close(nullptr), -1);
    // Reset returns nothing; the check is that the call comes back at all.
    OxTx_reset(nullptr);
    EXPECT_EQ(OxTx_setFrequency(nullptr, 44100.0f), 0);
}

// `ratio` is what the interpolator must hold after the call, `accepted` what the call must return.
struct RateCase {
    float frequency;
    int32_t ratio;
    int accepted;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its rate instead
// of dumping its bytes.
void PrintTo(const RateCase &c, std::ostream *os) { *os << c.frequency << " Hz"; }

class SetFrequency : public ::testing::TestWithParam<RateCase> {};

TEST_P(SetFrequency, SetsTheQ30Ratio)
{
    const RateCase rc = GetParam();
    OxTx tx{};
    OxTx_open(&tx);
    // The ratio for 44000 Hz, so a refused rate is seen to put back 0x40000000 (44100 Hz, no
    // resampling) and not to leave the earlier setting standing.
    tx.interpolator.ratio = 0x3fdad900;  // a previous rate
    EXPECT_EQ(OxTx_setFrequency(&tx, rc.frequency), rc.accepted);
    EXPECT_EQ(tx.interpolator.ratio, rc.ratio);
    if (rc.accepted == 1) {
        // Within the float rounding of the double-precision ratio.
        const double exact = static_cast<double>(rc.frequency) / 44100.0 * 1073741824.0;
        // A float just above 1.0 has steps of 2^-23, which is 128 in Q30. For 44400 Hz the exact
        // value is about 1081046190 and the table's 0x406f7480 is 1081046144, 46 away.
        EXPECT_NEAR(static_cast<double>(rc.ratio), exact, 128.0);
    }
    OxTx_close(&tx);
}

// Both limits, 43800 and 44400 Hz, are accepted, and 0.1 Hz beyond either is refused. NaN compares
// false with everything, so a range check written as "below the low or above the high limit" would
// let it through.
INSTANTIATE_TEST_SUITE_P(
    Rates, SetFrequency,
    ::testing::Values(RateCase{43800.0f, 0x3f908b40, 1}, RateCase{44000.0f, 0x3fdad900, 1},
                      RateCase{44100.0f, 0x40000000, 1}, RateCase{44400.0f, 0x406f7480, 1},
                      RateCase{43799.9f, 0x40000000, 0}, RateCase{44400.1f, 0x40000000, 0},
                      RateCase{0.0f, 0x40000000, 0}, RateCase{-44100.0f, 0x40000000, 0},
                      RateCase{std::numeric_limits<float>::quiet_NaN(), 0x40000000, 0},
                      RateCase{std::numeric_limits<float>::infinity(), 0x40000000, 0}));

}  // namespace
