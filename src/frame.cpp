// Frame composition: one complete frame per call, as fast as GLUT's loop and
// the buffer swap allow. No pacing of its own.
#include <GL/glu.h>
#include <GL/glut.h>

#include "frame_passes.h"

void renderFrame() {
    // Colour and depth together; why there is a depth buffer at all is said
    // in main.cpp, initRenderState().
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Pixel-exact projection from the profile: origin top-left, y down.
    glViewport(0, 0, displayProfile.width, displayProfile.height);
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
