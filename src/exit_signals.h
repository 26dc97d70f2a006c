// Ending on a signal with the desktop's mode back. GLUT puts the former video
// mode back from an exit handler, which a signal's default action skips. So
// SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise a flag here; the frame loop
// sees it, leaves game mode and then ends the process as the signal would.
#pragma once

#include <csignal>

inline constexpr int EXIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Catches the exit signals with a handler that only records the signal. A
// signal the program was started with ignored (as nohup does for SIGHUP)
// stays ignored. Interrupted system calls are restarted.
void catchExitSignals();

// The exit signal caught most recently, or 0 when none has been.
int pendingExitSignal();

// Ends the process as `signalNumber` would have if it had not been caught:
// its default action restored, unblocked and raised. The shell then sees
// 128 + signalNumber (130, 143, 129, 131).
[[noreturn]] void endAsSignal(int signalNumber);
