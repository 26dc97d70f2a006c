// The benchmark's reference frame: nothing but a clear of both buffers and
// the swap. Linked with the program's own main.cpp, so the reference starts
// exactly as the programs do (GLUT set-up, game mode, render state,
// callbacks) and its frame rate is what the driver allows before any
// drawing.
#include <GL/glut.h>

#include "frame_passes.h"

void renderFrame() {
    endOnExitSignal();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}
