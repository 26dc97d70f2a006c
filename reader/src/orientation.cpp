#include "orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "rectify.h"
#include "screens.h"
#include "status_text.h"

namespace quorvane {
namespace {

// The status text's box in screen pixels: from the left edge to past the
// longest line ("Display settings: 1920x1080 16b @ 60Hz", 8 pixels a
// character), from above the title's capitals to below the settings line's
// descenders, with room for an outline a few pixels off.
constexpr int TEXT_RIGHT = STATUS_X + 320;
constexpr int TEXT_TOP = TITLE_BASELINE - 16;
constexpr int TEXT_BOTTOM = SETTINGS_BASELINE + 8;
// Samples per screen pixel of the box: the text's strokes are one pixel.
constexpr double TEXT_SAMPLING = 1.0;
// One corner holds the text when its strokes' contrast is this many times
// the other corner's.
constexpr double TEXT_CLEARLY = 2.0;
// Both corners' stroke contrast below this (grey levels): no text to
// judge by. A blurred projector's text still stands at 0.8 and more, the
// bare background at 0.3 and less; below this even the ratio is noise.
constexpr double NO_TEXT = 0.1;

// How much the red channel changes from column to column inside `area`:
// the text's strokes (magenta) against the dark blue background; the bar
// (green) and the background hold almost no red.
double strokeContrast(const cv::Mat& bgr, const cv::Matx33d& toPicture, const cv::Rect2d& area) {
    const cv::Size size(static_cast<int>(area.width * TEXT_SAMPLING),
                        static_cast<int>(area.height * TEXT_SAMPLING));
    const cv::Mat box = rectify(bgr, toPicture, area, size);
    std::array<cv::Mat, 3> channels;
    cv::split(box, channels);
    const cv::Mat& red = channels[2];
    cv::Mat steps;
    cv::absdiff(red.colRange(1, red.cols), red.colRange(0, red.cols - 1), steps);
    return cv::mean(steps)[0];
}

// Only a screen whose ruler fits its outline says so: on an outline that
// missed the screen's sides (a colour wheel's dark rows), the corner
// looked at may hold the ruler's lines instead of the text. And none
// when another screen stands plainly upright: one photo's screens stand
// the same way up, and a colour wheel's band across a screen's corner
// can pass for its text.
bool anyUpsideDown(const cv::Mat& bgr, const Reading& reading) {
    bool upsideDown = false;
    for (const ScreenResult& s : reading.screens) {
        if (!s.profile || !s.lattice.found) {
            continue;
        }
        const Upright u = screenUpright(bgr, s.toPicture, PROFILES[*s.profile]);
        if (u == Upright::Yes) {
            return false;
        }
        upsideDown = upsideDown || u == Upright::UpsideDown;
    }
    return upsideDown;
}

bool plainlyUpright(const cv::Mat& bgr, const ScreenResult& s) {
    return s.profile && screenUpright(bgr, s.toPicture, PROFILES[*s.profile]) == Upright::Yes;
}

// Whether a turned picture's reading is one to keep: a screen found, none
// of them upside down, at least one plainly upright.
bool standsUpright(const cv::Mat& bgr, const Reading& reading) {
    bool upright = false;
    for (const ScreenResult& s : reading.screens) {
        if (!s.profile) {
            continue;
        }
        const Upright u = screenUpright(bgr, s.toPicture, PROFILES[*s.profile]);
        if (u == Upright::UpsideDown) {
            return false;
        }
        upright = upright || u == Upright::Yes;
    }
    return upright;
}

// Whether the picture holds an outline that is a screen's shape only when
// turned by a quarter: every program's screen is wider than tall, by 4:3
// at least, and stays clearly so in any perspective a photo is taken in; a
// screen on its side is taller than wide, and the search for screens does
// not take it. Looked for in the search's own small copy, turned.
bool screenOnItsSide(const cv::Mat& picture) {
    // Wider than tall by this much once turned: not a square-ish outline
    // that is a candidate either way.
    constexpr double CLEARLY_WIDER = 1.15;
    cv::Mat small;
    cv::rotate(downscale(picture).image, small, cv::ROTATE_90_CLOCKWISE);
    const std::vector<Quad> outlines = roughScreenCandidates(small);
    return std::any_of(outlines.begin(), outlines.end(), [](const Quad& q) {
        const double width = cv::norm(q[1] - q[0]) + cv::norm(q[2] - q[3]);
        const double height = cv::norm(q[3] - q[0]) + cv::norm(q[2] - q[1]);
        return width > CLEARLY_WIDER * height;
    });
}

}  // namespace

Upright screenUpright(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Profile& p) {
    const double width = std::min(TEXT_RIGHT, p.width);
    const double height = TEXT_BOTTOM - TEXT_TOP;
    const double topLeft = strokeContrast(bgr, toPicture, {0, TEXT_TOP, width, height});
    const double bottomRight =
        strokeContrast(bgr, toPicture, {p.width - width, static_cast<double>(p.height - TEXT_BOTTOM), width, height});
    if (std::max(topLeft, bottomRight) < NO_TEXT) {
        return Upright::Unknown;
    }
    if (topLeft > TEXT_CLEARLY * bottomRight) {
        return Upright::Yes;
    }
    if (bottomRight > TEXT_CLEARLY * topLeft) {
        return Upright::UpsideDown;
    }
    return Upright::Unknown;
}

cv::Mat turned(const cv::Mat& picture, int quarters) {
    cv::Mat out;
    switch (quarters) {
    case 1:
        cv::rotate(picture, out, cv::ROTATE_90_CLOCKWISE);
        return out;
    case 2:
        cv::rotate(picture, out, cv::ROTATE_180);
        return out;
    case 3:
        cv::rotate(picture, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return out;
    default:
        return picture;
    }
}

TurnedReading readAnyWayUp(const cv::Mat& picture, const Settings& settings) {
    const auto readTurned = [&](int quarters) {
        TurnedReading t;
        t.quarters = quarters;
        t.picture = turned(picture, quarters);
        t.reading = read(t.picture, settings);
        return t;
    };
    TurnedReading upright{read(picture, settings), 0, {}};
    if (anyUpsideDown(picture, upright.reading)) {
        // The half turn, and nothing else: the text said which way is up.
        return readTurned(2);
    }
    if (!upright.reading.screens.empty()) {
        if (std::any_of(upright.reading.screens.begin(), upright.reading.screens.end(),
                        [&](const ScreenResult& s) { return plainlyUpright(picture, s); })) {
            return upright;
        }
        // No screen says which way up it stands: the half turn decides,
        // when a screen in it stands plainly upright.
        TurnedReading half = readTurned(2);
        return standsUpright(half.picture, half.reading) ? half : upright;
    }
    if (!screenOnItsSide(picture)) {
        return upright;
    }
    // Screens standing on their side: a quarter turn one way, and, when
    // that finds a screen but none plainly upright, the other way. (When it
    // finds none, neither does the other: a screen upside down is found.)
    TurnedReading quarter = readTurned(1);
    if (standsUpright(quarter.picture, quarter.reading)) {
        return quarter;
    }
    if (!quarter.reading.screens.empty()) {
        TurnedReading other = readTurned(3);
        if (standsUpright(other.picture, other.reading)) {
            return other;
        }
    }
    return upright;
}

}  // namespace quorvane
