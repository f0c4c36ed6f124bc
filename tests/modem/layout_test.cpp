// Frame grid layout: cell kinds and counts, bit order, named cells, the
// position predicates and the refusal of short or missized buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "log_capture.h"
#include "owned.h"
#include "ox/modem.h"
#include "ox/support.h"

namespace {

using ox::test::Bits;
using ox::test::Grid;

// Grids start out with a value no cell of a filled frame holds.
constexpr cplx16 kUnwritten{123, -45};

constexpr int kRows = 35;
constexpr int kCols = 365;

bool same(cplx16 a, cplx16 b) { return a.re == b.re && a.im == b.im; }

// Maps a bit to the cell value of a one-bit cell: 0 gives +16384, any nonzero value gives -16384,
// and the imaginary part stays 0.
cplx16 oneBit(int bit) { return cplx16{static_cast<int16_t>(bit != 0 ? -16384 : 16384), 0}; }

// Cell kinds found by varying the inputs, independently of the predicates.
enum Kind { kSync, kPilot, kHeader, kTwoBit, kOneBit };

// Fills three grids that differ in one input at a time: all-zero bits as the base, then only the
// chunk set to ones, then only the header. A cell that changes with the chunk carries chunk bits,
// one that changes with the header carries a header bit, and one that changes with neither is
// fixed.
std::vector<Kind> classifyByDifference()
{
    Bits chunk0(OX_CHUNK_BITS, 0), chunk1(OX_CHUNK_BITS, 1);
    Bits header0(OX_HEADER_BITS, 0), header1(OX_HEADER_BITS, 1);
    Grid base, chunkFlip, headerFlip;
    fillFrameBuffer_fxp(&chunk0.v, &header0.v, &base.m);
    fillFrameBuffer_fxp(&chunk1.v, &header0.v, &chunkFlip.m);
    fillFrameBuffer_fxp(&chunk0.v, &header1.v, &headerFlip.m);
    std::vector<Kind> kinds(kRows * kCols);
    for (int s = 0; s < kRows; ++s) {
        for (int c = 0; c < kCols; ++c) {
            Kind k;
            // Symbol 0 depends on neither input, so the comparisons below would report it as
            // pilots; it has to be picked out by its row first.
            if (s == 0) {
                k = kSync;
            } else if (!same(base.at(s, c), chunkFlip.at(s, c))) {
                // A two-bit cell has its second bit in the imaginary part, which is 11585 for a
                // zero bit and so nonzero in the base grid; a one-bit cell is purely real.
                k = base.at(s, c).im != 0 ? kTwoBit : kOneBit;
            } else if (!same(base.at(s, c), headerFlip.at(s, c))) {
                k = kHeader;
            } else {
                k = kPilot;
            }
            // Column-major, one column of 35 symbols per carrier: symbol 2 of carrier 3 is at 2 +
            // 3 * 35 = 107. The other tests index the result the same way.
            kinds[s + c * kRows] = k;
        }
    }
    return kinds;
}

TEST(FrameLayout, CellCountsPerFrameAndSymbol)
{
    const std::vector<Kind> kinds = classifyByDifference();
    int total[5] = {};
    for (int s = 0; s < kRows; ++s) {
        int perSymbol[5] = {};
        for (int c = 0; c < kCols; ++c) {
            const Kind k = kinds[s + c * kRows];
            ++perSymbol[k];
            ++total[k];
            if (s > 0 && k == kTwoBit) {
                // Two-bit cells sit on odd carriers only. There are 182 odd carriers below 365, so
                // the count of 182 per symbol checked below means that they fill them all.
                EXPECT_EQ(c % 2, 1);
            }
        }
        if (s == 0) {
            EXPECT_EQ(perSymbol[kSync], 365);
            continue;
        }
        EXPECT_EQ(perSymbol[kPilot], s % 2 == 1 ? 91 : 92) << "symbol " << s;
        EXPECT_EQ(perSymbol[kHeader], s <= 32 ? 40 : 0) << "symbol " << s;
        EXPECT_EQ(perSymbol[kTwoBit], 182) << "symbol " << s;
    }
    EXPECT_EQ(total[kSync], 365);
    // 17 odd symbols with 91 pilots and 17 even ones with 92: 1547 + 1564 = 3111.
    EXPECT_EQ(total[kPilot], 3111);
    EXPECT_EQ(total[kHeader], 1280);
    EXPECT_EQ(total[kTwoBit], 6188);
    // What the even carriers have left: 183 less pilots and header cells is 52 in the odd and 51
    // in the even symbols up to 32, then 92 in symbol 33 and 91 in symbol 34, so 16 * 52 + 16 * 51
    // + 183 = 1831.
    EXPECT_EQ(total[kOneBit], 1831);
    EXPECT_EQ(2 * total[kTwoBit] + total[kOneBit], OX_CHUNK_BITS);

    // The predicates agree with the cells the filler produced.
    for (int s = 1; s < kRows; ++s) {
        // Odd carriers are skipped because they all hold two-bit cells, as counted above; the
        // predicates are compared on even carriers only.
        for (int c = 0; c < kCols; c += 2) {
            const Kind k = kinds[s + c * kRows];
            EXPECT_EQ(isPilotPos(s, c), k == kPilot ? 1 : 0) << s << "," << c;
            if (k != kPilot) {
                EXPECT_EQ(isHeaderPos(s, c), k == kHeader ? 1 : 0) << s << "," << c;
            }
        }
    }
}

TEST(FrameLayout, ZeroChunkAndOneHeaderValues)
{
    Bits chunk(OX_CHUNK_BITS, 0), header(OX_HEADER_BITS, 1);
    // Starting from kUnwritten makes a cell that the filler misses fail the value checks below.
    Grid grid(kRows, kCols, kUnwritten);
    fillFrameBuffer_fxp(&chunk.v, &header.v, &grid.m);
    const std::vector<Kind> kinds = classifyByDifference();
    int headerCells = 0;
    for (int s = 0; s < kRows; ++s) {
        for (int c = 0; c < kCols; ++c) {
            const cplx16 v = grid.at(s, c);
            switch (kinds[s + c * kRows]) {
            case kSync:
                EXPECT_TRUE(same(v, oneBit(syncVector[c]))) << c;
                break;
            case kTwoBit:
                EXPECT_TRUE(same(v, cplx16{11585, 11585})) << s << "," << c;
                break;
            case kOneBit:
                EXPECT_TRUE(same(v, cplx16{16384, 0})) << s << "," << c;
                break;
            case kHeader:
                EXPECT_TRUE(same(v, cplx16{-16384, 0})) << s << "," << c;
                ++headerCells;
                break;
            case kPilot:
                EXPECT_EQ(v.im, 0);
                EXPECT_EQ(v.re == 16384 || v.re == -16384, true);
                break;
            }
        }
    }
    EXPECT_EQ(headerCells, 1280);
}

// Random chunk and header bits are read back from the grid in reading
// order; the pilots of symbol s run through pnPilot from index s.
TEST(FrameLayout, BitOrderAndPilotSequence)
{
    std::mt19937 rng(2024);
    Bits chunk(OX_CHUNK_BITS), header(OX_HEADER_BITS);
    for (int i = 0; i < OX_CHUNK_BITS; ++i) {
        // Gives 0, 1 or 2, so that a byte of 2 must also be taken as a one bit.
        chunk.v.data[i] = static_cast<uint8_t>(rng() % 3);  // 0 or non-zero
    }
    for (int i = 0; i < OX_HEADER_BITS; ++i) {
        // Gives 0 or 0x80: a filler that looked only at the lowest bit would read every header bit
        // as zero.
        header.v.data[i] = static_cast<uint8_t>(rng() & 0x80);
    }
    Grid grid(kRows, kCols, kUnwritten);
    fillFrameBuffer_fxp(&chunk.v, &header.v, &grid.m);
    const std::vector<Kind> kinds = classifyByDifference();
    auto bit = [](const bvec &v, int i) { return v.data[i] != 0 ? 1 : 0; };
    // The chunk index i and the header index h run on from symbol to symbol, whereas the pilot
    // index k restarts at s in each symbol.
    int i = 0;
    int h = 0;
    for (int s = 1; s < kRows; ++s) {
        int k = s;
        for (int c = 0; c < kCols; ++c) {
            const cplx16 v = grid.at(s, c);
            switch (kinds[s + c * kRows]) {
            case kTwoBit:
                ASSERT_EQ(v.re, bit(chunk.v, i) ? -11585 : 11585);
                ASSERT_EQ(v.im, bit(chunk.v, i + 1) ? -11585 : 11585);
                i += 2;
                break;
            case kOneBit:
                ASSERT_TRUE(same(v, oneBit(bit(chunk.v, i))));
                ++i;
                break;
            case kHeader:
                ASSERT_TRUE(same(v, oneBit(bit(header.v, h))));
                ++h;
                break;
            case kPilot:
                // The index wraps only in the last symbols: symbol 34 has 92 pilots, so k runs
                // from 34 to 125 and the last four use entries 0 to 3.
                ASSERT_TRUE(same(v, oneBit(pnPilot[k % 122]))) << s << "," << c;
                ++k;
                break;
            case kSync:
                break;
            }
        }
    }
    // Both counters ending at the full lengths shows that the grid holds each input bit once, with
    // none left over.
    EXPECT_EQ(i, OX_CHUNK_BITS);
    EXPECT_EQ(h, OX_HEADER_BITS);
}

TEST(FrameLayout, NamedCells)
{
    Bits chunk(OX_CHUNK_BITS, 0), header(OX_HEADER_BITS, 0);
    chunk.v.data[0] = 1;  // carrier 0 of symbol 1
    chunk.v.data[2] = 1;  // imaginary half of carrier 1
    Grid grid(kRows, kCols, kUnwritten);
    fillFrameBuffer_fxp(&chunk.v, &header.v, &grid.m);
    EXPECT_TRUE(same(grid.at(1, 0), cplx16{-16384, 0}));
    // Carrier 1 takes chunk bits 1 and 2; bit 1 is 0 and gives +11585 in the real part, bit 2 is 1
    // and gives -11585 in the imaginary part.
    EXPECT_TRUE(same(grid.at(1, 1), cplx16{11585, -11585}));
    EXPECT_TRUE(same(grid.at(1, 2), oneBit(pnPilot[1])));
    EXPECT_TRUE(same(grid.at(2, 0), oneBit(pnPilot[2])));
    EXPECT_TRUE(same(grid.at(34, 0), oneBit(pnPilot[34])));

    EXPECT_EQ(isPilotPos(1, 0), 0);
    EXPECT_EQ(isHeaderPos(1, 0), 0);
    EXPECT_EQ(isHeaderPos(32, 6), 1);
    EXPECT_EQ(isPilotPos(32, 0), 1);
    EXPECT_EQ(isHeaderPos(33, 4), 0);
    EXPECT_EQ(isPilotPos(33, 4), 0);
    EXPECT_EQ(isPilotPos(33, 6), 1);
}

TEST(FrameLayout, PositionPredicateBoundaries)
{
    struct Case {
        int symbol, carrier, pilot, header;
    };
    // Header positions exist only in symbols 1 to 32, but the pilot predicate does not check its
    // range: it answers 1 for symbol 0, which holds the sync row, and for some negative symbols
    // and carriers. A pilot answer therefore does not prove that the cell lies in the grid.
    const Case cases[] = {
        {0, 0, 1, 0},        {0, 16, 1, 0},        {1, 16, 0, 1},      {1, 18, 1, 0},
        {1, 364, 0, 1},      {1, 362, 1, 0},       {9, 16, 0, 1},      {2, 10, 0, 1},
        {32, 354, 0, 1},     {33, 16, 0, 0},       {34, 10, 0, 0},     {35, 16, 0, 0},
        {-1, 16, 0, 0},      {-7, 16, 0, 0},       {INT_MIN, 16, 1, 0}, {INT_MAX, 16, 0, 0},
        {-1, 2, 1, 0},       {-2, 0, 1, 0},        {1, -2, 1, 0},      {2, -4, 1, 0},
    };
    for (const Case &t : cases) {
        EXPECT_EQ(isPilotPos(t.symbol, t.carrier), t.pilot) << t.symbol << "," << t.carrier;
        EXPECT_EQ(isHeaderPos(t.symbol, t.carrier), t.header) << t.symbol << "," << t.carrier;
    }
}

TEST(FrameLayout, HeaderCarrierSetsAvoidPilots)
{
    for (int set = 0; set < 8; ++set) {
        for (int j = 0; j < 40; ++j) {
            const int c = headerCarrierTable[set][j];
            EXPECT_TRUE(c >= 0 && c < kCols);
            // Strictly rising order also rules out a carrier listed twice in a set.
            if (j > 0) {
                EXPECT_LT(headerCarrierTable[set][j - 1], c);
            }
            // Set i serves symbols i + 1, i + 9, i + 17 and i + 25, so the eight sets cover
            // symbols 1 to 32; set 0 is checked against symbols 1, 9, 17 and 25.
            for (int s = set + 1; s <= 32; s += 8) {
                EXPECT_EQ(isPilotPos(s, c), 0) << "set " << set << " carrier " << c;
            }
        }
    }
}

TEST(FrameLayout, RefusesBadBuffers)
{
    Bits chunk(OX_CHUNK_BITS, 1), header(OX_HEADER_BITS, 1);
    Bits shortChunk(OX_CHUNK_BITS - 1, 1), shortHeader(OX_HEADER_BITS - 1, 1);
    Grid small(34, 365, kUnwritten), narrow(35, 364, kUnwritten);
    Grid grid(kRows, kCols, kUnwritten);
    ox::test::LogCapture log;

    fillFrameBuffer_fxp(nullptr, &header.v, &grid.m);
    fillFrameBuffer_fxp(&chunk.v, nullptr, &grid.m);
    fillFrameBuffer_fxp(&chunk.v, &header.v, nullptr);
    // Null arguments are refused silently, while wrong sizes are logged.
    EXPECT_TRUE(log.lines().empty());

    // Each call has a single wrong argument, so each expected message can be tied to one check.
    fillFrameBuffer_fxp(&chunk.v, &header.v, &small.m);
    fillFrameBuffer_fxp(&chunk.v, &header.v, &narrow.m);
    fillFrameBuffer_fxp(&shortChunk.v, &header.v, &grid.m);
    fillFrameBuffer_fxp(&chunk.v, &shortHeader.v, &grid.m);
    EXPECT_EQ(log.count("fillFrameBuffer_fxp: grid is 34x365, needs 35x365\n"), 1);
    EXPECT_EQ(log.count("fillFrameBuffer_fxp: grid is 35x364, needs 35x365\n"), 1);
    EXPECT_EQ(log.count("fillFrameBuffer_fxp: chunk holds 14206 bits, needs 14207\n"), 1);
    EXPECT_EQ(log.count("fillFrameBuffer_fxp: header holds 1279 bits, needs 1280\n"), 1);
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.tag, "ox_debug");
    }
    // A refusal must come before the first write: even the correctly sized grid, passed along with
    // null or short bit buffers, still holds its starting value everywhere.
    for (const Grid *g : {&small, &narrow, &grid}) {
        for (int i = 0; i < g->m.count; ++i) {
            ASSERT_TRUE(same(g->m.data[i], cplx16{123, -45}));
        }
    }
}

}  // namespace
