#include "heights.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <iterator>
#include <numeric>
#include <vector>

#include "reading.h"
#include "timing.h"

namespace quorvane {
namespace {

// The other screen's slot at `row` less its slot at the middle, the
// shorter way round the bar's wrap.
double slotsApart(double atRow, double atMiddle) {
    return std::fmod(atRow - atMiddle + 2.5 * SLOTS, SLOTS) - SLOTS / 2.0;
}

// The picture row of a screen's point at its bar's column, screen row `row`.
double pictureRow(const ScreenResult& screen, const Profile& p, double row) {
    return mapPoint(screen.toPicture, {p.slotMiddle(std::max(screen.slot.slot, 0)), row}).y;
}

// The slots looked at either side of the middle's, in the columns the bar
// was followed to: the bar stands at most a slot from it at another height
// (a scan shows two frames at once), and the rest show the background to
// tell it from.
constexpr int REACH = 3;

// The bar followed from the band's middle to a height: the screen rows
// looked at on the way (the outline's error grows steadily away from the
// band, so the bar's column moves by a part of a slot from one to the
// next, up to two and a half slots off at the height: a third of a slot a
// row), the points sampled across each slot (the bar's edges, blurred
// over a picture pixel or two, stand out in a slot seen five pixels
// wide; fewer cost the phase its precision), and the slots looked at
// either side of where the bar was followed to (it stands a slot from the
// middle's at most, a frame change's two bars within two).
constexpr int FOLLOW_ROWS = 8;
constexpr int FOLLOW_SAMPLES = 5;
constexpr int FOLLOW_REACH = 2;
constexpr int FOLLOW_POINTS = (2 * FOLLOW_REACH + 1) * FOLLOW_SAMPLES;

// The light at FOLLOW_POINTS points of screen row `row`, `step` apart from
// screen column `x0`, bilinear in the picture: the brightness, in which the
// bar's edges are sharp (a video's colour has half its resolution), and
// green over red, in which the bar alone shows (as the band's bar is read:
// columnProfiles). False when a point lies outside the picture.
struct RowLight {
    std::array<double, FOLLOW_POINTS> brightness;
    std::array<double, FOLLOW_POINTS> bar;
};
bool lightAlongRow(const Pixels& pixels, const ScreenResult& screen, double row, double x0, double step,
                   RowLight& out) {
    const cv::Matx33d& h = screen.toPicture;
    const cv::Point2f first = mapPoint(h, {x0, row});
    const cv::Point2f last = mapPoint(h, {x0 + step * (FOLLOW_POINTS - 1), row});
    const cv::Rect bounds(cv::Point(static_cast<int>(std::floor(std::min(first.x, last.x))) - 1,
                                    static_cast<int>(std::floor(std::min(first.y, last.y))) - 1),
                          cv::Point(static_cast<int>(std::ceil(std::max(first.x, last.x))) + 2,
                                    static_cast<int>(std::ceil(std::max(first.y, last.y))) + 2));
    if (bounds.x < 0 || bounds.y < 0 || bounds.br().x > pixels.size().width ||
        bounds.br().y > pixels.size().height) {
        return false;
    }
    const cv::Mat& bgr = pixels.region(bounds);
    constexpr int GREEN = 1;
    constexpr int RED = 2;
    // BT.601's weights, in B, G, R order.
    constexpr double LUMA_B = 0.114;
    constexpr double LUMA_G = 0.587;
    constexpr double LUMA_R = 0.299;
    // The point's homogeneous picture coordinates, stepped along the row;
    // pixel centres at whole numbers, as rectify samples.
    double px = h(0, 0) * x0 + h(0, 1) * row + h(0, 2);
    double py = h(1, 0) * x0 + h(1, 1) * row + h(1, 2);
    double pw = h(2, 0) * x0 + h(2, 1) * row + h(2, 2);
    for (int i = 0; i < FOLLOW_POINTS; ++i) {
        const double x = px / pw;
        const double y = py / pw;
        px += h(0, 0) * step;
        py += h(1, 0) * step;
        pw += h(2, 0) * step;
        // Inside the bounds, so not negative: the cast floors.
        const int c = std::min(static_cast<int>(x), bounds.br().x - 2);
        const int r = std::min(static_cast<int>(y), bounds.br().y - 2);
        const double fx = x - c;
        const double fy = y - r;
        const auto* top = bgr.ptr<cv::Vec3b>(r) + c;
        const auto* bottom = bgr.ptr<cv::Vec3b>(r + 1) + c;
        const auto luma = [](const cv::Vec3b& v) { return LUMA_B * v[0] + LUMA_G * v[1] + LUMA_R * v[2]; };
        const double upper = luma(top[0]) + fx * (luma(top[1]) - luma(top[0]));
        const double lower = luma(bottom[0]) + fx * (luma(bottom[1]) - luma(bottom[0]));
        const auto k = static_cast<std::size_t>(i);
        out.brightness[k] = upper + fy * (lower - upper);
        // Where the bar is needs no finer than a pixel.
        out.bar[k] = static_cast<double>(top[0][GREEN]) - top[0][RED];
    }
    return true;
}

}  // namespace

double columnsOff(const Pixels& pixels, const ScreenResult& screen, const Profile& p, double row) {
    // A row shows the bar's edges when their sum is this share of the
    // clearest row's so far at least (the rest are the noise's).
    constexpr double CLEAR = 0.2;
    // Each difference between neighbouring points, as a phasor at its
    // place along the slots: a whole turn a slot, none on a line (the
    // difference after point i lies i + 1 points past one).
    static const std::array<std::complex<double>, FOLLOW_SAMPLES> turns = [] {
        std::array<std::complex<double>, FOLLOW_SAMPLES> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = std::polar(1.0, 2 * CV_PI * static_cast<double>(i + 1) / FOLLOW_SAMPLES);
        }
        return out;
    }();
    if (pixels.picture().type() != CV_8UC3) {
        return 0;
    }
    const int slot = std::max(screen.slot.slot, 0);
    const double middle = p.bandMiddle();
    RowLight light{};
    // The phase followed, in slots (whole ones too), and the line fitted
    // through the rows' outside the band, weighted by how clearly they
    // show the bar: phase = a + b t.
    double followed = 0;
    double clearest = 0;
    int shown = 0;
    int lastShown = -1;
    double sw = 0;
    double st = 0;
    double sp = 0;
    double stt = 0;
    double stp = 0;
    for (int k = 0; k < FOLLOW_ROWS; ++k) {
        const double t = static_cast<double>(k) / (FOLLOW_ROWS - 1);
        const double y = middle + t * (row - middle);
        // The slots round where the bar was followed to (past the ruler's
        // ends too: the outline may be off by slots there).
        const int first = slot + static_cast<int>(std::lround(followed)) - FOLLOW_REACH;
        const double x0 = lineAt(screen.lattice, first);
        const double step = (lineAt(screen.lattice, first + 2 * FOLLOW_REACH + 1) - x0) / FOLLOW_POINTS;
        if (!lightAlongRow(pixels, screen, y, x0 + step / 2, step, light)) {
            continue;
        }
        // The bar: the slot's width of points with the most green over
        // red. Only the edges near it count (the screen's own edges, and
        // the room beyond them, may be in the slots looked at).
        double sum = std::accumulate(light.bar.begin(), light.bar.begin() + FOLLOW_SAMPLES, 0.0);
        double most = sum;
        int from = 0;
        for (std::size_t j = 1; j + FOLLOW_SAMPLES <= light.bar.size(); ++j) {
            sum += light.bar[j + FOLLOW_SAMPLES - 1] - light.bar[j - 1];
            if (sum > most) {
                most = sum;
                from = static_cast<int>(j);
            }
        }
        // A frame change's two bars' outer edges lie a slot from their
        // middle; the differences [i0, i1) are near it.
        constexpr double NEAR = 1.5 * FOLLOW_SAMPLES;
        const double centre = from + FOLLOW_SAMPLES / 2.0;
        const int i0 = std::max(0, static_cast<int>(std::ceil(centre - NEAR)) - 1);
        const int i1 = std::min(FOLLOW_POINTS - 1, static_cast<int>(std::floor(centre + NEAR)));
        std::complex<double> edges;
        for (int i = i0; i < i1; ++i) {
            const auto n = static_cast<std::size_t>(i);
            edges += std::abs(light.brightness[n + 1] - light.brightness[n]) * turns[n % FOLLOW_SAMPLES];
        }
        const double w = std::abs(edges);
        clearest = std::max(clearest, w);
        if (w <= CLEAR * clearest) {
            continue;
        }
        const double phase = std::arg(edges) / (2 * CV_PI);
        followed = shown == 0 ? phase : followed + std::remainder(phase - followed, 1.0);
        ++shown;
        lastShown = k;
        // Inside the band the ruler's lines, half a column off the bar's
        // edges, count too: those rows are followed, not fitted.
        if (y > p.bandTop() && y < p.bandBottom()) {
            continue;
        }
        sw += w;
        st += w * t;
        sp += w * followed;
        stt += w * t * t;
        stp += w * t * followed;
    }
    // Followed to the row: the last rows show it, and most of the others.
    constexpr int LAST_ROWS = FOLLOW_ROWS / 4;
    const double spread = sw * stt - st * st;
    if (2 * shown < FOLLOW_ROWS || lastShown < FOLLOW_ROWS - LAST_ROWS || spread <= 0) {
        return 0;
    }
    const double b = (sw * stp - st * sp) / spread;
    const double a = (sp - b * st) / sw;
    return (a + b) * (lineAt(screen.lattice, slot + 1) - lineAt(screen.lattice, slot));
}

ColumnsAtHeights columnsAtHeights(const Pixels& pixels, const ScreenResult& screen) {
    if (!screen.profile) {
        return {};
    }
    const Profile& p = PROFILES[*screen.profile];
    return {columnsOff(pixels, screen, p, HEIGHTS[HEIGHT_TOP] * p.height),
            columnsOff(pixels, screen, p, HEIGHTS[HEIGHT_BOTTOM] * p.height)};
}

double beyondBand(const Profile& p) {
    const double top = HEIGHTS.front() * p.height;
    const double bottom = HEIGHTS.back() * p.height;
    return std::max({0.0, p.bandTop() - top, bottom - p.bandBottom()}) / p.height;
}

void applyHeights(Reading& reading, const Pixels& bgr, double longestReadoutMs, const ColumnsAtHeights* columns) {
    reading.heights.reset();
    if (!reading.reference || reading.screens.size() != SCREENS || bgr.size().height <= 0 ||
        !(reading.lag || reading.weightedLag)) {
        return;
    }
    const ScreenResult& ref = reading.screens[*reading.reference];
    const ScreenResult& other = reading.screens[1 - *reading.reference];
    const Profile& p = PROFILES[other.profile.value()];
    const double middleLag = reading.lag ? *reading.lag : *reading.weightedLag;
    const double half = middleStripHeight(p) / 2;
    const Profile& refProfile = PROFILES[ref.profile.value()];
    const double referenceRow = pictureRow(ref, refProfile, refProfile.bandMiddle());
    HeightLags out;
    for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
        const double row = HEIGHTS[h] * p.height;
        double lag = middleLag;
        if (h != HEIGHT_MIDDLE) {
            const double shift = columns == nullptr ? columnsOff(bgr, other, p, row)
                                 : h == HEIGHT_TOP      ? columns->top
                                                        : columns->bottom;
            const BarReading bar = readBarInRows(bgr, other, row - half, row + half, other.slot.slot, REACH, shift);
            if (!barRead(bar.status)) {
                return;
            }
            // A later frame at this height is a shorter lag.
            lag -= slotsApart(bar.slot.slotValue, other.slot.slotValue);
        }
        out.lags[h] = static_cast<float>(lag);
        out.rowsApart[h] = static_cast<float>((pictureRow(other, p, row) - referenceRow) / bgr.size().height);
    }
    out.scanPossibleError = static_cast<float>(
        shutterFrames(out.rowsApart[HEIGHT_BOTTOM] - out.rowsApart[HEIGHT_TOP], longestReadoutMs, reading.refresh.hz));
    reading.heights = out;
}

std::array<double, 3> heightLags(const Reading& reading) {
    std::array<double, 3> lags{};
    const HeightLags& heights = reading.heights.value();
    const std::optional<double> readout = reading.shutter ? reading.shutter->readoutMs : std::nullopt;
    for (std::size_t h = 0; h < lags.size(); ++h) {
        lags[h] = heights.lags[h] + (readout ? shutterFrames(heights.rowsApart[h], *readout, reading.refresh.hz) : 0.0);
    }
    return lags;
}

void countHeights(Summary& summary, const Reading& reading) {
    if (!reading.heights) {
        return;
    }
    const std::array<double, 3> lags = heightLags(reading);
    for (std::size_t h = 0; h < lags.size(); ++h) {
        summary.heightLags[h].push_back(lags[h]);
    }
    if (!(reading.shutter && reading.shutter->readoutMs)) {
        summary.scanPossibleError = std::max(summary.scanPossibleError, double{reading.heights->scanPossibleError});
    }
    const ScreenResult& other = reading.screens[1 - reading.reference.value()];
    summary.beyondBand = std::max(summary.beyondBand, beyondBand(PROFILES[other.profile.value()]));
}

const char* displayScanName(DisplayScan scan) {
    switch (scan) {
    case DisplayScan::Scanning:
        return "scanning";
    case DisplayScan::WholeFrame:
        return "whole-frame";
    default:
        return "unclear";
    }
}

std::optional<HeightsSummary> summariseHeights(const Summary& summary) {
    const auto& lags = summary.heightLags;
    if (lags[HEIGHT_TOP].empty()) {
        return std::nullopt;
    }
    HeightsSummary out;
    // Heights are read in videos only, whose readings are a series:
    // neighbouring frames repeat each other's error (several videos' put
    // together too, so that one video's summary is its own).
    const auto statistics = [](const std::vector<double>& values) { return describeSeries(values); };
    for (std::size_t h = 0; h < lags.size(); ++h) {
        out.lags[h] = statistics(lags[h]);
    }
    std::vector<double> scans(lags[HEIGHT_TOP].size());
    std::transform(lags[HEIGHT_BOTTOM].begin(), lags[HEIGHT_BOTTOM].end(), lags[HEIGHT_TOP].begin(), scans.begin(),
                   std::minus<>());
    out.scan = statistics(scans);
    out.possibleError = summary.scanPossibleError;
    out.beyondBand = summary.beyondBand;
    // The bottom's lag less the top's, past which a display scans: a
    // tenth of a frame between the heights read is a scan over 13% of
    // the refresh, which no display that changes its picture at once
    // shows. One that does is told by a mean below it and an interval
    // that rules out a scan over a third of the refresh (a quarter of a
    // frame between the heights): the interval of a video's readings is
    // wide when neighbouring frames repeat each other's error.
    constexpr double SCAN_MIN = 0.1;
    constexpr double WHOLE_MAX = 0.25;
    if (out.scan.hasSpread()) {
        const double low = out.scan.ciLow;
        const double high = out.scan.ciHigh + out.possibleError;
        if (low > SCAN_MIN) {
            out.display = DisplayScan::Scanning;
        } else if (std::abs(out.scan.mean) < SCAN_MIN && high < WHOLE_MAX && low > -WHOLE_MAX) {
            out.display = DisplayScan::WholeFrame;
        }
    }
    return out;
}

}  // namespace quorvane

namespace quorvane {
namespace {

// Whether a summary's bottoms less tops caught a frame change between the
// heights in some of its frames and not in the others: more than a few
// stand a whole frame from the rest. A change caught moves the bottom's
// lag by a frame (less the exposure's blur), a bar misread at a height by
// a fraction of one.
bool changesCaught(const Summary& summary) {
    constexpr double CAUGHT = 0.5;        // frames from the median: a change caught
    constexpr double LEAST_SHARE = 0.02;  // of the frames: more than a few misread
    const auto& lags = summary.heightLags;
    std::vector<double> scans(lags[HEIGHT_TOP].size());
    std::transform(lags[HEIGHT_BOTTOM].begin(), lags[HEIGHT_BOTTOM].end(), lags[HEIGHT_TOP].begin(), scans.begin(),
                   std::minus<>());
    if (scans.empty()) {
        return false;
    }
    const double middle = describe(scans).median;
    const auto caught = std::count_if(scans.begin(), scans.end(),
                                      [&](double v) { return std::abs(v - middle) > CAUGHT; });
    return static_cast<double>(caught) > LEAST_SHARE * static_cast<double>(scans.size());
}

}  // namespace

std::optional<ReadoutEstimate> readoutFromHeights(const Readings& readings, double fps) {
    // At least this many readings with their heights (a few seconds of a
    // fast camera's: the phase must sweep the refresh for the bottom's
    // lag less the top's to average the frame changes caught between).
    constexpr std::size_t MIN_READINGS = 240;
    Summary summary;
    summary.series = true;
    std::vector<double> apart;  // picture rows between the top and the bottom, shares
    double hz = 0;
    for (const Reading& r : readings) {
        if (r.heights && !(r.shutter && r.shutter->readoutMs)) {
            countHeights(summary, r);
            apart.push_back(double{r.heights->rowsApart[HEIGHT_BOTTOM]} - r.heights->rowsApart[HEIGHT_TOP]);
            hz += r.refresh.hz;
        }
    }
    const std::optional<HeightsSummary> heights = summariseHeights(summary);
    // Bottoms less tops that agree but for a few misread caught no frame
    // change between the heights in some frames and not in others: a
    // camera that held one phase of the refresh (at the refresh, its
    // change off the screen, or between the heights all along), which
    // tells neither the display's kind nor the readout, however little
    // its few misread frames spread the mean.
    if (apart.size() < MIN_READINGS || !heights || !heights->scan.hasSpread() || !changesCaught(summary)) {
        return std::nullopt;
    }
    hz /= static_cast<double>(apart.size());
    const double rows = std::accumulate(apart.begin(), apart.end(), 0.0) / static_cast<double>(apart.size());
    // A scanning display's bottom shows this much of a frame after its
    // top at the least (a scan over 95% of the refresh, between the
    // heights), less what the longest readout takes off.
    constexpr double LEAST_SCAN = 0.95 * (HEIGHTS[HEIGHT_BOTTOM] - HEIGHTS[HEIGHT_TOP]);
    // Half of that: the interval must lie clearly below it.
    constexpr double CLEARLY = 0.5;
    const double mostTaken = shutterFrames(rows, longestReadout(fps), hz);
    if (rows <= 0 || heights->scan.ciHigh > CLEARLY * LEAST_SCAN - mostTaken) {
        return std::nullopt;
    }
    // The readout lies between none and the frame interval (`longest`):
    // an estimate beyond it by more than twice its error is not one (a
    // bar misread at a height), and one within is held to it, its error
    // at most a uniform spread's over it.
    const Statistics& scan = heights->scan;
    const double longest = shutterFrames(1.0, longestReadout(fps), hz);
    const double k = -scan.mean / rows;
    const double error = (scan.ciHigh - scan.ciLow) / 2 / NORMAL_95 / rows;
    constexpr double OUTSIDE = 2.0;  // standard errors
    if (k < -OUTSIDE * error || k > longest + OUTSIDE * error) {
        return std::nullopt;
    }
    ReadoutEstimate out;
    out.periods = std::clamp(k, 0.0, longest);
    out.uncertaintyPeriods = std::min(error, longest / std::sqrt(12.0));
    constexpr double MS = 1000.0;
    out.ms = out.periods / hz * MS;
    out.uncertaintyMs = out.uncertaintyPeriods / hz * MS;
    out.displayHz = hz;
    out.otherScans = false;
    out.known = true;
    out.heightsReadings = static_cast<int>(apart.size());
    return out;
}

}  // namespace quorvane
