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

// slotWidth is the largest whole number of pixels for which 60 slots fit in
// the width: 60 x 13 = 780 of 800, 60 x 17 = 1020 of 1024, 60 x 21 = 1260
// of 1280, 60 x 32 = 1920 of 1920.
inline constexpr DisplayProfile PROFILE_800x600{800, 600, 16, 60, 13};
inline constexpr DisplayProfile PROFILE_1024x768{1024, 768, 16, 60, 17};
inline constexpr DisplayProfile PROFILE_1280x720{1280, 720, 16, 60, 21};
inline constexpr DisplayProfile PROFILE_1920x1080{1920, 1080, 16, 60, 32};

// The build picks its profile with -DQUORVANE_PROFILE=PROFILE_800x600 (or
// another PROFILE_WIDTHxHEIGHT above, one per line of sizes.txt); the
// programs' sources refuse to build without it.
#ifdef QUORVANE_PROFILE
inline constexpr DisplayProfile BUILD_PROFILE = QUORVANE_PROFILE;
#endif

// Buffer for the game-mode string; the profiles need 14 to 16 bytes.
inline constexpr std::size_t GAME_MODE_STRING_SIZE = 24;

// Formats GLUT's game-mode request, "WIDTHxHEIGHT:BITS@RATE", into `out`,
// never writing past its end. Returns `out`.
const char* formatGameModeString(const DisplayProfile& profile,
                                 char (&out)[GAME_MODE_STRING_SIZE]);
