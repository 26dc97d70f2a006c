// The readable table on standard output: one line per photo, one per video
// with its own summary, then the summary over everything.
#pragma once

#include <ostream>
#include <vector>

#include "quorvane/read.h"

namespace quorvane {

// A count with its unit, in the singular for one: "1 frame", "0 frames",
// "3 files".
std::string counted(long long n, const std::string& unit);

// One photo's or video frame's reading, e.g. "lag 2 frames (33.3 ms)".
std::string describeReading(const Reading& reading, double refreshHz);

// One screen, e.g. "800x600 slot 14" or "1280x720 frame change 14/15 (0.70/0.30)".
std::string describeScreen(const ScreenResult& screen);

void writeTable(std::ostream& out, const std::vector<FileResult>& files, const Summary& total,
                double refreshHz);

// The summary block: counts, the statistics in frames and milliseconds,
// the histogram.
void writeSummaryText(std::ostream& out, const Summary& summary, double refreshHz);

}  // namespace quorvane
