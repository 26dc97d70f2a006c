// Start-up and event loop: enter the profile's video mode through GLUT's game
// mode, set the render state once and hand control to GLUT for good.
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "built_profiles.h"
#include "exit_signals.h"
#include "frame_passes.h"

DisplayProfile displayProfile{};

namespace {

constexpr unsigned char KEY_ESCAPE = 27;
constexpr unsigned char KEY_QUIT = 'q';

// Set once, after the mode has been entered; no frame changes it.
void initRenderState() {
    glClearColor(0.0f, 0.0f, 0.5f, 0.0f);
    // The depth buffer is requested and cleared, but never tested: with the
    // depth test off nothing hides anything, and every pass adds onto the
    // last. It is kept on purpose. Asking for it makes GLX choose the
    // visual the pattern's colours and timing were established with (on
    // some drivers a visual without depth has another colour depth), and
    // every frame clears depth with colour, which is one clear of both
    // buffers on most hardware. The end-to-end tests check both.
    glClearDepth(1.0);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // Additive: every fragment, scaled by its alpha, adds onto the buffer.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
}

void onKey(unsigned char key, int /*x*/, int /*y*/) {
    if (key == KEY_ESCAPE || key == KEY_QUIT) {
        // GLUT puts the former video mode back as the process exits.
        std::exit(0);
    }
}

}  // namespace

void endOnExitSignal() {
    const int signalNumber = pendingExitSignal();
    if (signalNumber == 0) {
        return;
    }
    // The exit that a signal takes skips GLUT's own restoring of the mode,
    // so leave game mode first; then end as the signal would.
    glutLeaveGameMode();
    endAsSignal(signalNumber);
}

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    // Double-buffered RGBA with a depth buffer: see initRenderState().
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);

    displayProfile = BUILD_PROFILE;

    char gameMode[GAME_MODE_STRING_SIZE];
    glutGameModeString(formatGameModeString(displayProfile, gameMode));
    // Not possible, or (see insistsOnRate) only at another refresh rate:
    // either way no window has been opened yet.
    if (glutGameModeGet(GLUT_GAME_MODE_POSSIBLE) == 0 ||
        (insistsOnRate(displayProfile) &&
         !isProfileRate(displayProfile, glutGameModeGet(GLUT_GAME_MODE_REFRESH_RATE)))) {
        std::fputs("The select mode is not available\n", stdout);
        return 1;
    }
    // From here on the desktop's mode must come back however the program
    // ends: an exit signal is acted on by the next frame (endOnExitSignal).
    catchExitSignals();
    glutEnterGameMode();

    initRenderState();

    glutDisplayFunc(renderFrame);
    glutIdleFunc(renderFrame);
    glutKeyboardFunc(onKey);
    glutMainLoop();
    return 0;
}
