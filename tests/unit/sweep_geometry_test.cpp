#include "sweep_geometry.h"

#include <gtest/gtest.h>

#include <vector>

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
    for (const Case& c : {Case{PROFILE_800x600, 62, 794, 350},
                          Case{PROFILE_1024x768, 61, 1021, 518}}) {
        const std::vector<int> xs = rulerXs(c.profile);
        ASSERT_EQ(static_cast<int>(xs.size()), c.count);
        EXPECT_EQ(xs.front(), 1);
        EXPECT_EQ(xs.back(), c.last);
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
        int frame;
        int slotWidth;
        float x0, x1;
    };
    for (const Case& c : {Case{1, 13, 0, 13}, Case{2, 13, 13, 26}, Case{60, 13, 767, 780},
                          Case{61, 13, 0, 13}, Case{1, 17, 0, 17}, Case{60, 17, 1003, 1020},
                          Case{61, 17, 0, 17}, Case{125, 17, 68, 85}}) {
        int slot = 0;
        for (int n = 1; n < c.frame; ++n) {
            slot = nextSlot(slot);
        }
        const BarQuad q = barQuad(slot, c.slotWidth);
        EXPECT_EQ(q.x0, c.x0) << "frame " << c.frame;
        EXPECT_EQ(q.x1, c.x1) << "frame " << c.frame;
        EXPECT_EQ(q.y0, 1.0f);
        EXPECT_EQ(q.y1, 799.0f);
    }
}

TEST(SweepBar, SlotCyclesThroughAllSixtyAndWraps) {
    int slot = 0;
    for (int expected = 1; expected < 60; ++expected) {
        slot = nextSlot(slot);
        ASSERT_EQ(slot, expected);
    }
    EXPECT_EQ(nextSlot(slot), 0);
}
