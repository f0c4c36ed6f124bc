// Allocation failure is a result, not a crash: with the allocator failing
// after n allocations, for n = 0, 1, ... until a run needs no refusal, every
// path gives its failure result, a log line and consistent records, leaks
// nothing (the asan preset checks leaks at exit) and, once memory is back,
// goes on exactly as if nothing had failed.
//
// What a failure leaves, as the library documents it:
// - packMessage: -1 and an empty container (null, 0);
// - OxTx_encodeContainer: -1, the capsule as it was given, no encoded
//   container in the state (containerBits 0, codedBits empty);
// - frame, preparation, symbol: the output record empty (null, 0) and the
//   transmitter as it was, so the same call made again gives the frame,
//   grid or symbol that a run without failures gives at that point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "transmitter.h"
#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/packing.h"
#include "support/alloc_fault.h"

namespace {

// Far above the allocation count of any path below; reaching it means the
// walk never got to a run without refusals.
constexpr int kMaxFailurePoints = 400;

const char kText[] = "Allocation failure is a result, not a crash.";

// Arms the allocator for the life of the guard (also on a failed ASSERT).
class FailAfter {
public:
    explicit FailAfter(int n) { ox::failAllocationsAfter(n); }
    ~FailAfter() { stop(); }
    FailAfter(const FailAfter &) = delete;
    FailAfter &operator=(const FailAfter &) = delete;
    // Switches the hook off and returns the number of refused allocations.
    int stop()
    {
        if (!stopped_) {
            refused_ = ox::refusedAllocations();
            ox::failAllocationsAfter(-1);
            stopped_ = true;
        }
        return refused_;
    }

private:
    bool stopped_ = false;
    int refused_ = 0;
};

bool loggedAllocationFailure(const ox::test::LogCapture &log)
{
    for (const ox::test::LogLine &line : log.lines()) {
        if (line.text.find("no memory") != std::string::npos ||
            line.text.find("cannot allocate") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> bytesOf(const bvec &v) { return std::vector<uint8_t>(v.data, v.data + v.length); }

// ---- Packing a message -------------------------------------------------------

// Into a fresh container and into one that holds a block of another length
// (which the resize gives back first).
TEST(AllocFailureTest, PackMessageGivesMinusOneAndAnEmptyContainer)
{
    const auto *payload = reinterpret_cast<const uint8_t *>(kText);
    const auto length = static_cast<uint32_t>(std::strlen(kText));
    bvec reference;
    bvec_init(&reference);
    ASSERT_EQ(packMessage(payload, length, 2, &reference, OX_PACK_PLAIN), static_cast<int>(length) + 5);
    const std::vector<uint8_t> expected = bytesOf(reference);
    bvec_free(&reference);

    for (int presized : {0, 7}) {
        int n = 0;
        int failures = 0;
        for (; n < kMaxFailurePoints; ++n) {
            bvec container;
            bvec_init(&container);
            bvec_set_length(&container, presized);
            ox::test::LogCapture log;
            FailAfter fault(n);
            const int result = packMessage(payload, length, 2, &container, OX_PACK_PLAIN);
            const int refused = fault.stop();
            if (refused == 0) {
                EXPECT_EQ(result, static_cast<int>(length) + 5);
                EXPECT_EQ(bytesOf(container), expected);
                bvec_free(&container);
                break;
            }
            EXPECT_EQ(result, -1) << "n = " << n;
            EXPECT_EQ(container.length, 0) << "n = " << n;
            EXPECT_EQ(container.data, nullptr) << "n = " << n;
            EXPECT_TRUE(log.contains("calculateContainerLengthAndAllocateMemory: no memory for " +
                                     std::to_string(expected.size()) + " bytes\n"))
                << "n = " << n;
            EXPECT_FALSE(log.contains("[packMessage]-----------------------------------------------\n"));
            bvec_free(&container);
            ++failures;
        }
        EXPECT_LT(n, kMaxFailurePoints);
        EXPECT_GT(failures, 0) << "presized " << presized;
    }
}

// ---- Encoding the container --------------------------------------------------

// The state already holds the encoding of another message, so a failure
// must also drop that one rather than leave a stale container behind.
TEST(AllocFailureTest, EncodeContainerGivesMinusOneAndKeepsTheCapsule)
{
    OxTx reference;
    const int K = ox::test::openWithMessage(&reference, kText);
    ASSERT_GT(K, 0);
    const std::vector<uint8_t> expectedCoded = bytesOf(reference.codedBits);
    const uint8_t expectedHash = reference.containerHash;
    OxTx_close(&reference);

    int n = 0;
    int failures = 0;
    for (; n < kMaxFailurePoints; ++n) {
        OxTx tx;
        ASSERT_GT(ox::test::openWithMessage(&tx, "an earlier message"), 0);
        bvec container;
        bvec_init(&container);
        const int capsule = packMessage(reinterpret_cast<const uint8_t *>(kText),
                                        static_cast<uint32_t>(std::strlen(kText)), 2, &container, OX_PACK_PLAIN);
        ASSERT_GT(capsule, 0);
        const std::vector<uint8_t> given(container.data, container.data + capsule);

        ox::test::LogCapture log;
        FailAfter fault(n);
        const int result = OxTx_encodeContainer(&tx, &container, capsule);
        const int refused = fault.stop();
        if (refused == 0) {
            EXPECT_EQ(result, K);
            EXPECT_EQ(bytesOf(tx.codedBits), expectedCoded);
            EXPECT_EQ(tx.containerHash, expectedHash);
        } else {
            EXPECT_EQ(result, -1) << "n = " << n;
            EXPECT_TRUE(loggedAllocationFailure(log)) << "n = " << n;
            EXPECT_EQ(tx.containerBits, 0) << "n = " << n;
            EXPECT_EQ(tx.codedBits.length, 0) << "n = " << n;
            EXPECT_EQ(tx.codedBits.data, nullptr) << "n = " << n;
            EXPECT_EQ(std::vector<uint8_t>(container.data, container.data + capsule), given) << "n = " << n;
            // The capsule as it was encodes as if nothing had failed.
            EXPECT_EQ(OxTx_encodeContainer(&tx, &container, capsule), K) << "n = " << n;
            EXPECT_EQ(bytesOf(tx.codedBits), expectedCoded) << "n = " << n;
        }
        bvec_free(&container);
        OxTx_close(&tx);
        if (refused == 0) {
            break;
        }
        ++failures;
    }
    EXPECT_LT(n, kMaxFailurePoints);
    // The bits, the interleaver, the interleaved and the coded streams.
    EXPECT_GE(failures, 4);
}

// ---- Frames and symbols ------------------------------------------------------

struct FramePath {
    const char *name;
    bool symbols;     // OxTx_prepareFrame_fxp + 35 OxTx_getSymbol_fxp per frame
    float frequency;  // 0: interpolator off
};

// Test listings show the path's name, not the record's bytes.
void PrintTo(const FramePath &path, std::ostream *os) { *os << path.name; }

// Two frames on the frame path (the second reuses the output block); one on
// the symbol path, whose 35 symbols already give every failure point twice
// over (and at 44000 Hz two per symbol), which keeps the walk fast.
constexpr int kFrames = 2;
constexpr int kSymbolFrames = 1;
constexpr int kStepsPerFrame = 1 + OX_SYMBOLS_PER_FRAME;  // symbol path: preparation, then the symbols

class FrameAllocFailureTest : public ::testing::TestWithParam<FramePath> {
protected:
    void SetUp() override
    {
        ASSERT_GT(ox::test::openWithMessage(&tx_, kText), 0);
        if (GetParam().frequency > 0.0f) {
            ASSERT_EQ(OxTx_setFrequency(&tx_, GetParam().frequency), 1);
        }
        vec16_init(&out_);
    }
    void TearDown() override
    {
        vec16_free(&out_);
        OxTx_close(&tx_);
    }

    int steps() const { return GetParam().symbols ? kSymbolFrames * kStepsPerFrame : kFrames; }

    // One call of the path; false when it reports the failure (an empty
    // output record). *result is the output it left.
    bool step(int s, std::vector<int16_t> *result)
    {
        if (!GetParam().symbols) {
            OxTx_getFrame_fxp(&tx_, &out_);
            *result = samples();
            return out_.length > 0;
        }
        const int symbol = s % kStepsPerFrame - 1;
        if (symbol < 0) {
            OxTx_prepareFrame_fxp(&tx_, &tx_.frameGrid);
            const cmat16 &g = tx_.frameGrid;
            result->clear();
            for (int i = 0; i < g.count; ++i) {
                result->push_back(g.data[i].re);
                result->push_back(g.data[i].im);
            }
            return g.count > 0;
        }
        OxTx_getSymbol_fxp(&tx_, symbol, &out_);
        *result = samples();
        return out_.length > 0;
    }

    std::vector<int16_t> samples() const { return std::vector<int16_t>(out_.data, out_.data + out_.length); }

    // What the failed call left; the state it must have left is checked by
    // the calls after it.
    void expectCleanFailure(int s, uint32_t chunkIdBefore, const ox::test::LogCapture &log)
    {
        EXPECT_TRUE(loggedAllocationFailure(log)) << "step " << s;
        EXPECT_EQ(tx_.chunkId, chunkIdBefore) << "step " << s;
        const bool preparation = GetParam().symbols && s % kStepsPerFrame == 0;
        if (preparation) {
            EXPECT_EQ(tx_.frameGrid.data, nullptr) << "step " << s;
            EXPECT_EQ(tx_.frameGrid.count, 0) << "step " << s;
            EXPECT_EQ(tx_.frameGrid.rows, 0) << "step " << s;
            // The symbol path refuses the unprepared grid.
            OxTx_getSymbol_fxp(&tx_, 0, &out_);
        }
        EXPECT_EQ(out_.length, 0) << "step " << s;
        EXPECT_EQ(out_.data, nullptr) << "step " << s;
    }

    OxTx tx_;
    vec16 out_;
};

TEST_P(FrameAllocFailureTest, FailedCallLeavesEmptyOutputAndTheStateAsItWas)
{
    // The run without failures.
    std::vector<std::vector<int16_t>> expected(steps());
    for (int s = 0; s < steps(); ++s) {
        ASSERT_TRUE(step(s, &expected[s])) << s;
    }

    int n = 0;
    int failures = 0;
    for (; n < kMaxFailurePoints; ++n) {
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        int failedAt = -1;
        std::vector<int16_t> got;
        {
            ox::test::LogCapture log;
            FailAfter fault(n);
            for (int s = 0; s < steps() && failedAt < 0; ++s) {
                const uint32_t chunkIdBefore = tx_.chunkId;
                if (step(s, &got)) {
                    EXPECT_EQ(got, expected[s]) << "n = " << n << ", step " << s;
                    continue;
                }
                failedAt = s;
                fault.stop();
                expectCleanFailure(s, chunkIdBefore, log);
            }
            if (fault.stop() == 0) {
                EXPECT_EQ(failedAt, -1) << "n = " << n;
                break;
            }
            // Every refused allocation shows as a failed call.
            ASSERT_GE(failedAt, 0) << "n = " << n;
        }
        ++failures;
        // With memory back the run goes on as if nothing had failed.
        for (int s = failedAt; s < steps(); ++s) {
            ASSERT_TRUE(step(s, &got)) << "n = " << n << ", step " << s;
            EXPECT_EQ(got, expected[s]) << "n = " << n << ", step " << s;
        }
    }
    EXPECT_LT(n, kMaxFailurePoints);
    EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameAllocFailureTest,
                         ::testing::Values(FramePath{"FrameInterpolatorOff", false, 0.0f},
                                           FramePath{"Frame44000", false, 44000.0f},
                                           FramePath{"SymbolsInterpolatorOff", true, 0.0f},
                                           FramePath{"Symbols44000", true, 44000.0f}),
                         [](const ::testing::TestParamInfo<FramePath> &info) { return info.param.name; });

}  // namespace
