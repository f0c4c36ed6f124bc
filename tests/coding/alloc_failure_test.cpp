// Encoding the container when memory runs out: -1, the capsule as it was
// given and no encoded container in the state (containerBits 0, codedBits
// empty); the capsule as it was then encodes as if nothing had failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_walk.h"
#include "log_capture.h"
#include "ox/coding.h"
#include "ox/packing.h"
#include "transmitter.h"

namespace {

const char kText[] = "Allocation failure is a result, not a crash.";

std::vector<uint8_t> bytesOf(const bvec &v) { return std::vector<uint8_t>(v.data, v.data + v.length); }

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
    for (; n < ox::test::kMaxFailurePoints; ++n) {
        OxTx tx;
        ASSERT_GT(ox::test::openWithMessage(&tx, "an earlier message"), 0);
        bvec container;
        bvec_init(&container);
        const int capsule = packMessage(reinterpret_cast<const uint8_t *>(kText),
                                        static_cast<uint32_t>(std::strlen(kText)), 2, &container, OX_PACK_PLAIN);
        ASSERT_GT(capsule, 0);
        const std::vector<uint8_t> given(container.data, container.data + capsule);

        ox::test::LogCapture log;
        ox::test::FailAfter fault(n);
        const int result = OxTx_encodeContainer(&tx, &container, capsule);
        const int refused = fault.stop();
        if (refused == 0) {
            EXPECT_EQ(result, K);
            EXPECT_EQ(bytesOf(tx.codedBits), expectedCoded);
            EXPECT_EQ(tx.containerHash, expectedHash);
        } else {
            EXPECT_EQ(result, -1) << "n = " << n;
            EXPECT_TRUE(ox::test::loggedAllocationFailure(log)) << "n = " << n;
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
    EXPECT_LT(n, ox::test::kMaxFailurePoints);
    // The bits, the interleaver, the interleaved and the coded streams.
    EXPECT_GE(failures, 4);
}

}  // namespace
