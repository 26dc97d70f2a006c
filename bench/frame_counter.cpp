// Frame counter for the benchmark, loaded with LD_PRELOAD into an unmodified
// program. It wraps glutSwapBuffers, counts the swaps and, once, measures a
// window of steady running:
//
//   QUORVANE_BENCH_OUT       file to write the figures to (required; without
//                            it the counter only passes swaps through)
//   QUORVANE_BENCH_START     CLOCK_REALTIME at exec, "SECONDS.MICROSECONDS"
//                            (bash's $EPOCHREALTIME), for the first-frame time
//   QUORVANE_BENCH_WARMUP_MS running time before the window opens (1000)
//   QUORVANE_BENCH_WINDOW_MS length of the window (3000)
//
// At the first swap after the window closes it writes, as "key value" lines:
// frames and seconds of the window, the process's CPU seconds in it (every
// thread, the driver's included), the peak resident set so far (VmHWM, kB)
// and the milliseconds from exec to the return of the first swap. Then it
// goes on passing swaps through; the program runs until it is told to stop.
//
// Per frame it adds one call through a pointer and one read of the
// monotonic clock, the same for every program measured.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using SwapFunction = void (*)();

struct Counter {
    SwapFunction realSwap = nullptr;
    const char* outPath = nullptr;
    double startRealtime = -1.0;
    double warmupSeconds = 1.0;
    double windowSeconds = 3.0;

    std::uint64_t frames = 0;
    double firstFrameMs = -1.0;
    double loadTime = 0.0;

    bool windowOpen = false;
    bool done = false;
    std::uint64_t windowFrames0 = 0;
    double windowTime0 = 0.0;
    double windowCpu0 = 0.0;
};

Counter counter;

double clockSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double envDouble(const char* name, double fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const double parsed = std::strtod(value, &end);
    return (end != value && *end == '\0') ? parsed : fallback;
}

long peakResidentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

void writeFigures(std::uint64_t frames, double seconds, double cpuSeconds) {
    char tmpPath[4096];
    std::snprintf(tmpPath, sizeof tmpPath, "%s.tmp", counter.outPath);
    std::FILE* out = std::fopen(tmpPath, "w");
    if (out == nullptr) {
        return;
    }
    std::fprintf(out, "frames %llu\n", static_cast<unsigned long long>(frames));
    std::fprintf(out, "seconds %.6f\n", seconds);
    std::fprintf(out, "cpu_seconds %.6f\n", cpuSeconds);
    std::fprintf(out, "peak_rss_kb %ld\n", peakResidentKb());
    std::fprintf(out, "first_frame_ms %.3f\n", counter.firstFrameMs);
    std::fclose(out);
    std::rename(tmpPath, counter.outPath);  // readers never see half a file
}

__attribute__((constructor)) void initCounter() {
    counter.loadTime = clockSeconds(CLOCK_MONOTONIC);
    counter.realSwap = reinterpret_cast<SwapFunction>(dlsym(RTLD_NEXT, "glutSwapBuffers"));
    counter.outPath = std::getenv("QUORVANE_BENCH_OUT");
    counter.startRealtime = envDouble("QUORVANE_BENCH_START", -1.0);
    counter.warmupSeconds = envDouble("QUORVANE_BENCH_WARMUP_MS", 1000.0) / 1000.0;
    counter.windowSeconds = envDouble("QUORVANE_BENCH_WINDOW_MS", 3000.0) / 1000.0;
}

}  // namespace

extern "C" void glutSwapBuffers() {
    if (counter.realSwap == nullptr) {
        std::fputs("frame_counter: glutSwapBuffers not found\n", stderr);
        std::_Exit(3);
    }
    counter.realSwap();
    ++counter.frames;
    if (counter.done || counter.outPath == nullptr) {
        return;
    }
    const double now = clockSeconds(CLOCK_MONOTONIC);
    if (counter.frames == 1) {
        if (counter.startRealtime > 0.0) {
            counter.firstFrameMs = (clockSeconds(CLOCK_REALTIME) - counter.startRealtime) * 1000.0;
        }
        counter.loadTime = now;  // the warm-up counts from the first frame
        return;
    }
    if (!counter.windowOpen) {
        if (now - counter.loadTime >= counter.warmupSeconds) {
            counter.windowOpen = true;
            counter.windowFrames0 = counter.frames;
            counter.windowTime0 = now;
            counter.windowCpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        }
        return;
    }
    if (now - counter.windowTime0 >= counter.windowSeconds) {
        counter.done = true;
        writeFigures(counter.frames - counter.windowFrames0, now - counter.windowTime0,
                     clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - counter.windowCpu0);
    }
}
