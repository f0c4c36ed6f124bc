// Packing a message when memory runs out: -1 and an empty container (null,
// 0), the line naming the size it could not get, and with memory back the
// same container as a run without failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_walk.h"
#include "log_capture.h"
#include "ox/packing.h"

namespace {

const char kText[] = "Allocation failure is a result, not a crash.";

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
        for (; n < ox::test::kMaxFailurePoints; ++n) {
            bvec container;
            bvec_init(&container);
            bvec_set_length(&container, presized);
            ox::test::LogCapture log;
            ox::test::FailAfter fault(n);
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
        EXPECT_LT(n, ox::test::kMaxFailurePoints);
        EXPECT_GT(failures, 0) << "presized " << presized;
    }
}

}  // namespace
