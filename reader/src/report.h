// The readable table on standard output: one line per photo, one per video
// with its own summary, then the summary over everything.
#pragma once

#include <ostream>
#include <vector>

#include "heights.h"
#include "quorvane/read.h"

namespace quorvane {

// A count with its unit, in the singular for one: "1 frame", "0 frames",
// "3 files".
std::string counted(long long n, const std::string& unit);

// One photo's or video frame's reading, e.g. "lag 2 frames (33.3 ms at
// 60 Hz, from the settings line)", or why there is none.
std::string describeLag(const Reading& reading);

// The same and its warnings, "; warning: ..." each.
std::string describeReading(const Reading& reading);

// The refresh a reading's lag is counted in and where it comes from:
// "120 Hz, from the settings line", "60 Hz, from the --refresh option".
std::string describeRefresh(const Reading& reading);

// What a reading warns of: a screen's frame rate off the refresh, a lag
// near half the wrap; `brief`, in a few words each (for a picture).
std::vector<std::string> describeWarnings(const Reading& reading, bool brief = false);

// One screen, e.g. "800x600 slot 14", "1920x1080 (120 Hz, 119.98 FPS) slot 3" (what
// its status lines say when legible) or "1280x720 frame change 14/15 (0.70/0.30)".
std::string describeScreen(const ScreenResult& screen);

// What the rolling shutter does to a reading's lag: the correction made
// with --readout, or, without it, the most the screens' heights allow the
// lag to be off; empty when that is too small to matter.
std::string describeShutter(const Reading& reading);

// A video's readout estimated from its tears, as a line of its own.
std::string describeReadout(const ReadoutEstimate& estimate);

// The possible error of lags read without a readout, from `low` (negative
// or 0) to `high` frames: "up to 0.40 frame more than read because the
// screens stand at different heights (...): put them side by side, or give
// --readout"; empty when too small to matter.
std::string describeShutterError(double low, double high);

// The display kind a video's scan shows: "scanning: its bottom shows 0.72
// frame after its top (...)", "whole-frame: ...", "unclear: ...".
std::string describeScan(const HeightsSummary& heights);

// The lags at the top, middle and bottom of a summary's readings and what
// the display's scan is; nothing when none was read.
void writeHeightsText(std::ostream& out, const Summary& summary);

void writeTable(std::ostream& out, const std::vector<FileResult>& files, const Summary& total);

// The summary block: counts, the statistics in frames and milliseconds,
// the histogram. The milliseconds are those of each reading at its refresh.
void writeSummaryText(std::ostream& out, const Summary& summary);

}  // namespace quorvane
