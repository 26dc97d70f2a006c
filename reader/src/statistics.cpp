#include "quorvane/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace quorvane {

double studentT95(std::size_t df) {
    // Two-sided 95% quantiles for 1 to 30 degrees of freedom; beyond that
    // the normal distribution's is within 2%.
    static constexpr std::array<double, 30> TABLE{
        12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
        2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
        2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    if (df == 0) {
        return 0.0;
    }
    if (df <= TABLE.size()) {
        return TABLE[df - 1];
    }
    return NORMAL_95;
}

Statistics describe(const std::vector<double>& values) {
    Statistics s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    s.median = n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    s.min = sorted.front();
    s.max = sorted.back();
    s.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
    if (n > 1) {
        const double squares = std::accumulate(sorted.begin(), sorted.end(), 0.0, [&](double sum, double v) {
            return sum + (v - s.mean) * (v - s.mean);
        });
        s.stdev = std::sqrt(squares / static_cast<double>(n - 1));
    }
    s.effective = static_cast<double>(n);
    const double half = studentT95(n - 1) * s.stdev / std::sqrt(static_cast<double>(n));
    s.ciLow = s.mean - half;
    s.ciHigh = s.mean + half;
    return s;
}

namespace {

// The difference of two roundings, each uniform over a resolution, spreads
// as a triangle over twice that: its 95% lie within 1 - sqrt(0.05) of one.
constexpr double SERIES_ROUNDING_SHARE = 0.7764;

// The rounding share of the resolution, when the readings spread less than rounding to it
// would spread them (the standard deviation of a uniform spread over it),
// or however they spread when the share is known from the phases they
// caught (a camera near the refresh sweeps part of it): the 95%
// half-width their mean cannot be told finer than.
double roundingHalf(const Statistics& s) {
    const double uniform = s.resolution / std::sqrt(12.0);
    return s.resolution > 0 && (s.roundingKnown || s.stdev < uniform) ? s.resolution * s.roundingShare : 0.0;
}

// The part of a source's mean's standard error that its readings' spread
// estimates (with its degrees of freedom), and the part known beforehand:
// the common error and what the resolution leaves.
double randomError(const Statistics& s) {
    return s.count > 1 ? s.stdev / std::sqrt(std::max(s.effective, 1.0)) : 0.0;
}
double knownError(const Statistics& s) { return std::hypot(s.commonError, roundingHalf(s) / NORMAL_95); }

// The mean's standard error of a source, its bounds counted as a uniform
// spread over them: a source whose error is only bounded weighs less.
double standardError(const Statistics& s) {
    const double bound = (s.boundHigh - s.boundLow) / std::sqrt(12.0);
    return std::sqrt(randomError(s) * randomError(s) + knownError(s) * knownError(s) + bound * bound);
}

}  // namespace

Statistics describeSeries(const std::vector<double>& values) {
    Statistics s = describe(values);
    const std::size_t n = values.size();
    if (n < 2 || s.stdev <= 0) {
        return s;
    }
    // Batch means: the series cut into batches of b readings, for b of 1,
    // 2, 4, ... while there are at least MIN_BATCHES of them; b times the
    // variance of the batches' means over the readings' variance is how
    // many readings one independent reading is worth, and the largest over
    // b counts the slowest drift the series shows (neighbouring frames of
    // a camera at 4 x the refresh repeat a pattern of 4, which a sum of
    // autocorrelations would cancel).
    constexpr std::size_t MIN_BATCHES = 8;
    const double variance = s.stdev * s.stdev;
    double tau = 1.0;
    std::size_t batches = n;
    for (std::size_t b = 2; n / b >= MIN_BATCHES; b *= 2) {
        const std::size_t count = n / b;
        // The batches centred in the series, what is left over split at its ends.
        const std::size_t first = (n - count * b) / 2;
        std::vector<double> means(count, 0.0);
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t i = 0; i < b; ++i) {
                means[j] += values[first + j * b + i];
            }
            means[j] /= static_cast<double>(b);
        }
        const double centre = std::accumulate(means.begin(), means.end(), 0.0) / static_cast<double>(count);
        const double squares = std::accumulate(means.begin(), means.end(), 0.0, [&](double sum, double m) {
            return sum + (m - centre) * (m - centre);
        });
        const double ratio = static_cast<double>(b) * squares / static_cast<double>(count - 1) / variance;
        if (ratio > tau) {
            tau = ratio;
            batches = count;
        }
    }
    s.effective = std::min(static_cast<double>(n) / tau, static_cast<double>(batches));
    const double dof = std::max(1.0, s.effective - 1);
    const double half = studentT95(static_cast<std::size_t>(std::lround(dof))) * s.stdev / std::sqrt(s.effective);
    s.ciLow = s.mean - half;
    s.ciHigh = s.mean + half;
    return s;
}

Statistics combine(const std::vector<Statistics>& sources) {
    Statistics out;
    double weights = 0;
    double weighted = 0;
    for (const Statistics& s : sources) {
        out.count += s.count;
        if (s.count > 0 && standardError(s) > 0) {
            const double w = 1 / (standardError(s) * standardError(s));
            weights += w;
            weighted += w * s.mean;
        }
    }
    if (weights <= 0) {
        return out;
    }
    out.mean = weighted / weights;
    // Welch-Satterthwaite: each source's share of the variance, its
    // estimated part over its own degrees of freedom (the known parts have
    // no error of their own); the bounds, each source's by its weight,
    // beyond the interval.
    double variance = 0;
    double spread = 0;
    for (const Statistics& s : sources) {
        if (s.count > 0 && standardError(s) > 0) {
            const double share = (1 / (standardError(s) * standardError(s))) / weights;
            const double random = share * share * randomError(s) * randomError(s);
            variance += random + share * share * knownError(s) * knownError(s);
            spread += random * random / std::max(1.0, s.effective - 1);
            out.boundLow += share * s.boundLow;
            out.boundHigh += share * s.boundHigh;
        }
    }
    // Known errors alone: Student's t of many degrees of freedom.
    constexpr double KNOWN_DOF = 1000;
    const double dof = spread > 0 ? variance * variance / spread : KNOWN_DOF;
    const double half = studentT95(static_cast<std::size_t>(std::max(1L, std::lround(dof)))) * std::sqrt(variance);
    out.ciLow = out.mean - half + out.boundLow;
    out.ciHigh = out.mean + half + out.boundHigh;
    return out;
}

namespace {

// A source's resolution and bounds: its interval reaches over both.
Statistics settled(Statistics s, double resolution, double low, double high) {
    s.resolution = resolution;
    s.boundLow = low;
    s.boundHigh = high;
    if (s.count == 0) {
        return s;
    }
    const double half = roundingHalf(s);
    s.ciLow = std::min(s.ciLow, s.mean - half) + low;
    s.ciHigh = std::max(s.ciHigh, s.mean + half) + high;
    return s;
}

// A summary's statistics: of its series, or of its sources put together;
// median, spread and range always of all its readings. `resolution`,
// `low` and `high` are those of the readings counted one by one.
Statistics summarise(const std::vector<double>& all, bool series, double commonError, double unevenness,
                     const std::vector<double>& single, const std::vector<Statistics>& parts, double resolution,
                     double low, double high) {
    if (series) {
        Statistics s = describeSeries(all);
        // Frames that caught the phase evenly round no further off than
        // they were uneven.
        s.roundingShare = std::min(SERIES_ROUNDING_SHARE, unevenness);
        s.roundingKnown = unevenness < UNKNOWN_UNEVENNESS;
        if (commonError > 0 && s.hasSpread()) {
            const double random = (s.ciHigh - s.ciLow) / 2;
            const double half = std::hypot(random, NORMAL_95 * commonError);
            s.commonError = commonError;
            s.ciLow = s.mean - half;
            s.ciHigh = s.mean + half;
        }
        return settled(s, resolution, low, high);
    }
    Statistics s = describe(all);
    if (parts.empty()) {
        return settled(s, resolution, low, high);
    }
    std::vector<Statistics> sources = parts;
    if (!single.empty()) {
        sources.push_back(settled(describe(single), resolution, low, high));
    }
    if (sources.size() == 1) {
        s.mean = sources.front().mean;
        s.ciLow = sources.front().ciLow;
        s.ciHigh = sources.front().ciHigh;
        s.effective = sources.front().effective;
        return s;
    }
    const Statistics together = combine(sources);
    if (together.ciHigh > together.ciLow) {
        s.mean = together.mean;
        s.ciLow = together.ciLow;
        s.ciHigh = together.ciHigh;
        s.boundLow = together.boundLow;
        s.boundHigh = together.boundHigh;
    }
    return s;
}

}  // namespace

Statistics Summary::statistics() const {
    return summarise(lags, series, commonError, phaseUnevenness, single, parts, wholeFrames ? 1.0 : 0.0, shutterLow,
                     shutterHigh);
}

Statistics Summary::statisticsMs() const {
    // The common error, resolution and bounds in ms at the readings' mean
    // refresh (a lag of 0 frames is 0 ms at any).
    const auto magnitude = [](double sum, double v) { return sum + std::abs(v); };
    const double frames = std::accumulate(lags.begin(), lags.end(), 0.0, magnitude);
    const double ms = std::accumulate(lagsMs.begin(), lagsMs.end(), 0.0, magnitude);
    const double msPerFrame = frames > 0 ? ms / frames : 0.0;
    const double resolutionMs = wholeFrames ? msPerFrame : 0.0;
    return summarise(lagsMs, series, commonError * msPerFrame, phaseUnevenness, singleMs, partsMs, resolutionMs,
                     shutterLow * msPerFrame, shutterHigh * msPerFrame);
}

int Summary::discarded() const {
    return std::accumulate(leftOut.begin(), leftOut.end(), 0,
                           [](int sum, const auto& entry) { return sum + entry.second; });
}

void Summary::add(const Summary& other) {
    lags.insert(lags.end(), other.lags.begin(), other.lags.end());
    lagsMs.insert(lagsMs.end(), other.lagsMs.begin(), other.lagsMs.end());
    if (other.series) {
        if (!other.lags.empty()) {
            parts.push_back(other.statistics());
            partsMs.push_back(other.statisticsMs());
        }
    } else {
        wholeFrames = wholeFrames && other.wholeFrames;
        single.insert(single.end(), other.single.begin(), other.single.end());
        singleMs.insert(singleMs.end(), other.singleMs.begin(), other.singleMs.end());
        parts.insert(parts.end(), other.parts.begin(), other.parts.end());
        partsMs.insert(partsMs.end(), other.partsMs.begin(), other.partsMs.end());
    }
    shutterHigh = std::max(shutterHigh, other.shutterHigh);
    shutterLow = std::min(shutterLow, other.shutterLow);
    for (std::size_t h = 0; h < heightLags.size(); ++h) {
        heightLags[h].insert(heightLags[h].end(), other.heightLags[h].begin(), other.heightLags[h].end());
    }
    scanPossibleError = std::max(scanPossibleError, other.scanPossibleError);
    beyondBand = std::max(beyondBand, other.beyondBand);
    for (const auto& entry : other.leftOut) {
        leftOut[entry.first] += entry.second;
    }
}

LagBins lagBins(const std::vector<double>& lags) {
    LagBins out;
    if (lags.empty()) {
        return out;
    }
    constexpr double TENTH = 0.1;
    constexpr double MOST_FRAMES_IN_TENTHS = 3;
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    const bool fractions = std::any_of(lags.begin(), lags.end(), [](double v) { return v != std::floor(v); });
    out.width = fractions && *hi - *lo <= MOST_FRAMES_IN_TENTHS ? TENTH : 1.0;
    for (double v : lags) {
        const long bin = out.width < 1 ? std::lround(v / out.width) : static_cast<long>(std::floor(v));
        out.most = std::max(out.most, ++out.counts[bin]);
    }
    return out;
}

std::vector<std::string> histogram(const std::vector<double>& lags, int width) {
    std::vector<std::string> lines;
    const LagBins bins = lagBins(lags);
    if (bins.counts.empty()) {
        return lines;
    }
    for (long at = bins.counts.begin()->first; at <= bins.counts.rbegin()->first; ++at) {
        const auto found = bins.counts.find(at);
        const int count = found != bins.counts.end() ? found->second : 0;
        // A lag seen at all gets at least one mark.
        const int marks = count == 0 ? 0 : std::max(1, static_cast<int>(std::lround(
                                                          static_cast<double>(count) * width / bins.most)));
        std::array<char, 32> label{};
        if (bins.width < 1) {
            std::snprintf(label.data(), label.size(), "%6.1f | ", static_cast<double>(at) * bins.width);
        } else {
            std::snprintf(label.data(), label.size(), "%4ld | ", at);
        }
        lines.push_back(std::string(label.data()) + std::string(static_cast<std::size_t>(marks), '#') +
                        " " + std::to_string(count));
    }
    return lines;
}

}  // namespace quorvane
