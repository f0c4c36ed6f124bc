// libox_rx when memory runs out: this program replaces the global operator
// new (the receiver's C++ allocations, inside libox_rx.so too) by one that
// can be told to fail after n allocations. Every call then answers
// OX_RX_ERROR_NO_MEMORY (or NULL from OxRx_open), nothing crashes or leaks,
// and once memory is back the receiver goes on: a take that failed hands the
// object out on the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "ox/rx.h"
#include "rx_support.h"

namespace {
// Allocations left before the next one fails; negative: never fails.
thread_local long g_allocationsLeft = -1;
thread_local long g_refused = 0;
}  // namespace

void *operator new(std::size_t n)
{
    if (g_allocationsLeft == 0) {
        ++g_refused;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0) {
        --g_allocationsLeft;
    }
    if (void *p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

// GCC takes the free of what our operator new returned for a mismatch; it is
// this pair's own malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace oxrx::apitest {
namespace {

// Arms the failure for the life of the guard; refused() tells whether an
// allocation was refused meanwhile.
class FailAfter {
public:
    explicit FailAfter(long n)
    {
        g_refused = 0;
        g_allocationsLeft = n;
    }
    ~FailAfter() { g_allocationsLeft = -1; }
    FailAfter(const FailAfter &) = delete;
    FailAfter &operator=(const FailAfter &) = delete;
    bool refused() const { return g_refused > 0; }
};

constexpr long kWalkLimit = 10000;

TEST(RxAlloc, OpenFailsCleanlyAtEveryAllocation)
{
    for (const int32_t rate : {44100, 48000}) {
        long n = 0;
        for (; n < kWalkLimit; ++n) {
            OxRx *rx = nullptr;
            bool refused = false;
            {
                FailAfter fail(n);
                rx = OxRx_open(rate);
                refused = fail.refused();
            }
            if (!refused) {
                ASSERT_NE(rx, nullptr);
                OxRx_close(rx);
                break;
            }
            EXPECT_EQ(rx, nullptr) << "rate " << rate << ", failing after " << n;
            OxRx_close(rx);
        }
        EXPECT_LT(n, kWalkLimit);
        EXPECT_GT(n, 0);
    }
}

// A push that runs out of memory at a point of a table reports it; the
// receiver then decodes the recording pushed again.
TEST(RxAlloc, PushReportsNoMemoryAndTheReceiverGoesOn)
{
    const Pcm x = transmitText("after a shortage");
    for (const long n : {0L, 1L, 2L, 5L, 20L, 100L, 1000L}) {
        SCOPED_TRACE(n);
        OxRx *rx = OxRx_open(48000);
        ASSERT_NE(rx, nullptr);
        const std::vector<float> y = resampled(x, 48000);
        // A container refused for want of memory is reported as dropped;
        // any other shortage fails the push.
        bool dropped = false;
        OxRx_setEventCallback(
            rx, [](void *user, int32_t event, int32_t) { *static_cast<bool *>(user) |= event == OX_RX_EVENT_DROPPED; },
            &dropped);
        int32_t result = 0;
        bool refused = false;
        {
            FailAfter fail(n);
            for (std::size_t i = 0; i < y.size() && result >= 0; i += 4096) {
                result = OxRx_pushFloat(rx, y.data() + i, static_cast<int32_t>(std::min<std::size_t>(4096, y.size() - i)));
            }
            refused = fail.refused();
        }
        if (refused) {
            EXPECT_TRUE(result == OX_RX_ERROR_NO_MEMORY || dropped) << result;
        }
        OxRx_setEventCallback(rx, nullptr, nullptr);
        OxRx_reset(rx);
        const std::vector<Taken> got = pushAndTake(rx, y, 4096);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, "after a shortage");
        OxRx_close(rx);
    }
}

// A take that fails keeps the object for the next one, at every point.
TEST(RxAlloc, FailedTakeKeepsTheObject)
{
    const Pcm x = transmitFile("../quarterly report, final version.txt", "the contents");
    long n = 0;
    for (; n < kWalkLimit; ++n) {
        OxRx *rx = OxRx_open(44100);
        ASSERT_NE(rx, nullptr);
        ASSERT_EQ(OxRx_pushPcm16(rx, x.data(), static_cast<int32_t>(x.size())), 1);
        OxRxObject o;
        int32_t result = 0;
        bool refused = false;
        {
            FailAfter fail(n);
            result = OxRx_takeObject(rx, &o);
            refused = fail.refused();
        }
        if (!refused) {
            ASSERT_EQ(result, 1);
            OxRxObject_free(&o);
            OxRx_close(rx);
            break;
        }
        EXPECT_EQ(result, OX_RX_ERROR_NO_MEMORY) << "failing after " << n;
        const std::vector<Taken> got = takeAll(rx);
        ASSERT_EQ(got.size(), 1u) << "failing after " << n;
        EXPECT_EQ(got[0].name, "../quarterly report, final version.txt");
        EXPECT_EQ(got[0].data, "the contents");
        OxRx_close(rx);
    }
    EXPECT_LT(n, kWalkLimit);
    EXPECT_GT(n, 1);  // the walk passed the point where the object had left the stream
}

}  // namespace
}  // namespace oxrx::apitest
