// The test-pattern program's GLUT callbacks and drawing passes, and the
// run-time profile they all read.
#pragma once

#include "display_profile.h"

#ifndef QUORVANE_PROFILE
#error "build with -DQUORVANE_PROFILE=PROFILE_WIDTHxHEIGHT, e.g. PROFILE_800x600"
#endif

// Set once at start-up from BUILD_PROFILE, read-only afterwards. All drawing
// uses these requested values, never the size of the mode actually obtained.
extern DisplayProfile displayProfile;

// Start-up and event loop (main.cpp).
void initRenderState();
void onKey(unsigned char key, int x, int y);
// Called at the start of every frame: after an exit signal, leaves game mode
// (the desktop's mode comes back) and ends the process as the signal would.
void endOnExitSignal();

// Frame composition (frame.cpp): GLUT's display and idle callback.
void renderFrame();

// Slot ruler and sweep bar (ruler_bar.cpp).
void drawRuler();
void drawSweepBar();

// Status overlay and frame-rate meter (status_overlay.cpp).
void drawStatus();
void drawString(int x, int y, const char* text);
