// Reading one screen: the program, the ruler's lines, the bar against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "reading.h"
#include "rectify.h"
#include "ruler.h"

namespace {

using fixture::Look;

const quorvane::Profile& profile(const char* name) {
    return quorvane::PROFILES[quorvane::profileIndex(name).value()];
}

// The columns of `row` whose `channel` is lit.
std::vector<int> litColumns(const cv::Mat& frame, int row, int channel) {
    std::vector<int> lit;
    constexpr int LIT = 128;  // 8-bit: the pattern's colours are 0 or 255
    for (int x = 0; x < frame.cols; ++x) {
        if (frame.at<cv::Vec3b>(row, x)[channel] > LIT) {
            lit.push_back(x);
        }
    }
    return lit;
}

TEST(Geometry, TheCapturedFramesLightTheColumnsOfThePatternsCore) {
    // Frames the programs drew (fixtures/, caught by the frame probe): the
    // ruler's lines across the band, and the bar above it, stand on the
    // columns that the core's geometry gives, which the reader, its test
    // pictures and the harness's oracle all go by.
    struct Case {
        const char* frame;
        const char* program;
        int slot;
    };
    constexpr int RED = 2;
    constexpr int GREEN = 1;
    constexpr int BAR_ROW = 100;  // above the band, below the text
    for (const Case& c : {Case{"800x600-slot-00", "800x600", 0}, Case{"800x600-slot-59", "800x600", 59},
                          Case{"1024x768-slot-37", "1024x768", 37},
                          Case{"1920x1080-slot-20", "1920x1080", 20}}) {
        const quorvane::Profile& p = profile(c.program);
        const cv::Mat frame = fixture::frame(c.frame);
        std::vector<int> lines(static_cast<std::size_t>(p.lineCount));
        for (int k = 0; k < p.lineCount; ++k) {
            lines[static_cast<std::size_t>(k)] = p.lineColumn(k);
        }
        for (const int row : {p.bandTop(), (p.bandTop() + p.bandBottom()) / 2, p.bandBottom() - 1}) {
            EXPECT_EQ(litColumns(frame, row, RED), lines) << c.frame << " row " << row;
        }
        std::vector<int> bar(static_cast<std::size_t>(p.slotWidth));
        std::iota(bar.begin(), bar.end(), p.barColumn(c.slot));
        EXPECT_EQ(litColumns(frame, BAR_ROW, GREEN), bar) << c.frame;
    }
}

// The frame's own ruler band as the reader rectifies it, from a frame that
// was not moved at all: the rectified picture is the frame.
quorvane::ColumnProfiles bandOf(const cv::Mat& frame, const quorvane::Profile& p) {
    const quorvane::Quad corners{cv::Point2f(0, 0), cv::Point2f(static_cast<float>(p.width), 0),
                           cv::Point2f(static_cast<float>(p.width), static_cast<float>(p.height)),
                           cv::Point2f(0, static_cast<float>(p.height))};
    // Corners at the outer edges of the pixels, in pixel-index coordinates.
    quorvane::Quad edges = corners;
    for (auto& c : edges) {
        c -= cv::Point2f(0.5F, 0.5F);
    }
    const cv::Matx33d h = quorvane::screenToPicture(edges, p.width, p.height);
    const cv::Mat band = quorvane::rectify(frame, h, cv::Rect2d(0, 260, p.width, p.bandBottom() - 270),
                                     cv::Size(p.width, 24));
    return quorvane::columnProfiles(band);
}

TEST(Rectify, TheCornersMapToTheScreensCorners) {
    const quorvane::Quad q = fixture::outline({40, 30}, 500, 300);
    const cv::Matx33d h = quorvane::screenToPicture(q, 800, 600);
    const cv::Point2f c = quorvane::mapPoint(h, {800, 600});
    EXPECT_NEAR(c.x, q[2].x, 1e-3);
    EXPECT_NEAR(c.y, q[2].y, 1e-3);
}

TEST(Rectify, GivesTheFrameBackFromItsPhotograph) {
    const cv::Mat frame = fixture::frame("800x600-slot-14");
    cv::Mat room = fixture::darkRoom({1200, 900});
    const quorvane::Quad q = fixture::outline({100, 60}, 1000, 760);  // 1.25 photo pixels per pixel
    fixture::photograph(room, frame, q, Look{});
    const cv::Matx33d h = quorvane::screenToPicture(q, 800, 600);
    const cv::Mat back = quorvane::rectify(room, h, cv::Rect2d(0, 0, 800, 600), cv::Size(800, 600));
    cv::Mat original;
    frame.convertTo(original, CV_32FC3);
    // Twice interpolated, the thin lines soften; the rest is exact.
    EXPECT_LT(cv::mean(cv::abs(back - original))[0], 4.0);
}

namespace {

// An outline and the part of its screen warped to a strip of `size`.
struct WarpCase {
    const char* name;
    quorvane::Quad corners;
    cv::Rect2d area;
    cv::Size size;
};

}  // namespace

// A followed screen's strip is warped again every frame with the same
// outline; each time must give the one warp's pixels, to the last bit,
// also where the strip reaches past the picture's edges.
TEST(Rectify, GivesTheSameWarpEveryTimeAnOutlineIsMet) {
    cv::Mat room(720, 1280, CV_8UC3);
    cv::randu(room, 0, 256);
    const std::vector<WarpCase> cases = {
        {"a strip", fixture::outline({100, 80}, 1000, 560), {0, 300, 1280, 12}, {1280, 8}},
        {"a tilted overview", {{{40.3F, 20.7F}, {1210.1F, 61.2F}, {1150.6F, 700.4F}, {90.2F, 650.9F}}},
         {0, 0, 1, 1}, {quorvane::OVERVIEW_COLUMNS, quorvane::OVERVIEW_ROWS}},
        {"past the edges", {{{-50.5F, -30.25F}, {1300.75F, 10.5F}, {1330.1F, 760.2F}, {-20.9F, 740.3F}}},
         {-200, 0, 1600, 600}, {1000, 24}},
        {"beyond the horizon", {{{600, 100}, {680, 100}, {1200, 700}, {80, 700}}}, {0, 0, 1280, 1500}, {640, 24}},
    };
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double w = c.area.width < 2 ? 1 : 1280;
        const double hgt = c.area.width < 2 ? 1 : 720;
        const cv::Matx33d h = quorvane::screenToPicture(c.corners, w, hgt);
        const double sx = c.area.width / c.size.width;
        const double sy = c.area.height / c.size.height;
        const cv::Matx33d cell(sx, 0, c.area.x + 0.5 * sx, 0, sy, c.area.y + 0.5 * sy, 0, 0, 1);
        cv::Mat warped;
        cv::warpPerspective(room, warped, cv::Mat(h * cell), c.size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::Mat expected;
        warped.convertTo(expected, CV_32FC3);
        for (int time = 0; time < 4; ++time) {
            const cv::Mat got = quorvane::rectify(room, h, c.area, c.size);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << "time " << time;
        }
    }
}

// A band's column profiles are sampled from the picture's green and red
// alone, eight points at a time where the processor can: they must be the
// profiles of the warp's own pixels to the last bit, on every meeting of an
// outline (its maps made on the way, then kept), at any width, and where
// the points leave the picture or lie on its last row and column.
TEST(Rectify, SamplesABandsColumnsAsTheWarpsPixelsGiveThem) {
    cv::Mat room(720, 1280, CV_8UC3);
    cv::randu(room, 0, 256);
    const std::vector<WarpCase> cases = {
        {"a video's strip", fixture::outline({100, 80}, 500, 280), {0, 530, 1920, 58}, {1920, 8}},
        {"a photo's band, tilted", {{{40.3F, 20.7F}, {1210.1F, 61.2F}, {1150.6F, 700.4F}, {90.2F, 650.9F}}},
         {0, 250, 1920, 580}, {1920, 24}},
        {"an odd width", {{{300.5F, 200.25F}, {700.75F, 190.5F}, {710.1F, 460.2F}, {290.9F, 470.3F}}},
         {13, 300, 1003, 40}, {1003, 8}},
        {"past the edges", {{{-50.5F, -30.25F}, {1300.75F, 10.5F}, {1330.1F, 760.2F}, {-20.9F, 740.3F}}},
         {-200, 0, 2300, 1080}, {1000, 24}},
        {"on the last row and column", {{{640, 360}, {1279, 360}, {1279, 719}, {640, 719}}},
         {0, 0, 1920, 1080}, {1000, 24}},
        {"beyond the horizon", {{{600, 100}, {680, 100}, {1200, 700}, {80, 700}}}, {0, 500, 1920, 1500}, {997, 24}},
    };
    for (const WarpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx33d h = quorvane::screenToPicture(c.corners, 1920, 1080);
        const quorvane::ColumnProfiles expected = quorvane::columnProfiles(quorvane::rectify(room, h, c.area, c.size));
        for (int time = 0; time < 4; ++time) {
            const quorvane::ColumnProfiles got =
                quorvane::columnProfiles(quorvane::rectifiedRowMeans(room, h, c.area, c.size));
            EXPECT_EQ(got.red, expected.red) << "time " << time;
            EXPECT_EQ(got.bar, expected.bar) << "time " << time;
        }
    }
}

// The frame rate's glyphs are sampled by remapLinear: the same floats as
// cv::remap's, at points inside the picture, on its last row and column,
// a step outside it and far beyond, on the 1/32-pixel grid's half steps
// (rounded to even), and in pictures one pixel wide or high.
TEST(Rectify, SamplesAFloatPictureAsRemapDoes) {
    struct Case {
        const char* name;
        cv::Size picture;
        float from, to;  // the maps' range, in pixels
        bool halfSteps;  // points on the grid's half steps only
        bool inside;     // some points inside the picture
    };
    const std::vector<Case> cases = {
        {"inside", {37, 23}, 0, 22, false, true},
        {"over the edges", {37, 23}, -2.5F, 39.5F, false, true},
        {"far beyond", {37, 23}, -40000, 40000, false, false},
        {"half steps", {37, 23}, -1, 38, true, true},
        {"a column", {1, 23}, -1.5F, 24, false, true},
        {"a row", {37, 1}, -1.5F, 38, false, true},
    };
    cv::RNG rng(18);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture(c.picture, CV_32F);
        rng.fill(picture, cv::RNG::UNIFORM, 0.0, 1.0);
        cv::Mat x(29, 41, CV_32F);
        cv::Mat y(29, 41, CV_32F);
        rng.fill(x, cv::RNG::UNIFORM, c.from, c.to);
        rng.fill(y, cv::RNG::UNIFORM, c.from, c.to);
        if (c.halfSteps) {
            constexpr float HALF_STEP = 1.F / (2 * cv::INTER_TAB_SIZE);
            for (cv::Mat* m : {&x, &y}) {
                for (float& v : cv::Mat_<float>(*m)) {
                    v = (std::floor(v / HALF_STEP / 2) * 2 + 1) * HALF_STEP;
                }
            }
        }
        cv::Mat expected;
        cv::remap(picture, expected, x, y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        cv::Mat got;
        quorvane::remapLinear(picture, x, y, got);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(got.type(), expected.type());
        EXPECT_EQ(std::memcmp(got.data, expected.data, expected.total() * sizeof(float)), 0);
        EXPECT_EQ(cv::countNonZero(expected) > 0, c.inside);
    }
}

TEST(Ruler, FindsTheBandOfEachProgramAndTellsThemApart) {
    for (const quorvane::Profile& p : quorvane::PROFILES) {
        SCOPED_TRACE(p.name);
        const cv::Mat frame = fixture::drawnFrame(p, 20);
        cv::Mat overview;
        cv::resize(frame, overview, cv::Size(quorvane::OVERVIEW_COLUMNS, quorvane::OVERVIEW_ROWS), 0, 0,
                   cv::INTER_AREA);
        overview.convertTo(overview, CV_32FC3);
        const quorvane::Band band = quorvane::findRulerBand(quorvane::rulerRowScores(overview));
        ASSERT_TRUE(band.found);
        EXPECT_NEAR(band.top, 250.0 / p.height, 0.01);
        EXPECT_NEAR(band.bottom, (p.height - 250.0) / p.height, 0.01);
        // Foreshortened by up to 10% either way, still the same program.
        for (const double squeeze : {0.9, 1.0, 1.1}) {
            EXPECT_STREQ(quorvane::PROFILES[quorvane::identifyProfile(band, p.aspect() * squeeze).value()].name, p.name);
        }
    }
}

// An outline found a little inside the screen cuts off some of the rows
// above and below the band: the 3840x2160 band, 77% of the rows, then
// covers more than the lowest fifth, which is no longer background.
TEST(Ruler, FindsTheTallestBandOnAnOutlineInsideTheScreen) {
    const quorvane::Profile& p = profile("3840x2160");
    const cv::Mat frame = fixture::drawnFrame(p, 20);
    constexpr int CUT = 108;  // rows off the top and the bottom, 5% of the height
    const cv::Mat inside = frame(cv::Rect(64, CUT, p.width - 128, p.height - 2 * CUT));
    cv::Mat overview;
    cv::resize(inside, overview, cv::Size(quorvane::OVERVIEW_COLUMNS, quorvane::OVERVIEW_ROWS), 0, 0, cv::INTER_AREA);
    overview.convertTo(overview, CV_32FC3);
    const quorvane::Band band = quorvane::findRulerBand(quorvane::rulerRowScores(overview));
    ASSERT_TRUE(band.found);
    EXPECT_NEAR(band.top, (250.0 - CUT) / inside.rows, 0.01);
    EXPECT_NEAR(band.bottom, (p.height - 250.0 - CUT) / inside.rows, 0.01);
}

TEST(Ruler, TakesABandWhoseRowsAColourWheelDimmedOnToItsEnds) {
    // A colour wheel under a rolling shutter: the band's upper rows saw
    // the red segment, the next a third of each, the lowest the blue only
    // (whose white lines stand less over the blue background).
    const quorvane::Profile& p = profile("1280x720");
    cv::Mat frame = fixture::drawnFrame(p, 20);
    frame.convertTo(frame, CV_32FC3);
    const int top = p.bandTop();
    const int height = p.bandBottom() - top;
    const cv::Vec3f red(0, 0, 3);
    const cv::Vec3f third(1, 1, 1);
    const cv::Vec3f blue(3, 0, 0);
    for (int y = 0; y < frame.rows; ++y) {
        const double at = static_cast<double>(y - top) / height;
        const cv::Vec3f gain = at < 0.4 ? red : at < 0.6 ? third : blue;
        for (int x = 0; x < frame.cols; ++x) {
            cv::Vec3f& px = frame.at<cv::Vec3f>(y, x);
            px = cv::Vec3f(std::min(255.0f, px[0] * gain[0] / 3), std::min(255.0f, px[1] * gain[1] / 3),
                           std::min(255.0f, px[2] * gain[2] / 3));
        }
    }
    cv::Mat overview;
    cv::resize(frame, overview, cv::Size(quorvane::OVERVIEW_COLUMNS, quorvane::OVERVIEW_ROWS), 0, 0, cv::INTER_AREA);
    const std::vector<double> scores = quorvane::rulerRowScoresAnyColour(overview);
    // Halfway to the red rows' score, the band ends in the dim rows.
    const quorvane::Band half = quorvane::findRulerBand(scores);
    ASSERT_TRUE(half.found);
    EXPECT_LT(half.bottom, (top + 0.7 * height) / p.height);
    const quorvane::Band whole = quorvane::findRulerBand(scores, quorvane::WHEEL_REACH);
    ASSERT_TRUE(whole.found);
    EXPECT_NEAR(whole.top, static_cast<double>(top) / p.height, 0.01);
    EXPECT_NEAR(whole.bottom, static_cast<double>(p.bandBottom()) / p.height, 0.01);
    // A band of even rows ends where it did.
    cv::Mat plain;
    cv::resize(fixture::drawnFrame(p, 20), plain, overview.size(), 0, 0, cv::INTER_AREA);
    plain.convertTo(plain, CV_32FC3);
    const std::vector<double> even = quorvane::rulerRowScoresAnyColour(plain);
    const quorvane::Band before = quorvane::findRulerBand(even);
    const quorvane::Band after = quorvane::findRulerBand(even, quorvane::WHEEL_REACH);
    EXPECT_NEAR(after.top, before.top, 0.003);
    EXPECT_NEAR(after.bottom, before.bottom, 0.003);
}

TEST(Ruler, TextAloneIsNoRuler) {
    cv::Mat frame = fixture::frame("800x600-slot-14");
    frame(cv::Rect(0, 200, 800, 400)) = cv::Scalar(128, 0, 0);  // ruler and bar gone
    cv::Mat overview;
    cv::resize(frame, overview, cv::Size(quorvane::OVERVIEW_COLUMNS, quorvane::OVERVIEW_ROWS), 0, 0, cv::INTER_AREA);
    overview.convertTo(overview, CV_32FC3);
    EXPECT_FALSE(quorvane::findRulerBand(quorvane::rulerRowScores(overview)).found);
}

TEST(Ruler, LocatesAllLinesOfARealFrame) {
    const quorvane::Profile& p = profile("800x600");
    const quorvane::ColumnProfiles columns = bandOf(fixture::frame("800x600-slot-14"), p);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(columns.red, p);
    ASSERT_TRUE(lattice.found);
    EXPECT_NEAR(lattice.offset, 0.0, 0.2);  // line 0 on column 0
    EXPECT_NEAR(lattice.spacing, 13.0, 0.01);
    EXPECT_EQ(lattice.linesFound, 62);
    EXPECT_TRUE(lattice.endsFound);
}

TEST(Ruler, AnOutlineOffByASlotFindsNoRuler) {
    // The outline's left edge placed one slot to the right: the lattice
    // would fit one line short; the missing line at the ruler's right end
    // gives it away.
    const quorvane::Profile& p = profile("800x600");
    const cv::Mat frame = fixture::frame("800x600-slot-14");
    const cv::Mat cut = frame(cv::Rect(13, 0, 787, 600));
    cv::Mat stretched;
    cv::resize(cut, stretched, frame.size(), 0, 0, cv::INTER_LINEAR);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(bandOf(stretched, p).red, p);
    EXPECT_FALSE(lattice.found);
}

namespace {

// The frame with the line at column `hidden` painted over with the
// background beside it.
cv::Mat withoutLine(const cv::Mat& frame, const quorvane::Profile& p, int hidden) {
    cv::Mat out = frame.clone();
    const int last = p.lineColumn(p.lineCount - 1);
    const int from = std::max(0, hidden - 1);
    const int to = std::min(p.width - 1, hidden + 1);
    const int background = hidden == 0 ? p.slotWidth / 2 : last - p.slotWidth / 2;
    for (int x = from; x <= to; ++x) {
        out.col(background).copyTo(out.col(x));
    }
    return out;
}

}  // namespace

TEST(Ruler, ARulerWithoutItsFirstOrLastLineIsNotFound) {
    // An outline that cut off one end of the screen: all lines but the one
    // at that end stand where the lattice puts them, so only the missing
    // end tells that the count does not start or stop at the ruler's own.
    const quorvane::Profile& p = profile("800x600");
    const int last = p.lineColumn(p.lineCount - 1);
    for (const int hidden : {0, last}) {
        SCOPED_TRACE(hidden);
        const cv::Mat frame = withoutLine(fixture::frame("800x600-slot-14"), p, hidden);
        EXPECT_FALSE(quorvane::locateRulerLines(bandOf(frame, p).red, p).found);
    }
}

TEST(Ruler, LatticeFollowsAHintFromThePreviousFrame) {
    const quorvane::Profile& p = profile("1024x768");
    const quorvane::ColumnProfiles columns = bandOf(fixture::frame("1024x768-slot-37"), p);
    quorvane::Lattice hint;
    hint.offset = 0.8;
    hint.spacing = 17.02;
    hint.found = true;
    const quorvane::Lattice lattice = quorvane::locateRulerLines(columns.red, p, &hint);
    ASSERT_TRUE(lattice.found);
    EXPECT_NEAR(lattice.spacing, 17.0, 0.01);
}

struct BarCase {
    const char* frame;
    const char* program;
    int slot;
};

class BarOfRealFrames : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarOfRealFrames, ReadsTheSlot) {
    const BarCase c = GetParam();
    const quorvane::Profile& p = profile(c.program);
    const quorvane::ColumnProfiles columns = bandOf(fixture::frame(c.frame), p);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(columns.red, p);
    ASSERT_TRUE(lattice.found);
    const quorvane::BarReading bar = quorvane::classifyBar(quorvane::slotEnergies(columns.bar, lattice));
    const quorvane::SlotReading& r = bar.slot;
    EXPECT_EQ(bar.status, quorvane::ScreenStatus::Ok);
    EXPECT_EQ(r.slot, c.slot);
}

INSTANTIATE_TEST_SUITE_P(Frames, BarOfRealFrames,
                         ::testing::Values(BarCase{"800x600-slot-00", "800x600", 0},
                                           BarCase{"800x600-slot-14", "800x600", 14},
                                           BarCase{"800x600-slot-59", "800x600", 59},
                                           BarCase{"1024x768-slot-37", "1024x768", 37}));

// Energies of 60 slots: background 0, the given slots lit.
std::vector<double> energies(std::initializer_list<std::pair<int, double>> lit) {
    std::vector<double> e(quorvane::SLOTS, 0.0);
    for (std::size_t i = 0; i < e.size(); ++i) {
        e[i] = 0.3 * std::sin(static_cast<double>(i));  // a little noise
    }
    for (const auto& [slot, value] : lit) {
        e[static_cast<std::size_t>(slot)] = value;
    }
    return e;
}

TEST(Bar, OneSlotIsOk) {
    const quorvane::BarReading bar = quorvane::classifyBar(energies({{14, 100}, {15, 6}}));
    const quorvane::SlotReading& r = bar.slot;
    EXPECT_EQ(bar.status, quorvane::ScreenStatus::Ok);
    EXPECT_EQ(r.slot, 14);
    EXPECT_DOUBLE_EQ(r.slotValue, 14);
}

TEST(Bar, TwoNeighboursAreAFrameChangeWithTheirWeights) {
    const quorvane::BarReading bar = quorvane::classifyBar(energies({{14, 70}, {15, 30}}));
    const quorvane::SlotReading& r = bar.slot;
    EXPECT_EQ(bar.status, quorvane::ScreenStatus::FrameChange);
    EXPECT_EQ(r.slot, 14);
    EXPECT_EQ(r.otherSlot, 15);
    EXPECT_NEAR(r.weight, 0.7, 1e-9);
    EXPECT_NEAR(r.slotValue, 14.3, 1e-9);
}

TEST(Bar, TheWrapFrom59To0IsAFrameChangeToo) {
    const quorvane::BarReading bar = quorvane::classifyBar(energies({{0, 60}, {59, 40}}));
    const quorvane::SlotReading& r = bar.slot;
    EXPECT_EQ(bar.status, quorvane::ScreenStatus::FrameChange);
    EXPECT_EQ(r.slot, 0);
    EXPECT_EQ(r.otherSlot, 59);
    EXPECT_NEAR(r.slotValue, 59.6, 1e-9);
}

TEST(Bar, NoBarOrBarsApartAreNotRead) {
    EXPECT_EQ(quorvane::classifyBar(energies({})).status, quorvane::ScreenStatus::NoBar);
    EXPECT_EQ(quorvane::classifyBar(energies({{14, 100}, {30, 80}})).status, quorvane::ScreenStatus::StrayBar);
}

TEST(Bar, ABlendOfTwoRealFramesIsAFrameChange) {
    const quorvane::Profile& p = profile("800x600");
    cv::Mat blend;
    cv::addWeighted(fixture::frame("800x600-slot-14"), 0.6, fixture::frame("800x600-slot-15"), 0.4, 0,
                    blend);
    const quorvane::ColumnProfiles columns = bandOf(blend, p);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(columns.red, p);
    ASSERT_TRUE(lattice.found);
    const quorvane::BarReading bar = quorvane::classifyBar(quorvane::slotEnergies(columns.bar, lattice));
    const quorvane::SlotReading& r = bar.slot;
    EXPECT_EQ(bar.status, quorvane::ScreenStatus::FrameChange);
    EXPECT_EQ(r.slot, 14);
    EXPECT_EQ(r.otherSlot, 15);
    EXPECT_NEAR(r.weight, 0.6, 0.03);
}

TEST(Bar, ATearAcrossTheBandIsAFrameChangeInAPhotoButNotAtTheBandsMiddle) {
    // The scan-out passed row 320 of the band (250 to 350) during the
    // exposure: above it the new frame (slot 15), below it the old (14).
    cv::Mat torn = fixture::frame("800x600-slot-14");
    fixture::frame("800x600-slot-15")(cv::Rect(0, 0, 800, 320)).copyTo(torn(cv::Rect(0, 0, 800, 320)));
    cv::Mat room = fixture::darkRoom({1000, 800});
    const quorvane::Quad q = fixture::outline({100, 100}, 800, 600);
    fixture::photograph(room, torn, q, Look{});
    const quorvane::ScreenResult whole = quorvane::readScreen(room, q);
    EXPECT_EQ(whole.status, quorvane::ScreenStatus::FrameChange);
    EXPECT_EQ(std::min(whole.slot.slot, whole.slot.otherSlot), 14);
    EXPECT_EQ(std::max(whole.slot.slot, whole.slot.otherSlot), 15);
    const quorvane::ScreenResult middle = quorvane::readScreen(room, q, std::nullopt, nullptr, quorvane::BandRows::Middle);
    EXPECT_EQ(middle.status, quorvane::ScreenStatus::Ok);
    EXPECT_EQ(middle.slot.slot, 15);
}

// A 1920x1080 screen whose first slot is hidden (a dark object in front, or
// the picture's edge): its outline then starts at ruler line 1. The ruler
// of this program has no line beyond the sweep, so only where its last line
// stands tells that the count would start one line late.
TEST(Ruler, AFirstLineFadedIntoTheRoomIsTakenOnTheOutlinesEdgeOnlyWhenAllowed) {
    // Line 0, the screen's own first column, painted over: allowed to fade,
    // the ruler is found, so marked; the last line painted over is still
    // not allowed for.
    const quorvane::Profile& p = profile("800x600");
    const int last = p.lineColumn(p.lineCount - 1);
    for (const int hidden : {0, last}) {
        SCOPED_TRACE(hidden);
        const cv::Mat frame = withoutLine(fixture::frame("800x600-slot-14"), p, hidden);
        const quorvane::Lattice lattice = quorvane::locateRulerLines(bandOf(frame, p).red, p, nullptr, true, true);
        EXPECT_EQ(lattice.found, hidden == 0);
        EXPECT_EQ(lattice.firstFaded, hidden == 0);
    }
}

TEST(Screen, AHiddenFirstLineIsNotReadOneSlotLow) {
    const quorvane::Profile& p = profile("1920x1080");
    const cv::Mat frame = fixture::frame("1920x1080-slot-20");
    cv::Mat room = fixture::darkRoom(cv::Size(1400, 900));
    const float scale = 1200.0F / 1920.0F;
    const quorvane::Quad whole{cv::Point2f(100, 100), cv::Point2f(1300, 100), cv::Point2f(1300, 775),
                         cv::Point2f(100, 775)};
    fixture::photograph(room, frame, whole, Look{0.8, 2.0, 1.0, 0});
    const float hidden = static_cast<float>(p.slotWidth) * scale;
    cv::rectangle(room, cv::Rect2f(0, 0, 100 + hidden, 900), cv::Scalar(12, 10, 10), cv::FILLED);
    const quorvane::Quad seen{cv::Point2f(100 + hidden, 100), whole[1], whole[2],
                        cv::Point2f(100 + hidden, 775)};
    const quorvane::ScreenResult s = quorvane::readScreen(room, seen);
    EXPECT_TRUE(s.status != quorvane::ScreenStatus::Ok || s.slot.slot == 20) << s.status << " slot " << s.slot.slot;
}

struct ScreenCase {
    const char* name;
    double pixelsPerPixel;  // photo pixels per screen pixel
    Look look;
};

class ScreenInPerspective : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenInPerspective, ReadsProgramAndSlot) {
    const ScreenCase c = GetParam();
    const cv::Mat frame = fixture::frame("1024x768-slot-37");
    const auto w = static_cast<float>(1024 * c.pixelsPerPixel);
    const auto h = static_cast<float>(768 * c.pixelsPerPixel);
    cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(w) + 200, static_cast<int>(h) + 200));
    const quorvane::Quad q = fixture::outline({100, 100}, w, h, 0.08F);
    fixture::photograph(room, frame, q, c.look);
    const quorvane::ScreenResult s = quorvane::readScreen(room, q);
    ASSERT_TRUE(s.profile.has_value());
    EXPECT_STREQ(quorvane::PROFILES[*s.profile].name, "1024x768");
    EXPECT_EQ(s.status, quorvane::ScreenStatus::Ok);
    EXPECT_EQ(s.slot.slot, 37);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, ScreenInPerspective,
    ::testing::Values(ScreenCase{"sharp", 1.0, Look{}},
                      ScreenCase{"aliased", 0.8, Look{0.4, 2.0, 1.0, 0}},
                      ScreenCase{"large", 2.5, Look{1.0, 3.0, 1.0, 0}},
                      ScreenCase{"projector", 1.3, Look{1.6, 3.0, 0.35, 35}}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The red column profile of `frame`'s band with every column k moved to
// k + sag * sin(pi k / width) (a lens's bend: none at the ends, most at
// the middle), and resampled to `columns` columns.
std::vector<double> bentRed(const cv::Mat& frame, const quorvane::Profile& p, double sag, int columns) {
    const std::vector<double> red = bandOf(frame, p).red;
    std::vector<double> out(static_cast<std::size_t>(columns));
    for (int x = 0; x < columns; ++x) {
        const double at = static_cast<double>(x) * p.width / columns;
        const double from = std::clamp(at - sag * std::sin(3.14159265 * at / p.width), 0.0, p.width - 1.0);
        const auto i = static_cast<std::size_t>(from);
        const double f = from - static_cast<double>(i);
        out[static_cast<std::size_t>(x)] = red[i] * (1 - f) + red[std::min(i + 1, red.size() - 1)] * f;
    }
    return out;
}

}  // namespace

TEST(Ruler, FollowsARulerALensBent) {
    const quorvane::Profile& p = profile("800x600");
    // Half a slot at the middle: the straight lattice cannot fit both ends.
    const std::vector<double> red = bentRed(fixture::frame("800x600-slot-14"), p, 0.5 * p.slotWidth, p.width);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(red, p);
    ASSERT_TRUE(lattice.found);
    EXPECT_EQ(lattice.linesFound, p.lineCount);
    const double middle = 0.5 * (p.lineCount - 1);
    EXPECT_NEAR(quorvane::lineAt(lattice, middle), middle * p.slotWidth + 0.5 * p.slotWidth, 1.5);
}

TEST(Ruler, NoBendFitsTheRulerOfAProgramWithOneLineMore) {
    // 1024x768's 61 lines, stretched over 800 columns, read as 800x600's 62.
    const quorvane::Profile& wide = profile("1024x768");
    for (const double sag : {0.0, 6.0}) {
        SCOPED_TRACE(sag);
        const std::vector<double> red = bentRed(fixture::drawnFrame(wide, 20), wide, sag, 800);
        EXPECT_FALSE(quorvane::locateRulerLines(red, profile("800x600")).found);
    }
}

TEST(Ruler, AProgramStretchedToTheOtherShapeIsStillItself) {
    for (const quorvane::Profile& p : quorvane::PROFILES) {
        SCOPED_TRACE(p.name);
        quorvane::Band band;
        band.top = static_cast<double>(p.bandTop()) / p.height;
        band.bottom = static_cast<double>(p.bandBottom()) / p.height;
        band.found = true;
        const double other = p.aspect() > 1.5 ? 4.0 / 3.0 : 16.0 / 9.0;
        EXPECT_STREQ(quorvane::PROFILES[quorvane::identifyProfile(band, other).value()].name, p.name);
    }
}

TEST(Bar, BlurSpillingIntoBothNeighboursIsNoFrameChange) {
    EXPECT_EQ(quorvane::classifyBar(energies({{14, 100}, {13, 24}, {15, 30}})).status,
              quorvane::ScreenStatus::Ok);
    EXPECT_EQ(quorvane::classifyBar(energies({{14, 100}, {13, 4}, {15, 30}})).status,
              quorvane::ScreenStatus::FrameChange);
}

namespace {

// A washed-out screen whose outline missed its sides by a slot and more
// (its edge hard to see against a lit room): the ruler's own ends put the
// outline right, and the slot is read.
TEST(Screen, AnOutlineShortOfTheScreensSidesIsPutOnTheRulersEnds) {
    const cv::Mat frame = fixture::frame("1024x768-slot-37");
    cv::Mat room = fixture::darkRoom(cv::Size(1224, 968));
    const quorvane::Quad q = fixture::outline({100, 100}, 1024, 768, 0.08F);
    fixture::photograph(room, frame, q, Look{1.0, 2.0, 0.5, 60});
    for (const float share : {0.02F, -0.015F}) {
        SCOPED_TRACE(share);
        // Both sides moved in (or out) by `share` of the width.
        quorvane::Quad off = q;
        const cv::Point2f top = (q[1] - q[0]) * share;
        const cv::Point2f bottom = (q[2] - q[3]) * share;
        off[0] += top;
        off[1] -= top;
        off[3] += bottom;
        off[2] -= bottom;
        const quorvane::ScreenResult s = quorvane::readOnRulersEnds(room, quorvane::readScreen(room, off));
        EXPECT_EQ(s.status, quorvane::ScreenStatus::Ok);
        EXPECT_EQ(s.slot.slot, 37);
    }
}

// A dim screen's side fitted partly to the bar's edge beside it: the
// outline's right side leans off the screen's, its top corner in by two
// slots (or four, which smears the lines of a third of the ruler) and its
// bottom one right, which shears the band so that its end lines blur over
// the whole band; the ruler's ends as the band's upper and lower halves
// see them put the side right.
TEST(Screen, AnOutlineWhoseSideLeansOffTheScreensIsPutThroughTheRulersEnds) {
    const cv::Mat frame = fixture::frame("1024x768-slot-37");
    cv::Mat room = fixture::darkRoom(cv::Size(1224, 968));
    const quorvane::Quad q = fixture::outline({100, 100}, 1024, 768, 0.08F);
    fixture::photograph(room, frame, q, Look{1.0, 2.0, 0.5, 60});
    for (const float slotsIn : {2.2F, 4.0F}) {
        SCOPED_TRACE(slotsIn);
        quorvane::Quad off = q;
        off[1] += (q[0] - q[1]) * (slotsIn / 60);
        const quorvane::ScreenResult leaning = quorvane::readScreen(room, off);
        ASSERT_NE(leaning.status, quorvane::ScreenStatus::Ok);
        const quorvane::ScreenResult s = quorvane::readOnRulersEnds(room, leaning);
        EXPECT_EQ(s.status, quorvane::ScreenStatus::Ok);
        EXPECT_EQ(s.slot.slot, 37);
        // Within a third of a slot of the screen's corner.
        EXPECT_LT(cv::norm(s.corners[1] - q[1]), cv::norm(q[1] - q[0]) / 180);
    }
}

// A colour wheel's dark rows hide a screen's top or bottom rows, and its
// outline stops where they start: the band's place in the program puts
// that end where the screen's is; an outline not cut stays as it is. On a
// turned screen the dark rows cross it aslant: its top cut on the right
// only and its bottom on the left (`aslant`), the first end's place
// skewing the other's until it is put right.
TEST(Screen, AnOutlineCutShortByDarkRowsIsPutOnTheBandsPlace) {
    struct Case {
        int topRows, bottomRows;  // dark rows of the 600
        bool aslant;
    };
    for (const Case c : {Case{90, 0, false}, Case{0, 120, false}, Case{0, 0, false}, Case{110, 130, true}}) {
        SCOPED_TRACE(testing::Message() << c.topRows << " " << c.bottomRows << " " << c.aslant);
        cv::Mat frame = fixture::frame("800x600-slot-14");
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                // Aslant, the dark rows' edge runs from the left corner to
                // the right side's cut (at the top) and from the left
                // side's cut to the right corner (at the bottom).
                const double along = c.aslant ? x / 800.0 : 1.0;
                const double against = c.aslant ? 1 - x / 800.0 : 1.0;
                if (y < c.topRows * along || y >= 600 - c.bottomRows * against) {
                    frame.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
                }
            }
        }
        cv::Mat room = fixture::darkRoom(cv::Size(1000, 800));
        const quorvane::Quad q = fixture::outline({100, 100}, 800, 600, 0.08F);
        fixture::photograph(room, frame, q, Look{1.0, 2.0});
        // The outline from the first lit row to the last.
        const float top = static_cast<float>(c.topRows) / 600;
        const float bottom = static_cast<float>(600 - c.bottomRows) / 600;
        const quorvane::Quad cut =
            c.aslant ? quorvane::Quad{q[0], q[1] + (q[2] - q[1]) * top, q[2], q[0] + (q[3] - q[0]) * bottom}
                     : quorvane::Quad{q[0] + (q[3] - q[0]) * top, q[1] + (q[2] - q[1]) * top,
                                      q[1] + (q[2] - q[1]) * bottom, q[0] + (q[3] - q[0]) * bottom};
        // Read as the other screen's program (its band's place on the cut
        // outline fits none).
        const quorvane::ScreenResult read = quorvane::readScreen(room, cut, quorvane::profileIndex("800x600"));
        ASSERT_EQ(read.status, quorvane::ScreenStatus::Ok);
        const quorvane::ScreenResult s = quorvane::readOnBandsEdges(room, read);
        EXPECT_EQ(s.status, quorvane::ScreenStatus::Ok);
        EXPECT_EQ(s.slot.slot, 14);
        constexpr double NEAR = 6.0;  // pixels: 1% of the screen's height
        EXPECT_LT(fixture::cornerError(s.corners, q), NEAR);
        if (c.topRows == 0 && c.bottomRows == 0) {
            EXPECT_EQ(fixture::cornerError(s.corners, read.corners), 0.0);
        }
    }
}

}  // namespace

namespace wheel {

// An 800x600 screen turned by a twelfth of a right angle about the room's
// middle: the picture's rows cross the screen's aslant.
quorvane::Quad turnedOutline() {
    constexpr double TURN = 0.13;  // radians
    const cv::Point2f middle(600, 500);
    quorvane::Quad q{cv::Point2f(-400, -300), cv::Point2f(400, -300), cv::Point2f(400, 300), cv::Point2f(-400, 300)};
    for (cv::Point2f& c : q) {
        c = middle + cv::Point2f(static_cast<float>(c.x * std::cos(TURN) - c.y * std::sin(TURN)),
                                 static_cast<float>(c.x * std::sin(TURN) + c.y * std::cos(TURN)));
    }
    return q;
}

// A colour wheel caught by a rolling shutter: the picture's rows that saw
// its green segment keep their green (and a little of red and blue), the
// others saw only red and blue.
template <typename SawGreen>
void throughWheel(cv::Mat& photo, SawGreen sawGreen) {
    for (int y = 0; y < photo.rows; ++y) {
        const cv::Scalar gains = sawGreen(y) ? cv::Scalar(0.3, 1.0, 0.3) : cv::Scalar(1.0, 0.0, 1.0);
        cv::Mat row = photo.row(y);
        cv::multiply(row, gains, row);
    }
}

// The picture rows the screen's band spans, and a few more.
cv::Range bandsRows(const quorvane::Quad& q, const quorvane::Profile& p) {
    constexpr int MORE = 10;
    const cv::Matx33d h = quorvane::screenToPicture(q, p.width, p.height);
    float top = 1e9F;
    float bottom = 0;
    for (const double x : {0.0, static_cast<double>(p.width)}) {
        for (const int y : {p.bandTop(), p.bandBottom()}) {
            const float row = quorvane::mapPoint(h, {x, static_cast<double>(y)}).y;
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    }
    return {static_cast<int>(top) - MORE, static_cast<int>(bottom) + MORE};
}

}  // namespace wheel

// Stripes of the wheel's colours across a turned screen: the level behind
// the bar changes along the ruler from row to row, which the band's mean
// profile cannot tell from the bar; each row against its own level can.
TEST(Bar, AColourWheelsBandsAslantAreReadRowByRow) {
    const quorvane::Profile& p = profile("800x600");
    const quorvane::Quad q = wheel::turnedOutline();
    cv::Mat room = fixture::darkRoom(cv::Size(1200, 1000));
    // A projector's black, raised: it too takes the wheel's colours.
    fixture::photograph(room, fixture::frame("800x600-slot-14"), q, Look{1.0, 2.0, 1.0, 60.0});
    constexpr int STRIPE = 45;  // picture rows of one colour
    wheel::throughWheel(room, [](int y) { return (y / STRIPE) % 3 == 0; });
    const cv::Matx33d h = quorvane::screenToPicture(q, p.width, p.height);
    const cv::Mat band = quorvane::rectify(room, h, cv::Rect2d(0, p.bandTop() + 10, p.width, p.bandBottom() - p.bandTop() - 20),
                                           cv::Size(p.width, 24));
    const quorvane::ColumnProfiles columns = quorvane::columnProfiles(band);
    const quorvane::Lattice lattice = quorvane::locateRulerLines(columns.red, p);
    ASSERT_TRUE(lattice.found);
    EXPECT_NE(quorvane::classifyBar(quorvane::slotEnergies(columns.bar, lattice)).status, quorvane::ScreenStatus::Ok);
    const quorvane::BarReading rowwise = quorvane::classifyBar(quorvane::rowwiseBarEnergies(band, lattice));
    EXPECT_EQ(rowwise.status, quorvane::ScreenStatus::Ok);
    EXPECT_EQ(rowwise.slot.slot, 14);
}

// No green in any of the band's rows: the bar is read beside the band, above
// and below it; when the two show different slots (a frame changing
// between them) it is not read at all.
TEST(Screen, ABarTheWheelHidInTheBandIsReadBesideIt) {
    const quorvane::Profile& p = profile("800x600");
    const quorvane::Quad q = wheel::turnedOutline();
    for (const bool tear : {false, true}) {
        SCOPED_TRACE(tear);
        cv::Mat frame = fixture::frame("800x600-slot-14");
        if (tear) {
            const cv::Mat other = fixture::drawnFrame(p, 30);
            other.rowRange(p.bandBottom(), p.height).copyTo(frame.rowRange(p.bandBottom(), p.height));
        }
        cv::Mat room = fixture::darkRoom(cv::Size(1200, 1000));
        fixture::photograph(room, frame, q, Look{1.0, 2.0});
        const cv::Range hidden = wheel::bandsRows(q, p);
        wheel::throughWheel(room, [&](int y) { return y < hidden.start || y >= hidden.end; });
        const quorvane::ScreenResult s = quorvane::readScreen(room, q, quorvane::profileIndex("800x600"));
        ASSERT_TRUE(s.lattice.found);
        if (tear) {
            EXPECT_NE(s.status, quorvane::ScreenStatus::Ok);
        } else {
            EXPECT_EQ(s.status, quorvane::ScreenStatus::Ok);
            EXPECT_EQ(s.slot.slot, 14);
        }
    }
}

namespace {

// The red column profile of `frame`'s band as an outline with a corner
// off rectifies it: column x of the ruler seen at stretch * x / (1 + bow * x)
// (a homography along the band: both ends in place, the lines spread
// apart at one end and pressed together at the other), blurred by
// `blur` columns (the hand's shake along the ruler).
std::vector<double> askewRed(const cv::Mat& frame, const quorvane::Profile& p, double stretch, double bow,
                             double blur) {
    const std::vector<double> red = bandOf(frame, p).red;
    std::vector<double> out(red.size());
    for (std::size_t x = 0; x < out.size(); ++x) {
        const double at = static_cast<double>(x);
        const double from = std::clamp(at / (stretch - bow * at), 0.0, p.width - 1.0);
        const auto i = static_cast<std::size_t>(from);
        const double f = from - static_cast<double>(i);
        out[x] = red[i] * (1 - f) + red[std::min(i + 1, red.size() - 1)] * f;
    }
    std::vector<double> blurred;
    cv::GaussianBlur(cv::Mat(out).reshape(1, 1), blurred, cv::Size(0, 0), blur, 0);
    return blurred;
}

}  // namespace

TEST(Ruler, ALatticeWhoseLinesSlipOntoTheirNeighboursIsNoRuler) {
    // Seed 179's blur-0021: an outline's corner off by a few slots bent the
    // rectified ruler so that a straight lattice kept both ends and 48 of 60
    // lines, one line too many between them: its middle stood on the line
    // beside its own and the bar was read a slot off. Found, the lattice
    // must put every line within a quarter slot of its own.
    const quorvane::Profile& p = profile("1920x1080");
    const cv::Mat frame = fixture::frame("1920x1080-slot-20");
    // The bow as a share of the stretch's spread over the width: at 1 the
    // last columns' spacing is the first's over the stretch squared.
    struct Case {
        double stretch;
        double bowShare;
        double blur;
    };
    for (const Case c : {Case{1.0, 0.0, 3.0}, Case{1.055, 0.9, 3.0}, Case{1.06, 0.8, 3.0}, Case{1.06, 0.9, 4.0},
                         Case{1.065, 0.8, 4.0}, Case{1.07, 0.8, 6.0}, Case{1.07, 0.8, 8.0}}) {
        SCOPED_TRACE(testing::Message() << "stretch " << c.stretch << " bow " << c.bowShare << " blur " << c.blur);
        const double bow = (c.stretch - 1) * c.bowShare / p.width;
        const quorvane::Lattice lattice =
            quorvane::locateRulerLines(askewRed(frame, p, c.stretch, bow, c.blur), p, nullptr, false);
        if (bow == 0.0) {
            EXPECT_TRUE(lattice.found);  // the blur alone hides no line
        }
        if (!lattice.found) {
            continue;
        }
        for (int k = 0; k < p.lineCount; ++k) {
            const double column = p.lineColumn(k);
            EXPECT_NEAR(quorvane::lineAt(lattice, k), c.stretch * column / (1 + bow * column), 0.25 * p.slotWidth)
                << "line " << k;
        }
    }
}
