#include "quorvane/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace quorvane {

double studentT95(std::size_t df) {
    // Two-sided 95% quantiles for 1 to 30 degrees of freedom; beyond that
    // the normal distribution's 1.96 is within 2%.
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
    constexpr double NORMAL_95 = 1.96;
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
    const double half = studentT95(n - 1) * s.stdev / std::sqrt(static_cast<double>(n));
    s.ciLow = s.mean - half;
    s.ciHigh = s.mean + half;
    return s;
}

int Summary::discarded() const {
    return std::accumulate(leftOut.begin(), leftOut.end(), 0,
                           [](int sum, const auto& entry) { return sum + entry.second; });
}

void Summary::add(const Summary& other) {
    lags.insert(lags.end(), other.lags.begin(), other.lags.end());
    lagsMs.insert(lagsMs.end(), other.lagsMs.begin(), other.lagsMs.end());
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

std::vector<std::string> histogram(const std::vector<double>& lags, int width) {
    std::vector<std::string> lines;
    if (lags.empty()) {
        return lines;
    }
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    const auto first = static_cast<long>(std::floor(*lo));
    const auto last = static_cast<long>(std::floor(*hi));
    std::map<long, int> counts;
    for (double v : lags) {
        ++counts[static_cast<long>(std::floor(v))];
    }
    int most = 0;
    for (const auto& entry : counts) {
        most = std::max(most, entry.second);
    }
    for (long lag = first; lag <= last; ++lag) {
        const int count = counts.count(lag) != 0 ? counts[lag] : 0;
        // A lag seen at all gets at least one mark.
        const int marks = count == 0 ? 0 : std::max(1, static_cast<int>(std::lround(
                                                          static_cast<double>(count) * width / most)));
        std::array<char, 32> label{};
        std::snprintf(label.data(), label.size(), "%4ld | ", lag);
        lines.push_back(std::string(label.data()) + std::string(static_cast<std::size_t>(marks), '#') +
                        " " + std::to_string(count));
    }
    return lines;
}

}  // namespace quorvane
