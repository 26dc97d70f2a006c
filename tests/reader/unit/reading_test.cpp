// A picture's reading: two screens give the lag, anything else says why not.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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
        EXPECT_EQ(quorvane::lagBetween(c.reference, c.other), c.lag) << c.reference << " " << c.other;
    }
}

quorvane::ScreenResult screenAt(cv::Point2f at, int slot, quorvane::ScreenStatus status = quorvane::ScreenStatus::Ok) {
    quorvane::ScreenResult s;
    s.corners = fixture::outline(at, 100, 75);
    s.profile = 0;
    s.status = status;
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
        quorvane::Reading r;
        r.screens = {screenAt({0, 0}, c.left), screenAt({300, 0}, c.right)};
        quorvane::decideReading(r, quorvane::Reference::Leading);
        EXPECT_EQ(r.status, quorvane::ReadingStatus::Ok);
        ASSERT_TRUE(r.lag.has_value());
        EXPECT_EQ(*r.lag, c.lag);
        EXPECT_EQ(r.reference, std::optional<std::size_t>(c.reference));
    }
}

TEST(Lag, AChosenReferenceMayGiveALagOver30) {
    quorvane::Reading r;
    r.screens = {screenAt({0, 0}, 14), screenAt({300, 0}, 12)};
    quorvane::decideReading(r, quorvane::Reference::Right);
    ASSERT_TRUE(r.lag.has_value());
    EXPECT_EQ(*r.lag, 58);
    quorvane::decideReading(r, quorvane::Reference::Top);
    EXPECT_FALSE(r.lag.has_value());
    EXPECT_EQ(r.status, quorvane::ReadingStatus::NotStacked);
}

TEST(Lag, OtherCountsAndUnreadableScreensGiveNoReading) {
    struct Case {
        std::vector<quorvane::ScreenResult> screens;
        const char* status;
    };
    const std::vector<Case> cases{
        {{}, "no screen"},
        {{screenAt({0, 0}, 3)}, "one screen"},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, 4), screenAt({400, 0}, 5)}, "3 screens"},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, -1, quorvane::ScreenStatus::NoBar)}, "unreadable screen"},
    };
    for (const Case& c : cases) {
        quorvane::Reading r;
        r.screens = c.screens;
        quorvane::decideReading(r, quorvane::Reference::Leading);
        EXPECT_EQ(quorvane::statusText(r), c.status);
        EXPECT_FALSE(r.lag.has_value());
    }
}

TEST(Lag, AFrameChangeIsLeftOutWithItsWeightedLag) {
    quorvane::Reading r;
    quorvane::ScreenResult changing = screenAt({300, 0}, 12, quorvane::ScreenStatus::FrameChange);
    changing.slot.otherSlot = 13;
    changing.slot.slotValue = 12.25;
    r.screens = {screenAt({0, 0}, 14), changing};
    quorvane::decideReading(r, quorvane::Reference::Leading);
    EXPECT_EQ(r.status, quorvane::ReadingStatus::FrameChange);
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
    const quorvane::Reading r = quorvane::read(room, quorvane::Settings{});
    ASSERT_EQ(r.screens.size(), 2U);
    EXPECT_TRUE(r.stacked);
    EXPECT_EQ(r.screens[0].slot.slot, 59);
    EXPECT_EQ(r.screens[1].slot.slot, 0);
    ASSERT_TRUE(r.lag.has_value());
    EXPECT_EQ(*r.lag, 1);  // the bottom one leads, across the wrap
    EXPECT_EQ(r.reference, std::optional<std::size_t>(1));
}

// A followed screen's frame is converted only in the regions its strip's
// reading names: with every other pixel scrambled, the strip must read to
// the last bit as it does in the whole frame, on a tilted screen, one in
// perspective and one partly outside the picture (whose ruler's cut off
// end leaves it unread, but measured all the same).
TEST(Picture, AStripReadsOnlyTheRegionsItNames) {
    const cv::Mat frame = fixture::frame("800x600-slot-14");
    struct Case {
        const char* name;
        quorvane::Quad corners;
        bool read;
    };
    const std::vector<Case> cases{
        {"tilted", fixture::outline({100, 200}, 620, 460, -0.05F), true},
        {"in perspective", {{{150.5F, 120.25F}, {900.75F, 210.5F}, {880.1F, 640.2F}, {130.9F, 700.3F}}}, true},
        {"partly outside", {{{-120.5F, 300.25F}, {560.75F, 280.5F}, {570.1F, 790.2F}, {-110.9F, 810.3F}}}, false},
    };
    const std::size_t profile = quorvane::profileIndex("800x600").value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat room = fixture::darkRoom({1000, 800});
        fixture::photograph(room, frame, c.corners, Look{});
        cv::Mat scrambled(room.size(), room.type());
        cv::randu(scrambled, 0, 256);
        const std::vector<cv::Rect> regions =
            quorvane::regionsRead(c.corners, profile, quorvane::BandRows::Middle, room.size());
        for (const cv::Rect& r : regions) {
            room(r).copyTo(scrambled(r));
        }
        const quorvane::ScreenResult whole =
            quorvane::readScreen(room, c.corners, profile, nullptr, quorvane::BandRows::Middle);
        const quorvane::ScreenResult parts =
            quorvane::readScreen(scrambled, c.corners, profile, nullptr, quorvane::BandRows::Middle);
        ASSERT_EQ(whole.lattice.found, c.read);
        EXPECT_EQ(parts.lattice.found, whole.lattice.found);
        EXPECT_EQ(parts.slot.slot, whole.slot.slot);
        EXPECT_EQ(parts.slot.barContrast, whole.slot.barContrast);
        EXPECT_EQ(parts.lattice.offset, whole.lattice.offset);
        EXPECT_EQ(parts.lattice.spacing, whole.lattice.spacing);
        EXPECT_EQ(parts.lattice.contrast, whole.lattice.contrast);
        EXPECT_EQ(parts.lattice.noise, whole.lattice.noise);
    }
}

TEST(Picture, ScreensOfTwoProgramsGiveNoLag) {
    cv::Mat room = fixture::darkRoom({2000, 900});
    fixture::photograph(room, fixture::frame("800x600-slot-14"), fixture::outline({60, 120}, 800, 600),
                        Look{});
    fixture::photograph(room, fixture::frame("1024x768-slot-37"),
                        fixture::outline({940, 60}, 1000, 750, -0.05F), Look{});
    const quorvane::Reading r = quorvane::read(room, quorvane::Settings{});
    ASSERT_EQ(r.screens.size(), 2U);
    EXPECT_EQ(r.screens[0].slot.slot, 14);
    EXPECT_EQ(r.screens[1].slot.slot, 37);
    EXPECT_EQ(r.status, quorvane::ReadingStatus::DifferentPrograms);
    EXPECT_FALSE(r.lag.has_value());
    EXPECT_FALSE(r.weightedLag.has_value());
}

// Beside a screen read, a second one whose ruler cannot be told apart is
// the missing screen, refused for its own reason: smeared along its ruler
// by two slots (the camera moved), or with slots under 1.8 pixels.
TEST(Picture, AScreenTooSmearedOrTooSmallToReadSaysWhy) {
    struct Case {
        const char* name;
        quorvane::Reason reason;
    };
    for (const Case c : {Case{"smeared", quorvane::Reason::RulerBent}, Case{"small", quorvane::Reason::TooSmall}}) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        cv::Mat room = fixture::darkRoom({2000, 900});
        fixture::photograph(room, fixture::frame("800x600-slot-14"), fixture::outline({60, 120}, 800, 600),
                            Look{});
        if (name == "smeared") {
            cv::Mat other = fixture::darkRoom({2000, 900});
            fixture::photograph(other, fixture::frame("800x600-slot-59"),
                                fixture::outline({1000, 140}, 800, 600, -0.05F), Look{});
            constexpr int SMEAR = 27;  // pixels: two slots of 13
            cv::blur(other, other, cv::Size(SMEAR, 1));
            other(cv::Rect(960, 0, 1040, 900)).copyTo(room(cv::Rect(960, 0, 1040, 900)));
        } else {
            fixture::photograph(room, fixture::frame("800x600-slot-59"),
                                fixture::outline({1300, 400}, 90, 68, -0.05F), Look{});
        }
        const quorvane::Reading r = quorvane::read(room, quorvane::Settings{});
        EXPECT_FALSE(r.lag.has_value());
        ASSERT_TRUE(r.refusal.has_value()) << quorvane::statusText(r);
        EXPECT_EQ(r.refusal->reason, c.reason);
    }
}

TEST(Picture, AFrameWithoutTheBarOrRulerIsNoScreen) {
    cv::Mat frame = fixture::frame("800x600-slot-14");
    frame(cv::Rect(0, 200, 800, 400)) = cv::Scalar(128, 0, 0);
    cv::Mat room = fixture::darkRoom({1000, 800});
    fixture::photograph(room, frame, fixture::outline({100, 100}, 800, 600), Look{});
    EXPECT_TRUE(quorvane::read(room, quorvane::Settings{}).screens.empty());
}

// Frames a program already has, handed over one by one with their times.
class FramesInMemory : public quorvane::FrameSource {
public:
    explicit FramesInMemory(std::vector<quorvane::Frame> frames) : frames_(std::move(frames)) {}
    bool next(quorvane::Frame& frame) override {
        if (next_ == frames_.size()) {
            return false;
        }
        frame = frames_[next_++];
        return true;
    }
    long frameCount() const override { return static_cast<long>(frames_.size()); }

private:
    std::vector<quorvane::Frame> frames_;
    std::size_t next_ = 0;
};

TEST(Stream, ReadsEveryFrameInItsOrderWithItsTime) {
    // Two 800x600 screens whose lag grows by one frame from each frame to
    // the next: a frame dropped, read twice or out of order shows in the
    // lags.
    const quorvane::Profile& p = quorvane::PROFILES[quorvane::profileIndex("800x600").value()];
    const std::vector<int> lags{1, 2, 3, 4, 5};
    std::vector<quorvane::Frame> frames;
    for (std::size_t i = 0; i < lags.size(); ++i) {
        cv::Mat room = fixture::darkRoom({1800, 800});
        fixture::photograph(room, fixture::frame("800x600-slot-14"), fixture::outline({40, 100}, 800, 600),
                            Look{});
        fixture::photograph(room, fixture::drawnFrame(p, 14 - lags[i]),
                            fixture::outline({940, 80}, 820, 620, -0.05F), Look{1.0, 2.0, 0.8, 20});
        frames.push_back({room, 0.25 + 0.5 * static_cast<double>(i)});
    }
    FramesInMemory source(frames);
    const quorvane::FileResult result = quorvane::read(source, quorvane::Settings{});
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.kind, "video");
    EXPECT_EQ(result.width, 1800);
    EXPECT_EQ(result.height, 800);
    ASSERT_EQ(result.readings.size(), lags.size());
    for (std::size_t i = 0; i < lags.size(); ++i) {
        const quorvane::Reading& r = result.readings[i];
        EXPECT_EQ(r.frame, static_cast<int>(i));
        EXPECT_DOUBLE_EQ(r.time, frames[i].time);
        ASSERT_TRUE(r.lag.has_value()) << "frame " << i << ": " << quorvane::statusText(r);
        EXPECT_EQ(*r.lag, lags[i]) << "frame " << i;
    }
    EXPECT_EQ(result.summary.used(), static_cast<int>(lags.size()));
}

TEST(Stream, NoFrameIsAnError) {
    FramesInMemory source({});
    const quorvane::FileResult result = quorvane::read(source, quorvane::Settings{});
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.readings.empty());
}

// Why a screen's ruler is not read, on pictures that each show one cause:
// the 800x600 frame photographed on its own, read at the outline it was
// photographed at.
struct RefusalCase {
    const char* name;
    quorvane::Reason reason;
};

cv::Mat overscanned(const cv::Mat& frame) {
    // A television's overscan: the picture enlarged by 5% about its middle,
    // its edges (the ruler's first and last lines) out of sight.
    cv::Mat out;
    const cv::Matx23d zoom(1.05, 0, -0.025 * frame.cols, 0, 1.05, -0.025 * frame.rows);
    cv::warpAffine(frame, out, zoom, frame.size(), cv::INTER_LINEAR);
    return out;
}

cv::Mat bent(const cv::Mat& frame) {
    // A lens's bend, far beyond any the outline can follow: columns shifted
    // by up to 12 pixels, most at the middle.
    cv::Mat mapX(frame.size(), CV_32F);
    cv::Mat mapY(frame.size(), CV_32F);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double t = static_cast<double>(x) / frame.cols;
            mapX.at<float>(y, x) = static_cast<float>(x + 12 * std::sin(3.14159 * t) * std::sin(9.42 * t));
            mapY.at<float>(y, x) = static_cast<float>(y);
        }
    }
    cv::Mat out;
    cv::remap(frame, out, mapX, mapY, cv::INTER_LINEAR);
    return out;
}

TEST(Refusal, ARulerNotReadSaysWhy) {
    const cv::Mat frame = fixture::frame("800x600-slot-14");
    const std::size_t program = quorvane::profileIndex("800x600").value();
    for (const RefusalCase c : {RefusalCase{"outside", quorvane::Reason::OutsidePicture},
                                RefusalCase{"small", quorvane::Reason::TooSmall},
                                RefusalCase{"small, lines found apart", quorvane::Reason::TooSmall},
                                RefusalCase{"small, lines faint", quorvane::Reason::TooSmall},
                                RefusalCase{"faint", quorvane::Reason::LowContrast},
                                RefusalCase{"overscan", quorvane::Reason::RulerCutOff},
                                RefusalCase{"bent", quorvane::Reason::RulerBent}}) {
        const std::string name = c.name;
        cv::Mat room = fixture::darkRoom({1000, 800});
        quorvane::Quad q = fixture::outline({100, 100}, 800, 600);
        cv::Mat shown = frame;
        Look look;
        if (name == "outside") {
            // The screen's right part beyond the picture: what is left of
            // it is outlined up to the picture's edge.
            room = fixture::darkRoom({700, 800});
            q = {cv::Point2f(100, 100), cv::Point2f(699, 100), cv::Point2f(699, 700), cv::Point2f(100, 700)};
            shown = frame(cv::Rect(0, 0, 600, 600)).clone();
        } else if (name == "small") {
            q = fixture::outline({100, 100}, 120, 90);
        } else if (name == "small, lines found apart") {
            // 4.7 pixels a slot under the camera's blur: some lines stand
            // out, not at one spacing (not a bent ruler), or all faintly
            // (not a washed-out projector).
            q = fixture::outline({100, 100}, 280, 210);
            look = Look{1.0, 2.0, 1, 0};
        } else if (name == "small, lines faint") {
            q = fixture::outline({100, 100}, 250, 188);
            look = Look{1.2, 2.0, 1, 0};
        } else if (name == "faint") {
            look = Look{0, 12.0, 0.015, 0};
        } else if (name == "overscan") {
            shown = overscanned(frame);
        } else {
            shown = bent(frame);
        }
        fixture::photograph(room, shown, q, look);
        const quorvane::ScreenResult s = quorvane::readScreen(room, q, program);
        EXPECT_EQ(s.status, quorvane::ScreenStatus::RulerLinesNotFound) << c.name;
        ASSERT_TRUE(s.refusal.has_value()) << c.name;
        EXPECT_EQ(s.refusal->reason, c.reason) << c.name;
        EXPECT_EQ(s.refusal->linesExpected, quorvane::PROFILES[program].lineCount) << c.name;
    }
}

// A reading left out says why, in a reason of its own beside the status.
TEST(Refusal, AReadingLeftOutCarriesItsReason) {
    struct Case {
        std::vector<quorvane::ScreenResult> screens;
        quorvane::Reason reason;
    };
    quorvane::ScreenResult small = screenAt({200, 0}, -1, quorvane::ScreenStatus::RulerLinesNotFound);
    small.refusal = quorvane::refusalFor(quorvane::Reason::TooSmall);
    quorvane::ScreenResult otherProgram = screenAt({200, 0}, 4);
    otherProgram.profile = 1;
    const std::vector<Case> cases{
        {{}, quorvane::Reason::NoScreen},
        {{screenAt({0, 0}, 3)}, quorvane::Reason::OneScreen},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, 4), screenAt({400, 0}, 5)}, quorvane::Reason::MoreThanTwoScreens},
        {{screenAt({0, 0}, 3), screenAt({200, 0}, -1, quorvane::ScreenStatus::NoBar)}, quorvane::Reason::BarNotFound},
        {{screenAt({0, 0}, 3), small}, quorvane::Reason::TooSmall},
        {{screenAt({0, 0}, 3), otherProgram}, quorvane::Reason::DifferentPrograms},
    };
    for (const Case& c : cases) {
        quorvane::Reading r;
        r.screens = c.screens;
        quorvane::decideReading(r, quorvane::Reference::Leading);
        ASSERT_TRUE(r.refusal.has_value()) << c.reason;
        EXPECT_EQ(r.refusal->reason, c.reason);
    }
    quorvane::Reading ok;
    ok.screens = {screenAt({0, 0}, 3), screenAt({200, 0}, 4)};
    quorvane::decideReading(ok, quorvane::Reference::Leading);
    EXPECT_FALSE(ok.refusal.has_value());
}

}  // namespace



// Two screens read as different programs: one read as 1024x768 on an
// outline whose right side is half a percent short of a 1280x720 screen's
// (the same line count, other margins), as the band's second choice, is
// read as the other's 1280x720, which its band points to; a 1024x768
// screen really shown, whose band points to its own program, stays so.
TEST(Picture, AScreenReadAsItsBandsSecondChoiceIsReadAsTheOthersProgram) {
    const std::size_t wide = quorvane::profileIndex("1280x720").value();
    const std::size_t four = quorvane::profileIndex("1024x768").value();
    struct Case {
        const char* frame;  // the second screen's
        float height;       // of its outline
        float cut;          // of its outline's width, off the right side
        std::size_t read;   // its program after
        int slot;
    };
    for (const Case c : {Case{"1280x720-slot-04", 540, 0.005F, wide, 4}, Case{"1024x768-slot-37", 720, 0, four, 37}}) {
        SCOPED_TRACE(c.frame);
        cv::Mat room = fixture::darkRoom({2100, 1400});
        const quorvane::Quad a = fixture::outline({60, 60}, 960, 540);
        const quorvane::Quad b = fixture::outline({1060, 620}, 960, c.height, -0.05F);
        fixture::photograph(room, fixture::frame("1280x720-slot-04"), a, Look{0.8, 2, 1, 0});
        fixture::photograph(room, fixture::frame(c.frame), b, Look{0.8, 2, 1, 0});
        quorvane::Quad cut = b;
        cut[1] = b[1] + (b[0] - b[1]) * c.cut;
        cut[2] = b[2] + (b[3] - b[2]) * c.cut;
        std::vector<quorvane::ScreenResult> screens{quorvane::readScreen(room, a),
                                                    quorvane::readScreen(room, cut, four)};
        ASSERT_TRUE(screens[1].lattice.found);
        quorvane::readAsBandsFirst(room, quorvane::BandRows::Whole, screens);
        EXPECT_EQ(screens[0].profile, wide);
        EXPECT_EQ(screens[1].profile, c.read);
        EXPECT_EQ(screens[1].slot.slot, c.slot);
    }
}
