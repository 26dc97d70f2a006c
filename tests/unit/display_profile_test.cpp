#include "display_profile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sweep_geometry.h"

TEST(DisplayProfile, GameModeStringOfEachProfile) {
    char buffer[GAME_MODE_STRING_SIZE];
    EXPECT_STREQ(formatGameModeString(PROFILE_800x600, buffer), "800x600:16@60");
    EXPECT_STREQ(formatGameModeString(PROFILE_1024x768, buffer), "1024x768:16@60");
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
    for (const DisplayProfile& p : {PROFILE_800x600, PROFILE_1024x768}) {
        EXPECT_LE(SLOT_COUNT * p.slotWidth, p.width);
        EXPECT_GT(SLOT_COUNT * (p.slotWidth + 1), p.width);
        EXPECT_EQ(p.bitsPerPixel, 16);
        EXPECT_EQ(p.refreshRate, 60);
    }
}
