// Receivers on threads of their own (run under ThreadSanitizer in CI): two
// receivers at once, and a receiver fed, on one thread, by the session's
// stream pulled on another while the session's worker computes frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ox/ox.h"
#include "ox/rx.h"
#include "rx_support.h"

namespace oxrx::apitest {
namespace {

struct Outcome {
    std::vector<Taken> objects;
    int events = 0;
};

void countEvent(void *user, int32_t, int32_t) { ++static_cast<Outcome *>(user)->events; }

TEST(RxThreads, TwoReceiversAtOnce)
{
    // The recordings are made before the threads start.
    const Pcm text = transmitText("heard on the first thread");
    const std::vector<float> file = resampled(transmitFile("notes.txt", "heard on the second thread"), 48000);
    ASSERT_FALSE(file.empty());
    Outcome first, second;
    std::thread a([&] {
        OxRx *rx = OxRx_open(44100);
        OxRx_setEventCallback(rx, &countEvent, &first);
        first.objects = pushAndTake(rx, text, 1237);
        OxRx_close(rx);
    });
    std::thread b([&] {
        OxRx *rx = OxRx_open(48000);
        OxRx_setEventCallback(rx, &countEvent, &second);
        second.objects = pushAndTake(rx, file, 2999);
        OxRx_close(rx);
    });
    a.join();
    b.join();
    ASSERT_EQ(first.objects.size(), 1u);
    EXPECT_EQ(first.objects[0].data, "heard on the first thread");
    ASSERT_EQ(second.objects.size(), 1u);
    EXPECT_EQ(second.objects[0].name, "notes.txt");
    EXPECT_EQ(second.objects[0].data, "heard on the second thread");
    EXPECT_GT(first.events, 0);
    EXPECT_GT(second.events, 0);
}

// The host's thread pulls the session's stream and hands each buffer to the
// receiver's thread, which decodes it while the session's worker computes
// the frames that follow.
TEST(RxThreads, ReceiverBesideARunningSession)
{
    const std::string text = "from the session beside the receiver";
    constexpr int32_t kPull = 4410;
    constexpr int kFrames = 3;
    OxSession_enableEncryption(0);
    ASSERT_EQ(OxSession_init(0, text.data(), static_cast<int32_t>(text.size()), kPull, nullptr, nullptr, nullptr), 1);

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<int16_t>> queue;
    bool finished = false;
    std::vector<Taken> objects;
    std::thread receiver([&] {
        OxRx *rx = OxRx_open(44100);
        for (;;) {
            std::vector<int16_t> buffer;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return finished || !queue.empty(); });
                if (queue.empty()) {
                    break;
                }
                buffer = std::move(queue.front());
                queue.pop_front();
            }
            OxRx_pushPcm16(rx, buffer.data(), static_cast<int32_t>(buffer.size()));
        }
        const std::vector<int16_t> silence(44100 / 2, 0);
        OxRx_pushPcm16(rx, silence.data(), static_cast<int32_t>(silence.size()));
        objects = takeAll(rx);
        OxRx_close(rx);
    });

    std::vector<uint8_t> bytes(kPull);
    int64_t pulled = 0;
    while (pulled < int64_t{kFrames} * OX_FRAME_LENGTH && OxSession_pull(bytes.data(), kPull) == 1) {
        const auto *s = reinterpret_cast<const int16_t *>(bytes.data());
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queue.emplace_back(s, s + kPull / 2);
        }
        ready.notify_one();
        pulled += kPull / 2;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ready.notify_one();
    receiver.join();
    OxSession_destroy();

    EXPECT_GE(pulled, int64_t{kFrames} * OX_FRAME_LENGTH);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].data, text);
}

}  // namespace
}  // namespace oxrx::apitest
