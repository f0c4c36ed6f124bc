// The log stand-in: lines reach the capture hook as formatted, a line too
// long for the fixed buffer is cut safely, and a removed hook is not called.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "platform/android_log.h"
#include "support/log.h"

namespace {

TEST(LogTest, CaptureSeesTagPriorityAndText)
{
    ox::test::LogCapture log;
    ox::debugLog("value = %d\n", -7);
    ox::log(ox::kLogDebug, ox::kTagSession, "%s|%5.1f", "x", 2.25);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].prio, ox::kLogError);
    EXPECT_EQ(log.lines()[0].tag, "ox_debug");
    EXPECT_EQ(log.lines()[0].text, "value = -7\n");
    EXPECT_EQ(log.lines()[1].prio, ox::kLogDebug);
    EXPECT_EQ(log.lines()[1].tag, "libox");
    EXPECT_EQ(log.lines()[1].text, "x|  2.2");
}

// The buffer holds 1023 characters and the terminator; the result is the
// length the whole line would have had.
TEST(LogTest, LongLineIsCutToTheBuffer)
{
    for (size_t length : {size_t{1022}, size_t{1023}, size_t{1024}, size_t{5000}}) {
        const std::string line(length, 'a');
        ox::test::LogCapture log;
        EXPECT_EQ(__android_log_print(ox::kLogError, "t", "%s", line.c_str()), static_cast<int>(length));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, line.substr(0, 1023)) << length;
    }
}

TEST(LogTest, RemovedHookIsNotCalled)
{
    int calls = 0;
    auto hook = [](void *user, int, const char *, const char *) { ++*static_cast<int *>(user); };
    ox::platform::setLogCapture(hook, &calls);
    ox::debugLog("one\n");
    ox::platform::setLogCapture(nullptr, nullptr);
    ox::debugLog("two\n");
    EXPECT_EQ(calls, 1);
}

}  // namespace
