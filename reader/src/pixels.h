// A picture's pixels as the readers that sample points of it away from the
// ruler's band take them (the tears, the heights): a photo's, there
// whole, or a video frame's, converted from its decoded planes a block at
// a time where they are first read, so that a frame converts only what
// its readers look at.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane {

class Pixels {
public:
    // Makes `region` of `bgr` hold the frame's pixels (VideoFrames'
    // convertRegion).
    using Convert = std::function<void(cv::Mat& bgr, cv::Rect region)>;

    // Every pixel of `bgr`, there already: a picture is its pixels, so
    // that a reader is given a photo as it is.
    // cppcheck-suppress noExplicitConstructor
    Pixels(const cv::Mat& bgr);  // NOLINT(google-explicit-constructor)
    // A frame of `size` whose pixels `convert` puts into `bgr` where they
    // are asked for; none converted yet.
    Pixels(cv::Mat& bgr, cv::Size size, Convert convert);

    // The picture, holding at least `region` (the part of it inside the
    // picture); its other pixels may be left from another frame.
    const cv::Mat& region(cv::Rect region) const;
    // Rows [top, bottom) were converted whole, elsewhere.
    void rowsConverted(int top, int bottom);
    cv::Size size() const { return size_; }
    // The picture, whichever of its pixels it holds.
    const cv::Mat& picture() const { return held_ != nullptr ? *held_ : *bgr_; }

private:
    // Blocks of pixels converted at a time: as wide as a few slots of a
    // screen seen small, a few sampled rows high.
    static constexpr int BLOCK_COLUMNS = 64;
    static constexpr int BLOCK_ROWS = 16;

    const cv::Mat* held_ = nullptr;  // a picture there whole
    cv::Mat* bgr_ = nullptr;
    cv::Size size_;
    Convert convert_;
    int blocksAcross_ = 0;
    mutable std::vector<bool> converted_;  // per block, row by row
};

}  // namespace quorvane
