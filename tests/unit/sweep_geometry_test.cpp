/*
 * Checks where the ruler lines and the moving bar are placed for a given profile. Both step across
 * the picture by slotWidth: the ruler lines start at x = 1 and go on up to the width, while the
 * bar covers one of 60 slots. nextSlot takes the current slot and returns the following one, so
 * the caller carries it from frame to frame and passes it to barQuad.
 */
#include "sweep_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "built_profiles.h"

namespace {

std::vector<int> rulerXs(const DisplayProfile& p) {
    std::vector<int> xs;
    for (int i = 0; i < rulerLineCount(p); ++i) {
        xs.push_back(rulerLineX(p, i));
    }
    return xs;
}

}  // namespace

TEST(Ruler, LinesOfEachProfile) {
    struct Case {
        DisplayProfile profile;
        int count, last, bottom;
    };
    // The last x is 1 + (count - 1) * slotWidth, for 800 wide 1 + 61 * 13 = 794. Rounding
    // slotWidth down leaves space for a 61st or 62nd line on the narrower pictures, while at 1920
    // the next line would be at 1921 and is left out. The bottom is the height less 250, the same
    // margin as at the top.
    for (const Case& c : {Case{PROFILE_800x600, 62, 794, 350},
                          Case{PROFILE_1024x768, 61, 1021, 518},
                          Case{PROFILE_1280x720, 61, 1261, 470},
                          Case{PROFILE_1920x1080, 60, 1889, 830},
                          Case{PROFILE_3840x2160, 60, 3777, 1910},
                          Case{PROFILE_1920x1080_240hz, 60, 1889, 830}}) {
        const std::vector<int> xs = rulerXs(c.profile);
        // A wrong count ends the test here, so front() and back() are not called on an empty
        // vector.
        ASSERT_EQ(static_cast<int>(xs.size()), c.count);
        EXPECT_EQ(xs.front(), 1);
        EXPECT_EQ(xs.back(), c.last);
        // One more line would lie past the width, so none is missing at the right.
        EXPECT_GT(xs.back() + c.profile.slotWidth, c.profile.width);
        for (size_t i = 1; i < xs.size(); ++i) {
            EXPECT_EQ(xs[i] - xs[i - 1], c.profile.slotWidth);
        }
        EXPECT_EQ(rulerTop(), 250);
        EXPECT_EQ(rulerBottom(c.profile), c.bottom);
    }
}

TEST(Ruler, LineOnTheWidthItselfIsDrawn) {
    // x <= width: a width of 1 + 2 * 13 still has its third line at x = 27.
    const DisplayProfile p{27, 600, 16, 60, 13};
    EXPECT_EQ(rulerXs(p), (std::vector<int>{1, 14, 27}));
}

TEST(SweepBar, QuadOfAFrame) {
    // The n-th frame, counting from 1, shows slot (n - 1) mod 60.
    struct Case {
        DisplayProfile profile;
        int frame;
        float x0, x1, y1;
    };
    const DisplayProfile p800 = PROFILE_800x600;
    const DisplayProfile p1024 = PROFILE_1024x768;
    const DisplayProfile p1280 = PROFILE_1280x720;
    const DisplayProfile p1920 = PROFILE_1920x1080;
    const DisplayProfile p3840 = PROFILE_3840x2160;
    // x0 is slot * slotWidth. Frame 125 shows slot 124 mod 60 = 4, so at 1024 wide the bar spans 4
    // * 17 = 68 to 85. The 60th bar ends at 780 of 800, but exactly on the right edge at 1920 and
    // 3840.
    for (const Case& c : {Case{p800, 1, 0, 13, 799}, Case{p800, 2, 13, 26, 799},
                          Case{p800, 60, 767, 780, 799}, Case{p800, 61, 0, 13, 799},
                          Case{p1024, 1, 0, 17, 799}, Case{p1024, 60, 1003, 1020, 799},
                          Case{p1024, 61, 0, 17, 799}, Case{p1024, 125, 68, 85, 799},
                          Case{p1280, 1, 0, 21, 799}, Case{p1280, 60, 1239, 1260, 799},
                          Case{p1280, 61, 0, 21, 799}, Case{p1920, 1, 0, 32, 1081},
                          Case{p1920, 60, 1888, 1920, 1081}, Case{p1920, 61, 0, 32, 1081},
                          Case{p3840, 1, 0, 64, 2161}, Case{p3840, 2, 64, 128, 2161},
                          Case{p3840, 60, 3776, 3840, 2161}, Case{p3840, 61, 0, 64, 2161}}) {
        int slot = 0;
        // Frame 1 shows slot 0 without a step, so frame n takes n - 1 steps.
        for (int n = 1; n < c.frame; ++n) {
            slot = nextSlot(slot);
        }
        const BarQuad q = barQuad(c.profile, slot);
        EXPECT_EQ(q.x0, c.x0) << c.profile.width << " frame " << c.frame;
        EXPECT_EQ(q.x1, c.x1) << c.profile.width << " frame " << c.frame;
        EXPECT_EQ(q.y0, 1.0f);
        EXPECT_EQ(q.y1, c.y1) << c.profile.width;
    }
}

TEST(SweepBar, RunsPastTheBottomEdgeOfEveryBuiltProfile) {
    for (const BuiltProfile& b : BUILT_PROFILES) {
        EXPECT_GT(barBottom(b.profile), static_cast<float>(b.profile.height)) << b.size;
    }
}

TEST(SweepBar, BottomIs799UnlessTheScreenIsTaller) {
    struct Case {
        int height;
        float bottom;
    };
    // The bottom is the larger of 799 and height + 1. At 798 the two agree, and 799 is the first
    // height that moves it, to 800.
    for (const Case& c : {Case{600, 799}, Case{768, 799}, Case{720, 799}, Case{797, 799},
                          Case{798, 799}, Case{799, 800}, Case{1080, 1081}, Case{1440, 1441}}) {
        const DisplayProfile p{1000, c.height, 16, 60, 16};
        EXPECT_EQ(barBottom(p), c.bottom) << "height " << c.height;
    }
}

TEST(SweepBar, SlotCyclesThroughAllSixtyAndWraps) {
    int slot = 0;
    // 59 steps lead from 0 to 59; the 60th, after the loop, returns to 0.
    for (int expected = 1; expected < 60; ++expected) {
        slot = nextSlot(slot);
        ASSERT_EQ(slot, expected);
    }
    EXPECT_EQ(nextSlot(slot), 0);
}
