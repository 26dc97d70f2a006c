// When the camera saw each screen: a phone's camera reads its rows one
// after the other (rolling shutter), so a screen lower in the picture is
// seen later than one higher up, and the lag read between two screens at
// different heights carries that time as an error. The model and its
// figures: docs/timing.md.
#pragma once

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
void applyShutter(Reading& reading, const Settings& settings, cv::Size decoded, int quarters,
                  double longestReadoutMs = MAX_READOUT_MS);

// The frames a display at `hz` moves on while a readout of `readoutMs`
// passes `rowsApart` of the picture's rows (their share of its height).
double shutterFrames(double rowsApart, double readoutMs, double hz);

// The longest readout of a video at `fps` (0: unknown), ms.
double longestReadout(double fps);

}  // namespace quorvane
