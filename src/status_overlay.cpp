// The status overlay: title, measured average frame rate and the requested
// display settings, in red at the top-left corner.
#include <GL/glut.h>

#include "frame_rate_meter.h"
#include "status_text.h"
#include "frame_passes.h"

namespace {

FrameRateMeter frameRateMeter{0, 0, 0.0f};

// One line at raster position (x, y), y being the baseline, character by
// character in GLUT's 8x13 bitmap font.
void drawString(int x, int y, const char* text) {
    glRasterPos2i(x, y);
    for (const char* c = text; *c != '\0'; ++c) {
        glutBitmapCharacter(GLUT_BITMAP_8_BY_13, static_cast<unsigned char>(*c));
    }
}

}  // namespace

void drawStatus() {
    countFrame(frameRateMeter, glutGet(GLUT_ELAPSED_TIME));

    // Set before the first raster position, so all three lines take it.
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);

    char line[STATUS_LINE_SIZE];
    drawString(STATUS_X, TITLE_BASELINE, TITLE_TEXT);
    drawString(STATUS_X, FRAME_RATE_BASELINE,
               formatFrameRateLine(line, sizeof line, frameRateMeter.averageFps));
    drawString(STATUS_X, SETTINGS_BASELINE,
               formatSettingsLine(line, sizeof line, displayProfile));
}
