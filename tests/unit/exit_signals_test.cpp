#include "exit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>

namespace {

void restoreDefault(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

// What the death test's child runs: SIGQUIT's default action dumps core,
// which would leave a core file behind.
[[noreturn]] void endWithoutCore(int signalNumber) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    catchExitSignals();
    endAsSignal(signalNumber);
}

}  // namespace

// Each exit signal is only recorded: the process goes on, and the signal is
// there for the frame loop to see.
TEST(ExitSignals, CaughtSignalIsRecordedNotActedOn) {
    catchExitSignals();
    for (const int signalNumber : EXIT_SIGNALS) {
        ASSERT_EQ(std::raise(signalNumber), 0);
        EXPECT_EQ(pendingExitSignal(), signalNumber);
    }
    for (const int signalNumber : EXIT_SIGNALS) {
        restoreDefault(signalNumber);
    }
}

TEST(ExitSignals, HandlerRestartsInterruptedCalls) {
    catchExitSignals();
    struct sigaction installed {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &installed), 0);
    EXPECT_NE(installed.sa_handler, SIG_DFL);
    EXPECT_NE(installed.sa_flags & SA_RESTART, 0);
    for (const int signalNumber : EXIT_SIGNALS) {
        restoreDefault(signalNumber);
    }
}

// The end a shell sees as 128 + signal: killed by that very signal, even
// though the program had caught it.
TEST(ExitSignalsDeathTest, EndAsSignalEndsAsTheSignalWould) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signalNumber : EXIT_SIGNALS) {
        EXPECT_EXIT(endWithoutCore(signalNumber), ::testing::KilledBySignal(signalNumber), "")
            << signalNumber;
    }
}

// Started with SIGHUP ignored (nohup), the program keeps ignoring it.
TEST(ExitSignalsDeathTest, IgnoredSignalStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            catchExitSignals();
            std::raise(SIGHUP);
            std::exit(pendingExitSignal() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
