/*
 * Formats the overlay's two variable lines into the caller's buffer, so a returned line lasts only
 * until that buffer is reused.
 */
#include "status_text.h"

#include <cstdio>

const char* formatFrameRateLine(char* out, std::size_t size, float averageFps) {
    std::snprintf(out, size, "Average FPS: %4.2f", static_cast<double>(averageFps));
    return out;
}

const char* formatSettingsLine(char* out, std::size_t size, const DisplayProfile& profile) {
    std::snprintf(out, size, "Display settings: %dx%d %db @ %dHz", profile.width,
                  profile.height, profile.bitsPerPixel, profile.refreshRate);
    return out;
}
