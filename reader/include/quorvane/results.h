// What the reader makes of one picture: the screens it found, what became of
// each, and the lag between two of them. Plain data, made by quorvane::read
// (quorvane/read.h).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/status.h"

namespace quorvane {

// A screen's outline in picture pixels, clockwise from its top-left corner:
// top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

// The ruler's lines in a rectified band (one column per screen pixel): line
// k lies at column offset + spacing * k.
struct Lattice {
    double offset = 0;
    double spacing = 0;
    double contrast = 0;   // mean height of the lines over the background
    double noise = 0;      // spread of the background between the lines
    int linesFound = 0;    // lines standing clearly above the noise
    bool endsFound = false;  // the first and the last line among them
    bool found = false;
};

// Where a screen's bar stands.
struct SlotReading {
    int slot = -1;       // the slot holding most of the bar
    int otherSlot = -1;  // frame change: the neighbouring slot
    double weight = 1;   // share of the bar in `slot`
    double slotValue = -1;  // slot, or the weighted slot on a frame change
    double barContrast = 0;  // the bar's height over the background's spread
};

// One screen found, and what became of it.
struct ScreenResult {
    Quad corners{};
    std::optional<std::size_t> profile;  // which program: programName
    Lattice lattice;
    SlotReading slot;
    ScreenStatus status = ScreenStatus::NoRuler;
    std::optional<Refusal> refusal;  // why the bar is not read, unless it is
    cv::Matx33d toPicture = cv::Matx33d::eye();  // screen pixels -> picture
};

// Which screen is the reference.
enum class Reference { Leading, Left, Right, Top, Bottom };

// What one picture (a photo, or one frame of a video) gave.
struct Reading {
    int frame = 0;
    double time = 0;  // seconds into a video
    ReadingStatus status = ReadingStatus::NoScreen;
    std::optional<Refusal> refusal;  // why no lag is used, unless one is
    std::vector<ScreenResult> screens;
    bool stacked = false;        // screens one above the other
    std::optional<int> lag;      // frames, for a reading that is used
    std::optional<std::size_t> reference;  // index of the reference screen
    // A frame change's lag from the weighted slots; not counted as used.
    std::optional<double> weightedLag;
    // Outlines, beside those read, whose ruler band fits no program.
    int unknownPrograms = 0;
};

// The reading's status as the output words it ("3 screens").
std::string statusText(const Reading& reading);

}  // namespace quorvane
