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
// the width: 60 x 13 = 780 of 800, 60 x 17 = 1020 of 1024.
inline constexpr DisplayProfile PROFILE_800x600{800, 600, 16, 60, 13};
inline constexpr DisplayProfile PROFILE_1024x768{1024, 768, 16, 60, 17};

// The build picks its profile with -DQUORVANE_PROFILE=PROFILE_800x600 (or
// PROFILE_1024x768); the programs' sources refuse to build without it.
#ifdef QUORVANE_PROFILE
inline constexpr DisplayProfile BUILD_PROFILE = QUORVANE_PROFILE;
#endif

// Buffer for the game-mode string; the two profiles need 14 and 15 bytes.
inline constexpr std::size_t GAME_MODE_STRING_SIZE = 24;

// Formats GLUT's game-mode request, "WIDTHxHEIGHT:BITS@RATE", into `out`,
// never writing past its end. Returns `out`.
const char* formatGameModeString(const DisplayProfile& profile,
                                 char (&out)[GAME_MODE_STRING_SIZE]);
