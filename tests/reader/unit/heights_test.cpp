// The lag at the top, middle and bottom of the screen measured: the bar read
// at three heights, beyond the ruler band, through the screen's outline;
// and what the bottom's lag less the top's says of the display.
#include <gtest/gtest.h>

#include "files.h"
#include "fixtures.h"
#include "heights.h"
#include "reading.h"
#include "timing.h"

namespace quorvane {
namespace {

constexpr int REFERENCE_SLOT = 33;
constexpr int MIDDLE_SLOT = 30;  // the other screen at its middle: lag 3

// A frame of the first program whose rows above `tearRow` show `above`
// and the rest `below`: a scanning display caught while its scan-out is at
// that row.
cv::Mat tornFrame(int above, int below, int tearRow) {
    const Profile& p = PROFILES[0];
    cv::Mat frame = fixture::drawnFrame(p, below);
    fixture::drawnFrame(p, above).rowRange(0, tearRow).copyTo(frame.rowRange(0, tearRow));
    return frame;
}

// Two screens in perspective, the reference whole, the other `other`,
// read as a video frame is.
cv::Mat twoScreens(const cv::Mat& other) {
    const Profile& p = PROFILES[0];
    cv::Mat room = fixture::darkRoom({2000, 900});
    fixture::photograph(room, fixture::drawnFrame(p, REFERENCE_SLOT), fixture::outline({60, 120}, 800, 600),
                        fixture::Look{});
    fixture::photograph(room, other, fixture::outline({1040, 140}, 820, 610, -0.05F), fixture::Look{0.8, 2.0});
    return room;
}

Reading readingOf(const cv::Mat& other) {
    const cv::Mat room = twoScreens(other);
    ScreenTracker tracker;
    Reading reading = tracker.read(room, Reference::Left);
    applyRefresh(reading, Settings{});
    applyHeights(reading, room, 0);
    return reading;
}

TEST(Heights, BarIsReadAtTheTopAndBottomBeyondTheBand) {
    const int height = PROFILES[0].height;
    struct Case {
        const char* what;
        cv::Mat other;
        std::array<float, 3> lags;
    };
    // A tear a third down: the top shows the next frame already; two
    // thirds down: the bottom still the frame before; none: one frame.
    const std::vector<Case> cases{
        {"top newer", tornFrame(MIDDLE_SLOT + 1, MIDDLE_SLOT, height / 3), {2, 3, 3}},
        {"bottom older", tornFrame(MIDDLE_SLOT, MIDDLE_SLOT - 1, 2 * height / 3), {3, 3, 4}},
        {"whole frame", fixture::drawnFrame(PROFILES[0], MIDDLE_SLOT), {3, 3, 3}},
        // Across the wrap: slot 59 at the middle (lag 34), 0 at the top.
        {"wrap", tornFrame(0, SLOTS - 1, height / 3), {REFERENCE_SLOT, REFERENCE_SLOT + 1, REFERENCE_SLOT + 1}},
    };
    for (const Case& c : cases) {
        const Reading r = readingOf(c.other);
        ASSERT_TRUE(r.heights) << c.what;
        for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
            EXPECT_NEAR(r.heights->lags[h], c.lags[h], 0.05) << c.what << " height " << h;
        }
    }
}

// The other screen's outline with its right side leant by `lean` picture
// pixels at either corner, as one found a few pixels off: the band's
// middle where it was, the top's and bottom's columns off by up to slots
// at the right. The screen read again there, as the reader would have.
Reading leantOutline(const cv::Mat& other, float lean) {
    const cv::Mat room = twoScreens(other);
    ScreenTracker tracker;
    Reading reading = tracker.read(room, Reference::Left);
    ScreenResult& screen = reading.screens.at(1 - reading.reference.value());
    Quad corners = screen.corners;
    corners[1].x += lean;  // the top right corner, and the bottom right
    corners[2].x -= lean;
    screen = readScreen(room, corners, screen.profile, nullptr, BandRows::Middle);
    decideReading(reading, Reference::Left);
    applyRefresh(reading, Settings{});
    applyHeights(reading, room, 0);
    return reading;
}

// The leant outlines' bar near the right side, and a slot of theirs in
// the room's pixels.
constexpr int NEAR_RIGHT = 55;
constexpr float SLOT = 820.0F / SLOTS;

TEST(Heights, BarIsReadInItsOwnColumnWhereTheOutlineIsOff) {
    // The bar near the right side (slot 55, lag 38), whole or torn; the
    // outline leant by two slots at its corners (one and a half at the
    // heights read), or by a third of one.
    const int height = PROFILES[0].height;
    struct Case {
        const char* what;
        cv::Mat other;
        float lean;
        std::array<float, 3> lags;
    };
    const std::vector<Case> cases{
        {"whole frame", fixture::drawnFrame(PROFILES[0], NEAR_RIGHT), 2 * SLOT, {38, 38, 38}},
        {"whole frame, leant the other way", fixture::drawnFrame(PROFILES[0], NEAR_RIGHT), -2 * SLOT, {38, 38, 38}},
        {"a third of a slot", fixture::drawnFrame(PROFILES[0], NEAR_RIGHT), SLOT / 3, {38, 38, 38}},
        {"top newer", tornFrame(NEAR_RIGHT + 1, NEAR_RIGHT, height / 3), 2 * SLOT, {37, 38, 38}},
        {"bottom older", tornFrame(NEAR_RIGHT, NEAR_RIGHT - 1, 2 * height / 3), -2 * SLOT, {38, 38, 39}},
    };
    for (const Case& c : cases) {
        const Reading r = leantOutline(c.other, c.lean);
        ASSERT_TRUE(r.lag) << c.what;
        ASSERT_EQ(*r.lag, 38) << c.what;
        ASSERT_TRUE(r.heights) << c.what;
        for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
            EXPECT_NEAR(r.heights->lags[h], c.lags[h], 0.05) << c.what << " height " << h;
        }
    }
}

// The tear search follows the bar's own columns too: with the outline
// leant by two slots at its corners, a tear near the top or the bottom is
// still found at its row, the newer frame on its side.
TEST(Heights, TearIsFoundInTheBarsOwnColumnsWhereTheOutlineIsOff) {
    const int height = PROFILES[0].height;
    struct Case {
        const char* what;
        cv::Mat other;
        float lean;
        float row;  // the tear's, a share of the screen's height
        short newer;
    };
    const std::vector<Case> cases{
        {"near the top", tornFrame(NEAR_RIGHT + 1, NEAR_RIGHT, height / 5), 2 * SLOT, 0.2F, NEAR_RIGHT + 1},
        {"near the top, leant the other way", tornFrame(NEAR_RIGHT + 1, NEAR_RIGHT, height / 5), -2 * SLOT, 0.2F,
         NEAR_RIGHT + 1},
        {"near the bottom", tornFrame(NEAR_RIGHT, NEAR_RIGHT - 1, 4 * height / 5), 2 * SLOT, 0.8F, NEAR_RIGHT},
        {"near the bottom, leant the other way", tornFrame(NEAR_RIGHT, NEAR_RIGHT - 1, 4 * height / 5), -2 * SLOT,
         0.8F, NEAR_RIGHT},
    };
    for (const Case& c : cases) {
        const Reading r = leantOutline(c.other, c.lean);
        const std::optional<Tear> tear = findTear(twoScreens(c.other), r.screens.at(1 - r.reference.value()));
        ASSERT_TRUE(tear) << c.what;
        EXPECT_NEAR(tear->row, c.row, 0.02) << c.what;
        EXPECT_EQ(tear->newer, c.newer) << c.what;
        EXPECT_TRUE(tear->newerAbove) << c.what;
    }
}

TEST(Heights, BottomLessTopTellsTheDisplay) {
    struct Case {
        double scan;           // the bottom's lag less the top's, each reading
        double spread;         // alternately added and taken off
        double possibleError;  // the rolling shutter's, without a readout
        DisplayScan display;
    };
    // 400 readings: the interval's half is a tenth of the spread.
    for (const Case c : {Case{0.72, 0.3, 0, DisplayScan::Scanning}, Case{0.0, 0.3, 0, DisplayScan::WholeFrame},
                         Case{0.02, 0.3, 0.4, DisplayScan::Unclear}, Case{0.12, 0.5, 0, DisplayScan::Unclear},
                         Case{0.0, 3.0, 0, DisplayScan::Unclear}, Case{-0.3, 0.1, 0, DisplayScan::Unclear}}) {
        Summary summary;
        constexpr int READINGS = 400;
        for (int i = 0; i < READINGS; ++i) {
            const double noise = i % 2 == 0 ? c.spread : -c.spread;
            summary.heightLags[0].push_back(2.0);
            summary.heightLags[1].push_back(2.0 + c.scan / 2);
            summary.heightLags[2].push_back(2.0 + c.scan + noise);
        }
        summary.scanPossibleError = c.possibleError;
        const std::optional<HeightsSummary> h = summariseHeights(summary);
        ASSERT_TRUE(h);
        EXPECT_NEAR(h->scan.mean, c.scan, 1e-9);
        EXPECT_EQ(h->display, c.display) << c.scan << " " << c.possibleError;
    }
    EXPECT_FALSE(summariseHeights(Summary{}));
}

// A display that changes at once shows its bottom as late as its top but
// for the time the camera took between their rows: the readout from the
// frames that caught a change between them; a camera that held one phase
// of the refresh caught one in every frame or in none, and tells nothing,
// however little a few bars misread at a height spread it.
TEST(Heights, ReadoutFromTheHeightsNeedsThePhaseSwept) {
    struct Case {
        int changesEvery;  // frames: one in so many caught a change between the heights (0: none)
        int misreadEvery;  // frames: one in so many has its bottom misread by a fifth of a frame (0: none)
        bool known;
    };
    for (const Case c : {Case{5, 0, true}, Case{5, 120, true}, Case{0, 0, false}, Case{0, 120, false}}) {
        Readings readings;
        constexpr int FRAMES = 360;  // 3 s at 120 fps
        for (int i = 0; i < FRAMES; ++i) {
            Reading r;
            r.screens = {ScreenResult{}, ScreenResult{}};
            r.screens[1].profile = 0;
            r.reference = 0;
            r.lag = 3;
            r.refresh.hz = 120;
            HeightLags h;
            const bool caught = c.changesEvery > 0 && i % c.changesEvery == 0;
            const bool misread = c.misreadEvery > 0 && i % c.misreadEvery == 1;
            constexpr float MISREAD = 0.18F;  // frames, either way in turn
            const float off = misread ? (i / c.misreadEvery % 2 == 0 ? MISREAD : -MISREAD) : 0.0F;
            h.lags = {3.0F, 3.0F, (caught ? 2.0F : 3.0F) + off};
            h.rowsApart = {-0.1F, 0.05F, 0.2F};
            r.heights = h;
            readings.push_back(r);
        }
        const std::optional<ReadoutEstimate> e = readoutFromHeights(readings, 120);
        EXPECT_EQ(e.has_value(), c.known) << c.changesEvery << " " << c.misreadEvery;
        if (e) {
            // The bottom a fifth of a frame earlier on average, 0.3 of the
            // picture's rows below the top: 2/3 of a refresh period.
            EXPECT_NEAR(e->periods, 0.2 / 0.3, 0.05);
        }
    }
}

}  // namespace
}  // namespace quorvane
