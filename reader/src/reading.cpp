#include "reading.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace qr {
namespace {

// Rows sampled across the ruler band: enough to average the noise down; a
// tenth of the band is left out at its top and bottom, where the outline's
// error could put the band's edge.
constexpr int BAND_ROWS = 24;
constexpr double BAND_INSET = 0.1;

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
                        const Lattice* hint) {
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
    const cv::Rect2d area(0, p.bandTop() + BAND_INSET * bandHeight, p.width,
                          (1 - 2 * BAND_INSET) * bandHeight);
    const cv::Mat band = rectify(bgr, s.toPicture, area, cv::Size(p.width, BAND_ROWS));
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

std::vector<ScreenResult> findAndReadScreens(const cv::Mat& bgr) {
    const Downscaled small = downscale(bgr);
    // Screens stand out from the room by brightness, or, when the room is
    // lit, by their blue.
    std::vector<Quad> candidates = findScreenCandidates(brightness(small.image));
    mergeCandidates(candidates, findScreenCandidates(blueness(small.image), greenness(small.image)));
    std::vector<ScreenResult> screens;
    for (const Quad& rough : candidates) {
        Quad full;
        for (std::size_t i = 0; i < 4; ++i) {
            full[i] = rough[i] * static_cast<float>(small.scale);
        }
        // The rough outline is good to about four pixels of the copy; a
        // second, narrower pass keeps the room's edges out of the fit.
        constexpr double ROUGH_ERROR = 4.0;  // pixels of the copy
        constexpr double FINE_ERROR = 3.0;   // pixels of the picture
        // The edges in brightness first; where the ruler does not then fit
        // the outline, in colour (a lit wall beside the screen).
        ScreenResult s;
        for (const EdgeLight light : {EdgeLight::Brightness, EdgeLight::Colour}) {
            const Quad first = refineCorners(bgr, full, ROUGH_ERROR * small.scale + 2.0, light);
            const Quad corners = refineCorners(bgr, first, FINE_ERROR, light);
            ScreenResult attempt = readScreen(bgr, corners);
            const bool better = light == EdgeLight::Brightness || attempt.lattice.found;
            if (better) {
                s = attempt;
            }
            if (s.lattice.found || !showsPattern(s)) {
                break;
            }
        }
        if (showsPattern(s)) {
            screens.push_back(s);
        }
    }
    // Overlapping outlines (a bright part of a screen, or two screens and
    // the room between them, found as one): keep the one whose ruler reads,
    // and of those the larger.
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
    // In order, now that only the screens are left.
    std::vector<Quad> outlines;
    for (const ScreenResult& s : kept) {
        outlines.push_back(s.corners);
    }
    sortScreens(outlines);
    std::vector<ScreenResult> sorted;
    for (const Quad& q : outlines) {
        for (const ScreenResult& s : kept) {
            if (s.corners == q) {
                sorted.push_back(s);
                break;
            }
        }
    }
    return sorted;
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
    for (const ScreenResult& s : reading.screens) {
        if (s.status != "ok" && s.status != "frame change") {
            reading.status = "unreadable screen";
            return;
        }
    }
    const bool sideways = reference == Reference::Left || reference == Reference::Right;
    const bool vertical = reference == Reference::Top || reference == Reference::Bottom;
    if ((sideways && reading.stacked) || (vertical && !reading.stacked)) {
        reading.status = reading.stacked ? "screens are stacked, not side by side"
                                         : "screens are side by side, not stacked";
        return;
    }
    const double first = reading.screens[0].slot.slotValue;
    const double second = reading.screens[1].slot.slotValue;
    if (reference == Reference::Leading) {
        // The leading screen is the one ahead by less than half a sweep.
        const double ahead = std::fmod(first - second + 2 * SLOTS, SLOTS);
        reading.reference = ahead < SLOTS / 2.0 ? 0 : 1;
    } else {
        reading.reference = reference == Reference::Left || reference == Reference::Top ? 0 : 1;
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
