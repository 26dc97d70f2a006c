// Finding the screens in a picture: bright, four-sided regions on a darker
// room, first roughly on a downscaled copy, then each corner refined on the
// full picture.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/results.h"

namespace quorvane {

// The longest side of the copy the screens are looked for in: enough to see
// a screen that spans 15% of the picture's width as some 100 pixels.
inline constexpr int SEARCH_SIZE = 640;

// A copy of `image` whose longest side is at most SEARCH_SIZE, and the factor
// that takes its coordinates back to the picture's.
struct Downscaled {
    cv::Mat image;
    double scale = 1.0;  // picture pixels per copy pixel
};
Downscaled downscale(const cv::Mat& image);

// The screen's brightness map: the brightest channel of each pixel, lightly
// smoothed. 8-bit, one channel.
cv::Mat brightness(const cv::Mat& bgr);

// Otsu's threshold over the values of an 8-bit map that lie below `below`:
// the level that best splits them into a darker class (up to and including
// the level) and a brighter one; -1 when they do not split.
int otsuLevel(const cv::Mat& brightnessMap, int below = 256);
// The same over the values from `from` up to below `below`.
int otsuLevel(const cv::Mat& brightnessMap, int from, int below);

// The narrowest screen looked for at first, as a share of the picture's
// width, and in the second search (finerScreenCandidates, when fewer than
// two screens read): a screen whose slots are 1.2 pixels wide in a
// 5000-pixel photo, so that one too small to read is still found, and
// refused as too small.
inline constexpr double FIRST_SCREEN_SHARE = 0.12;
inline constexpr double MIN_SCREEN_SHARE = 0.015;

// Bright regions that could be screens, from a brightness map: each one's
// outline as four corners, in the map's pixels, ordered left to right (top
// to bottom when one is above the other). The map is split at up to three
// levels, each found among the values below the one before, so that a dim
// projector's picture is found beside a bright monitor's. `minWidthFraction` is the smallest
// screen width looked for, as a fraction of the map's width.
std::vector<Quad> findScreenCandidates(const cv::Mat& brightnessMap, double minWidthFraction = FIRST_SCREEN_SHARE);

// How much bluer or greener than red each pixel is, doubled and lightly
// smoothed: the pattern's dark blue background and its green bar stand out
// in it from a grey or brown room even where a washed-out projector is no
// brighter than the room. 8-bit, one channel.
cv::Mat blueness(const cv::Mat& bgr);

// How far each pixel's strongest colour stands above its weakest, lightly
// smoothed: a colour wheel's rows are each red, green or blue, some of
// them dark, and all stand out from a grey room in it. 8-bit, one channel.
cv::Mat chroma(const cv::Mat& bgr);

// Adds the outlines of `more` that are not already in `quads` (the same
// screen found again: every corner near the other one's), and sorts them.
void mergeCandidates(std::vector<Quad>& quads, const std::vector<Quad>& more);

// Every outline that could be a screen in the downscaled picture `small`
// (BGR): screens stand out from the room by brightness or, when the room
// is lit, by their blue.
std::vector<Quad> roughScreenCandidates(const cv::Mat& small);

// More outlines, for a picture in which fewer than two screens were read
// among roughScreenCandidates: screens down to MIN_SCREEN_SHARE of the
// width, and each map split at the levels inside every class of the
// first splits too, so that a washed-out projector that stands only a
// little above a lit room, itself above the rest of the room, is cut out
// of it.
std::vector<Quad> finerScreenCandidates(const cv::Mat& small);

// Outlines of colourful regions (chroma, split at its levels as
// finerScreenCandidates splits its maps): a colour-wheel projector's
// screen, whose dark rows cut it apart in brightness. For the second pass.
std::vector<Quad> colourfulScreenCandidates(const cv::Mat& small);

// Outlines of screens found by their ruler band, for the second pass: a
// band of evenly spaced upright lines stands out from what is around it by
// its own local contrast, across the picture and not against one level,
// however little a washed-out projector's lines stand above its grey and
// however bright the room beside it. Each band's outline is extended above
// and below by the margin of the program whose band is of its shape
// (the nearest in width over height), as far as the program's proportions
// put the screen's top and bottom.
// `bgr`: the picture; `scale`: its pixels per pixel of the downscaled copy,
// whose pixels the outlines are in; `known`: outlines of screens read
// already (in the picture's pixels), whose bands are left out, so that the
// band of a screen beside one is not merged with its band.
std::vector<Quad> bandScreenCandidates(const cv::Mat& bgr, double scale, const std::vector<Quad>& known = {});

// Orders four points clockwise from the top-left one.
Quad orderCorners(const std::vector<cv::Point2f>& points);

// The light in which a screen's edge is looked for. Brightness (the
// brightest channel) shows every screen, but also a lit wall beside it;
// colour (the larger of blue and green over red) shows the pattern's dark
// blue and its green bar but not a grey or brown room, unless a projector's
// tint takes the blue out. EitherWay: brightness stepping up or down into
// the screen (a washed-out projector beside a lit room), the side put on
// the straight line through most of the steps across it.
enum class EdgeLight { Brightness, Colour, EitherWay };

// Moves each side of `rough` (in the picture's pixels, accurate to about
// `tolerance` pixels) onto the picture's edge between the screen and the
// room, by fitting a line to the outermost clear step up of `light` along
// each side, and returns the sides' intersections. Returns `rough`
// unchanged where a side cannot be found.
Quad refineCorners(const cv::Mat& bgr, const Quad& rough, double tolerance,
                   EdgeLight light = EdgeLight::Brightness);

// Sorts screens left to right, or top to bottom when they are stacked.
void sortScreens(std::vector<Quad>& quads);

// Whether the point lies inside the outline (or on it).
bool contains(const Quad& q, cv::Point2f p);

// Area of a quadrilateral (shoelace formula).
double quadArea(const Quad& q);

}  // namespace quorvane
