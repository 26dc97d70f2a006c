// How many files one run reads at a time follows the CPUs the process may
// run on (its affinity, as taskset sets it) and the memory left.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>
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
