// The slot ruler and the sweep bar. The bar moves one slot per composed
// frame, so its slot is the number of frames before it, modulo 60.
#include <GL/glut.h>

#include <cstdint>

#include "sweep_geometry.h"
#include "frame_passes.h"

namespace {

// The slot at which the next bar is drawn, 0 to SLOT_COUNT - 1.
std::int32_t slotIndex = 0;

}  // namespace

void drawRuler() {
    const std::int32_t lines = rulerLineCount(displayProfile);
    const float top = static_cast<float>(rulerTop());
    const float bottom = static_cast<float>(rulerBottom(displayProfile));
    glBegin(GL_LINES);
    glColor3f(1.0f, 1.0f, 1.0f);
    for (std::int32_t line = 0; line < lines; ++line) {
        const float x = static_cast<float>(rulerLineX(displayProfile, line));
        glVertex2f(x, top);
        glVertex2f(x, bottom);
    }
    glEnd();
}

void drawSweepBar() {
    glColor3f(0.0f, 1.0f, 0.0f);
    const BarQuad bar = barQuad(displayProfile, slotIndex);
    glBegin(GL_QUADS);
    glVertex2f(bar.x0, bar.y0);
    glVertex2f(bar.x1, bar.y0);
    glVertex2f(bar.x1, bar.y1);
    glVertex2f(bar.x0, bar.y1);
    glEnd();
    slotIndex = nextSlot(slotIndex);
}
