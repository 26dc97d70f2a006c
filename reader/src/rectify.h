// Taking a screen's picture back to its own pixel grid: a homography from
// the screen's coordinates (0,0)-(width,height) to its corners in the
// picture, and warps of just the part of the screen that is read.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "screens.h"

namespace quorvane {

// Maps screen coordinates, where the screen spans (0,0) to (width,height),
// to picture coordinates.
cv::Matx33d screenToPicture(const Quad& corners, double width, double height);

// Picture coordinates of a screen point.
cv::Point2f mapPoint(const cv::Matx33d& h, cv::Point2d screen);

// The picture pixels a rectify of `area` (screen pixels, mapped by `h`)
// reads: the box round the area's corners in the picture, with the
// neighbours its interpolation takes.
cv::Rect pictureBounds(const cv::Matx33d& h, const cv::Rect2d& area);

// Samples the screen rectangle `area` (in screen coordinates) from the
// picture into an image of `size`: pixel (u, v) is the screen point at the
// centre of cell (u, v) of `area` cut into size.width x size.height cells.
// 3-channel float image, values 0..255.
cv::Mat rectify(const cv::Mat& bgr, const cv::Matx33d& h, const cv::Rect2d& area,
                cv::Size size);

// The green and the red of rectify(bgr, h, area, size), each averaged
// over its rows, column by column, as cv::reduce's REDUCE_AVG gives them:
// the same floats, sampled from the picture's two channels alone without
// the rectified picture (three channels, then floats), where most of a
// band's reading went.
struct RowMeans {
    std::vector<float> green;
    std::vector<float> red;
};
// A warped band's (CV_32FC3) green and red averaged down each column.
RowMeans rowMeans(const cv::Mat& band);
RowMeans rectifiedRowMeans(const cv::Mat& bgr, const cv::Matx33d& h, const cv::Rect2d& area, cv::Size size);

// cv::remap(picture, out, mapX, mapY, INTER_LINEAR, BORDER_CONSTANT, 0) of
// a one-channel float picture (maps CV_32F, out of their size), the same
// floats: the map rounded to 1/32 of a pixel and the four neighbours
// weighted as remap weights them, without its set-up, which costs more than
// the sampling of a small picture (a frame rate's glyph).
void remapLinear(const cv::Mat& picture, const cv::Mat& mapX, const cv::Mat& mapY, cv::Mat& out);

}  // namespace quorvane
