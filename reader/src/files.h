// Reading one input file, a photo or a video, into its readings (see
// quorvane/read.h): the steps inside.
#pragma once

#include <functional>
#include <vector>

#include "quorvane/read.h"
#include "reading.h"
#include "quorvane/statistics.h"

namespace quorvane {

// Bytes read to tell a file's kind: enough for every signature looked for.
inline constexpr std::size_t HEAD_BYTES = 64;

// Adds a reading to a summary: its lag when used, else its reason.
void count(Summary& summary, const Reading& reading);

// Sets the reading's refresh from its screens' settings lines, or
// settings.refreshHz where neither is legible, and its warnings; screens
// whose lines name two programs give no lag.
void applyRefresh(Reading& reading, const Settings& settings);

// Makes a region of a frame's picture hold its pixels (the whole picture,
// when the region is all of it).
using RegionOfFrame = std::function<void(cv::Rect region)>;

// Follows the screens of a video from frame to frame: reads each frame at
// the outlines found before and looks for the screens afresh only when that
// reading fails. A video's bars are read across the band's middle (see
// BandRows).
class ScreenTracker {
public:
    Reading read(const cv::Mat& bgr, Reference reference);
    // The same for a frame whose pixels are converted as they are needed:
    // `convert` makes a region of `bgr` (of `size`) hold the frame's
    // pixels before they are read.
    Reading read(const cv::Mat& bgr, cv::Size size, const RegionOfFrame& convert, Reference reference);

private:
    std::vector<ScreenResult> tracked_;
};

}  // namespace quorvane
