#include <gtest/gtest.h>

#include <string>

#include <ox/ox.h>

extern "C" int ox_c_translation_unit_packs(void);

TEST(CApi, UmbrellaHeaderWorksFromC) { EXPECT_EQ(ox_c_translation_unit_packs(), 1); }

extern "C" const char *ox_c_translation_unit_version(void);

// OX_VERSION is the three numbers, as written by the build from the project version.
TEST(CApi, VersionStringIsTheThreeNumbers)
{
    const std::string numbers = std::to_string(OX_VERSION_MAJOR) + "." + std::to_string(OX_VERSION_MINOR) + "." +
                                std::to_string(OX_VERSION_PATCH);
    EXPECT_EQ(std::string(OX_VERSION), numbers);
    EXPECT_EQ(std::string(OX_VERSION), OX_PROJECT_VERSION);
    EXPECT_STREQ(ox_c_translation_unit_version(), OX_VERSION);
}
