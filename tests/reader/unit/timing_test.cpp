// The rolling shutter's model: where each screen's bar is read, and the
// correction or possible error of the lag from the rows between them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "profiles.h"
#include "rectify.h"
#include "files.h"
#include "heights.h"
#include "timing.h"

namespace quorvane {
namespace {

constexpr std::size_t PROGRAM = 0;  // the first program built
const cv::Size PICTURE(2000, 1000);

// A screen of the first program, upright, its top-left corner at (x, y),
// at half size, showing slot 30.
ScreenResult screenAt(float x, float y) {
    const Profile& p = PROFILES[PROGRAM];
    const float w = p.width / 2.0F;
    const float h = p.height / 2.0F;
    ScreenResult s;
    s.corners = {cv::Point2f(x, y), cv::Point2f(x + w, y), cv::Point2f(x + w, y + h), cv::Point2f(x, y + h)};
    s.profile = PROGRAM;
    s.toPicture = screenToPicture(s.corners, p.width, p.height);
    s.slot.slot = 30;
    s.status = ScreenStatus::Ok;
    return s;
}

// A reading of 3 frames at 60 Hz, the reference at (100, 50), the other
// screen at (1000, otherTop).
Reading readingWith(float otherTop) {
    Reading r;
    r.screens = {screenAt(100, 50), screenAt(1000, otherTop)};
    r.reference = 0;
    r.lag = 3;
    r.refresh.hz = 60;
    return r;
}

// A tear at `row` of a screen's height, the newer slot `newer` on the side
// `above` says, with the picture rows its screen puts it and its band's
// middle at.
Tear tearOn(const ScreenResult& s, float row, short newer, bool above) {
    const Profile& p = PROFILES[PROGRAM];
    Tear t;
    t.row = row;
    t.newer = newer;
    t.newerAbove = above;
    t.pictureRow = mapPoint(s.toPicture, {p.width / 2.0, row * p.height}).y / PICTURE.height;
    t.middleRow = mapPoint(s.toPicture, {p.width / 2.0, p.height / 2.0}).y / PICTURE.height;
    return t;
}

// A frame whose screens both show a tear gives its lag to a fraction: each
// screen's frame at its band's middle from its tear's row, for the
// displays' kinds (scanning over SCAN_ACTIVE of the refresh, or at once).
TEST(Timing, TearsGiveTheLagToAFraction) {
    struct Case {
        std::optional<bool> referenceScans;
        double readoutPeriods;
        double lag;
    };
    // The reference's tear a quarter of the way down (newer slot 31), the
    // other's three quarters (newer 28): a scanning display reaches the
    // middle a quarter of its scan after the one and before the other.
    const double quarter = 0.25 * SCAN_ACTIVE;
    for (const Case c : {Case{true, 0.0, 31 - quarter - (28 + quarter)}, Case{std::nullopt, 0.0, 3 - 2 * quarter},
                         Case{false, 0.0, 31 - (28 + quarter)}}) {
        Reading r = readingWith(550);
        // (the newer frame above a scanning display's tear, below one that
        // changes at once)
        r.tears[0] = tearOn(r.screens[0], 0.25F, 31, c.referenceScans.value_or(true));
        r.tears[1] = tearOn(r.screens[1], 0.75F, 28, true);
        ReadoutEstimate kinds;
        kinds.referenceScans = c.referenceScans;
        kinds.otherScans = true;
        const std::optional<double> lag = tornLag(r, kinds, c.readoutPeriods);
        ASSERT_TRUE(lag);
        EXPECT_NEAR(*lag, c.lag, 1e-3);
    }
    // Tears at the middles, a readout of one refresh period: the other
    // screen, 500 rows of 1000 lower, was seen half a period later, and
    // its frame is taken back by that.
    Reading r = readingWith(550);
    r.tears[0] = tearOn(r.screens[0], 0.5F, 31, true);
    r.tears[1] = tearOn(r.screens[1], 0.5F, 28, true);
    const std::optional<double> lag = tornLag(r, ReadoutEstimate{}, 1.0);
    ASSERT_TRUE(lag);
    EXPECT_NEAR(*lag, 3.5, 1e-3);
    // A tear on the other side than its display's kind shows: none.
    r.tears[1] = tearOn(r.screens[1], 0.5F, 28, false);
    EXPECT_FALSE(tornLag(r, ReadoutEstimate{}, 1.0));
    // One screen without a tear: none.
    r.tears[1].reset();
    EXPECT_FALSE(tornLag(r, ReadoutEstimate{}, 1.0));
}

// A video's frame change counts with its weighted lag; a photo's is left out.
TEST(Timing, AVideosFrameChangeCountsWithItsWeightedLag) {
    Reading r = readingWith(50);
    r.lag.reset();
    r.weightedLag = 2.3;
    r.status = ReadingStatus::FrameChange;
    Summary video;
    video.series = true;
    count(video, r);
    ASSERT_EQ(video.lags.size(), 1U);
    EXPECT_DOUBLE_EQ(video.lags[0], 2.3);
    Summary photo;
    count(photo, r);
    EXPECT_TRUE(photo.lags.empty());
    EXPECT_EQ(photo.discarded(), 1);
}

TEST(Timing, BarIsReadAtTheBandsMiddle) {
    const ScreenResult s = screenAt(100, 50);
    EXPECT_NEAR(barRow(s, PICTURE, 0), 50 + PROFILES[PROGRAM].height / 4.0, 0.5);
}

TEST(Timing, CorrectionAddsTheTimeTheLowerScreenWasSeenLater) {
    struct Case {
        float otherTop;
        double readoutMs;
        double correction;  // frames
    };
    // 500 rows lower of 1000: half the readout later; at 60 Hz, 20 ms is
    // 1.2 frames, half of it 0.6.
    for (const Case c : {Case{550, 20, 0.6}, Case{50, 20, 0.0}, Case{-450, 20, -0.6}, Case{550, 5, 0.15}}) {
        Reading r = readingWith(c.otherTop);
        Settings settings;
        settings.readoutMs = c.readoutMs;
        applyShutter(r, settings, PICTURE, 0);
        ASSERT_TRUE(r.shutter);
        EXPECT_NEAR(r.shutter->correction, c.correction, 1e-3) << c.otherTop;
        EXPECT_NEAR(correctedLag(r), 3 + c.correction, 1e-3);
        EXPECT_EQ(r.shutter->possibleError, 0);
    }
}

TEST(Timing, WithoutReadoutTheLagStaysAndItsPossibleErrorIsTold) {
    Reading r = readingWith(550);
    applyShutter(r, Settings{}, PICTURE, 0, longestReadout(30));
    ASSERT_TRUE(r.shutter);
    EXPECT_EQ(r.shutter->correction, 0);
    EXPECT_EQ(correctedLag(r), 3);
    // Half the picture apart, up to 33.3 ms at 30 fps: up to 1 frame at 60 Hz.
    EXPECT_NEAR(r.shutter->possibleError, 0.5 * 1000.0 / 30 * 60 / 1000, 1e-3);
}

TEST(Timing, PictureTurnedToReadItCountsTheSensorsRows) {
    const ScreenResult s = screenAt(100, 50);
    const double middleX = 100 + PROFILES[PROGRAM].barColumn(30) / 2.0 + PROFILES[PROGRAM].slotWidth / 4.0;
    const double middleY = 50 + PROFILES[PROGRAM].height / 4.0;
    // The picture as decoded was turned a quarter clockwise: its rows run
    // from the turned picture's right to its left.
    const cv::Size decoded(PICTURE.height, PICTURE.width);
    EXPECT_NEAR(barRow(s, decoded, 1), decoded.height - 1 - middleX, 0.5);
    EXPECT_NEAR(barRow(s, decoded, 2), decoded.height - 1 - middleY, 0.5);
    EXPECT_NEAR(barRow(s, decoded, 3), middleX, 0.5);
}

// A screen of the first program whose height is `share` of a 1280x720
// picture's, its middle at (x, y), turned by `degrees` in the picture.
ScreenResult turnedScreen(double x, double y, double share, double degrees) {
    const Profile& p = PROFILES[PROGRAM];
    constexpr double PICTURE_ROWS = 720;
    const double h = share * PICTURE_ROWS;
    const double w = h * p.width / p.height;
    const double turn = degrees * CV_PI / 180;
    ScreenResult s;
    const std::array<cv::Point2d, 4> at{cv::Point2d(-w / 2, -h / 2), cv::Point2d(w / 2, -h / 2),
                                        cv::Point2d(w / 2, h / 2), cv::Point2d(-w / 2, h / 2)};
    for (std::size_t i = 0; i < at.size(); ++i) {
        s.corners[i] = cv::Point2f(static_cast<float>(x + at[i].x * std::cos(turn) - at[i].y * std::sin(turn)),
                                   static_cast<float>(y + at[i].x * std::sin(turn) + at[i].y * std::cos(turn)));
    }
    s.profile = PROGRAM;
    s.toPicture = screenToPicture(s.corners, p.width, p.height);
    return s;
}

// A 3 s video at 120 fps of two scanning displays at 120 Hz, filmed with
// a readout of `k` refresh periods, the camera's frame interval `drift`
// longer than the refresh: each frame's tears where the model puts them
// (frame n begins at screen row y where n + a y = rho t + k Y + c, Y the
// row's share of the picture's rows at the bar's column), on the rows the
// tear search samples.
Readings tornVideo(const std::array<ScreenResult, 2>& screens, double k, double drift) {
    const Profile& p = PROFILES[PROGRAM];
    constexpr double FPS = 120;
    constexpr int FRAMES = 360;
    constexpr double PICTURE_ROWS = 720;
    constexpr std::array<double, 2> PHASE{0.35, 0.35 - 3.2};  // the other shows 3.2 frames later
    constexpr double SEARCHED_FROM = 0.15;  // below the status lines
    constexpr double SEARCHED_TO = 0.9;
    // The rows a tear is read to (a share of the screen's height).
    constexpr double ROW_NOISE = 0.002;
    cv::RNG noise(17);
    Readings readings;
    for (int i = 0; i < FRAMES; ++i) {
        Reading r;
        r.frame = i;
        r.time = i / FPS;
        const double phase = i * (1 + drift);
        for (std::size_t s = 0; s < 2; ++s) {
            const auto pictureRow = [&](int newer, double y) {
                return mapPoint(screens[s].toPicture, {p.slotMiddle(newer), y * p.height}).y / PICTURE_ROWS;
            };
            for (int n = static_cast<int>(std::floor(phase + PHASE[s])) - 1; n <= phase + PHASE[s] + 1; ++n) {
                const int newer = ((n % SLOTS) + SLOTS) % SLOTS;
                double y = 0.5;
                for (int step = 0; step < 20; ++step) {
                    y = (phase + PHASE[s] + k * pictureRow(newer, y) - n) / SCAN_ACTIVE;
                }
                if (y >= SEARCHED_FROM && y <= SEARCHED_TO) {
                    y += noise.gaussian(ROW_NOISE);
                    Tear t;
                    t.row = static_cast<float>(y);
                    t.newer = static_cast<short>(newer);
                    t.newerAbove = true;
                    t.pictureRow = static_cast<float>(pictureRow(newer, y));
                    t.middleRow = static_cast<float>(pictureRow(newer, 0.5));
                    r.tears[s] = t;
                }
            }
        }
        readings.push_back(r);
    }
    return readings;
}

// A camera at the refresh whose clock is within tens of parts per million
// of the display's sees each tear stand nearly still: the readout comes
// from the tears' slant across a screen turned in the picture (the bar's
// column runs over picture rows as it moves), and from both screens'
// tears together, which share the refresh; with both screens upright
// and alike nothing tells it, and none is claimed.
TEST(Timing, ReadoutOfACameraAtTheRefresh) {
    struct Case {
        double drift;
        double turn;  // degrees, the reference's; the other's the opposite
        bool known;
    };
    constexpr double K = 0.96;  // 8 ms at 120 Hz
    const cv::Size size(1280, 720);
    for (const Case c : {Case{3e-5, 4.0, true}, Case{-2e-5, 4.0, true}, Case{0.0015, 4.0, true},
                         Case{3e-5, 0.0, false}}) {
        const std::array<ScreenResult, 2> screens{turnedScreen(640, 190, 0.3, c.turn),
                                                  turnedScreen(640, 530, 0.3, -c.turn)};
        const std::optional<ReadoutEstimate> e = estimateReadout(tornVideo(screens, K, c.drift), size);
        ASSERT_TRUE(e) << c.drift << " " << c.turn;
        EXPECT_EQ(e->known, c.known) << c.drift << " " << c.turn << ": " << e->periods << " +- " << e->uncertaintyPeriods;
        if (e->known) {
            EXPECT_NEAR(e->periods, K, std::max(0.05, 2 * e->uncertaintyPeriods)) << c.drift << " " << c.turn;
            EXPECT_LE(e->uncertaintyPeriods, 0.1);
        }
    }
}

// A video of whole frames: the camera at `fps` for `seconds`, the
// displays at `hz` in its clock, the other screen `lag` frames behind the
// reference; each frame's reference slot and lag as the rounding gives
// them, and the summary a video's readings make (with the refresh the
// tears fitted, `tearsHz`, 0 for none).
struct WholeFrames {
    Readings readings;
    Summary summary;
};
WholeFrames wholeFrameVideo(double fps, double hz, double seconds, double lag, double tearsHz = 0) {
    constexpr double START = 0.37;  // the reference's phase at the first frame
    WholeFrames out;
    out.summary.series = true;
    for (int i = 0; i < static_cast<int>(fps * seconds); ++i) {
        const double shown = START + hz * i / fps;
        Reading r = readingWith(550);
        r.time = i / fps;
        r.frame = i;
        r.refresh.hz = hz;
        const auto frame = static_cast<int>(std::floor(shown));
        r.screens[0].slot.slot = frame % SLOTS;
        r.lag = frame - static_cast<int>(std::floor(shown - lag));
        out.summary.lags.push_back(*r.lag);
        out.summary.lagsMs.push_back(*r.lag * 1000.0 / hz);
        out.readings.push_back(r);
    }
    out.summary.phaseUnevenness = phaseUnevenness(out.readings, tearsHz);
    return out;
}

// Whole frames that spread less than rounding would spread them may come
// from a phase the camera held, and their mean is then off by up to a
// frame; when the reference's frames show that every refresh they allow
// swept the phase, the mean is off by no more than the phases are uneven,
// and the interval says so. A held phase, or a video too short to show
// more than one wrap (a held phase with one frame skipped fits it too),
// keeps the whole rounding. The tears' refresh tells how much of the
// phase such a video swept: its whole frames, spread as though it swept it
// all, are off by up to the rest, and the interval says so.
TEST(Timing, WholeFramesThatSweptThePhaseKnowTheirMeanFiner) {
    struct Case {
        const char* name;
        double fps, hz, seconds, lag;
        double least, most;  // the unevenness
        bool tears = false;  // the tears fitted the refresh
    };
    const std::vector<Case> cases{
        {"60 fps, 120 Hz 0.15 % off, 12 s", 60, 120 * 1.0015, 12, 3.05, 0.0, 0.15},
        {"30 fps, 60 Hz 0.3 % off, 12 s", 30, 60 * 0.997, 12, 2.97, 0.0, 0.15},
        {"240 fps at 4 x 60 Hz, held", 240, 60, 3, 2.05, 0.24, 0.3},
        {"120 fps at 120 Hz, held", 120, 120, 3, 3.05, 1.0, 1.0},
        {"one wrap: 0.15 % off for 3 s", 120, 120 * 1.0015, 3, 3.05, 0.9, 1.0},
        {"half the phase: 0.15 % off for 3 s, the tears' refresh", 120, 120 * 1.0015, 3, 3.45, 0.4, 0.6, true},
    };
    for (const Case& c : cases) {
        const WholeFrames v = wholeFrameVideo(c.fps, c.hz, c.seconds, c.lag, c.tears ? c.hz : 0.0);
        EXPECT_GE(v.summary.phaseUnevenness, c.least) << c.name;
        EXPECT_LE(v.summary.phaseUnevenness, c.most) << c.name;
        const Statistics s = v.summary.statistics();
        EXPECT_LE(s.ciLow, c.lag) << c.name;
        EXPECT_GE(s.ciHigh, c.lag) << c.name;
        // (the held phase's 0.78 frame either way, as without the test; the
        // readings' own spread beside)
        EXPECT_LE(s.ciHigh - s.ciLow, 2 * std::min(0.7764, c.most) + 0.1) << c.name;
    }
}

// A frame of a camera at the refresh (readout k refresh periods, exposure
// `exposure`) filming two scanning displays at 120 Hz: screen s shows frame
// phase[s] + k Y(y) - a y at its row y (Y the row's share of the picture's
// rows at the bar's column), the other screen `lag` frames behind the
// reference as seen at its middle. A screen's tear where its change
// falls in the rows the search samples, its bar read whole at the middle
// (or on a frame change there), and the other's bar at its top, middle
// and bottom, weighted where the exposure straddles a change.
Reading lockedFrame(const std::array<ScreenResult, 2>& screens, double k, double exposure, double phase, double lag) {
    const Profile& p = PROFILES[PROGRAM];
    const cv::Size size(1280, 720);
    constexpr double SEARCHED_FROM = 0.15;  // below the status lines
    constexpr double SEARCHED_TO = 0.9;
    Reading r;
    r.screens = {screens[0], screens[1]};
    r.reference = 0;
    r.refresh.hz = 120;
    std::array<double, 2> middle{};
    for (std::size_t s = 0; s < 2; ++s) {
        const auto row = [&](double y) {
            return mapPoint(screens[s].toPicture, {p.slotMiddle(30), y * p.height}).y / size.height;
        };
        // The other's phase that puts its middle `lag` behind the reference's
        // as seen at the same moment.
        const double own = s == 0 ? phase : phase - lag;
        const auto frame = [&](double y) { return own + k * row(y) - SCAN_ACTIVE * y; };
        middle[s] = frame(0.5);
        r.screens[s].slot.slot = static_cast<int>(std::floor(middle[s]));
        const double top = frame(SEARCHED_FROM);
        const double bottom = frame(SEARCHED_TO);
        if (std::floor(top) != std::floor(bottom)) {
            // The change to frame n between them, where frame(y) = n.
            const double n = std::floor(top);
            double y = (top - n) / (top - bottom) * (SEARCHED_TO - SEARCHED_FROM) + SEARCHED_FROM;
            for (int step = 0; step < 20; ++step) {
                y += (frame(y) - n) / (SCAN_ACTIVE - k * (row(1) - row(0)));
            }
            Tear t;
            t.row = static_cast<float>(y);
            t.newer = static_cast<short>(n);
            t.newerAbove = true;
            t.pictureRow = static_cast<float>(row(y));
            t.middleRow = static_cast<float>(row(0.5));
            t.blurRows = static_cast<std::uint8_t>(std::lround(
                exposure / 2 / (SCAN_ACTIVE - k * (row(1) - row(0))) * TEAR_ROWS));
            r.tears[s] = t;
        } else {
            r.untorn[s] = true;  // searched, its rows read
        }
        // The slot seen at row y, weighted across a change in the exposure.
        const auto seen = [&](double y) {
            const double end = frame(y) + exposure / 2;
            const double older = std::floor(end - exposure);
            return older == std::floor(end) ? older : older + (end - std::floor(end)) / exposure;
        };
        if (seen(0.5) != std::floor(seen(0.5))) {
            r.screens[s].slot.otherSlot = r.screens[s].slot.slot + 1;
        }
        if (s == 1) {
            HeightLags h;
            for (std::size_t i = 0; i < HEIGHTS.size(); ++i) {
                h.lags[i] = static_cast<float>(r.screens[0].slot.slot - seen(HEIGHTS[i]));
            }
            r.heights = h;
        }
    }
    r.lag = r.screens[0].slot.slot - r.screens[1].slot.slot;
    return r;
}

// A camera at the refresh shows a tear on one screen at most in most of
// its frames: the other screen's lack of one places its phase in the part
// of a frame that keeps its change off the rows searched, and its top and
// bottom read as the other screen's heights place it further; the frame's
// lag lies within the bounds, which a frame change without a tear, or a
// tear on the side its display's kind does not show, leave unknown.
TEST(Timing, AScreenWithoutATearBoundsTheLag) {
    constexpr double K = 0.96;         // 8 ms at 120 Hz
    constexpr double EXPOSURE = 0.12;  // 1 ms at 120 Hz
    constexpr double LAG = 2.9;
    const ReadoutEstimate scanning;
    const cv::Size size(1280, 720);
    const std::array<ScreenResult, 2> screens{turnedScreen(640, 190, 0.3, 2.0), turnedScreen(640, 530, 0.3, -3.0)};
    struct Case {
        double phase;         // the reference's, at its top
        bool otherHeights;    // its top and bottom read
        bool referenceTorn;
        bool otherTorn;
        double widest;        // frames between the bounds, at most
    };
    // (phase 30.1: the reference's change at its row 0.31, the other's
    // off its rows searched; 30.4: the other's at its top, on its top's
    // reading; 30.8: the other's at its row 0.69, the reference's off its
    // rows; 30.95: neither's in their rows searched)
    for (const Case c : {Case{30.1, false, true, false, 0.65}, Case{30.1, true, true, false, 0.5},
                         Case{30.4, true, true, false, 0.1}, Case{30.8, false, false, true, 0.65},
                         Case{30.95, true, false, false, 0.7}}) {
        const Reading r = lockedFrame(screens, K, EXPOSURE, c.phase, LAG);
        ASSERT_EQ(bool(r.tears[0]), c.referenceTorn) << c.phase;
        ASSERT_EQ(bool(r.tears[1]), c.otherTorn) << c.phase;
        Reading without = r;
        if (!c.otherHeights) {
            without.heights.reset();
        }
        const std::optional<LagBounds> b = boundedLag(without, scanning, K, EXPOSURE, size);
        ASSERT_TRUE(b) << c.phase;
        EXPECT_LE(b->low, LAG) << c.phase;
        EXPECT_GE(b->high, LAG) << c.phase;
        EXPECT_LE(b->high - b->low, c.widest) << c.phase << ": " << b->low << " to " << b->high;
        // The exposure as the tears blur their change.
        const std::optional<double> exposure = tearExposure(r, scanning, K, size);
        ASSERT_EQ(bool(exposure), c.referenceTorn || c.otherTorn);
        if (exposure) {
            EXPECT_NEAR(*exposure, EXPOSURE, 0.05);
        }
    }
    // A screen on a frame change at its middle without a tear: none.
    Reading change = lockedFrame(screens, K, EXPOSURE, 30.1, LAG);
    change.screens[1].slot.otherSlot = change.screens[1].slot.slot + 1;
    EXPECT_FALSE(boundedLag(change, scanning, K, EXPOSURE, size));
    // A screen without a tear whose search could not tell (too few rows
    // read): none, whatever its heights.
    Reading unread = lockedFrame(screens, K, EXPOSURE, 30.95, LAG);
    ASSERT_TRUE(boundedLag(unread, scanning, K, EXPOSURE, size));
    for (std::size_t k = 0; k < 2; ++k) {
        Reading one = unread;
        one.untorn[k] = false;
        EXPECT_FALSE(boundedLag(one, scanning, K, EXPOSURE, size)) << k;
    }
    // A tear on the side a scanning display does not show: none.
    Reading side = lockedFrame(screens, K, EXPOSURE, 30.1, LAG);
    side.tears[0]->newerAbove = false;
    EXPECT_FALSE(boundedLag(side, scanning, K, EXPOSURE, size));
}

TEST(Timing, NoLagNoTiming) {
    Reading r = readingWith(550);
    r.lag.reset();
    applyShutter(r, Settings{}, PICTURE, 0);
    EXPECT_FALSE(r.shutter);
}

}  // namespace
}  // namespace quorvane
