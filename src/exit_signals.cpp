/*
 * Postpones ending on a signal: the handler stores its number, the program polls
 * pendingExitSignal, and endAsSignal finally lets the signal end the process.
 */
#include "exit_signals.h"

#include <signal.h>

#include <cstdlib>

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

// Async-signal-safe: one store to a sig_atomic_t, nothing else.
void recordSignal(int signalNumber) { caughtSignal = signalNumber; }

}  // namespace

void catchExitSignals() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : EXIT_SIGNALS) {
        struct sigaction previous {};
        // Passing no new action only queries, so an inherited SIG_IGN is noticed before the
        // handler could replace it.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
}

int pendingExitSignal() { return caughtSignal; }

void endAsSignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    // The default action must be back before this unblocks the signal: one already pending is
    // delivered here and would otherwise just be recorded again.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signalNumber);
    // Not reached: the default action of every exit signal ends the process.
    std::_Exit(128 + signalNumber);
}
