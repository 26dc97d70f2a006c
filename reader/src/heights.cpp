#include "heights.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

// The slots looked at either side of the middle's: the bar stands at
// most a slot from it at another height (a scan shows two frames at once),
// and the rest show the background to tell it from.
constexpr int REACH = 5;

}  // namespace

double beyondBand(const Profile& p) {
    const double top = HEIGHTS.front() * p.height;
    const double bottom = HEIGHTS.back() * p.height;
    return std::max({0.0, p.bandTop() - top, bottom - p.bandBottom()}) / p.height;
}

void applyHeights(Reading& reading, const Pixels& bgr, double longestReadoutMs) {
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
            const BarReading bar = readBarInRows(bgr, other, row - half, row + half, other.slot.slot, REACH);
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
    if (apart.size() < MIN_READINGS || !heights || !heights->scan.hasSpread()) {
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
