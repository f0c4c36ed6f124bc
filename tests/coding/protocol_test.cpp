// The header tables are permutations and are exactly what the documented
// draw from OX_HEADER_TABLE_SEED produces, so a receiver can rebuild them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ox/coding.h"
#include "ox/protocol.h"

namespace {

template <int N>
void expectPermutation(const int (&t)[N])
{
    std::vector<int> sorted(t, t + N);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < N; ++i) {
        ASSERT_EQ(sorted[i], i) << "not a permutation of 0.." << N - 1;
    }
    int fixed = 0;
    for (int i = 0; i < N; ++i) {
        fixed += t[i] == i ? 1 : 0;
    }
    EXPECT_LT(fixed, N / 4) << "too close to the identity";
}

TEST(HeaderTables, ArePermutations)
{
    expectPermutation(headerPreInt);
    expectPermutation(headerInt);
}

TEST(HeaderTables, ExportedDataEqualsTheHeaderMacros)
{
    const int pre[29] = OX_HEADER_PRE_INT;
    const uint8_t scram[8] = OX_HEADER_SCRAM;
    const int inter[256] = OX_HEADER_INT;
    EXPECT_TRUE(std::equal(pre, pre + 29, headerPreInt));
    EXPECT_TRUE(std::equal(scram, scram + 8, headerScram));
    EXPECT_TRUE(std::equal(inter, inter + 256, headerInt));
}

TEST(HeaderTables, AreReproducedByTheDocumentedDraw)
{
    init_genrand(OX_HEADER_TABLE_SEED);
    ivec pre;
    ivec inter;
    ivec_init(&pre);
    ivec_init(&inter);
    ASSERT_EQ(createInterleaver(29, &pre), 0);
    ASSERT_EQ(createInterleaver(256, &inter), 0);
    uint8_t scram[8];
    for (uint8_t &b : scram) {
        b = static_cast<uint8_t>(genrand_int31() & 0xFF);
    }
    ASSERT_EQ(pre.length, 29);
    ASSERT_EQ(inter.length, 256);
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(pre.data[i], headerPreInt[i]) << "headerPreInt[" << i << "]";
    }
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(inter.data[i], headerInt[i]) << "headerInt[" << i << "]";
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(scram[i], headerScram[i]) << "headerScram[" << i << "]";
    }
    ivec_free(&pre);
    ivec_free(&inter);
}

}  // namespace
