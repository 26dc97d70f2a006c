// The frame-rate meter: counts composed frames and, once per sampling window
// of more than a second, turns the count into an average frame rate.
#pragma once

#include <cstdint>

// A sample is taken once strictly more than this many milliseconds have
// passed since the last one.
inline constexpr std::uint32_t SAMPLE_WINDOW_MS = 1000;

struct FrameRateMeter {
    std::int32_t frameCount;      // frames since the last sample, this one included
    std::int32_t lastSampleTime;  // GLUT elapsed time of the last sample, ms
    float averageFps;             // frame rate worked out at the last sample
};

// Milliseconds from `earlier` to `now` on GLUT's 32-bit millisecond clock.
// Worked out modulo 2^32, so it stays right when the clock wraps after about
// 24.8 days.
std::uint32_t elapsedMillis(std::int32_t earlier, std::int32_t now);

// Counts one frame composed at GLUT elapsed time `now` and takes a sample if
// the window has closed. Returns true when it took one.
bool countFrame(FrameRateMeter& meter, std::int32_t now);
