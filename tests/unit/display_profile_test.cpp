#include "display_profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "built_profiles.h"
#include "sweep_geometry.h"

TEST(DisplayProfile, GameModeStringOfEachProfile) {
    char buffer[GAME_MODE_STRING_SIZE];
    EXPECT_STREQ(formatGameModeString(PROFILE_800x600, buffer), "800x600:16@60");
    EXPECT_STREQ(formatGameModeString(PROFILE_1024x768, buffer), "1024x768:16@60");
    EXPECT_STREQ(formatGameModeString(PROFILE_1280x720, buffer), "1280x720:16@60");
    EXPECT_STREQ(formatGameModeString(PROFILE_1920x1080, buffer), "1920x1080:16@60");
}

TEST(DisplayProfile, TheNewProfiles) {
    struct Case {
        DisplayProfile profile;
        int width, height, slotWidth;
    };
    for (const Case& c : {Case{PROFILE_1280x720, 1280, 720, 21},
                          Case{PROFILE_1920x1080, 1920, 1080, 32}}) {
        EXPECT_EQ(c.profile.width, c.width);
        EXPECT_EQ(c.profile.height, c.height);
        EXPECT_EQ(c.profile.bitsPerPixel, 16);
        EXPECT_EQ(c.profile.refreshRate, 60);
        EXPECT_EQ(c.profile.slotWidth, c.slotWidth);
    }
}

TEST(DisplayProfile, EachBuiltProfileIsItsSize) {
    // Every line of sizes.txt builds a program whose profile is that size,
    // asks for it at 16 bits and 60 Hz, and fits its string in the buffer.
    ASSERT_GE(std::size(BUILT_PROFILES), 4u);
    for (const BuiltProfile& b : BUILT_PROFILES) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", b.profile.width, b.profile.height);
        EXPECT_STREQ(size, b.size);
        char buffer[GAME_MODE_STRING_SIZE];
        EXPECT_EQ(std::string(formatGameModeString(b.profile, buffer)),
                  std::string(b.size) + ":16@60");
        EXPECT_LT(std::strlen(buffer), GAME_MODE_STRING_SIZE - 1) << b.size;
    }
}

TEST(DisplayProfile, GameModeStringNeverOverrunsItsBuffer) {
    // A profile with the widest numbers an int32 can hold needs far more
    // than 24 bytes; the string is cut, terminated, and nothing beyond the
    // buffer is touched.
    struct {
        char buffer[GAME_MODE_STRING_SIZE];
        char guard[8];
    } frame;
    std::memset(frame.guard, 'G', sizeof frame.guard);
    const DisplayProfile huge{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
                              -2147483647 - 1, 1};
    formatGameModeString(huge, frame.buffer);
    EXPECT_EQ(std::strlen(frame.buffer), GAME_MODE_STRING_SIZE - 1);
    EXPECT_EQ(std::memcmp(frame.guard, "GGGGGGGG", 8), 0);
}

TEST(DisplayProfile, SixtySlotsFitAndOneMoreDoesNot) {
    for (const BuiltProfile& b : BUILT_PROFILES) {
        const DisplayProfile& p = b.profile;
        EXPECT_LE(SLOT_COUNT * p.slotWidth, p.width) << b.size;
        EXPECT_GT(SLOT_COUNT * (p.slotWidth + 1), p.width) << b.size;
        EXPECT_EQ(p.bitsPerPixel, 16) << b.size;
        EXPECT_EQ(p.refreshRate, 60) << b.size;
    }
}
