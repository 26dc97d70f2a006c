// Reading one input file, a photo or a video, into its readings (see
// quorvane/read.h): the steps inside.
#pragma once

#include <vector>

#include "quorvane/read.h"
#include "reading.h"
#include "statistics.h"

namespace quorvane {

// Adds a reading to a summary: its lag when used, else its reason.
void count(Summary& summary, const Reading& reading);

// Sets the reading's refresh from its screens' settings lines, or
// settings.refreshHz where neither is legible, and its warnings; screens
// whose lines name two programs give no lag.
void applyRefresh(Reading& reading, const Settings& settings);

// A used reading's lag in milliseconds at its refresh.
double lagMs(const Reading& reading);

// Follows the screens of a video from frame to frame: reads each frame at
// the outlines found before and looks for the screens afresh only when that
// reading fails. A video's bars are read across the band's middle (see
// BandRows).
class ScreenTracker {
public:
    Reading read(const cv::Mat& bgr, Reference reference);

private:
    std::vector<ScreenResult> tracked_;
};

}  // namespace quorvane
