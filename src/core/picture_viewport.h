// Where the picture goes in the window. The picture is always the profile's
// size; the window may not be. Under XFree86-VidMode the monitor shows the
// desktop's top-left corner in the new mode, while the game-mode window
// covers the whole desktop, so the picture is anchored at the window's
// top-left corner. OpenGL counts viewport rows from the window's bottom edge.
#pragma once

#include <cstdint>

#include "display_profile.h"

struct PictureViewport {
    std::int32_t x, y;           // lower-left corner, window pixels from the bottom-left
    std::int32_t width, height;  // always the profile's size
};

// The viewport for a window `windowHeight` pixels tall: the profile's
// rectangle with its top edge on the window's top edge. In a window of the
// profile's height this is (0, 0, width, height); in a taller one the
// picture moves up by the difference; in a shorter one y is negative and
// the picture's bottom rows fall outside the window.
PictureViewport pictureViewport(const DisplayProfile& profile, std::int32_t windowHeight);
