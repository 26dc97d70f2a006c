#include "rectify.h"

#include <opencv2/imgproc.hpp>

namespace quorvane {

cv::Matx33d screenToPicture(const Quad& corners, double width, double height) {
    const std::array<cv::Point2f, 4> screen{
        cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
        cv::Point2f(static_cast<float>(width), static_cast<float>(height)),
        cv::Point2f(0, static_cast<float>(height))};
    const cv::Mat h = cv::getPerspectiveTransform(screen.data(), corners.data());
    return cv::Matx33d(h);
}

cv::Point2f mapPoint(const cv::Matx33d& h, cv::Point2d screen) {
    const cv::Vec3d p = h * cv::Vec3d(screen.x, screen.y, 1.0);
    return {static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2])};
}

cv::Mat rectify(const cv::Mat& bgr, const cv::Matx33d& h, const cv::Rect2d& area,
                cv::Size size) {
    const double sx = area.width / size.width;
    const double sy = area.height / size.height;
    // Output pixel (u, v) -> screen point -> picture point. The picture's
    // edges were found in pixel-index coordinates, where a pixel's centre
    // is a whole number, which is also what the warp samples at.
    const cv::Matx33d cell(sx, 0, area.x + 0.5 * sx, 0, sy, area.y + 0.5 * sy, 0, 0, 1);
    const cv::Matx33d map = h * cell;
    cv::Mat out;
    cv::warpPerspective(bgr, out, cv::Mat(map), size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat result;
    out.convertTo(result, CV_32FC3);
    return result;
}

}  // namespace quorvane
