// The lag at the top, the middle and the bottom of the screen, as hardware
// lag testers report it: the bar runs the screen's full height, so a video
// frame's bar is read at three heights of the screen measured. A display
// that scans its rows top to bottom shows its bottom later than its top;
// one that changes its whole picture at once (DLP, some OLED modes) shows
// them together. The model and its figures: docs/timing.md.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <opencv2/core.hpp>

#include "pixels.h"
#include "profiles.h"
#include "quorvane/read.h"
#include "quorvane/statistics.h"

namespace quorvane {

// The heights read, as shares of the screen's height from its top: an
// eighth from the top (below the status lines, which end 60 rows down on
// every program, 75 of 600 on the smallest), the middle (the ruler band's,
// where the lag is read) and an eighth from the bottom.
inline constexpr std::array<double, 3> HEIGHTS{0.125, 0.5, 0.875};
// Their places in HEIGHTS, and in HeightLags::lags.
inline constexpr std::size_t HEIGHT_TOP = 0;
inline constexpr std::size_t HEIGHT_MIDDLE = 1;
inline constexpr std::size_t HEIGHT_BOTTOM = 2;

// How far beyond the ruler band, where the lines are, the farthest height
// lies: in screen heights.
double beyondBand(const Profile& p);

// How far the slots' columns at screen row `row` stand from the band
// lattice's carried there by the outline, in screen columns: the bar
// followed from the band's middle to the row (its edges stand on the
// ruler's lines), a line through the rows outside the band. An outline a
// few pixels off is made good by the lattice in the band, not a third of
// the screen above or below it. 0, the outline's columns, when the bar is
// not followed that far (it wraps round at that height), or in a picture
// not of 8-bit BGR pixels.
double columnsOff(const Pixels& pixels, const ScreenResult& screen, const Profile& p, double row);

// A screen's columnsOff at the top and the bottom heights (HEIGHTS' first
// and last), which the tear search and the heights both sample: 0 for a
// screen whose program is not known.
struct ColumnsAtHeights {
    double top = 0;
    double bottom = 0;
};
ColumnsAtHeights columnsAtHeights(const Pixels& pixels, const ScreenResult& screen);

// Sets a video frame's lags at the three heights (HeightLags), for a
// reading whose two bars were read (a frame change too), when the other
// screen's bar reads at the top and the bottom as well; the scan's
// possible error is that of a readout of up to `longestReadoutMs`. A
// video's rows are its pictures' own (it is never turned).
// `columns`: the other screen's columnsAtHeights, when found already.
void applyHeights(Reading& reading, const Pixels& bgr, double longestReadoutMs,
                  const ColumnsAtHeights* columns = nullptr);

// A reading's lags at the three heights with the rolling shutter's
// correction for its readout (ShutterTiming::readoutMs: --readout or the
// video's estimate), as read without one. For a reading with heights.
std::array<double, 3> heightLags(const Reading& reading);

// Adds a reading's lags at the three heights, if it has them, to a
// summary: a video's, once its readings are corrected for its readout.
void countHeights(Summary& summary, const Reading& reading);

// The camera's readout from the lags at the top and the bottom of the
// screen measured, when that screen changes its whole picture at once:
// the camera reads its bottom later, so its bottom's lag less its top's
// is the readout's share between them, taken off (a scanning display's
// shows its scan, 0.72 frame, which no readout of a video at `fps` can
// undo). Readings without a readout of their own; none when the screen
// may scan or too few readings have their heights.
std::optional<ReadoutEstimate> readoutFromHeights(const Readings& readings, double fps);

// What the screen measured is, from the bottom's lag less the top's.
enum class DisplayScan { Scanning, WholeFrame, Unclear };

// "scanning", "whole-frame", "unclear"
const char* displayScanName(DisplayScan scan);

// The lags at the three heights over a summary's readings, and the scan.
struct HeightsSummary {
    std::array<Statistics, 3> lags;
    // The bottom's lag less the top's, reading by reading, frames.
    Statistics scan;
    DisplayScan display = DisplayScan::Unclear;
    double possibleError = 0;  // Summary::scanPossibleError
    double beyondBand = 0;     // Summary::beyondBand
    // The scan over the screen's whole height, frames: from the heights'
    // to the full height's.
    double fullScan() const { return scan.mean / (HEIGHTS[HEIGHT_BOTTOM] - HEIGHTS[HEIGHT_TOP]); }
};

// None when no reading has its heights read.
std::optional<HeightsSummary> summariseHeights(const Summary& summary);

}  // namespace quorvane
