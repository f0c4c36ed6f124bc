// The frame pump: the pulled stream is the frames in order with no gap and
// no repeat, whatever the pull size and however fast the host pulls; a pull
// waits for a frame the worker has not finished; a short buffer is never
// written past its end; destroy stops the worker at once or after its frame.
// The soak test pulls 2,000 frames' worth (OX_SOAK_FRAMES overrides the
// number, for the slower sanitizer builds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "session_support.h"

namespace {

using ox::test::LogCapture;
using ox::test::ReferenceStream;
using ox::test::SessionFixture;
namespace bridge = ox::bridge;
using namespace std::chrono_literals;

constexpr int64_t kFrameBytes = 2 * OX_FRAME_LENGTH;
const std::string kText = "The pump hands over the frames in order, buffer by buffer.";

std::atomic<int> slowFrameMs{0};
std::atomic<int> framesStarted{0};

// The real frame, after a delay: a worker that falls behind the host.
void slowFrame(OxTx *tx, vec16 *out)
{
    framesStarted.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(slowFrameMs.load()));
    OxTx_getFrame_fxp(tx, out);
}

// Waits (up to a few seconds) for the worker to have generated n frames.
bool waitForFrames(int64_t n)
{
    for (int i = 0; i < 5000 && bridge::pumpStatus().framesGenerated < n; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    return bridge::pumpStatus().framesGenerated >= n;
}

class PumpTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        slowFrameMs = 0;
        framesStarted = 0;
        bridge::enableCompression(false);
    }

    // Pulls `pulls` times with the session's pull size and compares every
    // pull with the reference stream; returns the first mismatching pull or -1.
    static int pullAndCompare(ReferenceStream &reference, int32_t pullBytes, int64_t pulls, int64_t &pos)
    {
        std::vector<uint8_t> out(static_cast<size_t>(pullBytes));
        for (int64_t i = 0; i < pulls; ++i) {
            const uint8_t *expected = reference.bytes(pos, pullBytes);
            if (expected == nullptr || bridge::pull(out.data(), pullBytes) != 1 ||
                std::memcmp(out.data(), expected, static_cast<size_t>(pullBytes)) != 0) {
                return static_cast<int>(i);
            }
            pos += 2 * (pullBytes / 2);  // an odd pull hands its last sample over again
        }
        return -1;
    }
};

// With 8192 bytes per pull the second frame joins at the 10th pull (7446
// samples left) and the worker's first frame at the 21st.
TEST_F(PumpTest, RefillsAtThe10thAnd21stPullOf8192Bytes)
{
    ReferenceStream reference(kText, false, 3);
    ASSERT_TRUE(reference.ok());
    ASSERT_EQ(start(kText, 8192), 1);
    int64_t pos = 0;
    ASSERT_EQ(pullAndCompare(reference, 8192, 9, pos), -1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(bridge::pumpStatus().framesGenerated, 2);  // no request before the 10th pull
    ASSERT_EQ(pullAndCompare(reference, 8192, 1, pos), -1);
    ASSERT_TRUE(waitForFrames(3));
    ASSERT_EQ(pullAndCompare(reference, 8192, 10, pos), -1);  // pulls 11 to 20
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(bridge::pumpStatus().framesGenerated, 3);
    ASSERT_EQ(pullAndCompare(reference, 8192, 1, pos), -1);  // pull 21
    ASSERT_TRUE(waitForFrames(4));
}

TEST_F(PumpTest, PullThatOvertakesTheWorkerWaitsForItsFrame)
{
    bridge::Stages stages = bridge::defaultStages();
    stages.getFrame = &slowFrame;
    bridge::setStages(stages);
    ReferenceStream reference(kText, false, 7);
    ASSERT_EQ(start(kText, 16384), 1);
    slowFrameMs = 40;  // the worker's frames only; init's two were instant
    int64_t pos = 0;
    // Six frames' worth pulled as fast as possible: every refill finds the
    // worker still busy.
    EXPECT_EQ(pullAndCompare(reference, 16384, 6 * kFrameBytes / 16384, pos), -1);
}

TEST_F(PumpTest, OddPullCopiesItsBytesAndDropsHalfAsManySamplesRoundedDown)
{
    ReferenceStream reference(kText, false, 3);
    ASSERT_EQ(start(kText, 3), 1);
    int64_t pos = 0;
    EXPECT_EQ(pullAndCompare(reference, 3, 2 * OX_FRAME_LENGTH + 100, pos), -1);
    EXPECT_EQ(pos, 2 * (2 * OX_FRAME_LENGTH + 100));
}

TEST_F(PumpTest, PullLargerThanTwoFramesTakesAsManyFramesAsItNeeds)
{
    ReferenceStream reference(kText, false, 24);
    const int32_t bytes = 250000;  // 125000 samples, almost three frames
    ASSERT_EQ(start(kText, bytes), 1);
    int64_t pos = 0;
    EXPECT_EQ(pullAndCompare(reference, bytes, 8, pos), -1);
}

TEST_F(PumpTest, ShortBufferIsNeverWrittenAndLosesNothing)
{
    ReferenceStream reference(kText, false, 3);
    ASSERT_EQ(start(kText, 1000), 1);
    LogCapture log;
    std::vector<uint8_t> canary(1000, 0xA5);
    EXPECT_EQ(bridge::pull(canary.data(), 999), 0);
    EXPECT_EQ(bridge::pull(nullptr, 1000), 0);
    EXPECT_EQ(canary, std::vector<uint8_t>(1000, 0xA5));
    EXPECT_TRUE(log.contains("txGetFrame: buffer of 999 bytes is shorter than the pull size 1000"));
    int64_t pos = 0;
    EXPECT_EQ(pullAndCompare(reference, 1000, 200, pos), -1);  // the refused pulls took nothing
}

TEST_F(PumpTest, WorkerLogsTheTimeOfEachFrame)
{
    LogCapture log;
    ASSERT_EQ(start(kText, 16384), 1);
    std::vector<uint8_t> out(16384);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(bridge::pull(out.data(), 16384), 1);
    }
    ASSERT_TRUE(waitForFrames(3));
    bridge::destroy();
    int timings = 0;
    for (const auto &line : log.lines()) {
        if (line.tag == "libox" && line.text.rfind("getFrame: ", 0) == 0 && line.text.size() > 13 &&
            line.text.compare(line.text.size() - 3, 3, " ms") == 0) {
            ++timings;
        }
    }
    EXPECT_EQ(timings, 1);
}

TEST_F(PumpTest, DestroyRightAfterInitStopsTheWorker)
{
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(start(kText, 64), 1);
        bridge::destroy();
        ASSERT_FALSE(bridge::pumpStatus().workerRunning);
    }
}

TEST_F(PumpTest, DestroyWhileTheWorkerGeneratesEndsAfterThatFrame)
{
    bridge::Stages stages = bridge::defaultStages();
    stages.getFrame = &slowFrame;
    bridge::setStages(stages);
    ASSERT_EQ(start(kText, 88000), 1);
    slowFrameMs = 150;
    std::vector<uint8_t> out(88000);
    ASSERT_EQ(bridge::pull(out.data(), 88000), 1);  // 44310 - 44000 left: refill requested
    for (int i = 0; i < 2000 && framesStarted.load() < 3; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(framesStarted.load(), 3);
    const auto begin = std::chrono::steady_clock::now();
    bridge::destroy();
    EXPECT_FALSE(bridge::pumpStatus().workerRunning);
    EXPECT_EQ(framesStarted.load(), 3);  // it finished that frame and began no other
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

// ---- Soak: many frames, pull sizes from 2 to 16384 bytes.

int soakFrames()
{
    const char *env = std::getenv("OX_SOAK_FRAMES");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 2000;
}

TEST(SoakTest, TwoThousandFramesPulledInSizesFrom2To16384Bytes)
{
    const std::vector<int32_t> sizes = {2, 3, 17, 64, 441, 1000, 2047, 4096, 7777, 8192, 12345, 16383, 16384};
    const int totalFrames = soakFrames();
    const int perSize = std::max(1, totalFrames / static_cast<int>(sizes.size()));
    bridge::resetStages();
    bridge::enableCompression(true);
    bridge::enableEncryption(false);
    const std::string text = "Soak: every sample once, in order.";
    int64_t framesPulled = 0;
    for (const int32_t size : sizes) {
        SCOPED_TRACE(size);
        ReferenceStream reference(text, true, perSize + 2);
        ASSERT_TRUE(reference.ok());
        bridge::Request r;
        r.object = text.c_str();
        r.pullBytes = size;
        ASSERT_EQ(bridge::init(r), 1);
        const int64_t step = 2 * (size / 2);
        const int64_t pulls = (perSize * kFrameBytes + step - 1) / step;
        std::vector<uint8_t> out(static_cast<size_t>(size));
        int64_t pos = 0;
        for (int64_t i = 0; i < pulls; ++i) {
            const uint8_t *expected = reference.bytes(pos, size);
            ASSERT_NE(expected, nullptr);
            ASSERT_EQ(bridge::pull(out.data(), size), 1) << "pull " << i;
            ASSERT_EQ(std::memcmp(out.data(), expected, static_cast<size_t>(size)), 0)
                << "pull " << i << " at byte " << pos;
            pos += step;
        }
        framesPulled += pos / kFrameBytes;
        bridge::destroy();
    }
    EXPECT_GE(framesPulled, static_cast<int64_t>(perSize) * static_cast<int64_t>(sizes.size()) - 1);
}

}  // namespace
