// Message capsules: layout, length limit, refusals and log lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ox/packing.h"

namespace {

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override { bvec_init(&c_); }
    void TearDown() override { bvec_free(&c_); }

    std::vector<uint8_t> head(int n) const { return std::vector<uint8_t>(c_.data, c_.data + n); }
    void preset(const std::vector<uint8_t> &bytes)
    {
        bvec_set_length(&c_, static_cast<int32_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) {
            c_.data[i] = bytes[i];
        }
    }

    bvec c_;
};

TEST_F(MessageTest, CapsuleLayout)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> payload;
        int messageType;
        std::vector<uint8_t> capsule;
        int container;
    };
    const Case cases[] = {
        {"one byte", {0x41}, 3, {2, 6, 0, 0, 3, 0x41}, 18},
        {"empty", {}, 9, {2, 5, 0, 0, 9}, 18},
        {"zero inside", {'a', 0, 'b', 0}, 8, {2, 9, 0, 0, 8, 'a', 0, 'b', 0}, 18},
        {"type low byte", {0xC8}, 0x10A, {2, 6, 0, 0, 10, 0xC8}, 18},
        {"24 bytes", std::vector<uint8_t>(24, 7), 2, {}, 42},
    };
    for (const Case &c : cases) {
        const int n = static_cast<int>(c.payload.size());
        EXPECT_EQ(packMessage(c.payload.data(), static_cast<uint32_t>(n), c.messageType, &c_, OX_PACK_PLAIN), n + 5)
            << c.name;
        EXPECT_EQ(c_.length, c.container) << c.name;
        if (!c.capsule.empty()) {
            EXPECT_EQ(head(n + 5), c.capsule) << c.name;
        }
        EXPECT_EQ(getObjectType(&c_), OX_OBJECT_MESSAGE) << c.name;
        EXPECT_EQ(getCapsuleLength(&c_), n + 5) << c.name;
    }
}

TEST_F(MessageTest, LargestPayloadIsPacked)
{
    std::vector<uint8_t> payload(191992);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    ASSERT_EQ(packMessage(payload.data(), 191992, 2, &c_, OX_PACK_PLAIN), 191997);
    ASSERT_EQ(c_.length, 195066);
    EXPECT_EQ(head(5), (std::vector<uint8_t>{2, 0xFD, 0xED, 0x02, 2}));  // 191997 = 0x02EDFD
    EXPECT_EQ(std::vector<uint8_t>(c_.data + 5, c_.data + 191997), payload);
}

TEST_F(MessageTest, TooLongPayloadIsRefusedAndContainerUntouched)
{
    std::vector<uint8_t> payload(191993, 1);
    preset({4, 5, 6});
    const uint8_t *before = c_.data;
    for (uint32_t n : {191993u, 0xFFFFFFFBu, 0xFFFFFFFFu}) {
        ox::test::LogCapture log;
        // Only 191993 bytes exist; the refusal comes before any read.
        EXPECT_EQ(packMessage(payload.data(), n, 2, &c_, OX_PACK_PLAIN), -1) << n;
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, "Message length is too big (should be less than 191993 bytes)!");
        EXPECT_EQ(log.lines()[0].prio, 6);
        EXPECT_EQ(log.lines()[0].tag, "ox_debug");
    }
    EXPECT_EQ(c_.data, before);
    EXPECT_EQ(head(3), (std::vector<uint8_t>{4, 5, 6}));
}

TEST_F(MessageTest, InvalidArgumentsRefused)
{
    const uint8_t payload[] = {1, 2, 3};
    preset({4, 5, 6});
    const uint8_t *before = c_.data;
    ox::test::LogCapture log;
    EXPECT_EQ(packMessage(nullptr, 3, 2, &c_, OX_PACK_ENVELOPE), -1);
    EXPECT_EQ(packMessage(nullptr, 3, 2, &c_, OX_PACK_PLAIN), -1);
    EXPECT_EQ(packMessage(payload, 3, 2, nullptr, OX_PACK_PLAIN), -1);
    EXPECT_EQ(c_.data, before);
    EXPECT_EQ(c_.length, 3);
    EXPECT_EQ(head(3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_TRUE(log.lines().empty());

    // No payload bytes at all is fine without a pointer.
    EXPECT_EQ(packMessage(nullptr, 0, 9, &c_, OX_PACK_PLAIN), 5);
    EXPECT_EQ(head(5), (std::vector<uint8_t>{2, 5, 0, 0, 9}));
}

TEST_F(MessageTest, LogLinesInOrder)
{
    const uint8_t payload[] = {0x68, 0xC8, 0x00, 0x7F};
    ox::test::LogCapture log;
    ASSERT_EQ(packMessage(payload, 4, 10, &c_, OX_PACK_PLAIN), 9);
    const std::string rule = "[capsule]=============================================================================\n";
    const std::vector<std::string> expected = {
        "containerLength = 18\n",
        "[packMessage]-----------------------------------------------\n",
        "type = 10\n",
        "capsuleLength = 9\n",
        rule,
        // The container bytes behind the capsule are not set by packing;
        // only the first nine are checked below.
    };
    ASSERT_EQ(log.lines().size(), 8u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.lines()[i].text, expected[i]) << i;
    }
    EXPECT_EQ(log.lines()[5].text.rfind("DATA[0]: 2, 9, 0, 0, 10, 104, -56, 0, 127, ", 0), 0u) << log.lines()[5].text;
    EXPECT_EQ(log.lines()[6].text.rfind("DATA[1]: ", 0), 0u);
    EXPECT_EQ(log.lines()[7].text, rule);
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.prio, 6);
        EXPECT_EQ(line.tag, "ox_debug");
    }
}

TEST_F(MessageTest, PutMessageTypeLeavesShortVectorAlone)
{
    preset({1, 2, 3, 4});
    putMessageType(&c_, 8);
    EXPECT_EQ(head(4), (std::vector<uint8_t>{1, 2, 3, 4}));
    putMessageType(nullptr, 8);
    preset({1, 2, 3, 4, 5});
    putMessageType(&c_, 0x208);
    EXPECT_EQ(head(5), (std::vector<uint8_t>{1, 2, 3, 4, 8}));
}

}  // namespace
