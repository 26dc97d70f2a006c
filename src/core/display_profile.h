// The display profile: the one video mode a Quorvane program asks for, and
// the width of one slot of its sweep bar. Both are fixed when the program is
// built; nothing at run time can change them.
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayProfile {
    std::int32_t width;         // pixels; right edge of viewport and projection
    std::int32_t height;        // pixels; bottom edge of viewport and projection
    std::int32_t bitsPerPixel;  // colour depth
    std::int32_t refreshRate;   // Hz
    std::int32_t slotWidth;     // pixels; one bar slot, and the ruler's step
};

// Slots in one sweep: the bar wraps to the left edge after this many frames.
inline constexpr std::int32_t SLOT_COUNT = 60;

// The profile of a program's mode (a line WIDTHxHEIGHT@HZ of modes.txt):
// 16 bits per pixel, and a slot as wide as the largest whole number of
// pixels for which SLOT_COUNT slots fit in the width: 60 x 13 = 780 of 800,
// 60 x 17 = 1020 of 1024, 60 x 21 = 1260 of 1280, 60 x 32 = 1920 of 1920,
// 60 x 64 = 3840 of 3840. The profiles themselves, PROFILE_800x600 and the
// others, one per line of modes.txt, are made by the build into
// built_profiles.h, which the programs include.
inline constexpr DisplayProfile modeProfile(std::int32_t width, std::int32_t height,
                                            std::int32_t refreshRate) {
    return {width, height, 16, refreshRate, width / SLOT_COUNT};
}

// Whether a program must get its own refresh rate. Asked for a size it has
// but at a rate it lacks, freeglut's game mode says the mode is possible
// and switches to that size at a rate it has. The 60 Hz programs have
// always taken that. The others exist for their rate: one at 60 Hz would
// show the bar's sweep at half or a quarter of its speed and say 120 or
// 240 Hz on the screen, so they take the mode only at their rate, give or
// take 1 Hz: freeglut counts a mode's rate in the whole hertz below it,
// 119 for a TV's 119.88 Hz.
inline constexpr bool insistsOnRate(const DisplayProfile& profile) {
    return profile.refreshRate != 60;
}
inline constexpr bool isProfileRate(const DisplayProfile& profile, int obtainedRate) {
    return obtainedRate >= profile.refreshRate - 1 && obtainedRate <= profile.refreshRate + 1;
}

// Buffer for the game-mode string; the profiles need 14 to 17 bytes.
inline constexpr std::size_t GAME_MODE_STRING_SIZE = 24;

// Formats GLUT's game-mode request, "WIDTHxHEIGHT:BITS@RATE", into `out`,
// never writing past its end. Returns `out`.
const char* formatGameModeString(const DisplayProfile& profile,
                                 char (&out)[GAME_MODE_STRING_SIZE]);
