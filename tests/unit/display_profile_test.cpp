/*
 * Checks the built-in display profiles against expected values, along with the functions that turn
 * a profile into a game mode string and judge a refresh rate. The string is written to a caller's
 * buffer of GAME_MODE_STRING_SIZE characters, so several tests look at how much of it is used as
 * well as at the text. The tests share no mutable state; they read the same tables, BUILT_PROGRAMS
 * with an entry per program and BUILT_PROFILES with an entry per picture size.
 */
#include "display_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "built_profiles.h"
#include "sweep_geometry.h"

// Slot widths are the picture width divided by 60 and rounded down: 800 / 60 gives 13 and 1024 /
// 60 gives 17. The 120 and 240 Hz profiles keep 32, since their width is still 1920.
TEST(DisplayProfile, EachProgramsProfileAndModeString) {
    struct Case {
        DisplayProfile profile;
        int width, height, refreshRate, slotWidth;
        const char* gameMode;
    };
    for (const Case& c : {Case{PROFILE_800x600, 800, 600, 60, 13, "800x600:16@60"},
                          Case{PROFILE_1024x768, 1024, 768, 60, 17, "1024x768:16@60"},
                          Case{PROFILE_1280x720, 1280, 720, 60, 21, "1280x720:16@60"},
                          Case{PROFILE_1920x1080, 1920, 1080, 60, 32, "1920x1080:16@60"},
                          Case{PROFILE_3840x2160, 3840, 2160, 60, 64, "3840x2160:16@60"},
                          Case{PROFILE_1920x1080_120hz, 1920, 1080, 120, 32, "1920x1080:16@120"},
                          Case{PROFILE_1920x1080_240hz, 1920, 1080, 240, 32, "1920x1080:16@240"}}) {
        EXPECT_EQ(c.profile.width, c.width) << c.gameMode;
        EXPECT_EQ(c.profile.height, c.height) << c.gameMode;
        EXPECT_EQ(c.profile.bitsPerPixel, 16) << c.gameMode;
        EXPECT_EQ(c.profile.refreshRate, c.refreshRate) << c.gameMode;
        EXPECT_EQ(c.profile.slotWidth, c.slotWidth) << c.gameMode;
        char buffer[GAME_MODE_STRING_SIZE];
        // Compares the returned pointer, so the function has to hand back the text and not only
        // fill the buffer.
        EXPECT_STREQ(formatGameModeString(c.profile, buffer), c.gameMode);
    }
}

TEST(DisplayProfile, EachBuiltProgramIsItsLineOfTheModes) {
    // Every line WIDTHxHEIGHT@HZ of modes.txt builds quorvane-WIDTHxHEIGHT
    // (60 Hz) or quorvane-WIDTHxHEIGHT-HZhz, whose profile asks for that
    // mode at 16 bits and fits its string in the buffer.
    ASSERT_GE(std::size(BUILT_PROGRAMS), 7u);
    for (const BuiltProgram& b : BUILT_PROGRAMS) {
        const DisplayProfile& p = b.profile;
        char mode[48];
        std::snprintf(mode, sizeof mode, "%dx%d@%d", p.width, p.height, p.refreshRate);
        EXPECT_STREQ(mode, b.mode);
        char name[64];
        // At 60 Hz the format has two placeholders and printf ignores the surplus refreshRate,
        // giving quorvane-1920x1080; at 120 Hz it gives quorvane-1920x1080-120hz.
        std::snprintf(name, sizeof name, p.refreshRate == 60 ? "quorvane-%dx%d" : "quorvane-%dx%d-%dhz",
                      p.width, p.height, p.refreshRate);
        EXPECT_STREQ(name, b.name);
        char buffer[GAME_MODE_STRING_SIZE];
        char wanted[48];
        std::snprintf(wanted, sizeof wanted, "%dx%d:16@%d", p.width, p.height, p.refreshRate);
        EXPECT_STREQ(formatGameModeString(p, buffer), wanted);
        // A cut string would be exactly GAME_MODE_STRING_SIZE - 1 long, so only a strictly shorter
        // one is sure to be whole. 1920x1080:16@240 takes 16 of the 23 usable characters.
        EXPECT_LT(std::strlen(buffer), GAME_MODE_STRING_SIZE - 1) << b.name;
    }
}

TEST(DisplayProfile, OnePictureProfileForEachSize) {
    // The 120 and 240 Hz programs draw the 1920x1080 picture: the profiles
    // by picture name each size once, with its first program's profile.
    std::vector<std::string> sizes;
    for (const BuiltProfile& b : BUILT_PROFILES) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", b.profile.width, b.profile.height);
        EXPECT_STREQ(size, b.size);
        // Counted before this size is added, so 0 means that no earlier entry had it.
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), std::string(b.size)), 0) << b.size;
        sizes.emplace_back(b.size);
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"800x600", "1024x768", "1280x720", "1920x1080",
                                               "3840x2160"}));
    // Index 3 is 1920x1080 in the order checked above, the size that several programs share; 60 Hz
    // shows that the entry is not the 120 or 240 Hz program's.
    EXPECT_EQ(BUILT_PROFILES[3].profile.refreshRate, 60);
}

TEST(DisplayProfile, WhichProgramsInsistOnTheirRate) {
    // Only the programs for another rate than 60 Hz check the rate that
    // freeglut's game mode will switch to; 1 Hz either way is their rate.
    struct Case {
        DisplayProfile profile;
        bool insists;
        int obtained;
        bool accepted;
    };
    // The cases sit on both sides of the tolerance: for 120 Hz, 119 and 121 pass and 118 fails.
    // Half or double the rate is no match, and neither is an obtained rate of 0.
    for (const Case& c : {Case{PROFILE_1920x1080, false, 60, true},
                          Case{PROFILE_3840x2160, false, 60, true},
                          Case{PROFILE_1920x1080_120hz, true, 120, true},
                          Case{PROFILE_1920x1080_120hz, true, 119, true},
                          Case{PROFILE_1920x1080_120hz, true, 121, true},
                          Case{PROFILE_1920x1080_120hz, true, 60, false},
                          Case{PROFILE_1920x1080_120hz, true, 118, false},
                          Case{PROFILE_1920x1080_120hz, true, 240, false},
                          Case{PROFILE_1920x1080_240hz, true, 239, true},
                          Case{PROFILE_1920x1080_240hz, true, 120, false},
                          Case{PROFILE_1920x1080_240hz, true, 0, false}}) {
        EXPECT_EQ(insistsOnRate(c.profile), c.insists) << c.profile.refreshRate;
        EXPECT_EQ(isProfileRate(c.profile, c.obtained), c.accepted)
            << c.profile.refreshRate << " Hz program, " << c.obtained << " Hz obtained";
    }
}

TEST(DisplayProfile, GameModeStringNeverOverrunsItsBuffer) {
    // A profile with the widest numbers an int32 can hold needs far more
    // than 24 bytes; the string is cut, terminated, and nothing beyond the
    // buffer is touched.
    struct {
        // The guard follows the buffer directly, as char arrays need no padding between them, so a
        // write just past the end would change its letters.
        char buffer[GAME_MODE_STRING_SIZE];
        char guard[8];
    } frame;
    std::memset(frame.guard, 'G', sizeof frame.guard);
    // The minimum is spelled as a subtraction because 2147483648 does not fit an int before the
    // minus is applied. Each of the four numbers prints as 11 characters, which with three
    // separators makes 47, against room for 23 and the terminator.
    const DisplayProfile huge{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
                              -2147483647 - 1, 1};
    formatGameModeString(huge, frame.buffer);
    EXPECT_EQ(std::strlen(frame.buffer), GAME_MODE_STRING_SIZE - 1);
    EXPECT_EQ(std::memcmp(frame.guard, "GGGGGGGG", 8), 0);
}

TEST(DisplayProfile, SixtySlotsFitAndOneMoreDoesNot) {
    for (const BuiltProgram& b : BUILT_PROGRAMS) {
        const DisplayProfile& p = b.profile;
        // The two bounds pin slotWidth to the width divided by SLOT_COUNT, rounded down. For 800,
        // 60 * 13 = 780 fits and 60 * 14 = 840 does not; for 1920, 60 * 32 fills the width
        // exactly, so this bound must allow equality.
        EXPECT_LE(SLOT_COUNT * p.slotWidth, p.width) << b.name;
        EXPECT_GT(SLOT_COUNT * (p.slotWidth + 1), p.width) << b.name;
        EXPECT_EQ(p.bitsPerPixel, 16) << b.name;
    }
}
