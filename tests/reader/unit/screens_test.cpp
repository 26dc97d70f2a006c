// Finding the screens: candidates on a downscaled copy, then the corners on
// the full picture.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "reading.h"
#include "screens.h"

namespace {

using fixture::Look;

struct TwoScreens {
    cv::Mat picture;
    quorvane::Quad monitor;
    quorvane::Quad projector;
};

// A sharp monitor on the left and a dim, soft, lifted projector on the
// right, in a 1600 x 700 room.
TwoScreens twoScreens(double projectorGain) {
    TwoScreens s;
    s.picture = fixture::darkRoom(cv::Size(1600, 700));
    s.monitor = fixture::outline({60, 80}, 700, 520);
    s.projector = fixture::outline({840, 110}, 690, 500, -0.04F);
    fixture::photograph(s.picture, fixture::frame("800x600-slot-14"), s.monitor, Look{});
    fixture::photograph(s.picture, fixture::frame("800x600-slot-15"), s.projector,
                        Look{1.2, 2.0, projectorGain, 30});
    return s;
}

TEST(Screens, FindsABrightMonitorAndADimProjectorLeftToRight) {
    const TwoScreens s = twoScreens(0.35);
    const quorvane::Downscaled small = quorvane::downscale(s.picture);
    EXPECT_EQ(small.image.cols, 533);  // a whole factor of 3, to at most 640
    std::vector<quorvane::Quad> quads = quorvane::findScreenCandidates(quorvane::brightness(small.image));
    quorvane::mergeCandidates(quads, quorvane::findScreenCandidates(quorvane::blueness(small.image)));
    ASSERT_GE(quads.size(), 2U);
    std::vector<quorvane::Quad> full;
    for (const quorvane::Quad& q : quads) {
        quorvane::Quad f;
        for (std::size_t i = 0; i < 4; ++i) {
            f[i] = q[i] * static_cast<float>(small.scale);
        }
        full.push_back(quorvane::refineCorners(s.picture, f, 4 * small.scale + 2));
    }
    // Each true screen has a candidate within a pixel and a half.
    for (const quorvane::Quad& truth : {s.monitor, s.projector}) {
        double best = 1e9;
        for (const quorvane::Quad& q : full) {
            best = std::min(best, fixture::cornerError(q, truth));
        }
        EXPECT_LT(best, 1.5);
    }
}

TEST(Screens, AScreenFoundAtSeveralLevelsAndInBothMapsIsOneCandidate) {
    // The monitor stands out in brightness at every level and in blueness
    // too; each time it is the same outline, give or take the threshold.
    const TwoScreens s = twoScreens(0.35);
    const quorvane::Downscaled small = quorvane::downscale(s.picture);
    std::vector<quorvane::Quad> quads = quorvane::findScreenCandidates(quorvane::brightness(small.image));
    quorvane::mergeCandidates(quads, quorvane::findScreenCandidates(quorvane::blueness(small.image)));
    for (const quorvane::Quad& truth : {s.monitor, s.projector}) {
        const auto near = std::count_if(quads.begin(), quads.end(), [&](const quorvane::Quad& q) {
            quorvane::Quad full;
            for (std::size_t i = 0; i < 4; ++i) {
                full[i] = q[i] * static_cast<float>(small.scale);
            }
            return fixture::cornerError(full, truth) < 30;  // a tenth of the screen
        });
        EXPECT_EQ(near, 1);
    }
}

TEST(Screens, RefiningPutsTheCornersOnTheEdgesNotOnTheBarBesideThem) {
    // Slot 0: the bar runs along the left edge, brighter than the edge.
    cv::Mat picture = fixture::darkRoom(cv::Size(1000, 800));
    const quorvane::Quad truth = fixture::outline({100, 100}, 800, 600);
    fixture::photograph(picture, fixture::frame("800x600-slot-00"), truth, Look{1.0, 2.0, 0.4, 25});
    quorvane::Quad rough = truth;
    for (std::size_t i = 0; i < 4; ++i) {
        rough[i] += cv::Point2f(i % 2 == 0 ? 9.0F : -8.0F, i < 2 ? 7.0F : -6.0F);
    }
    const quorvane::Quad refined = quorvane::refineCorners(picture, rough, 14);
    EXPECT_LT(fixture::cornerError(refined, truth), 1.0);
}

TEST(Screens, SidesEitherWayFindAWashedOutScreenDarkerThanTheRoomOnOneSideBrighterOnTheOther) {
    // A lit wall behind the screen's left half, a dark room behind its
    // right: the screen's grey steps down into it at its left edge and up
    // at its right. Its sides as steps up only end on the wall's edge or
    // nowhere; either way, on the screen's.
    cv::Mat picture(800, 1000, CV_8UC3, cv::Scalar(40, 40, 40));
    picture(cv::Rect(0, 0, 500, 800)).setTo(cv::Scalar(150, 150, 150));
    const quorvane::Quad truth = fixture::outline({100, 100}, 800, 600);
    fixture::photograph(picture, fixture::frame("800x600-slot-14"), truth, Look{1.5, 2.0, 0.3, 90});
    quorvane::Quad rough = truth;
    for (std::size_t i = 0; i < 4; ++i) {
        rough[i] += cv::Point2f(i % 2 == 0 ? 9.0F : -8.0F, i < 2 ? 7.0F : -6.0F);
    }
    EXPECT_GT(fixture::cornerError(quorvane::refineCorners(picture, rough, 14), truth), 3.0);
    EXPECT_LT(fixture::cornerError(quorvane::refineCorners(picture, rough, 14, quorvane::EdgeLight::EitherWay), truth),
              1.5);
}

TEST(Screens, AWashedOutScreenInALitRoomIsFoundByItsRulerBand) {
    // A lit wall behind the screen's left half, a dark room behind its
    // right, a washed-out grey screen between their levels: its band's
    // lines stand out of what is around them wherever they are.
    cv::Mat picture(1500, 2400, CV_8UC3, cv::Scalar(60, 60, 60));
    picture(cv::Rect(0, 0, 1000, 1500)).setTo(cv::Scalar(150, 150, 150));
    const quorvane::Quad truth = fixture::outline({500, 400}, 1200, 900);
    fixture::photograph(picture, fixture::frame("800x600-slot-14"), truth, Look{2.5, 2.0, 0.25, 90});
    const quorvane::Downscaled small = quorvane::downscale(picture);
    const auto nearest = [&](const std::vector<quorvane::Quad>& quads) {
        double best = 1e9;
        for (const quorvane::Quad& q : quads) {
            quorvane::Quad full;
            for (std::size_t i = 0; i < 4; ++i) {
                full[i] = q[i] * static_cast<float>(small.scale);
            }
            best = std::min(best, fixture::cornerError(full, truth));
        }
        return best;
    };
    // Within the corners' refinement's reach (12 pixels of the copy).
    EXPECT_LT(nearest(quorvane::bandScreenCandidates(picture, small.scale)), 12 * small.scale);
}

TEST(Screens, AWashedOutScreensBandBesideAScreenReadIsABandOfItsOwn) {
    // Two washed-out screens a few of their slots apart in a lit room: the
    // lines' contrast, blurred over a few pixels of the copy, bridges the
    // gap. With the first screen read, the second's band is its own.
    cv::Mat picture(1500, 2800, CV_8UC3, cv::Scalar(110, 110, 110));
    const quorvane::Quad read = fixture::outline({100, 400}, 1200, 900);
    const quorvane::Quad other = fixture::outline({1320, 250}, 1300, 975);
    fixture::photograph(picture, fixture::frame("800x600-slot-14"), read, Look{2.5, 2.0, 0.25, 90});
    fixture::photograph(picture, fixture::frame("800x600-slot-15"), other, Look{2.5, 2.0, 0.25, 90});
    const quorvane::Downscaled small = quorvane::downscale(picture);
    double nearest = 1e9;
    for (const quorvane::Quad& q : quorvane::bandScreenCandidates(picture, small.scale, {read})) {
        quorvane::Quad full;
        for (std::size_t i = 0; i < 4; ++i) {
            full[i] = q[i] * static_cast<float>(small.scale);
        }
        nearest = std::min(nearest, fixture::cornerError(full, other));
    }
    // Within the corners' refinement's reach (12 pixels of the copy).
    EXPECT_LT(nearest, 12 * small.scale);
}

TEST(Screens, NoRulerBandInARoomWithoutOne) {
    // Flat, and a lit wall's edge and a bright block: steps, no lines.
    cv::Mat picture(1500, 2400, CV_8UC3, cv::Scalar(60, 60, 60));
    picture(cv::Rect(0, 0, 1000, 1500)).setTo(cv::Scalar(150, 150, 150));
    picture(cv::Rect(1400, 300, 700, 500)).setTo(cv::Scalar(200, 190, 180));
    cv::GaussianBlur(picture, picture, cv::Size(), 2.0);
    EXPECT_TRUE(quorvane::bandScreenCandidates(picture, quorvane::downscale(picture).scale).empty());
}

TEST(Screens, NothingInAnEmptyOrFlatPicture) {
    EXPECT_TRUE(quorvane::findScreenCandidates(quorvane::brightness(fixture::darkRoom({640, 480}))).empty());
    EXPECT_TRUE(quorvane::findScreenCandidates(cv::Mat(480, 640, CV_8UC1, cv::Scalar(90))).empty());
}

TEST(Screens, NothingInAPictureFarLongerThanItIsWide) {
    // Scaled down for the search, a 40000 x 2 picture keeps one row.
    EXPECT_TRUE(quorvane::findAndReadScreens(cv::Mat(2, 40000, CV_8UC3, cv::Scalar(90, 20, 20))).empty());
}

TEST(Screens, ATriangleIsNoScreen) {
    cv::Mat map(480, 640, CV_8UC1, cv::Scalar(20));
    const std::vector<cv::Point> triangle{{100, 400}, {320, 60}, {540, 400}};
    cv::fillConvexPoly(map, triangle, cv::Scalar(200));
    EXPECT_TRUE(quorvane::findScreenCandidates(map).empty());
}

TEST(Screens, OrdersCornersClockwiseFromTopLeft) {
    const std::vector<cv::Point2f> shuffled{{310, 290}, {10, 20}, {12, 300}, {300, 5}};
    const quorvane::Quad q = quorvane::orderCorners(shuffled);
    EXPECT_EQ(q[0], cv::Point2f(10, 20));
    EXPECT_EQ(q[1], cv::Point2f(300, 5));
    EXPECT_EQ(q[2], cv::Point2f(310, 290));
    EXPECT_EQ(q[3], cv::Point2f(12, 300));
}

TEST(Screens, SortsSideBySideByXAndStackedByY) {
    const quorvane::Quad left = fixture::outline({0, 300}, 100, 80);
    const quorvane::Quad right = fixture::outline({500, 0}, 100, 80);
    std::vector<quorvane::Quad> row{right, left};
    quorvane::sortScreens(row);
    EXPECT_EQ(row[0], left);
    const quorvane::Quad top = fixture::outline({300, 0}, 100, 80);
    const quorvane::Quad bottom = fixture::outline({0, 500}, 100, 80);
    std::vector<quorvane::Quad> column{bottom, top};
    quorvane::sortScreens(column);
    EXPECT_EQ(column[0], top);
}

TEST(Screens, OtsuSplitsTwoLevelsAndThenTheLowerOnes) {
    // A room (80%), a bright monitor (10%) and a dim projector (10%).
    cv::Mat map(100, 1000, CV_8UC1, cv::Scalar(20));
    map(cv::Rect(0, 0, 100, 100)) = 200;
    map(cv::Rect(100, 0, 100, 100)) = 70;
    const int first = quorvane::otsuLevel(map);
    EXPECT_GE(first, 70);
    EXPECT_LT(first, 200);
    const int second = quorvane::otsuLevel(map, first + 1);
    EXPECT_GE(second, 20);
    EXPECT_LT(second, 70);
    EXPECT_EQ(quorvane::otsuLevel(cv::Mat(10, 10, CV_8UC1, cv::Scalar(5))), -1);
}

}  // namespace
