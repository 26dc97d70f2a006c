// Benchmark reference: starts exactly like a Quorvane program (GLUT set-up,
// game mode, render state, callbacks) but composes each frame of nothing but
// a clear and a buffer swap. Whatever frame rate it reaches is what the
// driver allows before any drawing.
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "display_profile.h"

#ifndef QUORVANE_PROFILE
#error "build with -DQUORVANE_PROFILE=PROFILE_WIDTHxHEIGHT, e.g. PROFILE_800x600"
#endif

namespace {

void renderClearOnly() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void onKey(unsigned char key, int /*x*/, int /*y*/) {
    if (key == 27 || key == 'q') {
        std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);

    const DisplayProfile profile = BUILD_PROFILE;
    char gameMode[GAME_MODE_STRING_SIZE];
    glutGameModeString(formatGameModeString(profile, gameMode));
    if (glutGameModeGet(GLUT_GAME_MODE_POSSIBLE) == 0) {
        std::fputs("The select mode is not available\n", stdout);
        return 1;
    }
    glutEnterGameMode();

    glClearColor(0.0f, 0.0f, 0.5f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);

    glutDisplayFunc(renderClearOnly);
    glutIdleFunc(renderClearOnly);
    glutKeyboardFunc(onKey);
    glutMainLoop();
    return 0;
}
