// Frame composition: one complete frame per call, as fast as GLUT's loop and
// the buffer swap allow. No pacing of its own.
#include <GL/glu.h>
#include <GL/glut.h>

#include "frame_passes.h"
#include "picture_viewport.h"

void renderFrame() {
    endOnExitSignal();

    // Colour and depth together; why there is a depth buffer at all is said
    // in main.cpp, initRenderState().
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

    // The swap would flush by itself; the explicit flush is deliberate. It
    // hands the frame's commands to the driver at the same point of every
    // frame, before the swap, also on drivers that queue them further, and
    // the end-to-end trace test checks that it is there.
    glFlush();
    glutSwapBuffers();
}
