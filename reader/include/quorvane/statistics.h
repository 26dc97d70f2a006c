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
    // One value says nothing of the spread: its standard deviation and the
    // interval of its mean are unknown, not 0.
    bool hasSpread() const { return count >= 2; }
};

Statistics describe(const std::vector<double>& values);

// Student's t for a two-sided 95% interval with `df` degrees of freedom.
double studentT95(std::size_t df);

struct Summary {
    std::vector<double> lags;               // frames, of the readings used
    std::vector<double> lagsMs;             // the same in milliseconds, each at its refresh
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

// A text histogram of whole-frame lags: one line per lag from the smallest
// to the largest, "  2 | ######### 18", scaled to at most `width` marks.
std::vector<std::string> histogram(const std::vector<double>& lags, int width = 40);

}  // namespace quorvane
