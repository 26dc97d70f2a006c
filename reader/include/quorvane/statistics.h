// The summary of a set of readings: how many were used and left out (and
// why), and the lag's median, mean, spread, range and the 95% confidence
// interval of its mean.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

struct Statistics {
    std::size_t count = 0;
    double median = 0;
    double mean = 0;
    double stdev = 0;  // sample standard deviation, when there is a spread
    double min = 0;
    double max = 0;
    double ciLow = 0;  // 95% confidence interval of the mean (Student's t),
    double ciHigh = 0;  // when there is a spread
    // The independent readings the interval counts (count, or fewer for a
    // series whose neighbouring readings repeat each other's error).
    double effective = 0;
    // A standard error every reading shares (a correction's), which no
    // number of readings lessens; part of the interval.
    double commonError = 0;
    // What one reading cannot tell finer (a whole frame for lags read in
    // whole frames, 0 for lags read to fractions): readings that spread
    // less than rounding would spread them did not sweep the phase, so
    // their mean is known to roundingShare of it and no better.
    double resolution = 0;
    // Half a reading's resolution for one rounding; a video's lags, each
    // the difference of two screens' frames at phases the camera may hold
    // all along, are off by less than a frame either way (a triangular
    // spread, whose 95% lie within SERIES_ROUNDING_SHARE of it).
    double roundingShare = 0.5;
    // Whole frames of a series that caught the phase evenly enough to say
    // how far off it (roundingShare): their mean is off by up to that,
    // however they spread.
    bool roundingKnown = false;
    // An error not known but bounded (a rolling shutter's without a
    // readout: ShutterTiming::possibleError), below (<= 0) and above: the
    // interval reaches over it.
    double boundLow = 0;
    double boundHigh = 0;
    // One value says nothing of the spread: its standard deviation and the
    // interval of its mean are unknown, not 0.
    bool hasSpread() const { return count >= 2; }
};

Statistics describe(const std::vector<double>& values);

// The same of a series of readings in their order (a video's frames),
// whose neighbours are not independent: the phase between the camera and
// the display drifts slowly, so a run of frames repeats one error. The
// interval counts the effective number of independent readings, from the
// variance of the means of batches of neighbouring readings.
Statistics describeSeries(const std::vector<double>& values);

// Means of several sources (files) put together, each weighted by its own
// uncertainty (the inverse square of its mean's standard error), not by
// its number of readings; the interval by Welch-Satterthwaite's degrees of
// freedom. A source without a spread (one reading, or readings that all
// agree) counts by its resolution and bounds; none is left out.
Statistics combine(const std::vector<Statistics>& sources);

// The normal distribution's two-sided 95% quantile.
inline constexpr double NORMAL_95 = 1.96;

// Student's t for a two-sided 95% interval with `df` degrees of freedom.
double studentT95(std::size_t df);

// A series' phase unevenness when it is not known: a whole frame, which
// bounds nothing finer than the rounding's own spread.
inline constexpr double UNKNOWN_UNEVENNESS = 1.0;

struct Summary {
    std::vector<double> lags;               // frames, of the readings used
    std::vector<double> lagsMs;             // the same in milliseconds, each at its refresh
    // A series' readings' times (s), one a lag, for its plot.
    std::vector<float> times;
    // A video's readings, a series in frame order (describeSeries).
    bool series = false;
    double commonError = 0;  // Statistics::commonError of a series
    // Whether every reading counted one by one (a series', or the single
    // ones) was read in whole frames: their resolution is a frame.
    bool wholeFrames = true;
    // How unevenly a series' frames caught the display's phase (a share of
    // a frame, phaseUnevenness; 1: not known): whole frames whose spread
    // says the phase may have been held are off by no more than this.
    double phaseUnevenness = UNKNOWN_UNEVENNESS;
    // Readings added one by one that are not a series (photos'), and the
    // series added whole (videos', each in frames and in ms): the sources
    // statistics() puts together.
    std::vector<double> single;
    std::vector<double> singleMs;
    std::vector<Statistics> parts;
    std::vector<Statistics> partsMs;
    // The mean and its interval (with median, spread and range of all the
    // readings): a series' own, or its sources' put together.
    Statistics statistics() const;
    Statistics statisticsMs() const;
    std::map<std::string, int> leftOut;     // reason -> readings
    // Without a readout: the largest possible error (ShutterTiming's) of
    // the readings used, frames, above (high) and below (low, negative).
    double shutterHigh = 0;
    double shutterLow = 0;
    // The lags at the top, middle and bottom of the readings that have
    // them (HeightLags, in their order), the most the rolling shutter may
    // have shortened their bottom's lag less the top's, and how far beyond
    // the ruler band the bar was read, in screen heights.
    std::array<std::vector<double>, 3> heightLags;
    double scanPossibleError = 0;
    double beyondBand = 0;
    int discarded() const;
    int used() const { return static_cast<int>(lags.size()); }
    void add(const Summary& other);
};

// Lags counted in bins: whole frames (the fraction dropped), or tenths to
// the nearest where the lags have fractions (frame changes weighted, a
// video's tears) and lie within a few frames of each other. A bin's lag is
// its index times `width`.
struct LagBins {
    double width = 1;
    std::map<long, int> counts;
    int most = 0;  // the largest count
};
LagBins lagBins(const std::vector<double>& lags);

// A text histogram of the lags' bins: one line per bin from the smallest
// to the largest, "  2 | ######### 18", scaled to at most `width` marks.
std::vector<std::string> histogram(const std::vector<double>& lags, int width = 40);

}  // namespace quorvane
