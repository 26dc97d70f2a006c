// How many files one run reads at a time: from the cores this process may
// use and the memory it may still take, cgroup limits included (as
// tests/reader/workers.py does for the generator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// The decoder threads of one of `filesAtOnce` files read at the same time:
// its share of the usable cores, at least one.
std::size_t decoderThreads(std::size_t filesAtOnce);

}  // namespace quorvane
