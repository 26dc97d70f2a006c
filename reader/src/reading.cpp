#include "reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "built_profiles.h"
#include "quorvane/read.h"
#include "text.h"
#include "workers.h"

namespace quorvane {
namespace {

// A refusal's figures are rounded to the digits that tell a photographer
// something: a slot's width and a contrast to hundredths, a scale to
// thousandths.
constexpr int WIDTH_DIGITS = 2;
constexpr int CONTRAST_DIGITS = 2;
constexpr int SCALE_DIGITS = 3;

// The band's edges are good to about a hundredth of the height each: a
// program whose band is this much further off fits almost as well.
constexpr double NEARLY_AS_WELL = 0.02;

double rounded(double value, int digits) {
    const double unit = std::pow(10.0, digits);
    return std::round(value * unit) / unit;
}

// Rows sampled across the ruler band: enough to average the noise down; a
// tenth of the band is left out at its top and bottom, where the outline's
// error could put the band's edge.
constexpr int BAND_ROWS = 24;
constexpr double BAND_INSET = 0.1;
// The strip across the band's middle that a video is read in: a tenth of
// the band, which a scan-out crosses in well under a millisecond.
constexpr double MIDDLE_STRIP = 0.1;
constexpr int MIDDLE_ROWS = 8;

cv::Point2f quadCentre(const Quad& q) {
    return (q[0] + q[1] + q[2] + q[3]) * 0.25F;
}

// Why the ruler's lines were not found where the outline puts them. A
// corner at the picture's border: the screen runs out of the picture. Then
// the slots' width in picture pixels (below this many, a line and its gap
// blur into one), the lines' height over the noise (below the height a line
// must stand out by), and whether the lines are there but for the ruler's
// ends (overscan hides the screen's edges); what is left is a ruler whose
// lines do not keep one spacing (blur, or the lens bending it), unless
// they keep a wider one: a picture enlarged by overscan.
// Below this many picture pixels a slot's line and its gap blur into one.
constexpr double MIN_SLOT = 1.8;

// Most of a ruler's lines: standing out but for a few, as where overscan
// cuts its ends off, or a side of the outline leans off the screen's.
constexpr double MOST_RULER_LINES = 0.8;
// Half a ruler's lines: a side leaning off the screen's far enough to
// smear the lines of nearly half the ruler's width (fitted to the bar's
// edge beside a dim screen's own faint one) still leaves this many.
constexpr double HALF_RULER_LINES = 0.5;

// A screen's width in picture pixels: the mean of its top and bottom sides.
double screenWidth(const Quad& corners) {
    return 0.5 * (cv::norm(corners[1] - corners[0]) + cv::norm(corners[2] - corners[3]));
}

Refusal rulerRefusal(const Lattice& lattice, const std::vector<double>& red, const Profile& p,
                     const Quad& corners, cv::Size picture) {
    constexpr float BORDER = 2.0F;      // picture pixels
    // In slots this narrow the camera's own blur (a pixel or so) takes most
    // of the lines' contrast: lines faint, or found but not keeping one
    // spacing, are the screen's few pixels, which coming closer mends, not
    // a washed-out or bent ruler (the other kinds of picture show 10
    // pixels a slot or more).
    constexpr double FEW_PIXELS_SLOT = 5.0;  // picture pixels
    constexpr double MAX_SCALE = 1.01;  // the ruler's spacing over the program's
    Refusal r;
    const double width = screenWidth(corners);
    r.screenWidth = std::round(width);
    r.slotWidth = rounded(width * p.slotWidth / p.width, WIDTH_DIGITS);
    r.linesFound = lattice.linesFound;
    r.linesExpected = p.lineCount;
    const bool atBorder = std::any_of(corners.begin(), corners.end(), [&](cv::Point2f c) {
        return c.x < BORDER || c.y < BORDER || c.x > static_cast<float>(picture.width) - 1 - BORDER ||
               c.y > static_cast<float>(picture.height) - 1 - BORDER;
    });
    const double contrast = lattice.noise > 0 ? lattice.contrast / lattice.noise : 0.0;
    // The ruler's own spacing, which only some of the reasons need: faint
    // at the program's spacing, but clear at a wider one is overscan.
    const bool faint = contrast < CLEAR_LINE;
    const bool cutOffEnds = !faint && lattice.linesFound >= MOST_RULER_LINES * p.lineCount && !lattice.endsFound;
    const bool needsScale = !atBorder && *r.slotWidth >= MIN_SLOT && !cutOffEnds;
    const ScaledRuler scaled = needsScale ? fitRulerScale(red, p) : ScaledRuler{};
    const bool widerAndClear = scaled.scale > MAX_SCALE && scaled.clarity >= CLEAR_LINE;
    // Spaced as overscan spaces it: faint at the program's spacing but clear
    // at a wider one, or clear and wider with lines missing or its ends seen.
    const bool overscanned =
        (faint && widerAndClear) ||
        (!faint && scaled.scale > MAX_SCALE &&
         (lattice.linesFound < MOST_RULER_LINES * p.lineCount || lattice.endsFound));
    if (atBorder) {
        r.reason = Reason::OutsidePicture;
    } else if (*r.slotWidth < MIN_SLOT || (*r.slotWidth < FEW_PIXELS_SLOT && !overscanned)) {
        r.reason = Reason::TooSmall;
    } else if (overscanned) {
        r.reason = Reason::RulerCutOff;
        r.scale = rounded(scaled.scale, SCALE_DIGITS);
    } else if (faint) {
        r.reason = Reason::LowContrast;
        r.contrast = rounded(contrast, CONTRAST_DIGITS);
    } else if (cutOffEnds) {
        r.reason = Reason::RulerCutOff;
    } else {
        r.reason = Reason::RulerBent;
    }
    return r;
}

Refusal screenRefusal(const ScreenResult& s) {
    Refusal r;
    switch (s.status) {
    case ScreenStatus::NoBar:
        r.reason = Reason::BarNotFound;
        r.contrast = rounded(s.slot.barContrast, CONTRAST_DIGITS);
        break;
    case ScreenStatus::StrayBar:
        r.reason = Reason::BarUnclear;
        break;
    case ScreenStatus::FrameChange:
        r.reason = Reason::FrameChange;
        break;
    default:
        r.reason = Reason::UnknownProgram;
        break;
    }
    return r;
}

}  // namespace

double middleStripHeight(const Profile& p) {
    return MIDDLE_STRIP * (p.bandBottom() - p.bandTop());
}

BarReading readBarInRows(const Pixels& bgr, const ScreenResult& screen, double top, double bottom, int nearSlot,
                         int reach, double shift) {
    const Profile& p = PROFILES[screen.profile.value()];
    // The slots from nearSlot - reach to nearSlot + reach, round the bar's
    // wrap: one run of them, or two at the screen's ends.
    const int first = nearSlot - reach;
    const int last = nearSlot + reach;
    std::vector<std::pair<int, int>> runs{{std::max(first, 0), std::min(last, SLOTS - 1)}};
    if (first < 0) {
        runs.emplace_back(first + SLOTS, SLOTS - 1);
    }
    if (last >= SLOTS) {
        runs.emplace_back(0, last - SLOTS);
    }
    // The columns not looked at (NaN until then) take the typical value of
    // those looked at: they count as the background.
    std::vector<double> bar(static_cast<std::size_t>(p.width), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> seen;
    for (const auto& [from, to] : runs) {
        const int x0 = std::clamp(static_cast<int>(std::floor(lineAt(screen.lattice, from))), 0, p.width - 1);
        const int x1 = std::clamp(static_cast<int>(std::ceil(lineAt(screen.lattice, to + 1))), x0 + 1, p.width);
        const cv::Rect2d area(x0 + shift, top, x1 - x0, bottom - top);
        const std::vector<double> columns =
            columnProfiles(rectifiedRowMeans(bgr.region(pictureBounds(screen.toPicture, area)), screen.toPicture,
                                             area, cv::Size(x1 - x0, MIDDLE_ROWS)))
                .bar;
        std::copy(columns.begin(), columns.end(), bar.begin() + x0);
        seen.insert(seen.end(), columns.begin(), columns.end());
    }
    const auto middle = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    std::nth_element(seen.begin(), middle, seen.end());
    std::replace_if(bar.begin(), bar.end(), [](double v) { return std::isnan(v); }, *middle);
    return classifyBar(slotEnergies(bar, screen.lattice));
}

bool sameScreen(const Quad& a, const Quad& b) {
    return contains(a, quadCentre(b)) || contains(b, quadCentre(a));
}

std::string statusText(const Reading& reading) {
    return statusText(reading.status, reading.screens.size());
}

std::string programName(const ScreenResult& screen) {
    return screen.profile ? PROFILES[*screen.profile].name : "";
}

Program builtProgram(std::size_t program) {
    const BuiltProgram& built = BUILT_PROGRAMS[program];
    return {built.name, static_cast<double>(built.profile.refreshRate), settingsLine(program)};
}

Quad slotOutline(const ScreenResult& screen, int slot) {
    const Profile& p = PROFILES[screen.profile.value()];
    const double x0 = lineAt(screen.lattice, slot);
    const double x1 = lineAt(screen.lattice, slot + 1);
    const std::array<cv::Point2d, 4> corners{cv::Point2d(x0, p.bandTop()), cv::Point2d(x1, p.bandTop()),
                                             cv::Point2d(x1, p.bandBottom()), cv::Point2d(x0, p.bandBottom())};
    Quad out;
    std::transform(corners.begin(), corners.end(), out.begin(),
                   [&](const cv::Point2d& q) { return mapPoint(screen.toPicture, q); });
    return out;
}

int lagBetween(int referenceSlot, int otherSlot) {
    return ((referenceSlot - otherSlot) % SLOTS + SLOTS) % SLOTS;
}

bool showsPattern(const ScreenResult& s) {
    return s.profile.has_value();
}

namespace {

// How hard a screen is read. The fast pass is what an easy picture needs;
// the thorough one adds what only hard pictures need (a ruler a lens bent,
// a colour wheel's bands, a smeared ruler, a less likely program), for a
// picture in which the fast pass read fewer than two screens.
enum class Effort { Fast, Thorough };

// The part of a program's screen, in screen pixels, whose ruler band and
// bar are read in `rows`.
cv::Rect2d bandArea(const Profile& p, BandRows rows) {
    const double bandHeight = p.bandBottom() - p.bandTop();
    const double inset = rows == BandRows::Whole ? BAND_INSET : 0.5 - MIDDLE_STRIP / 2;
    return {0, p.bandTop() + inset * bandHeight, static_cast<double>(p.width), (1 - 2 * inset) * bandHeight};
}

// The bar of a screen whose band the plain and the evened profiles found
// none in (`none`), read as a colour wheel's bands leave it: the band row
// by row, each row against its own level along the ruler (the bands cross
// a tilted screen aslant); then, where the band's rows saw no green at
// all, the rows beside the band, above and below it (the bar runs the
// screen's height), each apart: a slot read in one of them, and in the
// other too if it shows one, is the bar's; two different slots are
// unclear.
BarReading barOfWheelsBands(const cv::Mat& bgr, const ScreenResult& s, const cv::Mat& band, const BarReading& none) {
    const BarReading rowwise = classifyBar(rowwiseBarEnergies(band, s.lattice));
    if (rowwise.status == ScreenStatus::Ok) {
        return rowwise;
    }
    const Profile& p = PROFILES[*s.profile];
    // Half the band's margin beside it on either side: clear of the status
    // lines at the screen's top and of its edges.
    const double margin = 0.5 * p.bandTop();
    std::optional<BarReading> found;
    for (const auto& [from, to] : {std::pair{margin, static_cast<double>(p.bandTop())},
                                   std::pair{static_cast<double>(p.bandBottom()), p.height - margin}}) {
        const cv::Mat rows = rectify(bgr, s.toPicture, cv::Rect2d(0, from, p.width, to - from), cv::Size(p.width, BAND_ROWS));
        const BarReading beside = classifyBar(rowwiseBarEnergies(rows, s.lattice));
        if (beside.status == ScreenStatus::NoBar) {
            continue;
        }
        if (beside.status != ScreenStatus::Ok || (found && found->slot.slot != beside.slot.slot)) {
            BarReading unclear = none;
            unclear.status = ScreenStatus::StrayBar;
            return unclear;
        }
        found = beside;
    }
    return found ? *found : none;
}

// Reads the ruler and the bar of the screen inside `corners` as one of
// program `profile`.
ScreenResult readAs(const cv::Mat& bgr, const Quad& corners, std::size_t profile, const Lattice* hint,
                    BandRows rows, Effort effort) {
    ScreenResult s;
    s.corners = corners;
    s.profile = profile;
    const Profile& p = PROFILES[profile];
    s.toPicture = screenToPicture(corners, p.width, p.height);
    const bool whole = rows == BandRows::Whole;
    const cv::Rect2d area = bandArea(p, rows);
    const cv::Size size(p.width, whole ? BAND_ROWS : MIDDLE_ROWS);
    const ColumnProfiles columns = columnProfiles(rectifiedRowMeans(bgr, s.toPicture, area, size));
    const bool thorough = effort == Effort::Thorough;
    s.lattice = locateRulerLines(columns.red, p, hint, thorough, thorough);
    if (!s.lattice.found) {
        s.status = ScreenStatus::RulerLinesNotFound;
        s.refusal = rulerRefusal(s.lattice, columns.red, p, corners, bgr.size());
        return s;
    }
    BarReading bar = classifyBar(slotEnergies(columns.bar, s.lattice));
    if (bar.status == ScreenStatus::NoBar && effort == Effort::Thorough) {
        // A colour wheel's bands may have hidden the bar in most rows.
        const cv::Mat band = rectify(bgr, s.toPicture, area, size);
        const BarReading evened = classifyBar(slotEnergies(evenedBarProfile(band), s.lattice));
        if (evened.status == ScreenStatus::Ok) {
            bar = evened;
        } else if (whole) {
            bar = barOfWheelsBands(bgr, s, band, bar);
        }
    }
    s.slot = bar.slot;
    s.status = bar.status;
    if (s.status != ScreenStatus::Ok) {
        s.refusal = screenRefusal(s);
    }
    return s;
}

// Where the screen's left and right edges are along its width (in the
// screen's pixels of the outline `h` maps to the picture) by the ruler's
// own first and last lines, seen in the band's rows from `from` to `to`
// (shares of its height): the band is looked at a fifth wider than the
// outline on both sides. None when the ruler's ends are not both seen.
std::optional<std::pair<double, double>> rulerEndsAcross(const cv::Mat& bgr, const cv::Matx33d& h, const Profile& p,
                                                         double from, double to) {
    constexpr double BEYOND = 0.2;  // of the outline's width, on each side
    const double bandHeight = p.bandBottom() - p.bandTop();
    const cv::Rect2d area(-BEYOND * p.width, p.bandTop() + from * bandHeight, (1 + 2 * BEYOND) * p.width,
                          (to - from) * bandHeight);
    const cv::Size size(static_cast<int>(std::lround(area.width)), BAND_ROWS);
    const cv::Mat band = rectify(bgr, h, area, size);
    std::optional<RulerEnds> ends = findRulerEnds(columnProfiles(band).red, p);
    if (!ends) {
        // A colour wheel's bands, crossing a tilted screen's ruler aslant,
        // leave parts of it without red: its lines in all colours.
        ends = findRulerEnds(brightnessProfile(band), p);
    }
    if (!ends) {
        return std::nullopt;
    }
    // The screen lies under every slot between them: each slot's middle
    // at least half as bright as the slots' typical middle. A line seen
    // at the edge of something hiding the screen's end, with the room in
    // the slot beside it, must not extend the ruler by a slot.
    constexpr double MIN_SLOT_LIGHT = 0.5;
    cv::Mat light;
    cv::reduce(band.reshape(1, band.rows * band.cols), light, 1, cv::REDUCE_MAX);
    light = light.reshape(1, band.rows);
    cv::reduce(light, light, 0, cv::REDUCE_AVG);
    std::vector<double> middles;
    const double step = (ends->last - ends->first) / (p.lineCount - 1);
    for (int k = 0; k + 1 < p.lineCount; ++k) {
        const int column = static_cast<int>(std::lround(ends->first + (k + 0.5) * step));
        middles.push_back(light.at<float>(0, std::clamp(column, 0, light.cols - 1)));
    }
    std::vector<double> sorted = middles;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    if (std::any_of(middles.begin(), middles.end(), [&](double m) { return m < MIN_SLOT_LIGHT * typical; })) {
        return std::nullopt;
    }
    // Column c of that band is screen point area.x + (c + 0.5) * cell; line
    // k belongs at k * slotWidth + 0.5 (readAs's columns).
    const double cell = area.width / size.width;
    const double first = area.x + (ends->first + 0.5) * cell;
    const double last = area.x + (ends->last + 0.5) * cell;
    const double stretch = (last - first) / ((p.lineCount - 1) * static_cast<double>(p.slotWidth));
    auto along = [&](double u) { return first + (u - 0.5) * stretch; };
    return std::pair{along(0), along(p.width)};
}

// The outline moved along the screen's width onto the ruler's own ends
// (rulerEndsAcross, over the band's rows but a tenth at its top and
// bottom), for an outline whose sides missed the screen's (a dim screen's
// edge in a lit room).
std::optional<Quad> outlineFromRuler(const cv::Mat& bgr, const Quad& corners, const Profile& p) {
    const cv::Matx33d h = screenToPicture(corners, p.width, p.height);
    const auto ends = rulerEndsAcross(bgr, h, p, BAND_INSET, 1 - BAND_INSET);
    if (!ends) {
        return std::nullopt;
    }
    const auto height = static_cast<double>(p.height);
    return Quad{mapPoint(h, {ends->first, 0}), mapPoint(h, {ends->second, 0}), mapPoint(h, {ends->second, height}),
                mapPoint(h, {ends->first, height})};
}

// Where the line through a in direction r meets the line through c and d.
cv::Point2f lineMeets(cv::Point2f a, cv::Point2f r, cv::Point2f c, cv::Point2f d) {
    const cv::Point2f q = d - c;
    const float cross = r.x * q.y - r.y * q.x;
    const cv::Point2f w = c - a;
    return a + r * ((w.x * q.y - w.y * q.x) / cross);
}

// The outline's sides put through the ruler's ends as the band's upper
// and lower halves each see them, for a side that leans off the screen's
// (fitted partly to the bar's edge beside it, where a dim screen's own
// edge is faint): the leaning side shears the band, which blurs its lines
// near that end over the whole band's rows. The top and bottom stay.
std::optional<Quad> outlineFromRulerHalves(const cv::Mat& bgr, const Quad& corners, const Profile& p) {
    constexpr double HALF = 0.5;
    const cv::Matx33d h = screenToPicture(corners, p.width, p.height);
    const auto upper = rulerEndsAcross(bgr, h, p, BAND_INSET, HALF);
    const auto lower = rulerEndsAcross(bgr, h, p, HALF, 1 - BAND_INSET);
    if (!upper || !lower) {
        return std::nullopt;
    }
    const double bandHeight = p.bandBottom() - p.bandTop();
    const double upperRow = p.bandTop() + 0.5 * (BAND_INSET + HALF) * bandHeight;
    const double lowerRow = p.bandTop() + 0.5 * (HALF + 1 - BAND_INSET) * bandHeight;
    // Where the line through a and b meets the line through c and d.
    auto meet = [](cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Point2f d) { return lineMeets(a, b - a, c, d); };
    const cv::Point2f leftUpper = mapPoint(h, {upper->first, upperRow});
    const cv::Point2f leftLower = mapPoint(h, {lower->first, lowerRow});
    const cv::Point2f rightUpper = mapPoint(h, {upper->second, upperRow});
    const cv::Point2f rightLower = mapPoint(h, {lower->second, lowerRow});
    return Quad{meet(leftUpper, leftLower, corners[0], corners[1]), meet(rightUpper, rightLower, corners[0], corners[1]),
                meet(rightUpper, rightLower, corners[3], corners[2]), meet(leftUpper, leftLower, corners[3], corners[2])};
}

// The outline's sides put through the ruler's ends as each quarter of the
// band's rows sees them, a line fitted through those seen (two at least),
// for a side that leans further (the bar's edge near it, or a colour
// wheel's dark rows, taking its top or bottom end): the band's halves
// are sheared by over a slot, their lines smeared. The top and bottom
// stay.
std::optional<Quad> outlineFromRulerQuarters(const cv::Mat& bgr, const Quad& corners, const Profile& p) {
    constexpr int PARTS = 4;
    constexpr std::size_t LEAST = 2;
    const cv::Matx33d h = screenToPicture(corners, p.width, p.height);
    const double bandHeight = p.bandBottom() - p.bandTop();
    const double part = (1 - 2 * BAND_INSET) / PARTS;
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    for (int k = 0; k < PARTS; ++k) {
        const double from = BAND_INSET + k * part;
        const auto ends = rulerEndsAcross(bgr, h, p, from, from + part);
        if (ends) {
            const double row = p.bandTop() + (from + part / 2) * bandHeight;
            left.push_back(mapPoint(h, {ends->first, row}));
            right.push_back(mapPoint(h, {ends->second, row}));
        }
    }
    if (left.size() < LEAST) {
        return std::nullopt;
    }
    // Where the fitted line (a direction and a point) meets the line
    // through c and d.
    auto meet = [](const cv::Vec4f& line, cv::Point2f c, cv::Point2f d) {
        return lineMeets({line[2], line[3]}, {line[0], line[1]}, c, d);
    };
    cv::Vec4f leftLine;
    cv::Vec4f rightLine;
    cv::fitLine(left, leftLine, cv::DIST_L2, 0, 0.01, 0.01);
    cv::fitLine(right, rightLine, cv::DIST_L2, 0, 0.01, 0.01);
    return Quad{meet(leftLine, corners[0], corners[1]), meet(rightLine, corners[0], corners[1]),
                meet(rightLine, corners[3], corners[2]), meet(leftLine, corners[3], corners[2])};
}

// The ruler band's top and bottom on one side's strip of an outline (from
// `left`, a third of its width), looked for from half the outline's
// height above it to half below, in the outline's own heights (0 its top,
// 1 its bottom); not found where the strip shows no band. The dark rows of a colour
// wheel run along the picture's rows, across a tilted screen's edges, so
// each side is looked at on its own.
struct SideBand {
    bool found = false;
    double top = 0;
    double bottom = 0;
    double height = 0;  // bottom - top, as the strip's rows give it
};
constexpr double SIDE_BEYOND = 0.5;  // of the outline's height, above and below
constexpr double SIDE_SPAN = 1 + 2 * SIDE_BEYOND;
constexpr double SIDE_SHARE = 1.0 / 3;
// The first side's strip starts at the left edge, the second's a third
// short of the right one; a side's corners are 0 and 3 (left) and 1 and 2.
constexpr std::array<std::tuple<double, int, int>, 2> SIDES{
    std::tuple{0.0, 0, 3}, std::tuple{1 - SIDE_SHARE, 1, 2}};

SideBand sideBand(const cv::Mat& bgr, const cv::Matx33d& unit, double left) {
    // The overview's columns and rows a screen's width and height: its
    // lines' spacing, and its band's edges placed as well.
    constexpr auto COLUMNS = static_cast<int>(SIDE_SHARE * OVERVIEW_COLUMNS);
    constexpr auto ROWS = static_cast<int>(SIDE_SPAN * OVERVIEW_ROWS);
    const cv::Mat strip =
        rectify(bgr, unit, cv::Rect2d(left, -SIDE_BEYOND, SIDE_SHARE, SIDE_SPAN), cv::Size(COLUMNS, ROWS));
    const Band band = findRulerBand(rulerRowScoresAnyColour(strip), WHEEL_REACH);
    if (!band.found) {
        return {};
    }
    return SideBand{true, -SIDE_BEYOND + band.top * SIDE_SPAN, -SIDE_BEYOND + band.bottom * SIDE_SPAN,
                    (band.bottom - band.top) * SIDE_SPAN};
}

// The outline's top or bottom put where the ruler band's rows say the
// screen's edge is, for an outline cut short there (a colour wheel's dark
// rows, caught by a rolling shutter, hide the screen's top or bottom rows
// from the edges' search, and may hide the band's edge on that side too):
// the band is looked for on each side (sideBand). Each of the outline's
// ends, taken as the screen's, puts the other end the program's margin
// beyond the band's edge next to it; a side's end is moved when that puts
// it further out and the other end, so taken, would have to come in (an
// outline is cut short, not long: that end is where the screen's is),
// with the band about as tall as the moved side needs. None unless some
// side moves and none gives an unclear answer (`unclear` then says so).
// `again`: on an outline it moved, whose ends are known cut: one 1% short
// is moved on.
std::optional<Quad> outlineFromBand(const cv::Mat& bgr, const Quad& corners, const Profile& p,
                                    bool* unclear = nullptr, bool again = false) {
    // The band's edges are placed to within 1% of the height: an edge
    // within 2% of the outline's place for it agrees with it; an end 4%
    // short is cut.
    constexpr double AGREES = 0.02;
    constexpr double CUT_SHORT = 0.04;
    constexpr double CUT_AGAIN = 0.01;
    const double cut = again ? CUT_AGAIN : CUT_SHORT;
    // The band's far edge may be cut by the same dark rows by a little:
    // the band at least this share of the height the moved side gives it.
    constexpr double MIN_BAND = 0.8;
    const cv::Matx33d unit = screenToPicture(corners, 1, 1);
    const auto height = static_cast<double>(p.height);
    const double above = p.bandTop() / height;
    const double below = (height - p.bandBottom()) / height;
    Quad out = corners;
    bool moved = false;
    for (const auto& [left, top, bottom] : SIDES) {
        const SideBand band = sideBand(bgr, unit, left);
        if (!band.found) {
            return std::nullopt;
        }
        const double bandTop = band.top;
        const double bandBottom = band.bottom;
        // The bottom end if the top is the screen's, the top end if the
        // bottom is.
        const double bottomEnd = bandTop / above;
        const double topEnd = 1 - (1 - bandBottom) / below;
        const double u = left == 0.0 ? 0.0 : 1.0;
        const double bandShare = (bandBottom - bandTop) / (1 - above - below);
        if (bottomEnd > 1 + cut && topEnd > cut && bandShare > MIN_BAND * bottomEnd) {
            out[static_cast<std::size_t>(bottom)] = mapPoint(unit, {u, bottomEnd});
            moved = true;
        } else if (topEnd < -cut && bottomEnd < 1 - cut && bandShare > MIN_BAND * (1 - topEnd)) {
            out[static_cast<std::size_t>(top)] = mapPoint(unit, {u, topEnd});
            moved = true;
        } else if (std::abs(bottomEnd - 1) * above > AGREES || std::abs(topEnd) * below > AGREES) {
            if (unclear != nullptr) {
                *unclear = true;
            }
            return std::nullopt;
        }
    }
    if (!moved) {
        return std::nullopt;
    }
    return out;
}

// The outline's top and bottom put where the ruler band's edges, found on
// each side (sideBand), say the screen's are by the program's proportions:
// for an outline whose top and bottom both missed a washed-out screen's
// (outlineFromBand takes one of them as right). None unless the band is
// found on both sides.
std::optional<Quad> outlineOnBand(const cv::Mat& bgr, const Quad& corners, const Profile& p) {
    const cv::Matx33d unit = screenToPicture(corners, 1, 1);
    const auto height = static_cast<double>(p.height);
    const double above = p.bandTop() / height;
    const double bandShare = (p.bandBottom() - p.bandTop()) / height;
    Quad out = corners;
    for (const auto& [left, top, bottom] : SIDES) {
        const SideBand band = sideBand(bgr, unit, left);
        if (!band.found) {
            return std::nullopt;
        }
        const double screenHeight = band.height / bandShare;
        const double topEnd = band.top - above * screenHeight;
        const double u = left == 0.0 ? 0.0 : 1.0;
        out[static_cast<std::size_t>(top)] = mapPoint(unit, {u, topEnd});
        out[static_cast<std::size_t>(bottom)] = mapPoint(unit, {u, topEnd + screenHeight});
    }
    return out;
}

// Whether the screen inside an outline shows a colour wheel's bands, as
// a rolling shutter catches them: its rows' blue (the pattern's
// background) at the dimmest under WHEEL_BLUE of the brightest. The rows'
// medians, each over the row's columns, inside the outline but for a
// twentieth at each side; a screen without a wheel keeps over 0.8 of it
// even in a corner's vignetting, one with a wheel often under 0.4.
bool showsWheelsBands(const cv::Mat& bgr, const Quad& corners) {
    constexpr double WHEEL_BLUE = 0.6;
    constexpr double INSET = 0.05;
    constexpr int COLUMNS = 24;
    constexpr int ROWS = 96;
    const cv::Mat inside = rectify(bgr, screenToPicture(corners, 1, 1),
                                   cv::Rect2d(INSET, INSET, 1 - 2 * INSET, 1 - 2 * INSET), cv::Size(COLUMNS, ROWS));
    double least = std::numeric_limits<double>::max();
    double most = 0;
    std::vector<double> blue(COLUMNS);
    for (int y = 0; y < ROWS; ++y) {
        const auto* row = inside.ptr<cv::Vec3f>(y);
        for (int x = 0; x < COLUMNS; ++x) {
            blue[static_cast<std::size_t>(x)] = row[x][0];
        }
        const auto middle = blue.begin() + COLUMNS / 2;
        std::nth_element(blue.begin(), middle, blue.end());
        const double m = *middle;
        least = std::min(least, m);
        most = std::max(most, m);
    }
    // One level more on both, as a black screen's rows are no bands.
    return least + 1 < WHEEL_BLUE * (most + 1);
}

// `move` (outlineFromBand or outlineOnBand) again on each outline it gives
// while it gives one (a few times at most): the band's place is measured
// in the outline's own heights, which a corner cut short skews, so that
// the other side's end, cut too, shows once the first is put right.
template <typename Move>
std::optional<Quad> movedAgain(const Move& move, const Quad& corners) {
    constexpr int MOVES = 4;
    std::optional<Quad> moved = move(corners);
    for (int k = 1; moved && k < MOVES; ++k) {
        const std::optional<Quad> again = move(*moved);
        if (!again) {
            break;
        }
        moved = again;
    }
    return moved;
}

}  // namespace

ScreenResult readOnBandsEdges(const cv::Mat& bgr, const ScreenResult& screen, BandRows rows) {
    if (!screen.profile || (screen.lattice.found && screen.status != ScreenStatus::Ok)) {
        return screen;
    }
    const Profile& p = PROFILES[*screen.profile];
    bool unclear = false;
    std::optional<Quad> moved = outlineFromBand(bgr, screen.corners, p, &unclear);
    if (moved) {
        if (const std::optional<Quad> more =
                movedAgain([&](const Quad& q) { return outlineFromBand(bgr, q, p, nullptr, true); }, *moved)) {
            moved = more;
        }
    } else if (unclear && showsWheelsBands(bgr, screen.corners)) {
        // Cut at both ends (a colour wheel's dark rows at the screen's top
        // and bottom): where the band's edges say by the program's
        // proportions.
        moved = movedAgain([&](const Quad& q) { return outlineOnBand(bgr, q, p); }, screen.corners);
    }
    if (moved) {
        ScreenResult again = readScreen(bgr, *moved, screen.profile, nullptr, rows);
        // The same slot read on the moved outline, with at least as many
        // lines; a ruler not read before read whole (an outline's end
        // the blur or the wheel's rows put short may miss the ruler).
        if (screen.lattice.found ? again.status == ScreenStatus::Ok && again.slot.slot == screen.slot.slot &&
                                       again.lattice.linesFound >= screen.lattice.linesFound
                                 : again.lattice.found && again.lattice.linesFound == p.lineCount) {
            return again;
        }
    }
    return screen;
}

namespace {

// The whole outline rectified at the overview's size, in which its ruler
// band is looked for.
cv::Mat overviewOf(const cv::Mat& bgr, const Quad& corners) {
    const cv::Matx33d unit = screenToPicture(corners, 1, 1);
    return rectify(bgr, unit, cv::Rect2d(0, 0, 1, 1), cv::Size(OVERVIEW_COLUMNS, OVERVIEW_ROWS));
}

}  // namespace

ScreenResult readOnRulersEnds(const cv::Mat& bgr, const ScreenResult& screen, BandRows rows) {
    if (!screen.profile || screen.lattice.found) {
        return screen;
    }
    const Profile& p = PROFILES[*screen.profile];
    if (const std::optional<Quad> moved = outlineFromRuler(bgr, screen.corners, p)) {
        ScreenResult again = readScreen(bgr, *moved, screen.profile, nullptr, rows);
        // Every line standing out on the moved outline.
        if (again.lattice.found && again.lattice.linesFound == p.lineCount) {
            return again;
        }
    } else if (screen.lattice.linesFound >= HALF_RULER_LINES * p.lineCount) {
        // Half the lines or more fit but the ends show nowhere: a side may
        // lean; one leaning so far that the halves' lines smear, by the
        // quarters'. The moved outline must show every line.
        for (const auto turn : {outlineFromRulerHalves, outlineFromRulerQuarters}) {
            if (const std::optional<Quad> turned = turn(bgr, screen.corners, p)) {
                ScreenResult again = readScreen(bgr, *turned, screen.profile, nullptr, rows);
                // Fewer than most lines found before: the band on the
                // moved outline must point to the same program too (two
                // programs of as many lines, a colour wheel's rows having
                // cut the outline that pointed to the one). Asked last: a
                // rectify and a band search, for a ruler that fitted.
                const auto sameProgram = [&] {
                    return screen.lattice.linesFound >= MOST_RULER_LINES * p.lineCount ||
                           identifyProfile(findRulerBand(rulerRowScores(overviewOf(bgr, *turned))),
                                           apparentAspect(*turned)) == screen.profile;
                };
                if (again.lattice.found && again.lattice.linesFound == p.lineCount && sameProgram()) {
                    return again;
                }
            }
        }
    }
    return screen;
}

namespace {

ScreenResult readScreenWith(const cv::Mat& bgr, const Quad& corners, std::optional<std::size_t> knownProfile,
                            const Lattice* hint, BandRows rows, Effort effort) {
    const bool thorough = effort == Effort::Thorough;
    if (knownProfile) {
        return readAs(bgr, corners, *knownProfile, hint, rows, effort);
    }
    const cv::Mat overview = overviewOf(bgr, corners);
    Band band = findRulerBand(rulerRowScores(overview));
    // A screen so small that its lines hardly stand out one by one: the
    // band by its red alone.
    constexpr double FINE_SLOT = 6.0;  // picture pixels
    std::vector<std::size_t> fitting = profileCandidates(band, apparentAspect(corners));
    // The band the programs fitting were chosen by.
    Band fitted = band;
    if (fitting.empty() && thorough) {
        // Rows in some colours only (a colour wheel): the lines in any.
        fitted = findRulerBand(rulerRowScoresAnyColour(overview));
        fitting = profileCandidates(fitted, apparentAspect(corners));
    }
    if (fitting.empty() && !band.found && thorough) {
        // Only a band that fits a program: red rows of another picture
        // are no band.
        const Band redBand = findRulerBand(rulerRowLevels(overview));
        const std::vector<std::size_t> byRed = profileCandidates(redBand, apparentAspect(corners));
        if (screenWidth(corners) / SLOTS < FINE_SLOT) {
            fitting = byRed;
            fitted = redBand;
        } else if (!byRed.empty() && smearedRuler(overview, redBand)) {
            // Slots wide enough for the lines to stand out one by one,
            // yet only the band's red shows: the lines are smeared (the
            // camera moved, or is out of focus).
            ScreenResult s;
            s.corners = corners;
            s.profile = byRed.front();
            s.status = ScreenStatus::RulerLinesNotFound;
            Refusal r = refusalFor(Reason::RulerBent);
            r.screenWidth = std::round(screenWidth(corners));
            r.linesExpected = PROFILES[byRed.front()].lineCount;
            r.linesFound = 0;
            s.refusal = r;
            return s;
        }
    }
    if (fitting.empty()) {
        ScreenResult s;
        s.corners = corners;
        s.status = band.found ? ScreenStatus::UnknownProgram : ScreenStatus::NoRuler;
        s.refusal = screenRefusal(s);
        // Too few pixels for any program's slots: too small to tell.
        const double width = screenWidth(corners);
        if (width / SLOTS < MIN_SLOT) {
            s.refusal->reason = Reason::TooSmall;
            s.refusal->screenWidth = std::round(width);
            s.refusal->slotWidth = rounded(width / SLOTS, WIDTH_DIGITS);
        }
        return s;
    }
    // The likeliest program first; another whose band fits almost as well
    // only when the ruler's lines do not fit the first (programs of nearly
    // the same band, one of them stretched). One whose band fits clearly
    // worse is left: the outline is more likely off (a bent or short
    // side), and another attempt at it may read the first.
    ScreenResult first = readAs(bgr, corners, fitting.front(), hint, rows, effort);
    const double firstError = bandError(fitted, PROFILES[fitting.front()]);
    for (std::size_t i = 1; thorough && i < fitting.size() && !first.lattice.found; ++i) {
        if (bandError(fitted, PROFILES[fitting[i]]) > firstError + NEARLY_AS_WELL) {
            continue;
        }
        // Every one of its lines standing out, as a stricter test of a
        // less likely program.
        ScreenResult other = readAs(bgr, corners, fitting[i], hint, rows, effort);
        if (other.lattice.found && other.lattice.linesFound == PROFILES[fitting[i]].lineCount) {
            return other;
        }
    }
    return first;
}

}  // namespace

ScreenResult readScreen(const cv::Mat& bgr, const Quad& corners, std::optional<std::size_t> knownProfile,
                        const Lattice* hint, BandRows rows) {
    return readScreenWith(bgr, corners, knownProfile, hint, rows, Effort::Thorough);
}

std::vector<cv::Rect> regionsRead(const Quad& corners, std::size_t profile, BandRows rows, cv::Size picture) {
    const Profile& p = PROFILES[profile];
    const cv::Matx33d h = screenToPicture(corners, p.width, p.height);
    const cv::Rect2d area = bandArea(p, rows);
    // The warp samples the picture at points inside the area's image (a
    // quadrilateral, which its corners bound; and so for each piece of it
    // across), and interpolates between the pixels either side; one more
    // either side for its rounding.
    constexpr int MARGIN = 2;
    // Pieces about so many picture pixels wide: a tilted strip's pieces
    // span fewer rows than the whole, and a conversion of fewer columns
    // costs hardly less to start.
    constexpr double PIECE_COLUMNS = 64;
    constexpr int MOST_PIECES = 16;
    const cv::Rect whole(cv::Point(0, 0), picture);
    const double across = cv::norm(mapPoint(h, area.tl()) - mapPoint(h, cv::Point2d(area.br().x, area.y)));
    const int pieces = std::clamp(static_cast<int>(std::lround(across / PIECE_COLUMNS)), 1, MOST_PIECES);
    std::vector<cv::Rect> regions;
    for (int k = 0; k < pieces; ++k) {
        const double left = area.x + area.width * k / pieces;
        const double right = area.x + area.width * (k + 1) / pieces;
        cv::Point2d low(picture.width, picture.height);
        cv::Point2d high(0, 0);
        for (const cv::Point2d corner : {cv::Point2d(left, area.y), cv::Point2d(right, area.y),
                                         cv::Point2d(right, area.br().y), cv::Point2d(left, area.br().y)}) {
            const cv::Vec3d q = h * cv::Vec3d(corner.x, corner.y, 1.0);
            if (!(q[2] > 0)) {
                // The area reaches beyond the camera's horizon: no bound.
                return {whole};
            }
            const cv::Point2d at(q[0] / q[2], q[1] / q[2]);
            low = cv::Point2d(std::min(low.x, at.x), std::min(low.y, at.y));
            high = cv::Point2d(std::max(high.x, at.x), std::max(high.y, at.y));
        }
        const int x0 = std::clamp(static_cast<int>(std::floor(low.x)) - MARGIN, 0, picture.width);
        const int x1 = std::clamp(static_cast<int>(std::ceil(high.x)) + 1 + MARGIN, x0, picture.width);
        const int y0 = std::clamp(static_cast<int>(std::floor(low.y)) - MARGIN, 0, picture.height);
        const int y1 = std::clamp(static_cast<int>(std::ceil(high.y)) + 1 + MARGIN, y0, picture.height);
        regions.emplace_back(x0, y0, x1 - x0, y1 - y0);
    }
    return regions;
}

namespace {

// Whether an outline covers more than half the picture: two screens side
// by side, each its own outline, leave more than half of it to the room.
bool mostOfPicture(const Quad& q, cv::Size size) {
    constexpr double MOST = 0.5;
    return quadArea(q) > MOST * size.area();
}

// Whether two outlines, or two maps, are the same to the bit (0 and -0
// apart): what a step computes from one it computes from the other.
std::uint32_t bitsOf(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
std::uint64_t bitsOf(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
bool sameBits(const Quad& a, const Quad& b) {
    return std::equal(a.begin(), a.end(), b.begin(), [](const cv::Point2f& p, const cv::Point2f& q) {
        return bitsOf(p.x) == bitsOf(q.x) && bitsOf(p.y) == bitsOf(q.y);
    });
}
bool sameBits(const cv::Matx33d& a, const cv::Matx33d& b) {
    return std::equal(std::begin(a.val), std::end(a.val), std::begin(b.val),
                      [](double p, double q) { return bitsOf(p) == bitsOf(q); });
}

// The tries at the screen inside one candidate outline of the downscaled
// copy, each of them an outline refined one way and read: `attempt` reads
// one, `take` weighs each in its order, until one ends them.
class CandidateAttempts {
public:
    CandidateAttempts(const cv::Mat& bgr, const Quad& rough, double scale, BandRows rows, Effort effort)
        : bgr_(bgr), scale_(scale), rows_(rows), effort_(effort),
          count_(effort == Effort::Thorough ? ATTEMPTS.size() : FAST_ATTEMPTS), read_(std::make_unique<Read>()) {
        for (std::size_t i = 0; i < 4; ++i) {
            full_[i] = rough[i] * static_cast<float>(scale);
        }
    }

    std::size_t count() const { return count_; }

    // The outline refined and read as attempt i says; depends on nothing
    // but i.
    ScreenResult attempt(std::size_t i) const {
        const Attempt& a = ATTEMPTS[i];
        const Quad corners = refineCorners(bgr_, full_, a.roughError * scale_ + EDGE_WIDTH, a.light);
        // Attempts often refine the outline to the very same corners (an
        // outline round both screens, whose edges are the same whichever
        // way they are looked for): an outline read, or being read on
        // another thread, is not read again, since its reading depends on
        // nothing else.
        std::unique_lock<std::mutex> hold(read_->lock);
        const auto found = std::find_if(read_->outlines.begin(), read_->outlines.end(),
                                        [&corners](const Outline& o) { return sameBits(o.corners, corners); });
        if (found != read_->outlines.end()) {
            const Outline& o = *found;
            read_->readOne.wait(hold, [&o] { return o.read || o.thrown; });
            if (o.thrown) {
                std::rethrow_exception(o.thrown);
            }
            return *o.read;
        }
        read_->outlines.push_back(Outline{corners, std::nullopt, nullptr});
        Outline& o = read_->outlines.back();
        hold.unlock();
        try {
            ScreenResult s = readScreenWith(bgr_, corners, std::nullopt, nullptr, rows_, effort_);
            hold.lock();
            o.read = s;
            read_->readOne.notify_all();
            return s;
        } catch (...) {
            if (!hold.owns_lock()) {
                hold.lock();
            }
            o.thrown = std::current_exception();
            read_->readOne.notify_all();
            throw;
        }
    }

    // Weighs attempt i, the one after those taken; true when it ends the
    // attempts (and after the last).
    bool take(std::size_t i, ScreenResult&& attempt) {
        // A better attempt replaces the first: one that fits the ruler, or
        // at least a known program's band. A ruler whose line 0 was not
        // seen (taken on the outline's edge) gives way to one seen whole.
        const bool fits = attempt.lattice.found && (!s_.lattice.found || !attempt.lattice.firstFaded);
        if (i == 0 || fits || (!showsPattern(s_) && showsPattern(attempt))) {
            s_ = std::move(attempt);
        }
        // Nothing like a ruler band at all: not a screen of the pattern. An
        // outline over half the picture is the room merged with the screens,
        // whose own outlines are among the other candidates; trying it wider
        // only costs time.
        // Too small to read: its sides put a few pixels further do not
        // make it larger. But where most of its lines stood out, another
        // outline may fit them all.
        const bool mostLines =
            s_.profile && s_.lattice.linesFound >= MOST_RULER_LINES * PROFILES[*s_.profile].lineCount;
        const bool tooSmall = s_.refusal && s_.refusal->reason == Reason::TooSmall && !mostLines;
        return (s_.lattice.found && !s_.lattice.firstFaded) || s_.status == ScreenStatus::NoRuler || tooSmall ||
               mostOfPicture(full_, bgr_.size()) || i + 1 == count_;
    }

    // The reading kept of those taken.
    ScreenResult& result() { return s_; }
    const ScreenResult& result() const { return s_; }

private:
    // The rough outline is mostly good to about four pixels of the copy, and
    // its sides are looked for that far either side of it, and a little
    // further: the blurred edge's step spans a few picture pixels. The edges
    // are looked for in brightness first; where the ruler does not then fit
    // the outline, in colour (a lit wall beside the screen), then both again
    // further out (a dim projector's outline cut short by the threshold).
    // A wrong outline does not fit the ruler: its count of lines from the
    // first to the last comes out short.
    struct Attempt {
        EdgeLight light;
        double roughError;  // pixels of the copy
    };
    static constexpr double EDGE_WIDTH = 2.0;  // pixels of the picture
    // The thorough pass then tries the sides as the straight lines through
    // the most steps of light either way (a washed-out projector beside a
    // lit room, darker than some of it and brighter than the rest).
    static constexpr std::array<Attempt, 8> ATTEMPTS{{{EdgeLight::Brightness, 4.0},
                                                      {EdgeLight::Colour, 4.0},
                                                      {EdgeLight::Brightness, 12.0},
                                                      {EdgeLight::Colour, 12.0},
                                                      {EdgeLight::Brightness, 24.0},
                                                      {EdgeLight::Colour, 24.0},
                                                      {EdgeLight::EitherWay, 4.0},
                                                      {EdgeLight::EitherWay, 12.0}}};
    static constexpr std::size_t FAST_ATTEMPTS = 6;

    const cv::Mat& bgr_;
    Quad full_{};
    double scale_;
    BandRows rows_;
    Effort effort_;
    std::size_t count_;
    ScreenResult s_;
    // The outlines read so far and their readings (none while one is
    // being read); attempts may be read on several threads at once.
    struct Outline {
        Quad corners;
        std::optional<ScreenResult> read;
        std::exception_ptr thrown;  // what its reading threw instead
    };
    struct Read {
        std::mutex lock;
        std::condition_variable readOne;
        std::deque<Outline> outlines;  // stays in place as it grows
    };
    std::unique_ptr<Read> read_;
};

// Reads the screen inside one candidate outline of the downscaled copy.
ScreenResult readCandidate(const cv::Mat& bgr, const Quad& rough, double scale, BandRows rows, Effort effort) {
    CandidateAttempts attempts(bgr, rough, scale, rows, effort);
    for (std::size_t i = 0; !attempts.take(i, attempts.attempt(i)); ++i) {
    }
    return std::move(attempts.result());
}

// Status lines read while other candidates were still being read, with
// the screen they were read for: a kept screen of the same map and
// program takes them instead of reading them again (they depend on
// nothing else).
struct LinesRead {
    cv::Matx33d toPicture;
    std::size_t profile = 0;
    StatusReading text;
};

// Every candidate read as readCandidate reads it, on this thread and the
// cores borrowed (workers.h): each thread takes the next attempt some
// candidate needs; with none left, while attempts are still being read
// on other threads, it reads the status lines of a candidate read whose
// ruler fits (into `linesAhead`, unless none), and else a candidate's next
// attempt ahead of its weighing (the outline around both screens tries
// every one), kept for when it is weighed. The same readings; on one
// thread, the same attempts in the same order.
class CandidateReads {
public:
    CandidateReads(const cv::Mat& bgr, const std::vector<Quad>& candidates, double scale, BandRows rows,
                   Effort effort, std::vector<LinesRead>* linesAhead)
        : bgr_(bgr), linesAhead_(linesAhead) {
        all_.reserve(candidates.size());
        for (const Quad& rough : candidates) {
            all_.push_back({CandidateAttempts(bgr, rough, scale, rows, effort), {}, 0, 0, false, false});
            all_.back().read.resize(all_.back().attempts.count());
        }
    }

    // One thread's share, until nothing is left to read.
    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            auto attempt = next(false);
            if (!attempt && linesAhead_ != nullptr && reading_ > 0) {
                if (Candidate* c = linesToRead()) {
                    readLines(*c, hold);
                    continue;
                }
            }
            if (!attempt) {
                attempt = next(true);
            }
            if (!attempt) {
                return;
            }
            read(*attempt->first, attempt->second, hold);
        }
    }

    std::vector<ScreenResult> results() {
        std::vector<ScreenResult> out(all_.size());
        std::transform(all_.begin(), all_.end(), out.begin(),
                       [](Candidate& c) { return std::move(c.attempts.result()); });
        return out;
    }

private:
    struct Candidate {
        CandidateAttempts attempts;
        std::vector<std::optional<ScreenResult>> read;
        std::size_t started = 0;
        std::size_t taken = 0;
        bool done = false;
        bool linesStarted = false;
    };

    // The next attempt to read: one that is sure to be weighed first, or
    // (`ahead`) the one ahead of a candidate's weighing by the least.
    std::optional<std::pair<Candidate*, std::size_t>> next(bool ahead) {
        Candidate* least = nullptr;
        for (Candidate& c : all_) {
            if (c.done || c.started == c.attempts.count()) {
                continue;
            }
            if (c.started == c.taken) {
                return std::pair{&c, c.started++};
            }
            if (least == nullptr || c.started - c.taken < least->started - least->taken) {
                least = &c;
            }
        }
        if (least == nullptr || !ahead) {
            return std::nullopt;
        }
        return std::pair{least, least->started++};
    }

    // A candidate read whose ruler fits and whose lines are not read yet.
    Candidate* linesToRead() {
        const auto found = std::find_if(all_.begin(), all_.end(), [](const Candidate& c) {
            const ScreenResult& s = c.attempts.result();
            return c.done && !c.linesStarted && s.lattice.found && showsPattern(s);
        });
        return found == all_.end() ? nullptr : &*found;
    }

    void readLines(Candidate& c, std::unique_lock<std::mutex>& hold) {
        c.linesStarted = true;
        const cv::Matx33d toPicture = c.attempts.result().toPicture;
        const std::size_t profile = *c.attempts.result().profile;
        hold.unlock();
        StatusReading text = readStatusLines(bgr_, toPicture, PROFILES[profile]);
        hold.lock();
        linesAhead_->push_back({toPicture, profile, std::move(text)});
    }

    // Reads attempt i of c, and weighs those of c read in their order.
    void read(Candidate& c, std::size_t i, std::unique_lock<std::mutex>& hold) {
        ++reading_;
        hold.unlock();
        ScreenResult s = c.attempts.attempt(i);
        hold.lock();
        --reading_;
        c.read[i] = std::move(s);
        while (!c.done && c.taken < c.read.size() && c.read[c.taken]) {
            c.done = c.attempts.take(c.taken, std::move(*c.read[c.taken]));
            ++c.taken;
        }
    }

    const cv::Mat& bgr_;
    std::vector<LinesRead>* linesAhead_;
    std::vector<Candidate> all_;
    std::mutex lock_;
    std::size_t reading_ = 0;  // attempts being read at the moment
};

std::vector<ScreenResult> readCandidates(const cv::Mat& bgr, const std::vector<Quad>& candidates, double scale,
                                         BandRows rows, Effort effort, std::vector<LinesRead>* linesAhead) {
    CandidateReads reads(bgr, candidates, scale, rows, effort, linesAhead);
    forEach(candidates.size(), [&](std::size_t) { reads.work(); });
    return reads.results();
}

// Overlapping outlines (a bright part of a screen, or two screens and the
// room between them, found as one): keeps the one whose ruler reads, and of
// those the larger.
std::vector<ScreenResult> keepBest(const std::vector<ScreenResult>& screens) {
    auto ranks = [](const ScreenResult& a, const ScreenResult& b) {
        if (a.lattice.found != b.lattice.found) {
            return a.lattice.found;
        }
        return quadArea(a.corners) > quadArea(b.corners);
    };
    std::vector<ScreenResult> kept;
    for (const ScreenResult& s : screens) {
        const bool beaten = std::any_of(screens.begin(), screens.end(), [&](const ScreenResult& o) {
            return &o != &s && sameScreen(o.corners, s.corners) && ranks(o, s);
        });
        if (!beaten) {
            kept.push_back(s);
        }
    }
    return kept;
}

// The screens left to right, or top to bottom when stacked.
std::vector<ScreenResult> inOrder(const std::vector<ScreenResult>& screens) {
    std::vector<Quad> outlines;
    outlines.reserve(screens.size());
    std::transform(screens.begin(), screens.end(), std::back_inserter(outlines),
                   [](const ScreenResult& s) { return s.corners; });
    sortScreens(outlines);
    std::vector<ScreenResult> sorted;
    for (const Quad& q : outlines) {
        const auto it = std::find_if(screens.begin(), screens.end(),
                                     [&](const ScreenResult& s) { return s.corners == q; });
        sorted.push_back(*it);
    }
    return sorted;
}

// The index of the reference screen, or none when `reference` names a side
// the arrangement does not have (then `status` says so).
std::optional<std::size_t> chooseReference(const Reading& reading, Reference reference,
                                           ReadingStatus& status) {
    const bool sideways = reference == Reference::Left || reference == Reference::Right;
    const bool vertical = reference == Reference::Top || reference == Reference::Bottom;
    if ((sideways && reading.stacked) || (vertical && !reading.stacked)) {
        status = reading.stacked ? ReadingStatus::NotSideBySide : ReadingStatus::NotStacked;
        return std::nullopt;
    }
    if (reference == Reference::Leading) {
        // The leading screen is the one ahead by less than half a sweep.
        const double first = reading.screens[0].slot.slotValue;
        const double second = reading.screens[1].slot.slotValue;
        const double ahead = std::fmod(first - second + 2 * SLOTS, SLOTS);
        return ahead < SLOTS / 2.0 ? 0U : 1U;
    }
    return reference == Reference::Left || reference == Reference::Top ? 0U : 1U;
}

// The second search's outlines, new against the first search's (not one
// of them again): the finer splits', the largest first, so many at most;
// then the colourful regions' (a colour wheel's screen), so many at most,
// new against those too; then the ruler bands' (a washed-out screen whose
// outline no level cuts out of the lit room), likewise, apart from the
// screens read (`readOutlines`, in picture pixels). `finer`: how many of
// them the finer splits gave.
std::vector<Quad> secondSearch(const cv::Mat& bgr, const Downscaled& copy, const std::vector<Quad>& candidates,
                               const std::vector<Quad>& readOutlines, std::size_t& finer) {
    constexpr std::size_t MAX_MORE = 8;
    constexpr std::size_t MAX_COLOURFUL = 4;
    constexpr std::size_t MAX_BANDS = 4;
    const cv::Mat& small = copy.image;
    std::vector<Quad> more;
    for (const Quad& q : finerScreenCandidates(small)) {
        std::vector<Quad> known = candidates;
        mergeCandidates(known, {q});
        if (known.size() > candidates.size()) {
            more.push_back(q);
        }
    }
    std::sort(more.begin(), more.end(), [](const Quad& a, const Quad& b) { return quadArea(a) > quadArea(b); });
    more.resize(std::min(more.size(), MAX_MORE));
    finer = more.size();
    std::vector<Quad> known = candidates;
    mergeCandidates(known, more);
    for (const Quad& q : colourfulScreenCandidates(small)) {
        const std::size_t before = known.size();
        mergeCandidates(known, {q});
        if (known.size() > before && more.size() < finer + MAX_COLOURFUL) {
            more.push_back(q);
        }
    }
    const std::size_t colourful = more.size();
    for (const Quad& q : bandScreenCandidates(bgr, copy.scale, readOutlines)) {
        const std::size_t before = known.size();
        mergeCandidates(known, {q});
        if (known.size() > before && more.size() < colourful + MAX_BANDS) {
            more.push_back(q);
        }
    }
    return more;
}

// The outlines of the screens whose ruler was read.
std::vector<Quad> outlinesRead(const std::vector<ScreenResult>& screens) {
    std::vector<Quad> outlines;
    for (const ScreenResult& s : screens) {
        if (s.lattice.found) {
            outlines.push_back(s.corners);
        }
    }
    return outlines;
}

// One of the second search's outlines read thoroughly; a program's band
// whose ruler missed the outline's sides (a small screen's rough outline
// is a few of its slots off) read again with the sides put on the ruler's
// ends, as the first search's outlines are.
ScreenResult readMoreCandidate(const cv::Mat& bgr, const Quad& rough, double scale, BandRows rows) {
    ScreenResult s = readCandidate(bgr, rough, scale, rows, Effort::Thorough);
    if (showsPattern(s) && !s.lattice.found) {
        ScreenResult again = readOnRulersEnds(bgr, s, rows);
        if (again.lattice.found) {
            return again;
        }
    }
    return s;
}

// The second pass, for a picture in which the fast one read fewer than
// two screens: the candidates not read are read again thoroughly, the
// outlines that miss their ruler's ends moved onto them, and more
// outlines looked for: smaller screens, and finer splits of the maps (a
// washed-out projector may be part of a lit room's outline). Those apart
// from the screens read are read too, and kept (in `outlines` and `screens`)
// when their ruler reads, or when too small to read: the finer splits
// cut out parts of screens and of the room too. The others go to
// `unread` (readAsTheOther reads them as the program of a screen read).
void readFinerCandidates(const cv::Mat& bgr, const Downscaled& small, BandRows rows,
                         const std::vector<Quad>& candidates, std::vector<ScreenResult>& outlines,
                         std::vector<ScreenResult>& screens, std::vector<ScreenResult>& unread) {
    // First the candidates not read, read again thoroughly: those of a
    // known program's band with every outline tried, the others on the
    // outline their fast reading ended with (a band in other colours, or
    // smeared).
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ScreenResult& r = outlines[i];
        if (r.lattice.found || mostOfPicture(r.corners, bgr.size())) {
            continue;
        }
        r = showsPattern(r) ? readCandidate(bgr, candidates[i], small.scale, rows, Effort::Thorough)
                            : readScreenWith(bgr, r.corners, std::nullopt, nullptr, rows, Effort::Thorough);
    }
    screens.clear();
    std::copy_if(outlines.begin(), outlines.end(), std::back_inserter(screens), showsPattern);
    // The screens of a program whose ruler did not fit their outline:
    // their sides put on the ruler's own ends.
    for (ScreenResult& s : screens) {
        if (!s.lattice.found) {
            ScreenResult again = readOnRulersEnds(bgr, s, rows);
            if (again.lattice.found) {
                s = again;
            }
        }
    }
    std::size_t finer = 0;
    const std::vector<Quad> more = secondSearch(bgr, small, candidates, outlinesRead(screens), finer);
    for (std::size_t k = 0; k < more.size(); ++k) {
        const Quad& rough = more[k];
        Quad full;
        for (std::size_t i = 0; i < 4; ++i) {
            full[i] = rough[i] * static_cast<float>(small.scale);
        }
        const bool known = std::any_of(screens.begin(), screens.end(), [&](const ScreenResult& s) {
            return s.lattice.found && sameScreen(s.corners, full);
        });
        if (known) {
            continue;
        }
        const ScreenResult s = readMoreCandidate(bgr, rough, small.scale, rows);
        if (s.lattice.found) {
            outlines.push_back(s);
            screens.push_back(s);
        } else if (s.refusal && s.refusal->reason == Reason::TooSmall && k < finer) {
            // The missing screen, maybe (addTooSmall); not a colourful
            // outline: a colourful thing in the room is no screen.
            outlines.push_back(s);
        } else {
            unread.push_back(s);  // for readAsTheOther
        }
    }
}

// Whether a reading as a program the outline's band did not point to fits
// well enough to stand: every one of its lines standing out, and the
// ruler's ends seen.
bool fitsWholly(const ScreenResult& s) {
    return s.lattice.found && s.lattice.endsFound && s.lattice.linesFound == PROFILES[*s.profile].lineCount;
}

// The first of `outlines` that fits wholly as program `profile` with
// its top and bottom put where the band beyond them says (both may have
// missed a washed-out screen's edges); twice, as the band is placed
// better in an outline nearer it.
std::optional<ScreenResult> readOnBands(const cv::Mat& bgr, BandRows rows, std::size_t profile,
                                        const std::vector<Quad>& outlines) {
    for (const Quad& corners : outlines) {
        std::optional<Quad> onBand = outlineOnBand(bgr, corners, PROFILES[profile]);
        if (onBand) {
            onBand = outlineOnBand(bgr, *onBand, PROFILES[profile]);
        }
        if (!onBand) {
            continue;
        }
        ScreenResult s = readAs(bgr, *onBand, profile, nullptr, rows, Effort::Thorough);
        if (!s.lattice.found) {
            s = readOnRulersEnds(bgr, s, rows);
        }
        if (fitsWholly(s)) {
            return s;
        }
    }
    return std::nullopt;
}

// The other screen refused as cut off (overscan), when no other screen
// was found (`distinct`: those kept, the one read among them). Another
// outline of the same screen, not read (one moved onto the lines it
// sees, which then fit the program's spacing badly), is no other screen:
// the cut-off reading takes its place, when it misses some of the ruler's
// lines, as a cut-off ruler does, and its lines are spaced as a display's
// overscan spaces them (a smeared ruler's may seem spaced a little wider).
void addCutOff(const std::vector<ScreenResult>& distinct, std::size_t profile, const ScreenResult& cutOff,
               std::vector<ScreenResult>& screens) {
    constexpr double MIN_OVERSCAN = 1.025;  // the picture enlarged by 2.5 % at least
    const bool overscanned = cutOff.lattice.linesFound < PROFILES[profile].lineCount &&
                             (!cutOff.refusal->scale || *cutOff.refusal->scale >= MIN_OVERSCAN);
    const bool alone = std::all_of(distinct.begin(), distinct.end(), [&](const ScreenResult& s) {
        return s.lattice.found || sameScreen(s.corners, cutOff.corners);
    });
    if (distinct.size() != 1 && !(overscanned && alone)) {
        return;
    }
    screens.erase(std::remove_if(screens.begin(), screens.end(),
                                 [&](const ScreenResult& s) {
                                     return !s.lattice.found && sameScreen(s.corners, cutOff.corners);
                                 }),
                  screens.end());
    screens.push_back(cutOff);
}

// One screen read, after the second pass too: each outline apart from it
// whose ruler was not read is read as the read screen's program, and kept
// when its ruler fits wholly; then so is each of the second search's
// outlines not kept (`unread`). A colour wheel's dark and light rows move
// the band's edges as the outline's overview sees them, so that they
// point to another program or to none; two screens of one reading show
// one program (else no lag is read between them anyway).
void readAsTheOther(const cv::Mat& bgr, BandRows rows, const std::vector<ScreenResult>& outlines,
                    const std::vector<ScreenResult>& unread, std::vector<ScreenResult>& screens) {
    const std::vector<ScreenResult> distinct = keepBest(screens);
    const auto rulerRead = [](const ScreenResult& s) { return s.lattice.found; };
    if (std::count_if(distinct.begin(), distinct.end(), rulerRead) != 1) {
        return;
    }
    const ScreenResult& known = *std::find_if(distinct.begin(), distinct.end(), rulerRead);
    // None fitting wholly, and no other screen found: one whose ruler
    // shows at a wider spacing than the program's is the other screen, its
    // picture enlarged and cut off by the display (overscan), refused so.
    std::optional<ScreenResult> cutOff;
    std::vector<Quad> rulerMissed;  // outlines in which most of the ruler does not fit
    for (const std::vector<ScreenResult>* list : {&outlines, &unread}) {
        for (const ScreenResult& o : *list) {
            if (o.lattice.found || mostOfPicture(o.corners, bgr.size()) || sameScreen(o.corners, known.corners)) {
                continue;
            }
            ScreenResult s = readAs(bgr, o.corners, *known.profile, nullptr, rows, Effort::Thorough);
            // (Not one too narrow for its slots to be read at all, nor one
            // whose ruler is spaced as if cut off: that says why already.)
            const int lines = PROFILES[*known.profile].lineCount;
            if (s.lattice.linesFound < MOST_RULER_LINES * lines && screenWidth(o.corners) >= MIN_SLOT * lines &&
                !(s.refusal && s.refusal->reason == Reason::RulerCutOff)) {
                rulerMissed.push_back(o.corners);
            }
            if (!s.lattice.found) {
                // The outline's sides off the screen's: put on its ruler's ends.
                s = readOnRulersEnds(bgr, s, rows);
            }
            if (fitsWholly(s)) {
                screens.push_back(s);
                return;
            }
            if (!cutOff && s.refusal && s.refusal->reason == Reason::RulerCutOff) {
                cutOff = s;
            }
        }
    }
    // None fitting wholly so: the top and bottom of each outline in which
    // most of the ruler did not fit put where the band beyond them says.
    if (std::optional<ScreenResult> onBand = readOnBands(bgr, rows, *known.profile, rulerMissed)) {
        screens.push_back(*onBand);
        return;
    }
    if (cutOff) {
        addCutOff(distinct, *known.profile, *cutOff, screens);
    }
}

// Whether the picture inside an outline is the pattern's dark blue rather
// than grey or brown: a screen too small for its lines still shows it, a
// speck of the room does not.
bool bluish(const cv::Mat& bgr, const Quad& q) {
    constexpr double BLUE_OVER_RED = 1.05;  // the tiniest screens' blue stands 1.4 times over their red, a grey room 1.0
    const cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(q.begin(), q.end())) & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (box.empty()) {
        return false;
    }
    cv::Mat mask(box.size(), CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> corners(q.size());
    std::transform(q.begin(), q.end(), corners.begin(),
                   [&](const cv::Point2f& c) { return cv::Point(cvRound(c.x) - box.x, cvRound(c.y) - box.y); });
    cv::fillConvexPoly(mask, corners, cv::Scalar(1));
    const cv::Scalar mean = cv::mean(bgr(box), mask);
    return mean[0] > BLUE_OVER_RED * mean[2];
}

// One screen short: a screen too small to read is the missing one (the
// largest such, apart from the one read, that shows the pattern's blue).
void addTooSmall(const cv::Mat& bgr, const std::vector<ScreenResult>& outlines, std::vector<ScreenResult>& screens) {
    // One screen's several outlines count once; an outline of a program's
    // band whose ruler did not read (a screen and the room round it, found
    // as one) is no second screen.
    std::vector<ScreenResult> distinct = keepBest(screens);
    distinct.erase(std::remove_if(distinct.begin(), distinct.end(),
                                  [](const ScreenResult& s) { return !s.lattice.found; }),
                   distinct.end());
    if (distinct.size() != 1) {
        return;
    }
    // Below a pixel a slot an outline is a speck of the room rather than
    // a screen too small to read.
    constexpr double MIN_TOO_SMALL_SLOT = 1.0;
    const ScreenResult* tooSmall = nullptr;
    for (const ScreenResult& s : outlines) {
        if (s.refusal && s.refusal->reason == Reason::TooSmall && !sameScreen(s.corners, distinct[0].corners) &&
            screenWidth(s.corners) / SLOTS >= MIN_TOO_SMALL_SLOT &&
            (tooSmall == nullptr || quadArea(s.corners) > quadArea(tooSmall->corners)) && bluish(bgr, s.corners)) {
            tooSmall = &s;
        }
    }
    if (tooSmall != nullptr) {
        // An outline round both of them (and the room between) is neither.
        const Quad readOne = distinct[0].corners;
        const Quad small = tooSmall->corners;
        screens.erase(std::remove_if(screens.begin(), screens.end(),
                                     [&](const ScreenResult& s) {
                                         return !s.lattice.found && sameScreen(s.corners, readOne) &&
                                                sameScreen(s.corners, small);
                                     }),
                      screens.end());
        // It may be among them already, from the first search.
        if (std::none_of(screens.begin(), screens.end(),
                         [&](const ScreenResult& s) { return sameScreen(s.corners, small); })) {
            screens.push_back(*tooSmall);
        }
    }
}

// Whether an outline at the picture's edge is the room rather than a
// screen cut by the edge: not one ruler line in it, and none of the
// pattern's blue (a dark corner of the room whose shading the band search
// took for a band).
bool roomAtEdge(const cv::Mat& bgr, const ScreenResult& s) {
    return s.refusal && s.refusal->reason == Reason::OutsidePicture && s.lattice.linesFound == 0 &&
           !bluish(bgr, s.corners);
}

}  // namespace

void readAsBandsFirst(const cv::Mat& bgr, BandRows rows, std::vector<ScreenResult>& screens) {
    if (screens.size() != SCREENS || !screens[0].lattice.found || !screens[1].lattice.found ||
        screens[0].profile == screens[1].profile) {
        return;
    }
    for (std::size_t i = 0; i < SCREENS; ++i) {
        const ScreenResult& s = screens[i];
        const std::size_t other = *screens[1 - i].profile;
        const Band band = findRulerBand(rulerRowScores(overviewOf(bgr, s.corners)));
        const std::vector<std::size_t> fitting = profileCandidates(band, apparentAspect(s.corners));
        // The other's program first and this screen's own second, the
        // other's fitting clearly better: "fits wholly" cannot tell
        // programs of one line count apart, so the band must. A near tie
        // says nothing either way (two programs really shown may tie).
        if (fitting.size() < 2 || fitting[0] != other || fitting[1] != *s.profile ||
            bandError(band, PROFILES[other]) + NEARLY_AS_WELL > bandError(band, PROFILES[*s.profile])) {
            continue;
        }
        ScreenResult again = readAs(bgr, s.corners, other, nullptr, rows, Effort::Thorough);
        if (!again.lattice.found) {
            again = readOnRulersEnds(bgr, again, rows);
        }
        if (fitsWholly(again) && barRead(again.status)) {
            screens[i] = std::move(again);
            return;
        }
    }
}

std::vector<ScreenResult> findAndReadScreens(const cv::Mat& bgr, BandRows rows, int* unknownPrograms,
                                             std::vector<ScreenResult>* others) {
    const Downscaled small = downscale(bgr);
    const std::vector<Quad> candidates = roughScreenCandidates(small.image);
    std::vector<LinesRead> linesAhead;
    std::vector<ScreenResult> outlines = readCandidates(bgr, candidates, small.scale, rows, Effort::Fast, &linesAhead);
    std::vector<ScreenResult> screens;
    std::copy_if(outlines.begin(), outlines.end(), std::back_inserter(screens), showsPattern);
    // Fewer than two screens read (one screen's outlines counted once):
    // the second pass.
    const std::vector<ScreenResult> distinct = keepBest(screens);
    const bool secondPass =
        std::count_if(distinct.begin(), distinct.end(), [](const ScreenResult& s) { return s.lattice.found; }) < 2;
    if (secondPass) {
        std::vector<ScreenResult> unread;
        readFinerCandidates(bgr, small, rows, candidates, outlines, screens, unread);
        readAsTheOther(bgr, rows, outlines, unread, screens);
        // The outlines a colour wheel's dark rows cut short, put right.
        std::transform(screens.begin(), screens.end(), screens.begin(),
                       [&](const ScreenResult& s) { return readOnBandsEdges(bgr, s, rows); });
    } else {
        // Both rulers read but a bar not: that screen read as thoroughly
        // as the second pass reads (a colour wheel's bands may hide it).
        for (ScreenResult& s : screens) {
            if (s.lattice.found && s.status == ScreenStatus::NoBar) {
                ScreenResult again = readScreen(bgr, s.corners, s.profile, nullptr, rows);
                if (barRead(again.status)) {
                    s = std::move(again);
                }
            }
        }
    }
    screens.erase(std::remove_if(screens.begin(), screens.end(),
                                 [&](const ScreenResult& s) { return roomAtEdge(bgr, s); }),
                  screens.end());
    addTooSmall(bgr, outlines, screens);
    std::vector<ScreenResult> kept = inOrder(keepBest(screens));
    readAsBandsFirst(bgr, rows, kept);
    if (!secondPass) {
        // Both read: the outlines of those kept that show a colour wheel's
        // bands put right where its dark rows cut them short, as the second
        // pass puts every screen's (the rows and heights come from them).
        forEach(kept.size(), [&](std::size_t i) {
            if (showsWheelsBands(bgr, kept[i].corners)) {
                kept[i] = readOnBandsEdges(bgr, kept[i], rows);
            }
        });
    }
    // The status lines of every screen kept: one whose ruler is not read
    // may still say which program it shows.
    forEach(kept.size(), [&](std::size_t i) {
        ScreenResult& s = kept[i];
        if (showsPattern(s)) {
            const auto ahead = std::find_if(linesAhead.begin(), linesAhead.end(), [&s](const LinesRead& r) {
                return r.profile == *s.profile && sameBits(r.toPicture, s.toPicture);
            });
            s.text = ahead != linesAhead.end() ? ahead->text : readStatusLines(bgr, s.toPicture, PROFILES[*s.profile]);
        }
    });
    // The other outlines: those apart from every screen kept (part of a
    // screen read is not another).
    std::vector<ScreenResult> apart;
    std::copy_if(outlines.begin(), outlines.end(), std::back_inserter(apart), [&](const ScreenResult& s) {
        return std::none_of(kept.begin(), kept.end(),
                            [&](const ScreenResult& k) { return sameScreen(k.corners, s.corners); });
    });
    if (unknownPrograms != nullptr) {
        // Leaving out the room (an outline over most of the picture).
        *unknownPrograms = static_cast<int>(std::count_if(apart.begin(), apart.end(), [&](const ScreenResult& s) {
            return s.status == ScreenStatus::UnknownProgram && !mostOfPicture(s.corners, bgr.size());
        }));
    }
    if (others != nullptr) {
        *others = std::move(apart);
    }
    return kept;
}

namespace {

// Whether a screen is refused for its ruler's lines smeared or bent, a
// cause that lies with the whole picture (the camera shook, or its lens).
bool smeared(const ScreenResult& s) {
    return s.refusal && s.refusal->reason == Reason::RulerBent;
}

// The refusal of a picture with other than two screens.
void refuseScreenCount(Reading& reading) {
    const std::size_t n = reading.screens.size();
    Refusal r;
    r.screens = static_cast<int>(n);
    if (n > SCREENS) {
        reading.status = ReadingStatus::ManyScreens;
        r.reason = Reason::MoreThanTwoScreens;
    } else {
        reading.status = n == 0 ? ReadingStatus::NoScreen : ReadingStatus::OneScreen;
        // A screen that was found but fits no program is why one is
        // missing; else the picture lacks it.
        r.reason = reading.unknownPrograms > 0 ? Reason::UnknownProgram
                   : n == 0                    ? Reason::NoScreen
                                               : Reason::OneScreen;
        // The one screen found with its lines smeared: the shake that
        // smeared them is why the other is not found either.
        if (n == 1 && smeared(reading.screens[0])) {
            r = *reading.screens[0].refusal;
        }
    }
    reading.refusal = r;
}

// The screen whose refusal a picture's is: a smeared one first (the shake
// smears both, though the other's lines may still be told apart as a
// cut-off ruler), else the first whose bar is not read; none when both are.
std::vector<ScreenResult>::const_iterator refusedScreen(const std::vector<ScreenResult>& screens) {
    const auto found = std::find_if(screens.begin(), screens.end(), smeared);
    if (found != screens.end()) {
        return found;
    }
    return std::find_if(screens.begin(), screens.end(), [](const ScreenResult& s) { return !barRead(s.status); });
}

}  // namespace

void decideReading(Reading& reading, Reference reference) {
    const std::size_t n = reading.screens.size();
    reading.lag.reset();
    reading.weightedLag.reset();
    reading.reference.reset();
    reading.refusal.reset();
    if (n != SCREENS) {
        refuseScreenCount(reading);
        return;
    }
    const cv::Point2f a = quadCentre(reading.screens[0].corners);
    const cv::Point2f b = quadCentre(reading.screens[1].corners);
    reading.stacked = std::abs(b.y - a.y) > std::abs(b.x - a.x);
    const auto unreadable = refusedScreen(reading.screens);
    if (unreadable != reading.screens.end()) {
        reading.status = ReadingStatus::UnreadableScreen;
        reading.refusal = unreadable->refusal ? *unreadable->refusal : screenRefusal(*unreadable);
        return;
    }
    // Two programs' slots are not one clock's: no lag between them (a 4:3
    // program stretched over a 16:9 screen is taken for a 16:9 one).
    if (reading.screens[0].profile != reading.screens[1].profile) {
        reading.status = ReadingStatus::DifferentPrograms;
        reading.refusal = refusalFor(Reason::DifferentPrograms);
        return;
    }
    reading.reference = chooseReference(reading, reference, reading.status);
    if (!reading.reference) {
        reading.refusal = refusalFor(Reason::WrongArrangement);
        return;
    }
    const ScreenResult& ref = reading.screens[*reading.reference];
    const ScreenResult& other = reading.screens[1 - *reading.reference];
    const double weighted = std::fmod(ref.slot.slotValue - other.slot.slotValue + 2 * SLOTS, SLOTS);
    if (ref.status == ScreenStatus::FrameChange || other.status == ScreenStatus::FrameChange) {
        reading.status = ReadingStatus::FrameChange;
        reading.refusal = refusalFor(Reason::FrameChange);
        reading.weightedLag = weighted;
        return;
    }
    reading.status = ReadingStatus::Ok;
    reading.lag = lagBetween(ref.slot.slot, other.slot.slot);
}

}  // namespace quorvane
