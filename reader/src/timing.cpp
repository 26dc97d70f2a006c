#include "timing.h"

#include <algorithm>
#include <cmath>

#include "profiles.h"
#include "rectify.h"

namespace quorvane {

double barRow(const ScreenResult& screen, cv::Size decoded, int quarters) {
    const cv::Point2d middle = [&] {
        if (!screen.profile) {
            return cv::Point2d((screen.corners[0] + screen.corners[1] + screen.corners[2] + screen.corners[3]) *
                               0.25F);
        }
        const Profile& p = PROFILES[*screen.profile];
        const int slot = std::max(screen.slot.slot, 0);
        const double column = p.barColumn(slot) + p.slotWidth / 2.0;
        return cv::Point2d(mapPoint(screen.toPicture, {column, (p.bandTop() + p.bandBottom()) / 2.0}));
    }();
    // The decoded picture's row of a point of the picture turned to read it.
    constexpr int TURNS = 4;
    switch (((quarters % TURNS) + TURNS) % TURNS) {
    case 1:  // clockwise: the decoded rows run right to left
        return decoded.height - 1 - middle.x;
    case 2:
        return decoded.height - 1 - middle.y;
    case 3:
        return middle.x;
    default:
        return middle.y;
    }
}

double longestReadout(double fps) {
    constexpr double MS = 1000.0;
    return fps > 0 ? std::min(MAX_READOUT_MS, MS / fps) : MAX_READOUT_MS;
}

void applyShutter(Reading& reading, const Settings& settings, cv::Size decoded, int quarters,
                  double longestReadoutMs) {
    reading.shutter.reset();
    if (!reading.lag || !reading.reference || reading.screens.size() < 2 || decoded.height <= 0) {
        return;
    }
    const ScreenResult& ref = reading.screens[*reading.reference];
    const ScreenResult& other = reading.screens[1 - *reading.reference];
    ShutterTiming timing;
    timing.referenceRow = barRow(ref, decoded, quarters);
    timing.otherRow = barRow(other, decoded, quarters);
    timing.rowsApart = (timing.otherRow - timing.referenceRow) / decoded.height;
    // The other screen, read rowsApart of the readout later, shows a frame
    // that much newer: the lag read is short by that time in frames.
    constexpr double MS = 1000.0;
    const double framesPerMs = reading.refresh.hz / MS;
    if (settings.readoutMs) {
        timing.readoutMs = settings.readoutMs;
        timing.correction = timing.rowsApart * *settings.readoutMs * framesPerMs;
    } else {
        timing.possibleError = timing.rowsApart * longestReadoutMs * framesPerMs;
    }
    reading.shutter = timing;
}

double shutterFrames(double rowsApart, double readoutMs, double hz) {
    constexpr double MS = 1000.0;
    return rowsApart * readoutMs * hz / MS;
}

}  // namespace quorvane
