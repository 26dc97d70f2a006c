// The frame and its three drawing passes, and the profile they all draw
// for. What one file alone uses (the render state, the keyboard callback,
// the text helper) stays local to that file.
#pragma once

#include "display_profile.h"

#ifndef QUORVANE_PROFILE
#error "build with -DQUORVANE_PROFILE=PROFILE_WIDTHxHEIGHT, e.g. PROFILE_800x600 (built_profiles.h)"
#endif

// The program's one profile: main() copies BUILD_PROFILE into it once, before
// it asks for the video mode, and nothing writes it afterwards. All drawing
// uses these requested values, never the size of the mode actually obtained.
extern DisplayProfile displayProfile;

// Called at the start of every frame (main.cpp): after an exit signal,
// leaves game mode (the desktop's mode comes back) and ends the process as
// the signal would.
void endOnExitSignal();

// Frame composition (frame.cpp): GLUT's display and idle callback.
void renderFrame();

// Slot ruler and sweep bar (ruler_bar.cpp). The bar pass owns the slot index
// and advances it once per frame.
void drawRuler();
void drawSweepBar();

// Status overlay (status_overlay.cpp). The status pass owns the frame-rate
// meter and counts one frame per call.
void drawStatus();
