/*
 * Writes a profile as the text GLUT takes for a mode, such as 800x600:16@60.
 */
#include "display_profile.h"

#include <cstdio>

const char* formatGameModeString(const DisplayProfile& profile,
                                 char (&out)[GAME_MODE_STRING_SIZE]) {
    std::snprintf(out, sizeof out, "%dx%d:%d@%d", profile.width, profile.height,
                  profile.bitsPerPixel, profile.refreshRate);
    return out;
}
