// Frame composition: one complete frame per call, as fast as GLUT's loop and
// the buffer swap allow. No pacing of its own.
#include <GL/glu.h>
#include <GL/glut.h>

#include "picture_viewport.h"
#include "test_pattern.h"

void renderFrame() {
    endOnExitSignal();

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The picture keeps the profile's size at the window's top-left corner,
    // the part the monitor shows when the window is larger than the mode.
    // The window's height is asked every frame: freeglut opens the game-mode
    // window at the mode's size and then makes it as large as the desktop.
    const PictureViewport viewport =
        pictureViewport(displayProfile, glutGet(GLUT_WINDOW_HEIGHT));
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);

    // Pixel-exact projection from the profile: origin top-left, y down.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0.0, static_cast<GLdouble>(displayProfile.width),
               static_cast<GLdouble>(displayProfile.height), 0.0);
    glMatrixMode(GL_MODELVIEW);

    // Blending is additive, so each pass adds its colour onto the last.
    drawRuler();
    drawStatus();
    drawSweepBar();

    glFlush();
    glutSwapBuffers();
}
