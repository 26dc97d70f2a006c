#include "reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include <opencv2/imgproc.hpp>

namespace qr {
namespace {

// Rows sampled across the ruler band: enough to average the noise down; a
// tenth of the band is left out at its top and bottom, where the outline's
// error could put the band's edge.
constexpr int BAND_ROWS = 24;
constexpr double BAND_INSET = 0.1;
// The strip across the band's middle that a video is read in: a tenth of
// the band, which a scan-out crosses in well under a millisecond.
constexpr double MIDDLE_STRIP = 0.1;
constexpr int MIDDLE_ROWS = 8;

// Highest share of the band's bar that may sit off its slot's middle before
// the bar no longer reads as between two ruler lines.
constexpr double MAX_BAR_OFFSET = 0.25;

cv::Point2f quadCentre(const Quad& q) {
    return (q[0] + q[1] + q[2] + q[3]) * 0.25F;
}

}  // namespace

int lagBetween(int referenceSlot, int otherSlot) {
    return ((referenceSlot - otherSlot) % SLOTS + SLOTS) % SLOTS;
}

bool showsPattern(const ScreenResult& s) {
    return s.profile >= 0;
}

ScreenResult readScreen(const cv::Mat& bgr, const Quad& corners, int knownProfile,
                        const Lattice* hint, BandRows rows) {
    ScreenResult s;
    s.corners = corners;
    s.profile = knownProfile;
    if (s.profile < 0) {
        const cv::Matx33d unit = screenToPicture(corners, 1, 1);
        const cv::Mat overview = rectify(bgr, unit, cv::Rect2d(0, 0, 1, 1),
                                         cv::Size(OVERVIEW_COLUMNS, OVERVIEW_ROWS));
        const Band band = findRulerBand(rulerRowScores(overview));
        s.profile = identifyProfile(band, apparentAspect(corners));
        if (s.profile < 0) {
            s.status = band.found ? "ruler band fits no known program" : "no ruler";
            return s;
        }
    }
    const Profile& p = PROFILES[static_cast<std::size_t>(s.profile)];
    s.toPicture = screenToPicture(corners, p.width, p.height);
    const double bandHeight = p.bandBottom() - p.bandTop();
    const bool whole = rows == BandRows::Whole;
    const double inset = whole ? BAND_INSET : 0.5 - MIDDLE_STRIP / 2;
    const cv::Rect2d area(0, p.bandTop() + inset * bandHeight, p.width, (1 - 2 * inset) * bandHeight);
    const cv::Mat band =
        rectify(bgr, s.toPicture, area, cv::Size(p.width, whole ? BAND_ROWS : MIDDLE_ROWS));
    const ColumnProfiles columns = columnProfiles(band);
    s.lattice = locateRulerLines(columns.red, p, hint);
    if (!s.lattice.found) {
        s.status = "ruler lines not found";
        return s;
    }
    s.slot = classifyBar(slotEnergies(columns.bar, s.lattice));
    s.status = s.slot.status;
    if (s.status == "ok") {
        const double centre = barCentre(columns.bar, s.lattice, s.slot.slot);
        if (!(std::abs(centre - (s.slot.slot + 0.5)) <= MAX_BAR_OFFSET)) {
            s.status = "bar not between two ruler lines";
        }
    }
    return s;
}

namespace {

// Whether an outline covers more than half the picture.
bool mostOfPicture(const Quad& q, cv::Size size) {
    return quadArea(q) > 0.5 * size.area();
}

// Reads the screen inside one candidate outline of the downscaled copy.
ScreenResult readCandidate(const cv::Mat& bgr, const Quad& rough, double scale, BandRows rows) {
    Quad full;
    for (std::size_t i = 0; i < 4; ++i) {
        full[i] = rough[i] * static_cast<float>(scale);
    }
    // The rough outline is mostly good to about four pixels of the copy; a
    // second, narrower pass keeps the room's edges out of the fit. The edges
    // are looked for in brightness first; where the ruler does not then fit
    // the outline, in colour (a lit wall beside the screen), then both again
    // further out (a dim projector's outline cut short by the threshold).
    // A wrong outline does not fit the ruler: its count of lines from the
    // first to the last comes out short.
    struct Attempt {
        EdgeLight light;
        double roughError;  // pixels of the copy
    };
    constexpr double FINE_ERROR = 3.0;  // pixels of the picture
    constexpr std::array<Attempt, 6> ATTEMPTS{{{EdgeLight::Brightness, 4.0},
                                               {EdgeLight::Colour, 4.0},
                                               {EdgeLight::Brightness, 12.0},
                                               {EdgeLight::Colour, 12.0},
                                               {EdgeLight::Brightness, 24.0},
                                               {EdgeLight::Colour, 24.0}}};
    ScreenResult s;
    for (std::size_t i = 0; i < ATTEMPTS.size(); ++i) {
        const Attempt& a = ATTEMPTS[i];
        const Quad first = refineCorners(bgr, full, a.roughError * scale + 2.0, a.light);
        const Quad corners = refineCorners(bgr, first, FINE_ERROR, a.light);
        ScreenResult attempt = readScreen(bgr, corners, -1, nullptr, rows);
        // A better attempt replaces the first: one that fits the ruler, or
        // at least a known program's band.
        if (i == 0 || attempt.lattice.found || (!showsPattern(s) && showsPattern(attempt))) {
            s = attempt;
        }
        // Nothing like a ruler band at all: not a screen of the pattern. An
        // outline over half the picture is the room merged with the screens,
        // whose own outlines are among the other candidates; trying it wider
        // only costs time.
        if (s.lattice.found || s.status == "no ruler" || mostOfPicture(full, bgr.size())) {
            break;
        }
    }
    return s;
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
            const bool overlap = contains(o.corners, quadCentre(s.corners)) ||
                                 contains(s.corners, quadCentre(o.corners));
            return &o != &s && overlap && ranks(o, s);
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

// The index of the reference screen, or -1 when `reference` names a side
// the arrangement does not have (then `status` says so).
int chooseReference(const Reading& reading, Reference reference, std::string& status) {
    const bool sideways = reference == Reference::Left || reference == Reference::Right;
    const bool vertical = reference == Reference::Top || reference == Reference::Bottom;
    if ((sideways && reading.stacked) || (vertical && !reading.stacked)) {
        status = reading.stacked ? "screens are stacked, not side by side"
                                 : "screens are side by side, not stacked";
        return -1;
    }
    if (reference == Reference::Leading) {
        // The leading screen is the one ahead by less than half a sweep.
        const double first = reading.screens[0].slot.slotValue;
        const double second = reading.screens[1].slot.slotValue;
        const double ahead = std::fmod(first - second + 2 * SLOTS, SLOTS);
        return ahead < SLOTS / 2.0 ? 0 : 1;
    }
    return reference == Reference::Left || reference == Reference::Top ? 0 : 1;
}

}  // namespace

std::vector<ScreenResult> findAndReadScreens(const cv::Mat& bgr, BandRows rows) {
    const Downscaled small = downscale(bgr);
    // Screens stand out from the room by brightness, or, when the room is
    // lit, by their blue.
    std::vector<Quad> candidates = findScreenCandidates(brightness(small.image));
    mergeCandidates(candidates, findScreenCandidates(blueness(small.image), greenness(small.image)));
    std::vector<ScreenResult> screens;
    for (const Quad& rough : candidates) {
        ScreenResult s = readCandidate(bgr, rough, small.scale, rows);
        if (showsPattern(s)) {
            screens.push_back(s);
        }
    }
    return inOrder(keepBest(screens));
}

void decideReading(Reading& reading, Reference reference) {
    const std::size_t n = reading.screens.size();
    reading.lag.reset();
    reading.weightedLag.reset();
    reading.reference = -1;
    if (n != 2) {
        reading.status = n == 0 ? "no screen" : n == 1 ? "one screen" : std::to_string(n) + " screens";
        return;
    }
    const cv::Point2f a = quadCentre(reading.screens[0].corners);
    const cv::Point2f b = quadCentre(reading.screens[1].corners);
    reading.stacked = std::abs(b.y - a.y) > std::abs(b.x - a.x);
    const bool unreadable = std::any_of(reading.screens.begin(), reading.screens.end(), [](const ScreenResult& s) {
        return s.status != "ok" && s.status != "frame change";
    });
    if (unreadable) {
        reading.status = "unreadable screen";
        return;
    }
    // Two programs' slots are not one clock's: no lag between them (a 4:3
    // program stretched over a 16:9 screen is taken for a 16:9 one).
    if (reading.screens[0].profile != reading.screens[1].profile) {
        reading.status = "different programs";
        return;
    }
    reading.reference = chooseReference(reading, reference, reading.status);
    if (reading.reference < 0) {
        return;
    }
    const ScreenResult& ref = reading.screens[static_cast<std::size_t>(reading.reference)];
    const ScreenResult& other = reading.screens[static_cast<std::size_t>(1 - reading.reference)];
    const double weighted = std::fmod(ref.slot.slotValue - other.slot.slotValue + 2 * SLOTS, SLOTS);
    if (ref.status == "frame change" || other.status == "frame change") {
        reading.status = "frame change";
        reading.weightedLag = weighted;
        return;
    }
    reading.status = "ok";
    reading.lag = lagBetween(ref.slot.slot, other.slot.slot);
}

}  // namespace qr
