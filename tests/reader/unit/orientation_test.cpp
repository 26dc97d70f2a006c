// A photo turned by a quarter or a half, its orientation tag missing or
// wrong, is read turned back; one that stands upright is read as it is.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "orientation.h"

namespace {

using fixture::Look;

// Two 800x600 screens side by side, the left one at slot 15 and the right
// at slot 14: a lag of 1.
cv::Mat twoScreens() {
    cv::Mat room = fixture::darkRoom({1900, 900});
    fixture::photograph(room, fixture::frame("800x600-slot-15"), fixture::outline({60, 120}, 800, 600), Look{});
    fixture::photograph(room, fixture::frame("800x600-slot-14"),
                        fixture::outline({1000, 150}, 820, 610, -0.05F), Look{1.2, 2.0, 0.4, 30});
    return room;
}

TEST(Orientation, EachTurnIsReadTurnedBack) {
    const cv::Mat upright = twoScreens();
    for (int stored = 0; stored < 4; ++stored) {
        const quorvane::TurnedReading t =
            quorvane::readAnyWayUp(quorvane::turned(upright, stored), quorvane::Settings{});
        EXPECT_EQ(t.quarters, (4 - stored) % 4) << "stored turned by " << stored << " quarters";
        ASSERT_EQ(t.reading.screens.size(), 2U) << stored;
        EXPECT_EQ(t.reading.screens[0].slot.slot, 15) << stored;
        EXPECT_EQ(t.reading.screens[1].slot.slot, 14) << stored;
        ASSERT_TRUE(t.reading.lag.has_value()) << stored;
        EXPECT_EQ(*t.reading.lag, 1) << stored;
        EXPECT_EQ(t.picture.empty(), stored == 0) << stored;
    }
}

TEST(Orientation, TheStatusTextTellsUpFromDown) {
    const cv::Mat frame = fixture::frame("800x600-slot-14");
    const quorvane::Profile& p = quorvane::PROFILES[*quorvane::profileIndex("800x600")];
    const cv::Matx33d identity = cv::Matx33d::eye();
    EXPECT_EQ(quorvane::screenUpright(frame, identity, p), quorvane::Upright::Yes);
    EXPECT_EQ(quorvane::screenUpright(quorvane::turned(frame, 2), identity, p), quorvane::Upright::UpsideDown);
    // No text at all: neither.
    const cv::Mat blank(frame.size(), frame.type(), cv::Scalar(132, 0, 0));
    EXPECT_EQ(quorvane::screenUpright(blank, identity, p), quorvane::Upright::Unknown);
}

}  // namespace
