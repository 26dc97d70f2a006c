// Pictures for the reader's unit tests: the programs' real frames, and
// photographs of them made here with a known outline.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "profiles.h"
#include "screens.h"

namespace fixture {

// A real frame from fixtures/, e.g. frame("800x600-slot-14").
cv::Mat frame(const std::string& name);

// A frame of profile `p` with the bar in `slot`, drawn with the pattern's
// geometry (for the two programs whose frames are not among the fixtures):
// dark blue, white ruler lines at the columns the program lights
// (Profile::lineColumn) across the band, the bar over its slot's columns
// from row 1 down, added as the program adds.
cv::Mat drawnFrame(const quorvane::Profile& p, int slot);

struct Look {
    double blur = 0;        // Gaussian sigma, picture pixels
    double noise = 0;       // standard deviation, 8-bit levels
    double gain = 1;        // the screen's brightness
    double lift = 0;        // a projector's raised black, 8-bit levels
};

// The frame as a camera sees it: warped onto `corners` of a dark room of
// `size`, then blurred, noised. Several screens: call onto the same room.
void photograph(cv::Mat& room, const cv::Mat& frame, const quorvane::Quad& corners, const Look& look);
cv::Mat darkRoom(cv::Size size);

// A slightly turned outline of `width` x `height` pixels at `at`.
quorvane::Quad outline(cv::Point2f at, float width, float height, float skew = 0.05F);

// Largest distance between corresponding corners.
double cornerError(const quorvane::Quad& a, const quorvane::Quad& b);

}  // namespace fixture
