/*
 * Averages the frame rate over windows of just over a second, with all state in the caller's
 * meter.
 */
#include "frame_rate_meter.h"

std::uint32_t elapsedMillis(std::int32_t earlier, std::int32_t now) {
    // Unsigned subtraction wraps by definition; signed would overflow.
    return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(earlier);
}

bool countFrame(FrameRateMeter& meter, std::int32_t now) {
    meter.frameCount += 1;
    const std::uint32_t elapsed = elapsedMillis(meter.lastSampleTime, now);
    if (elapsed <= SAMPLE_WINDOW_MS) {
        return false;
    }
    // Elapsed exceeds 1000 here, so the divisor is never zero; 61 frames in 1016 ms give 60.04.
    meter.averageFps = static_cast<float>(static_cast<double>(meter.frameCount) * 1000.0 /
                                          static_cast<double>(elapsed));
    meter.lastSampleTime = now;
    meter.frameCount = 0;
    return true;
}
