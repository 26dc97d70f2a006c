/*
 * Checks the text of the two status lines, one for the measured frame rate and one for the display
 * settings. Both formatters write into a caller's buffer, are told its size and return the text.
 */
#include "status_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "built_profiles.h"

TEST(StatusText, FrameRateLine) {
    struct Case {
        float fps;
        const char* text;
    };
    // Two decimals are printed, rounded and not cut: 61 frames in 1001 ms are about 60.939 and
    // show as 60.94, and one frame in 1500 ms shows as 0.67.
    for (const Case& c : {Case{0.0f, "Average FPS: 0.00"}, Case{5.5f, "Average FPS: 5.50"},
                          Case{static_cast<float>(61 * 1000.0 / 1001.0), "Average FPS: 60.94"},
                          Case{static_cast<float>(1000.0 / 1500.0), "Average FPS: 0.67"},
                          Case{60.0f, "Average FPS: 60.00"},
                          Case{1234.5f, "Average FPS: 1234.50"}}) {
        char line[STATUS_LINE_SIZE];
        EXPECT_STREQ(formatFrameRateLine(line, sizeof line, c.fps), c.text);
    }
}

TEST(StatusText, LargestFloatFitsTheLineBuffer) {
    char line[STATUS_LINE_SIZE];
    formatFrameRateLine(line, sizeof line, FLT_MAX);
    // 13 characters of label, 39 digits, the point and two decimals make 55, so the whole line
    // needs 56 bytes with its terminator.
    EXPECT_EQ(std::strlen(line), 55u);
    EXPECT_STREQ(line + 13, "340282346638528859811704183484516925440.00");
}

TEST(StatusText, SettingsLineOfEachProfile) {
    struct Case {
        DisplayProfile profile;
        const char* line;
    };
    // The three 1920x1080 profiles must differ in the Hz figure alone.
    for (const Case& c : {Case{PROFILE_800x600, "Display settings: 800x600 16b @ 60Hz"},
                          Case{PROFILE_1024x768, "Display settings: 1024x768 16b @ 60Hz"},
                          Case{PROFILE_1280x720, "Display settings: 1280x720 16b @ 60Hz"},
                          Case{PROFILE_1920x1080, "Display settings: 1920x1080 16b @ 60Hz"},
                          Case{PROFILE_3840x2160, "Display settings: 3840x2160 16b @ 60Hz"},
                          Case{PROFILE_1920x1080_120hz, "Display settings: 1920x1080 16b @ 120Hz"},
                          Case{PROFILE_1920x1080_240hz, "Display settings: 1920x1080 16b @ 240Hz"}}) {
        char line[STATUS_LINE_SIZE];
        EXPECT_STREQ(formatSettingsLine(line, sizeof line, c.profile), c.line);
    }
}
