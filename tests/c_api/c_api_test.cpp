#include <gtest/gtest.h>

extern "C" int ox_c_translation_unit_packs(void);

TEST(CApi, UmbrellaHeaderWorksFromC) { EXPECT_EQ(ox_c_translation_unit_packs(), 1); }
