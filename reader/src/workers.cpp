#include "workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Of the memory still available, what one run may plan to take.
constexpr double MEMORY_SHARE = 0.5;
// Limits at or above this are cgroup v1's "no limit".
constexpr std::int64_t NO_LIMIT = std::int64_t{1} << 60;

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::optional<std::int64_t> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const long long v = std::stoll(*text, &used);
        return used == text->size() ? std::optional<std::int64_t>(v) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// {controller: path} of this process's cgroups ("" for cgroup v2).
std::map<std::string, std::string> cgroups() {
    std::map<std::string, std::string> found;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        std::istringstream names(controllers);
        std::string name;
        if (controllers.empty()) {
            found[""] = path;
        }
        while (std::getline(names, name, ',')) {
            found[name] = path;
        }
    }
    return found;
}

// The cgroup's folder under `root` and each one above it.
std::vector<std::string> levels(const std::string& root, const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    std::vector<std::string> out;
    for (std::size_t k = parts.size() + 1; k-- > 0;) {
        std::string dir = root;
        for (std::size_t i = 0; i < k; ++i) {
            dir += "/" + parts[i];
        }
        out.push_back(dir);
    }
    return out;
}

// Page cache the cgroup counts as used but gives back when asked.
std::int64_t inactiveFile(const std::string& dir, const std::string& key) {
    std::ifstream in(dir + "/memory.stat");
    std::string name;
    std::int64_t value = 0;
    while (in >> name >> value) {
        if (name == key) {
            return value;
        }
    }
    return 0;
}

// Bytes left under the tightest cgroup memory limit.
std::optional<std::int64_t> cgroupMemoryLeft() {
    const auto groups = cgroups();
    std::optional<std::int64_t> left;
    const auto take = [&left](std::int64_t v) { left = std::min(left.value_or(v), v); };
    if (const auto v1 = groups.find("memory"); v1 != groups.end()) {
        for (const std::string& d : levels("/sys/fs/cgroup/memory", v1->second)) {
            const auto limit = number(readText(d + "/memory.limit_in_bytes"));
            const auto usage = number(readText(d + "/memory.usage_in_bytes"));
            if (limit && usage && *limit < NO_LIMIT) {
                take(*limit - *usage + inactiveFile(d, "total_inactive_file"));
            }
        }
    } else if (const auto v2 = groups.find(""); v2 != groups.end()) {
        for (const std::string& d : levels("/sys/fs/cgroup", v2->second)) {
            const auto limit = number(readText(d + "/memory.max"));
            const auto usage = number(readText(d + "/memory.current"));
            if (limit && usage) {
                take(*limit - *usage + inactiveFile(d, "inactive_file"));
            }
        }
    }
    if (left) {
        left = std::max<std::int64_t>(0, *left);
    }
    return left;
}

// The tightest cgroup CPU quota, in CPUs.
std::optional<double> cpuQuota() {
    const auto groups = cgroups();
    std::optional<double> quota;
    const auto take = [&quota](double v) { quota = std::min(quota.value_or(v), v); };
    if (const auto v1 = groups.find("cpu"); v1 != groups.end()) {
        for (const std::string& d : levels("/sys/fs/cgroup/cpu", v1->second)) {
            const auto q = number(readText(d + "/cpu.cfs_quota_us"));
            const auto period = number(readText(d + "/cpu.cfs_period_us"));
            if (q && period && *q > 0 && *period > 0) {
                take(static_cast<double>(*q) / static_cast<double>(*period));
            }
        }
    } else if (const auto v2 = groups.find(""); v2 != groups.end()) {
        for (const std::string& d : levels("/sys/fs/cgroup", v2->second)) {
            std::istringstream in(readText(d + "/cpu.max").value_or("max"));
            std::string q;
            std::string period;
            in >> q >> period;
            const auto qv = number(q);
            const auto pv = number(period);
            if (qv && pv && *qv > 0 && *pv > 0) {
                take(static_cast<double>(*qv) / static_cast<double>(*pv));
            }
        }
    }
    return quota;
}

// Cores lent and not borrowed at the moment.
std::atomic<std::ptrdiff_t> spareCores{0};
thread_local bool mayBorrow = false;

// Takes up to `wanted` of the spare cores; how many it took.
std::size_t borrow(std::size_t wanted) {
    std::ptrdiff_t spare = spareCores.load();
    std::ptrdiff_t take = 0;
    do {
        take = std::min(std::max<std::ptrdiff_t>(spare, 0), static_cast<std::ptrdiff_t>(wanted));
    } while (take > 0 && !spareCores.compare_exchange_weak(spare, spare - take));
    return static_cast<std::size_t>(take);
}

}  // namespace

void lendCores(std::ptrdiff_t cores) {
    spareCores += cores;
}

BorrowingCores::BorrowingCores() : before_(mayBorrow) {
    mayBorrow = true;
}

BorrowingCores::~BorrowingCores() {
    mayBorrow = before_;
}

CpuSpread::CpuSpread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return;
    }
    const int here = sched_getcpu();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus_.push_back(cpu);
        }
    }
    // From this thread's own CPU, round.
    const auto first = std::find(cpus_.begin(), cpus_.end(), here);
    if (first != cpus_.end()) {
        std::rotate(cpus_.begin(), first, cpus_.end());
    }
}

void CpuSpread::moveTo(std::size_t k) const {
    if (cpus_.size() < 2) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus_[k % cpus_.size()], &one);
    // The system moves a thread off a CPU it may no longer use before the
    // call returns; given all of them back, it stays where it is until the
    // system has a reason to move it.
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        return;
    }
    cpu_set_t all;
    CPU_ZERO(&all);
    for (const int cpu : cpus_) {
        CPU_SET(cpu, &all);
    }
    sched_setaffinity(0, sizeof all, &all);
}

namespace {

// Runs the steps on this thread and `helpers` cores borrowed, which it
// gives back; the number of threads started (fewer when none can be).
std::size_t runOn(std::size_t helpers, std::size_t count, const std::function<void(std::size_t)>& step) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr thrown;
    std::mutex lock;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                step(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(lock);
                if (!thrown) {
                    thrown = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> threads;
    const std::optional<CpuSpread> spread = helpers > 0 ? std::optional<CpuSpread>(std::in_place) : std::nullopt;
    try {
        threads.reserve(helpers);
        while (threads.size() < helpers) {
            // Helper k on the k-th CPU after this thread's.
            threads.emplace_back([&work, &spread, k = threads.size() + 1] {
                spread->moveTo(k);
                work();
            });
        }
    } catch (const std::exception&) {
        // No thread to be had: the steps run on those there are.
    }
    lendCores(static_cast<std::ptrdiff_t>(helpers - threads.size()));
    work();
    for (std::thread& t : threads) {
        t.join();
    }
    lendCores(static_cast<std::ptrdiff_t>(threads.size()));
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    return threads.size();
}

}  // namespace

void forEach(std::size_t count, const std::function<void(std::size_t)>& step) {
    runOn(mayBorrow && count > 1 ? borrow(count - 1) : 0, count, step);
}

bool inParallel(std::size_t count, const std::function<void(std::size_t)>& step) {
    if (count == 0 || !mayBorrow) {
        return false;
    }
    const std::size_t helpers = borrow(count - 1);
    if (helpers < count - 1) {
        lendCores(static_cast<std::ptrdiff_t>(helpers));
        return false;
    }
    // Had a thread not started, the steps have still all run, one after
    // another.
    runOn(helpers, count, step);
    return true;
}

std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t cores = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    if (const auto quota = cpuQuota()) {
        cores = std::min(cores, static_cast<std::size_t>(std::max(1.0, std::ceil(*quota))));
    }
    return cores;
}

std::optional<std::int64_t> memoryAvailable() {
    std::optional<std::int64_t> available;
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::int64_t kib = 0;
    std::string unit;
    while (in >> name >> kib) {
        std::getline(in, unit);
        if (name == "MemAvailable:") {
            constexpr std::int64_t KIB = 1024;
            available = kib * KIB;
        }
    }
    if (const auto left = cgroupMemoryLeft()) {
        available = std::min(available.value_or(*left), *left);
    }
    return available;
}

std::size_t readThreads(std::size_t files) {
    std::size_t threads = std::min(usableCores(), std::max<std::size_t>(files, 1));
    // One thread whatever the memory: a run of one file does not read
    // the limits (some 0.2 ms of its start).
    if (threads == 1) {
        return threads;
    }
    if (const auto available = memoryAvailable()) {
        const auto fit = static_cast<std::size_t>(static_cast<double>(*available) * MEMORY_SHARE /
                                                  static_cast<double>(READ_MEMORY));
        threads = std::min(threads, std::max<std::size_t>(fit, 1));
    }
    return threads;
}

std::size_t decoderThreads(std::size_t filesAtOnce) {
    return std::max<std::size_t>(1, usableCores() / std::max<std::size_t>(filesAtOnce, 1));
}

}  // namespace quorvane
