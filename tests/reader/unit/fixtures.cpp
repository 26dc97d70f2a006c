/*
 * Supplies the tests with screen pictures whose geometry is known. A frame is loaded from disk or
 * drawn from a profile, then warped into a dark room as a camera would see it. A test makes one
 * room and pastes each screen into it in turn, and cornerError compares a found outline with the
 * one used. Blur and noise work on the whole room, so a later paste also softens and roughens the
 * screens already there.
 */
#include "fixtures.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rectify.h"

namespace fixture {

cv::Mat frame(const std::string& name) {
    const std::string path = std::string(READER_FIXTURES) + "/" + name + ".png";
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    // imread returns an empty picture for a file it cannot read instead of throwing, so the
    // failure is raised here with its path.
    if (image.empty()) {
        throw std::runtime_error("missing fixture " + path);
    }
    return image;
}

cv::Mat drawnFrame(const quorvane::Profile& p, int slot) {
    cv::Mat image(p.height, p.width, CV_8UC3, cv::Scalar(128, 0, 0));
    for (int k = 0; k < p.lineCount; ++k) {
        // Rows bandTop() .. bandBottom() - 1, as the program draws them.
        image(cv::Rect(p.lineColumn(k), p.bandTop(), 1, p.bandBottom() - p.bandTop())) =
            cv::Scalar(255, 255, 255);
    }
    cv::Mat bar = image(cv::Rect(p.barColumn(slot), 1, p.slotWidth, p.height - 1));
    // `bar` shares its pixels with `image`. The sum saturates: the background turns (128, 255, 0),
    // a white line stays white.
    bar += cv::Scalar(0, 255, 0);  // additive: background or line below stays
    return image;
}

cv::Mat darkRoom(cv::Size size) {
    cv::Mat room(size, CV_8UC3);
    // An uneven room: darker at the bottom right.
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // From 28 at the top left down to 14 at the far corner.
            const auto v = static_cast<std::uint8_t>(28 - 14.0 * (x + y) / (size.width + size.height));
            room.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, static_cast<std::uint8_t>(v + 2));
        }
    }
    return room;
}

void photograph(cv::Mat& room, const cv::Mat& frame, const quorvane::Quad& corners, const Look& look) {
    const cv::Matx33d h = quorvane::screenToPicture(corners, frame.cols, frame.rows);
    cv::Mat lit;
    frame.convertTo(lit, CV_8UC3, look.gain, look.lift);
    cv::Mat warped;
    cv::Mat mask;
    // Warp the frame and a mask of the screen's extent; pixel (0, 0)'s
    // centre is screen point (0.5, 0.5).
    const cv::Matx33d half(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
    cv::warpPerspective(lit, warped, cv::Mat(h * half), room.size(), cv::INTER_LINEAR);
    cv::warpPerspective(cv::Mat(frame.size(), CV_8UC1, cv::Scalar(255)), mask, cv::Mat(h * half),
                        room.size(), cv::INTER_LINEAR);
    warped.copyTo(room, mask > 128);
    if (look.blur > 0) {
        cv::GaussianBlur(room, room, cv::Size(), look.blur);
    }
    if (look.noise > 0) {
        cv::Mat noise(room.size(), CV_16SC3);
        cv::theRNG().state = 11;
        cv::randn(noise, 0, look.noise);
        cv::Mat sum;
        // Signed 16 bits keep negative noise and sums above 255 until the last conversion clips
        // them to 0..255.
        room.convertTo(sum, CV_16SC3);
        sum += noise;
        sum.convertTo(room, CV_8UC3);
    }
}

quorvane::Quad outline(cv::Point2f at, float width, float height, float skew) {
    // A trapezoid, the far side shorter: the camera looks from the left.
    return {at, at + cv::Point2f(width, height * skew), at + cv::Point2f(width, height * (1 - skew)),
            at + cv::Point2f(0, height)};
}

double cornerError(const quorvane::Quad& a, const quorvane::Quad& b) {
    double worst = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        worst = std::max(worst, static_cast<double>(std::hypot(a[i].x - b[i].x, a[i].y - b[i].y)));
    }
    return worst;
}

}  // namespace fixture
