// The --annotate pictures' labels stay whole inside the picture.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "annotate.h"

namespace {

TEST(PlaceInside, MovesABoxTheLeastIntoThePicture) {
    const cv::Size picture(100, 50);
    struct Case {
        const char* where;
        cv::Rect box;
        cv::Point placed;
    };
    const std::vector<Case> cases{
        {"inside", {10, 10, 20, 10}, {10, 10}},
        {"filling it exactly", {0, 0, 100, 50}, {0, 0}},
        {"over the left edge", {-5, 10, 20, 10}, {0, 10}},
        {"over the right edge", {90, 10, 20, 10}, {80, 10}},
        {"over the top edge", {10, -3, 20, 10}, {10, 0}},
        {"over the bottom edge", {10, 45, 20, 10}, {10, 40}},
        {"over the top left corner", {-5, -5, 20, 10}, {0, 0}},
        {"over the top right corner", {95, -5, 20, 10}, {80, 0}},
        {"over the bottom left corner", {-5, 48, 20, 10}, {0, 40}},
        {"over the bottom right corner", {95, 48, 20, 10}, {80, 40}},
        {"far outside", {500, 500, 20, 10}, {80, 40}},
        {"wider than the picture", {30, 20, 150, 10}, {0, 20}},
        {"taller than the picture", {95, 20, 20, 80}, {80, 0}},
        {"larger than the picture", {30, 20, 150, 80}, {0, 0}},
    };
    for (const Case& c : cases) {
        const cv::Rect placed = quorvane::placeInside(c.box, picture);
        EXPECT_EQ(placed.tl(), c.placed) << c.where;
        EXPECT_EQ(placed.size(), c.box.size()) << c.where;
    }
}

// The dark panel behind a label, on a white picture: the bounding box of its
// grey within `rows` of the picture.
cv::Rect panelOn(const cv::Mat& annotated, const cv::Range& rows) {
    cv::Mat grey;
    cv::inRange(annotated.rowRange(rows), cv::Scalar(80, 80, 80), cv::Scalar(110, 110, 110), grey);
    return cv::boundingRect(grey) + cv::Point(0, rows.start);
}

TEST(Annotate, AScreensCaptionAtTheRightEdgeIsDrawnWhole) {
    const cv::Mat white(1000, 1600, CV_8UC3, cv::Scalar(255, 255, 255));
    quorvane::Reading reading;
    reading.status = quorvane::ReadingStatus::UnreadableScreen;
    quorvane::ScreenResult screen;
    screen.status = quorvane::ScreenStatus::RulerLinesNotFound;
    // A narrow screen at the picture's right edge, its top at the top.
    screen.corners = {cv::Point2f(1590, 0), cv::Point2f(1599, 0), cv::Point2f(1599, 300),
                      cv::Point2f(1590, 300)};
    reading.screens.push_back(screen);
    // The caption's, at the top; the reading's own label is at the bottom.
    const cv::Rect panel = panelOn(quorvane::annotatePhoto(white, reading), cv::Range(0, 300));
    // "screen 1: ? ruler lines not found" is some 530 pixels long at this
    // size; cut at the edge, only a few pixels of it would show.
    // Moved left and down to lie against the right and top edges (the
    // outline drawn over its last columns).
    EXPECT_GT(panel.width, 500);
    EXPECT_GT(panel.br().x, white.cols - 12);
    EXPECT_EQ(panel.y, 0);
}

}  // namespace
