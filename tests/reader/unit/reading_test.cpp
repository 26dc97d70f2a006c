// A picture's reading: two screens give the lag, anything else says why not.
#include <gtest/gtest.h>

#include "files.h"
#include "fixtures.h"
#include "reading.h"

namespace {

using fixture::Look;

TEST(Lag, ReferenceMinusOtherModulo60) {
    struct Case {
        int reference, other, lag;
    };
    for (const Case c : {Case{14, 12, 2}, Case{1, 58, 3}, Case{0, 59, 1}, Case{30, 30, 0},
                         Case{5, 6, 59}}) {
        EXPECT_EQ(qr::lagBetween(c.reference, c.other), c.lag) << c.reference << " " << c.other;
    }
}

qr::ScreenResult screenAt(cv::Point2f at, int slot, const char* status = "ok") {
    qr::ScreenResult s;
    s.corners = fixture::outline(at, 100, 75);
    s.profile = 0;
    s.status = status;
    s.slot.status = status;
    s.slot.slot = slot;
    s.slot.slotValue = slot;
    return s;
}

TEST(Lag, TheLeadingScreenIsTheReferenceByDefault) {
    struct Case {
        int left, right, lag, reference;
    };
    // Left ahead by 2; right ahead by 3 across the wrap; left ahead across it.
    for (const Case c : {Case{14, 12, 2, 0}, Case{58, 1, 3, 1}, Case{2, 57, 5, 0}}) {
        qr::Reading r;
        r.screens = {screenAt({0, 0}, c.left), screenAt({300, 0}, c.right)};
        qr::decideReading(r, qr::Reference::Leading);
        EXPECT_EQ(r.status, "ok");
        ASSERT_TRUE(r.lag.has_value());
        EXPECT_EQ(*r.lag, c.lag);
        EXPECT_EQ(r.reference, c.reference);
    }
}

TEST(Lag, AChosenReferenceMayGiveALagOver30) {
    qr::Reading r;
    r.screens = {screenAt({0, 0}, 14), screenAt({300, 0}, 12)};
    qr::decideReading(r, qr::Reference::Right);
    ASSERT_TRUE(r.lag.has_value());
    EXPECT_EQ(*r.lag, 58);
    qr::decideReading(r, qr::Reference::Top);
    EXPECT_FALSE(r.lag.has_value());
    EXPECT_EQ(r.status, "screens are side by side, not stacked");
}

TEST(Lag, OtherCountsAndUnreadableScreensGiveNoReading) {
    struct Case {
        std::vector<qr::ScreenResult> screens;
        const char* status;
    };
    const std::vector<Case> cases{
        {{}, "no screen"},
        {{screenAt({0, 0}, 3)}, "one screen"},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, 4), screenAt({400, 0}, 5)}, "3 screens"},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, -1, "no bar")}, "unreadable screen"},
    };
    for (const Case& c : cases) {
        qr::Reading r;
        r.screens = c.screens;
        qr::decideReading(r, qr::Reference::Leading);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.lag.has_value());
    }
}

TEST(Lag, AFrameChangeIsLeftOutWithItsWeightedLag) {
    qr::Reading r;
    qr::ScreenResult changing = screenAt({300, 0}, 12, "frame change");
    changing.slot.otherSlot = 13;
    changing.slot.slotValue = 12.25;
    r.screens = {screenAt({0, 0}, 14), changing};
    qr::decideReading(r, qr::Reference::Leading);
    EXPECT_EQ(r.status, "frame change");
    EXPECT_FALSE(r.lag.has_value());
    ASSERT_TRUE(r.weightedLag.has_value());
    EXPECT_NEAR(*r.weightedLag, 1.75, 1e-9);
}

TEST(Picture, ReadsTwoStackedScreensTopToBottom) {
    cv::Mat room = fixture::darkRoom({1000, 1500});
    fixture::photograph(room, fixture::frame("800x600-slot-59"), fixture::outline({80, 60}, 820, 610),
                        Look{});
    fixture::photograph(room, fixture::frame("800x600-slot-00"),
                        fixture::outline({100, 780}, 800, 600, -0.05F), Look{1.2, 2.0, 0.4, 30});
    const qr::Reading r = qr::readPicture(room, qr::Reference::Leading);
    ASSERT_EQ(r.screens.size(), 2U);
    EXPECT_TRUE(r.stacked);
    EXPECT_EQ(r.screens[0].slot.slot, 59);
    EXPECT_EQ(r.screens[1].slot.slot, 0);
    ASSERT_TRUE(r.lag.has_value());
    EXPECT_EQ(*r.lag, 1);  // the bottom one leads, across the wrap
    EXPECT_EQ(r.reference, 1);
}

TEST(Picture, ScreensOfTwoProgramsGiveNoLag) {
    cv::Mat room = fixture::darkRoom({2000, 900});
    fixture::photograph(room, fixture::frame("800x600-slot-14"), fixture::outline({60, 120}, 800, 600),
                        Look{});
    fixture::photograph(room, fixture::frame("1024x768-slot-37"),
                        fixture::outline({940, 60}, 1000, 750, -0.05F), Look{});
    const qr::Reading r = qr::readPicture(room, qr::Reference::Leading);
    ASSERT_EQ(r.screens.size(), 2U);
    EXPECT_EQ(r.screens[0].slot.slot, 14);
    EXPECT_EQ(r.screens[1].slot.slot, 37);
    EXPECT_EQ(r.status, "different programs");
    EXPECT_FALSE(r.lag.has_value());
    EXPECT_FALSE(r.weightedLag.has_value());
}

TEST(Picture, AFrameWithoutTheBarOrRulerIsNoScreen) {
    cv::Mat frame = fixture::frame("800x600-slot-14");
    frame(cv::Rect(0, 200, 800, 400)) = cv::Scalar(128, 0, 0);
    cv::Mat room = fixture::darkRoom({1000, 800});
    fixture::photograph(room, frame, fixture::outline({100, 100}, 800, 600), Look{});
    EXPECT_TRUE(qr::readPicture(room, qr::Reference::Leading).screens.empty());
}

}  // namespace
