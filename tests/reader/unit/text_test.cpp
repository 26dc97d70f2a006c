// Reading the status lines back: the settings line that names the program
// (and so its refresh), and the frame rate, matched against the programs'
// own font; and what a reading makes of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "built_profiles.h"
#include "files.h"
#include "fixtures.h"
#include "rectify.h"
#include "status_text.h"
#include "text.h"

namespace {

using fixture::Look;

// The rows above the ruler band that hold the three lines.
constexpr int STATUS_ROWS = 70;

std::size_t programNamed(const std::string& name) {
    for (std::size_t i = 0; i < std::size(BUILT_PROGRAMS); ++i) {
        if (name == BUILT_PROGRAMS[i].name) {
            return i;
        }
    }
    ADD_FAILURE() << "no program " << name;
    return 0;
}

const quorvane::Profile& profileNamed(const std::string& size) {
    return quorvane::PROFILES[*quorvane::profileIndex(size)];
}

// The three lines as drawnText draws them.
cv::Mat drawnLines(cv::Size size, const std::string& fps, const std::string& settings) {
    cv::Mat mask = quorvane::drawnText(TITLE_TEXT, STATUS_X, TITLE_BASELINE, size);
    cv::max(mask, quorvane::drawnText("Average FPS: " + fps, STATUS_X, FRAME_RATE_BASELINE, size), mask);
    cv::max(mask, quorvane::drawnText(settings, STATUS_X, SETTINGS_BASELINE, size), mask);
    return mask;
}

// A frame with its status lines drawn again, as a program of another rate,
// or one that measured another frame rate, draws them: red on the
// background.
cv::Mat redrawn(const cv::Mat& frame, const std::string& fps, const std::string& settings) {
    cv::Mat out = frame.clone();
    const cv::Rect status(0, 0, frame.cols, STATUS_ROWS);
    const cv::Vec3b background = frame.at<cv::Vec3b>(STATUS_ROWS, frame.cols - 1);
    cv::Mat text;
    cv::extractChannel(frame(status), text, 2);
    out(status).setTo(background, text > 128);
    out(status).setTo(cv::Vec3b(background[0], 0, 255), drawnLines(status.size(), fps, settings));
    return out;
}

// The real programs' frames hold exactly the pixels drawnText draws with the
// glyphs read from freeglut at build time, at the places of src/core.
TEST(StatusText, DrawnAsTheProgramsDrawIt) {
    for (const char* name : {"800x600-slot-14", "1024x768-slot-37", "1920x1080-slot-20"}) {
        const cv::Mat frame = fixture::frame(name);
        const std::string size = std::string(name).substr(0, std::string(name).find("-slot"));
        cv::Mat red;
        cv::extractChannel(frame(cv::Rect(0, 0, frame.cols, STATUS_ROWS)), red, 2);
        const cv::Mat drawn = drawnLines(red.size(), "0.00", quorvane::settingsLine(programNamed("quorvane-" + size)));
        EXPECT_EQ(cv::countNonZero((red > 128) != drawn), 0) << name;
        EXPECT_GT(cv::countNonZero(drawn), 500) << name;
    }
}

// A photographed screen: its program, of those of its size, from the
// settings line, and the frame rate, sharp or soft, at any of the rates;
// too small a screen is read as illegible, never as another program.
TEST(StatusText, ReadsTheProgramAndTheFrameRate) {
    struct Case {
        const char* frame;
        const char* program;  // as its settings line says, or "" to keep the frame's
        const char* fps;      // drawn on the frame, or "" to keep its 0.00
        float width;          // the screen's width in the photo
        Look look;
        bool legible;
    };
    const std::vector<Case> cases{
        {"1920x1080-slot-20", "", "", 2400, {0.8, 2, 1, 0}, true},
        {"1920x1080-slot-20", "quorvane-1920x1080-120hz", "119.98", 2200, {1.0, 2, 0.8, 20}, true},
        {"1920x1080-slot-20", "quorvane-1920x1080-240hz", "236.50", 2600, {1.2, 3, 0.7, 30}, true},
        {"1920x1080-slot-20", "quorvane-1920x1080-240hz", "240.01", 1700, {0.6, 2, 1, 0}, true},
        {"800x600-slot-14", "", "59.94", 1300, {1.0, 2, 1, 10}, true},
        {"1024x768-slot-37", "", "75.00", 1100, {0.5, 1, 1, 0}, true},
        {"1920x1080-slot-20", "quorvane-1920x1080-120hz", "120.00", 700, {0.8, 2, 1, 0}, false},
    };
    for (const Case& c : cases) {
        cv::Mat frame = fixture::frame(c.frame);
        const std::string size = std::string(c.frame).substr(0, std::string(c.frame).find("-slot"));
        const std::string program = *c.program != '\0' ? c.program : "quorvane-" + size;
        const std::string fps = *c.fps != '\0' ? c.fps : "0.00";
        frame = redrawn(frame, fps, quorvane::settingsLine(programNamed(program)));
        const float height = c.width * static_cast<float>(frame.rows) / static_cast<float>(frame.cols);
        cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(c.width * 1.2F), static_cast<int>(height * 1.3F)));
        const quorvane::Quad corners = fixture::outline({c.width * 0.08F, height * 0.1F}, c.width, height);
        fixture::photograph(room, frame, corners, c.look);
        const quorvane::Profile& p = profileNamed(size);
        const quorvane::StatusReading read =
            quorvane::readStatusLines(room, quorvane::screenToPicture(corners, p.width, p.height), p);
        const std::string what = std::string(c.frame) + " as " + program + " at " + fps + " FPS, " +
                                 std::to_string(c.width) + " pixels wide";
        if (c.legible) {
            ASSERT_TRUE(read.program.has_value()) << what << ": margin " << read.settingsMargin;
            EXPECT_EQ(BUILT_PROGRAMS[*read.program].name, program) << what;
            EXPECT_EQ(read.fpsText, fps) << what << ": margin " << read.fpsMargin;
        } else {
            EXPECT_FALSE(read.program.has_value()) << what;
            EXPECT_FALSE(read.fps.has_value()) << what;
        }
    }
}

// The few places' scores summed directly are matchTemplate's, to the bit:
// blurred templates as the lines' are, over pictures that hold them, and a
// flat window (scored 0) and a flat template (scored 1).
TEST(StatusText, MatchTemplateNearScoresAsMatchTemplate) {
    struct Case {
        cv::Size templ;
        int reach;
        bool flatWindow;
        bool flatTemplate;
    };
    const Case cases[] = {{{228, 30}, 1, false, false}, {{30, 30}, 1, false, false}, {{17, 31}, 2, false, false},
                          {{121, 22}, 0, false, false}, {{64, 30}, 1, true, false},  {{64, 30}, 1, false, true}};
    cv::RNG rng(18);
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            cv::Mat drawn(c.templ, CV_32F);
            rng.fill(drawn, cv::RNG::UNIFORM, 0, 1);
            cv::Mat templ;
            cv::threshold(drawn, templ, 0.7, 1, cv::THRESH_BINARY);
            cv::GaussianBlur(templ, templ, cv::Size(), 1 + round * 0.1);
            if (c.flatTemplate) {
                templ = 0.25;
            }
            cv::Mat image(c.templ.height + 2 * c.reach, c.templ.width + 2 * c.reach, CV_32F);
            rng.fill(image, cv::RNG::UNIFORM, 0, 0.2);
            cv::Mat inside = image(cv::Rect(c.reach, c.reach, c.templ.width, c.templ.height));
            inside += templ * 0.6;
            cv::pow(image, 2.2, image);
            if (c.flatWindow) {
                image = 0.5;
            }
            cv::Mat expected;
            cv::matchTemplate(image, templ, expected, cv::TM_CCOEFF_NORMED);
            cv::Mat scores;
            quorvane::matchTemplateNear(image, templ, scores);
            ASSERT_EQ(scores.size(), expected.size());
            EXPECT_EQ(cv::countNonZero(scores != expected), 0) << c.templ << " reach " << c.reach << " round " << round;
        }
    }
}

// A settings line that names another size than the screen's (a screen
// taken for the wrong size shows one) is not taken for any program of the
// screen's size, though its rate is theirs; the frame rate is still read.
TEST(StatusText, ASettingsLineOfAnotherSizeIsNotTaken) {
    const cv::Mat frame = redrawn(fixture::frame("1024x768-slot-37"), "75.00", "Display settings: 1280x720 16b @ 60Hz");
    constexpr float WIDTH = 1100;
    const float height = WIDTH * static_cast<float>(frame.rows) / static_cast<float>(frame.cols);
    cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(WIDTH * 1.2F), static_cast<int>(height * 1.3F)));
    const quorvane::Quad corners = fixture::outline({WIDTH * 0.08F, height * 0.1F}, WIDTH, height);
    fixture::photograph(room, frame, corners, {0.5, 1, 1, 0});
    const quorvane::Profile& p = profileNamed("1024x768");
    const quorvane::StatusReading read =
        quorvane::readStatusLines(room, quorvane::screenToPicture(corners, p.width, p.height), p);
    EXPECT_FALSE(read.program.has_value()) << BUILT_PROGRAMS[read.program.value_or(0)].name;
    ASSERT_TRUE(read.fps.has_value());
    EXPECT_DOUBLE_EQ(*read.fps, 75.00);
}

// A soft line in a JPEG at about one picture pixel per screen pixel, whose
// red the JPEG keeps at half the resolution: the quick reading, on the
// rectified red, is not sure of it (and takes its 8 for a 6), so it is
// matched in the picture's own pixels, which read it right.
TEST(StatusText, ASoftLineIsReadInThePicturesOwnPixels) {
    constexpr float WIDTH = 1950;
    constexpr int QUALITY = 80;
    for (const std::string fps : {"62.38", "58.38"}) {
        const cv::Mat frame = redrawn(fixture::frame("1920x1080-slot-20"), fps,
                                      quorvane::settingsLine(programNamed("quorvane-1920x1080")));
        const float height = WIDTH * static_cast<float>(frame.rows) / static_cast<float>(frame.cols);
        cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(WIDTH * 1.2F), static_cast<int>(height * 1.3F)));
        const quorvane::Quad corners = fixture::outline({WIDTH * 0.08F, height * 0.1F}, WIDTH, height);
        fixture::photograph(room, frame, corners, {1.2, 3, 0.9, 10});
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", room, jpeg, {cv::IMWRITE_JPEG_QUALITY, QUALITY});
        const cv::Mat photo = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        const quorvane::Profile& p = profileNamed("1920x1080");
        const quorvane::StatusReading read =
            quorvane::readStatusLines(photo, quorvane::screenToPicture(corners, p.width, p.height), p);
        EXPECT_EQ(read.fpsText, fps) << "margin " << read.fpsMargin;
        ASSERT_TRUE(read.fps.has_value()) << fps << ": margin " << read.fpsMargin;
        EXPECT_DOUBLE_EQ(*read.fps, std::stod(fps));
    }
}

// The bar over the frame-rate line, in a soft JPEG: its green is in the
// luma, not in the red, which the JPEG keeps at half the resolution. Over
// the line's end, the value's characters are matched in the luma beside it
// as well as in the red, and read; over the value's characters, the luma
// does not see them, and they are not read as another value.
TEST(StatusText, TheFrameRateBesideTheBar) {
    struct Case {
        int slot;  // of the 1920x1080 program: 32 pixels, the value from x = 114
        float width;
        double blur;
        const char* fps;
        bool read;
    };
    const quorvane::Profile& p = profileNamed("1920x1080");
    for (const Case& c : {Case{5, 1950, 1.2, "59.18", true}, Case{4, 2100, 1.5, "59.15", false}}) {
        const cv::Mat frame = redrawn(fixture::drawnFrame(p, c.slot), c.fps,
                                      quorvane::settingsLine(programNamed("quorvane-1920x1080")));
        const float height = c.width * static_cast<float>(frame.rows) / static_cast<float>(frame.cols);
        cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(c.width * 1.2F), static_cast<int>(height * 1.3F)));
        const quorvane::Quad corners = fixture::outline({c.width * 0.08F, height * 0.1F}, c.width, height);
        fixture::photograph(room, frame, corners, {c.blur, 3, 0.9, 10});
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", room, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
        const cv::Mat photo = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        const quorvane::StatusReading read =
            quorvane::readStatusLines(photo, quorvane::screenToPicture(corners, p.width, p.height), p);
        const std::string what = std::string(c.fps) + ", the bar in slot " + std::to_string(c.slot);
        EXPECT_EQ(read.fps.has_value(), c.read) << what << ": " << read.fpsText << ", margin " << read.fpsMargin;
        if (read.fps) {
            EXPECT_DOUBLE_EQ(*read.fps, std::stod(c.fps)) << what;
        }
    }
}

// A line bent away from the others, as a lens bends the lines near a
// screen's corner, by more than a screen pixel where its varying
// characters begin, is not read (a rate could pass for another there);
// the line left straight still is.
TEST(StatusText, ABentLineIsNotRead) {
    constexpr int BEND = 2;  // screen pixels, to the right
    const std::string program = "quorvane-1920x1080-120hz";
    const std::string settings = quorvane::settingsLine(programNamed(program));
    const std::string prefix = "Display settings: 1920x1080 16b @ ";
    const int fpsFrom = STATUS_X;  // the frame rate's line: from its start
    const int settingsFrom = STATUS_X + static_cast<int>(prefix.size() - std::string("Average FPS: ").size()) * 8;
    struct Case {
        const char* what;
        int baseline;
        int from;  // the first column moved
    };
    for (const Case& c : {Case{"settings line", SETTINGS_BASELINE, settingsFrom},
                          Case{"frame rate", FRAME_RATE_BASELINE, fpsFrom}}) {
        cv::Mat frame = redrawn(fixture::frame("1920x1080-slot-20"), "119.98", settings);
        const cv::Vec3b background = frame.at<cv::Vec3b>(STATUS_ROWS, frame.cols - 1);
        constexpr int ABOVE = 13;  // rows of a glyph over its baseline, and a little more
        constexpr int BELOW = 3;
        const cv::Rect band(c.from, c.baseline - ABOVE, frame.cols - c.from - BEND, ABOVE + BELOW);
        const cv::Mat moved = frame(band).clone();
        frame(cv::Rect(band.x, band.y, BEND, band.height)).setTo(background);
        moved.copyTo(frame(band + cv::Point(BEND, 0)));
        const float width = 2400;
        const float height = width * static_cast<float>(frame.rows) / static_cast<float>(frame.cols);
        cv::Mat room = fixture::darkRoom(cv::Size(static_cast<int>(width * 1.2F), static_cast<int>(height * 1.3F)));
        const quorvane::Quad corners = fixture::outline({width * 0.08F, height * 0.1F}, width, height);
        fixture::photograph(room, frame, corners, {0.8, 2, 1, 0});
        const quorvane::Profile& p = profileNamed("1920x1080");
        const quorvane::StatusReading read =
            quorvane::readStatusLines(room, quorvane::screenToPicture(corners, p.width, p.height), p);
        const bool settingsBent = c.baseline == SETTINGS_BASELINE;
        EXPECT_EQ(read.program.has_value(), !settingsBent) << c.what << " bent";
        EXPECT_EQ(read.fps.has_value(), settingsBent) << c.what << " bent";
        if (read.program) {
            EXPECT_EQ(BUILT_PROGRAMS[*read.program].name, program) << c.what << " bent";
        }
        if (read.fps) {
            EXPECT_DOUBLE_EQ(*read.fps, 119.98) << c.what << " bent";
        }
    }
}

// The refresh comes from the settings lines that are legible, else from the
// option; a frame rate more than 1% off it is flagged, one within is not,
// and 0.00 (a program's first second) is neither: not measured yet.
TEST(StatusText, TheRefreshAndTheFrameRateWarning) {
    const std::size_t at60 = programNamed("quorvane-1920x1080");
    const std::size_t at120 = programNamed("quorvane-1920x1080-120hz");
    auto screen = [](std::optional<std::size_t> program, std::optional<double> fps) {
        quorvane::StatusReading s;
        s.program = program;
        s.fps = fps;
        return s;
    };
    struct Case {
        std::vector<quorvane::StatusReading> screens;
        double hz;
        quorvane::RefreshSource from;
        bool conflict;
        std::vector<double> fpsOff;
        bool notMeasured;
    };
    using quorvane::RefreshSource;
    const std::vector<Case> cases{
        {{screen({}, {}), screen({}, {})}, 50, RefreshSource::Option, false, {}, false},
        {{screen({}, 60.59), screen(at120, 118.79)}, 120, RefreshSource::SettingsLine, false, {60.59, 118.79}, false},
        {{screen(at60, 60.59), screen(at60, 59.41)}, 60, RefreshSource::SettingsLine, false, {}, false},
        {{screen(at60, 60.61), screen({}, 59.39)}, 60, RefreshSource::SettingsLine, false, {60.61, 59.39}, false},
        {{screen(at60, {}), screen(at120, {})}, 60, RefreshSource::SettingsLine, true, {}, false},
        {{screen({}, 49.2), screen({}, 50.4)}, 50, RefreshSource::Option, false, {49.2}, false},
        {{screen(at120, 0.0), screen(at120, 0.0)}, 120, RefreshSource::SettingsLine, false, {}, true},
        {{screen(at60, 0.0), screen(at60, 30.02)}, 60, RefreshSource::SettingsLine, false, {30.02}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const quorvane::RefreshReading r = quorvane::decideRefresh(c.screens, 50);
        EXPECT_EQ(r.hz, c.hz) << "case " << i;
        EXPECT_EQ(r.from, c.from) << "case " << i;
        EXPECT_EQ(r.conflict, c.conflict) << "case " << i;
        EXPECT_EQ(r.fpsOff, c.fpsOff) << "case " << i;
        EXPECT_EQ(r.fpsNotMeasured, c.notMeasured) << "case " << i;
    }
}

}  // namespace

namespace {

// A reading of two screens: its lag in milliseconds at the refresh its
// settings lines name; screens that name two programs give none; a lag
// near half the wrap is flagged while the leading screen is the reference.
TEST(StatusText, AReadingTakesItsRefreshFromItsScreens) {
    const std::size_t at60 = programNamed("quorvane-1920x1080");
    const std::size_t at240 = programNamed("quorvane-1920x1080-240hz");
    struct Case {
        std::optional<std::size_t> left, right;
        int lag;
        quorvane::Reference reference;
        double hz;
        bool used, near;
    };
    using quorvane::Reference;
    const std::vector<Case> cases{
        {at240, {}, 24, Reference::Leading, 240, true, false},
        {{}, at240, 25, Reference::Leading, 240, true, true},
        {{}, {}, 29, Reference::Leading, 50, true, true},
        {at240, at240, 29, Reference::Left, 240, true, false},
        {at60, at240, 3, Reference::Leading, 60, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        quorvane::Reading r;
        r.screens.resize(2);
        r.screens[0].text.program = c.left;
        r.screens[1].text.program = c.right;
        r.status = quorvane::ReadingStatus::Ok;
        r.lag = c.lag;
        r.reference = 0;
        quorvane::Settings settings;
        settings.reference = c.reference;
        settings.refreshHz = 50;
        quorvane::applyRefresh(r, settings);
        EXPECT_EQ(r.refresh.hz, c.hz) << "case " << i;
        EXPECT_EQ(r.lag.has_value(), c.used) << "case " << i;
        EXPECT_EQ(r.refresh.nearHalfWrap, c.near) << "case " << i;
        if (c.used) {
            EXPECT_DOUBLE_EQ(quorvane::lagMs(r), c.lag * 1000.0 / c.hz) << "case " << i;
        } else {
            EXPECT_EQ(r.status, quorvane::ReadingStatus::DifferentPrograms) << "case " << i;
        }
    }
}

}  // namespace


// Seed 179's dlp-0025: a colour wheel's projector showing "Average FPS:
// 0.00" with the bar over the line's end. Its crop round the status lines
// (the outline as the reader found it, moved with the crop). The luma
// beside the bar reads 0.00, the red 8.88, each by a clear margin: neither
// is taken.
TEST(StatusText, TheLumaBesideTheBarAndTheRedReadingTwoValuesReadNone) {
    const cv::Mat crop = fixture::frame("wheel-status");
    const cv::Point2f moved(100, 450);
    const quorvane::Quad corners{cv::Point2f(187.1F, 677.2F) - moved, cv::Point2f(1808.5F, 428.3F) - moved,
                                 cv::Point2f(2051.8F, 1674.8F) - moved, cv::Point2f(303.9F, 1923.1F) - moved};
    const quorvane::Profile& p = profileNamed("800x600");
    const quorvane::StatusReading read =
        quorvane::readStatusLines(crop, quorvane::screenToPicture(corners, p.width, p.height), p);
    EXPECT_FALSE(read.fps.has_value() && *read.fps != 0.0) << read.fpsText << ", margin " << read.fpsMargin;
}
