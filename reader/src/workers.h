// How many files one run reads at a time: from the cores this process may
// use and the memory it may still take, cgroup limits included (as
// tests/reader/workers.py does for the generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvane {

// The CPUs this process may run on (its affinity), or fewer when a cgroup's
// CPU quota allows less time than that; at least one.
std::size_t usableCores();

// Bytes this process may still take: MemAvailable, or what its cgroup's
// limit leaves if that is less; none when neither can be read.
std::optional<std::int64_t> memoryAvailable();

// The most one read holds, measured: some 260 MiB for a 67-megapixel photo,
// whose decoded picture alone is 200 MB.
inline constexpr std::int64_t READ_MEMORY = 300LL * 1024 * 1024;

// How many of `files` to read at a time: one per usable core, no more than
// half of the memory available holds at READ_MEMORY each, at least one.
std::size_t readThreads(std::size_t files);

// Cores that no file's reading uses at the moment, which a photo's reading
// may borrow for its steps that do not depend on each other (a run of one
// photo on two cores has one): the run lends those its readers leave
// over, and each reader that has no file left lends its own.
void lendCores(std::ptrdiff_t cores);

// While one lives on a thread, that thread's forEach may borrow the cores
// lent: a photo's reading does; a video's frames keep to the threads they
// have (its decoder's take the cores).
class BorrowingCores {
public:
    BorrowingCores();
    ~BorrowingCores();
    BorrowingCores(const BorrowingCores&) = delete;
    BorrowingCores& operator=(const BorrowingCores&) = delete;

private:
    bool before_;
};

// Where threads started together begin. On a busy machine the system may
// queue threads started at the same moment on one CPU and leave them there
// while another of the process's CPUs runs other work: the two readers of
// a run on two CPUs shared one in about half the runs measured, and took
// half again as long. A thread begun on a CPU of its own stays free to
// move after.
class CpuSpread {
public:
    // The CPUs this process may run on, counted from the one the calling
    // thread runs on.
    CpuSpread();
    // Moves the calling thread to the `k`-th of them (counted round; the
    // 0th is the one the spread was made on), then lets it run on all of
    // them again. Nothing where the CPUs cannot be set.
    void moveTo(std::size_t k) const;

private:
    std::vector<int> cpus_;
};

// Runs step(0) to step(count - 1), each once and in no set order, on this
// thread and on as many cores borrowed as are lent and of use (none unless
// a BorrowingCores lives on this thread; the threads started borrow none,
// and each begins on a CPU after this thread's: CpuSpread);
// returns when every step has run, rethrowing the first exception thrown.
// Each step must touch only what is its own.
void forEach(std::size_t count, const std::function<void(std::size_t)>& step);

// Runs step(0) to step(count - 1) at once, each on its own thread (this
// one and cores borrowed), when as many cores as that are lent; else runs
// none and returns false (work split so as to pay only when done at once).
bool inParallel(std::size_t count, const std::function<void(std::size_t)>& step);

// The decoder threads of one of `filesAtOnce` files read at the same time:
// its share of the usable cores, at least one.
std::size_t decoderThreads(std::size_t filesAtOnce);

}  // namespace quorvane
