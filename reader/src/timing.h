// When the camera saw each screen: a phone's camera reads its rows one
// after the other (rolling shutter), so a screen lower in the picture is
// seen later than one higher up, and the lag read between two screens at
// different heights carries that time as an error. The model and its
// figures: docs/timing.md.
#pragma once

#include <optional>
#include <vector>

#include "heights.h"
#include "pixels.h"
#include "quorvane/read.h"

namespace quorvane {

// The longest readout assumed when none is given, ms: a phone's sensor
// reads a full picture in at most about one frame of 30 fps video (photos
// and 30 fps video take 15-33 ms); a video's readout is bounded by its
// frame interval too (its rows are read before the next frame's begin).
inline constexpr double MAX_READOUT_MS = 33.4;

// The picture row, along the sensor's rows, at which a screen's bar was
// read: the middle of its ruler band (a video's bar is read across the
// band's middle, a photo's over the whole band), at its bar's column.
// `quarters`: the quarter turns clockwise the picture was given to read it
// (the sensor's rows are the picture's as decoded); `size` that picture's.
double barRow(const ScreenResult& screen, cv::Size decoded, int quarters);

// Sets the reading's shutter timing (a reading with a lag only) from its
// screens' rows: with settings.readoutMs, the correction; without, the
// most the lag may be off, for a readout of up to `longestReadoutMs`.
// With `estimate` (a video's, when settings.readoutMs is not given), the
// correction for the estimated readout.
void applyShutter(Reading& reading, const Settings& settings, cv::Size decoded, int quarters,
                  double longestReadoutMs = MAX_READOUT_MS, const ReadoutEstimate* estimate = nullptr);

// The frames a display at `hz` moves on while a readout of `readoutMs`
// passes `rowsApart` of the picture's rows (their share of its height).
double shutterFrames(double rowsApart, double readoutMs, double hz);

// The longest readout of a video at `fps` (0: unknown), ms.
double longestReadout(double fps);

// The share of a refresh a scanning display's visible rows take (the rest
// is its vertical blanking): 0.96 for the common video timings (1080 of
// 1125 lines, 720 of 750, 2160 of 2250), 0.95 to 0.975 across them and
// the reduced-blanking ones; the spread is half that range.
inline constexpr double SCAN_ACTIVE = 0.962;
inline constexpr double SCAN_ACTIVE_SPREAD = 0.0125;

// Rows sampled down a screen for its tear.
inline constexpr int TEAR_ROWS = 48;

// Where the bar of a screen that was read changes frames along the
// screen's height, if it does: sampled at the slot read and its two
// neighbours, from the screen's top to its bottom.
// The bar is sampled in its own columns at the screen's top and bottom
// (`columns`: columnsAtHeights), where an outline a few pixels off would
// have it sampled in the neighbours'.
std::optional<Tear> findTear(const Pixels& bgr, const ScreenResult& screen, const ColumnsAtHeights& columns);
std::optional<Tear> findTear(const Pixels& bgr, const ScreenResult& screen);

// A tear search's result: the tear, or without one whether the screen was
// read down its height (enough rows valid, from the first searched to the
// last) with no change among its rows (`untorn`), rather than left unknown.
struct TearSearch {
    std::optional<Tear> tear;
    bool untorn = false;
};
TearSearch searchTear(const Pixels& bgr, const ScreenResult& screen, const ColumnsAtHeights& columns);
TearSearch searchTear(const Pixels& bgr, const ScreenResult& screen);

// An estimated readout that leaves the correction this uncertain
// (standard error, refresh periods of readout: about frames of lag for
// screens far apart) gives only the displays' kinds.
inline constexpr double READOUT_MAX_ERROR = 0.15;

// The camera's readout from a video's tears: a tear at screen row y in a
// frame taken at t shows frame n where rho * t + rho * R * (Y0 + h * y) =
// n + a * y (rho the refresh, R the readout, Y0 + h * y the screen row's
// share of the picture's rows, a the display's scan: SCAN_ACTIVE, or 0 for
// a display that changes its whole picture at once). None when there are
// too few tears or they do not fit.
std::optional<ReadoutEstimate> estimateReadout(const Readings& readings, cv::Size size);

// The lag of a video frame whose two screens both show a tear, to a
// fraction of a frame: each screen's frame at its band's middle from the
// row of its tear (its scan, and the readout of `readoutPeriods` refresh
// periods, between the two rows), the other screen's taken back to when
// the reference's was seen. The displays' kinds come from `estimate`.
// None without both tears or when it strays from the lag read.
std::optional<double> tornLag(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods);

// How unevenly a video's frames caught the display's phase, a share of a
// frame: the largest gap between the share of its whole-frame readings in
// any stretch of the refresh and that stretch's length (the phases'
// discrepancy on the circle), over every refresh its reference's frames
// allow, or about the refresh the tears fitted (`displayHz`, in the
// camera's clock; 0: none) when they allow it: a camera near the refresh
// advances the reference by whole frames at it and at the tears' alike,
// but sweeps only part of the phase. A mean of whole-frame lags is off by
// no more than this for their rounding; 1 where the frames do not tell
// (too few, or not one refresh).
double phaseUnevenness(const Readings& readings, double displayHz = 0);

// A video frame's lag, frames, known to lie between low and high.
struct LagBounds {
    double low = 0;
    double high = 0;
};

// The lag of a video frame bounded where a screen shows no tear (a camera
// at the refresh catches each screen's change at one row, about half the
// phases outside the screen): a torn screen's frame at its band's middle
// as tornLag takes it, a screen read whole without a tear placed in the
// part of a frame that keeps its change off the rows where a tear shows;
// the other screen's taken back to when the reference's was seen.
// `exposure`: the camera's, refresh periods (a change blurs over that much
// of the scan: tearExposure); `size`: the picture's. None when a screen is
// on a frame change without a tear, or a tear is on the side its display's
// kind does not show.
std::optional<LagBounds> boundedLag(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods,
                                    double exposure, cv::Size size);

// The camera's exposure, refresh periods, as a video frame's tears blur
// their change over the scan (the mean of its screens'); none without a
// tear.
std::optional<double> tearExposure(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods,
                                   cv::Size size);

}  // namespace quorvane
