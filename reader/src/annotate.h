// The --annotate pictures: a photo with each screen's outline, the bar and
// the slot read drawn on it and the reading in a corner; for a video, a plot
// of its readings over time beside their histogram.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/read.h"

namespace quorvane {

// The photo with its reading drawn on it, at most ANNOTATION_SIZE pixels
// across.
cv::Mat annotatePhoto(const cv::Mat& bgr, const Reading& reading);

// The plot of a video's readings.
cv::Mat plotVideo(const FileResult& video);

// Where the annotations of `input` go in `dir`, without an extension: the
// input's name without its own extension, and `suffix`; `index` > 0 keeps
// two inputs of the same name apart.
std::string annotationStem(const std::string& dir, const std::string& input, std::size_t index,
                           const std::string& suffix = "-read");

inline constexpr int ANNOTATION_SIZE = 2000;

// Writes the annotation of one input at `stem`: a photo's (`photo` holds
// its pixels) as stem.jpg, a video's plot as stem.png; nothing for an input
// with nothing to draw. Empty, or why it could not be written.
std::string writeAnnotation(const FileResult& result, const cv::Mat& photo, const std::string& stem);

// Writes a picture as imwrite does (the format from the extension); false
// when it cannot be written.
bool writePicture(const std::string& path, const cv::Mat& picture, const std::vector<int>& parameters = {});

// The colours of the annotations and the debug pictures, blue-green-red.
inline cv::Scalar outlineOk() { return {80, 220, 80}; }        // green: read
inline cv::Scalar outlineChange() { return {0, 200, 255}; }    // amber: frame change
inline cv::Scalar outlineBad() { return {60, 60, 255}; }       // red: refused
inline cv::Scalar outlineLeftOut() { return {200, 200, 200}; } // grey: not a screen kept
inline cv::Scalar barMark() { return {255, 80, 255}; }         // magenta: the slot read
inline cv::Scalar panel() { return {30, 30, 30}; }             // under a label
inline cv::Scalar labelText() { return {255, 255, 255}; }

// The stroke of the text at a font scale.
int textThickness(double scale);

// Text on a dark box, so that it reads on any picture; the box moved inside
// the picture where it would run over its edge, and the text with it. `at`
// is where the text's baseline starts.
void label(cv::Mat& image, const std::string& s, cv::Point at, double scale,
           const cv::Scalar& colour);

// Where a label's box goes: at `box` if it lies inside a picture of `bounds`,
// else moved the least to lie inside it. A box wider or taller than the
// picture starts at its left or top edge, where its text begins.
cv::Rect placeInside(const cv::Rect& box, const cv::Size& bounds);

}  // namespace quorvane
