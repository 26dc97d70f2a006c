// How many files one run reads at a time follows the CPUs the process may
// run on (its affinity, as taskset sets it) and the memory left.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "workers.h"

namespace {

// Runs the test on the first `count` CPUs of the process's own set, and
// puts the set back afterwards.
class OnCpus {
public:
    explicit OnCpus(std::size_t count) {
        CPU_ZERO(&saved_);
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        std::size_t taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        }
        enough_ = taken == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    OnCpus(const OnCpus&) = delete;
    OnCpus& operator=(const OnCpus&) = delete;
    ~OnCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool enough() const { return enough_; }

private:
    cpu_set_t saved_{};
    bool enough_ = false;
};

TEST(Workers, OneCpuReadsOneFileAtATime) {
    const OnCpus one(1);
    ASSERT_TRUE(one.enough());
    EXPECT_EQ(quorvane::usableCores(), 1U);
    EXPECT_EQ(quorvane::readThreads(8), 1U);
}

TEST(Workers, ThreadsFollowTheCpusTheFilesAndTheMemory) {
    const OnCpus two(2);
    if (!two.enough()) {
        GTEST_SKIP() << "fewer than two CPUs";
    }
    const auto available = quorvane::memoryAvailable();
    ASSERT_TRUE(available.has_value());
    if (quorvane::usableCores() < 2 || *available < 4 * quorvane::READ_MEMORY) {
        GTEST_SKIP() << "a CPU quota or the memory left allows one read at a time";
    }
    EXPECT_EQ(quorvane::usableCores(), 2U);
    EXPECT_EQ(quorvane::readThreads(8), 2U);
    EXPECT_EQ(quorvane::readThreads(1), 1U);
    EXPECT_EQ(quorvane::readThreads(0), 1U);
}

TEST(Workers, StepsRunOnceEachOnTheCoresLentOnlyWhileBorrowing) {
    constexpr std::size_t STEPS = 6;
    struct Case {
        const char* name;
        std::ptrdiff_t lent;
        bool borrowing;
        std::size_t threads;  // at most
    };
    const std::vector<Case> cases{
        {"lent and borrowing", 1, true, 2},
        {"lent, not borrowing", 1, false, 1},
        {"borrowing, none lent", 0, true, 1},
    };
    for (const Case& c : cases) {
        quorvane::lendCores(c.lent);
        std::optional<quorvane::BorrowingCores> borrowing;
        if (c.borrowing) {
            borrowing.emplace();
        }
        std::vector<std::atomic<int>> runs(STEPS);
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<std::size_t> started{0};
        quorvane::forEach(STEPS, [&](std::size_t i) {
            ++runs[i];
            {
                const std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            }
            // The first step waits a little for a second thread to come.
            if (started++ == 0) {
                for (int k = 0; k < 200 && started < 2; ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        for (std::size_t i = 0; i < STEPS; ++i) {
            EXPECT_EQ(runs[i], 1) << c.name << ": step " << i;
        }
        EXPECT_LE(threads.size(), c.threads) << c.name;
        if (c.threads > 1) {
            EXPECT_EQ(threads.size(), c.threads) << c.name;
        }
        // Two steps at once only with a core to borrow.
        EXPECT_EQ(quorvane::inParallel(2, [](std::size_t) {}), c.lent > 0 && c.borrowing) << c.name;
        borrowing.reset();
        quorvane::lendCores(-c.lent);
    }
}

TEST(Workers, AStepsExceptionReachesTheCaller) {
    quorvane::lendCores(1);
    {
        const quorvane::BorrowingCores borrowing;
        std::atomic<int> runs{0};
        EXPECT_THROW(quorvane::forEach(4,
                                       [&](std::size_t i) {
                                           ++runs;
                                           if (i == 2) {
                                               throw std::runtime_error("step 2");
                                           }
                                       }),
                     std::runtime_error);
        EXPECT_EQ(runs, 4);
        // The core borrowed is lent again.
        EXPECT_TRUE(quorvane::inParallel(2, [](std::size_t) {}));
    }
    quorvane::lendCores(-1);
}

// A thread moved to the k-th CPU from the spread's own runs there, and may
// run on all of the process's CPUs again after.
TEST(Workers, AThreadBeginsOnTheCpuItIsGivenAndStaysFreeToMove) {
    const OnCpus two(2);
    if (!two.enough()) {
        GTEST_SKIP() << "fewer than two CPUs";
    }
    // The system may move a thread between the move and the look at where
    // it is: a few tries, each moving there and back.
    constexpr int TRIES = 5;
    bool moved = false;
    for (int t = 0; t < TRIES && !moved; ++t) {
        const quorvane::CpuSpread spread;
        const int own = sched_getcpu();
        spread.moveTo(1);
        const bool away = sched_getcpu() != own;
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        EXPECT_EQ(CPU_COUNT(&set), 2);
        spread.moveTo(2);  // counted round: the spread's own
        moved = away && sched_getcpu() == own;
    }
    EXPECT_TRUE(moved);
}

TEST(Workers, DecodersShareTheCpusAmongTheFilesReadAtOnce) {
    const OnCpus four(4);
    if (!four.enough() || quorvane::usableCores() < 4) {
        GTEST_SKIP() << "fewer than four CPUs, or a CPU quota";
    }
    // Files read at once, and each one's decoder threads.
    const std::vector<std::pair<std::size_t, std::size_t>> cases{{0, 4}, {1, 4}, {2, 2}, {3, 1}, {8, 1}};
    for (const auto& [files, threads] : cases) {
        EXPECT_EQ(quorvane::decoderThreads(files), threads) << files << " files";
    }
}

}  // namespace
