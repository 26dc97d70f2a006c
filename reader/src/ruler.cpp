#include "ruler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace quorvane {
namespace {

// The channels of a BGR picture.
constexpr int BLUE = 0;
constexpr int RED = 2;
// Where a line's own neighbourhood ends, in slots either side of it.
constexpr double LINE_REACH = 0.3;
// The least spread of a background, in 8-bit levels: a noiseless picture.
constexpr double MIN_NOISE = 0.25;
// Below this, a least-squares system has no single solution.
constexpr double SINGULAR = 1e-9;

// How far a value stands above both of its neighbours `d` columns away: a
// thin line stands above both, the edge of a wide plateau (the bar) does not.
std::vector<double> lineResponse(const std::vector<double>& v, int d) {
    const std::size_t n = v.size();
    const auto step = static_cast<std::size_t>(d);
    std::vector<double> out(n, 0.0);
    for (std::size_t x = 0; x < n; ++x) {
        const bool hasLeft = x >= step;
        const bool hasRight = x + step < n;
        if (!hasLeft && !hasRight) {
            continue;
        }
        const double left = hasLeft ? v[x - step] : v[x + step];
        const double right = hasRight ? v[x + step] : v[x - step];
        out[x] = std::max(0.0, v[x] - std::max(left, right));
    }
    return out;
}

// Linear interpolation; a position up to a column outside the profile takes
// the edge's value (line 0 sits on the screen's first column, and the
// outline may place it a fraction of a column outside), further out is 0.
double interpolate(const std::vector<double>& v, double x) {
    const auto last = static_cast<double>(v.size() - 1);
    if (v.empty() || x < -1 || x > last + 1) {
        return 0.0;
    }
    x = std::clamp(x, 0.0, last);
    const auto i = static_cast<std::size_t>(x);
    if (i + 1 >= v.size()) {
        return v.back();
    }
    const double f = x - static_cast<double>(i);
    return v[i] * (1 - f) + v[i + 1] * f;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Robust spread: the median absolute deviation, scaled to a normal
// distribution's standard deviation.
double robustSpread(const std::vector<double>& v) {
    const double m = median(v);
    std::vector<double> dev;
    dev.reserve(v.size());
    std::transform(v.begin(), v.end(), std::back_inserter(dev), [m](double x) { return std::abs(x - m); });
    constexpr double MAD_TO_SIGMA = 1.4826;
    return MAD_TO_SIGMA * median(dev);
}

// Weighted centroid of the response within `reach` of `x`; false when
// nothing stands out there.
bool peakNear(const std::vector<double>& response, double x, double reach, double& at,
              double& height) {
    const int from = std::max(0, static_cast<int>(std::floor(x - reach)));
    const int to = std::min(static_cast<int>(response.size()) - 1,
                            static_cast<int>(std::ceil(x + reach)));
    double sum = 0;
    double moment = 0;
    height = 0;
    for (int i = from; i <= to; ++i) {
        const double r = response[static_cast<std::size_t>(i)];
        sum += r;
        moment += r * i;
        height = std::max(height, r);
    }
    if (sum <= 0) {
        return false;
    }
    at = moment / sum;
    return true;
}

// Least-squares line through the lines' centres: centre = offset + spacing*k.
bool fitLattice(const std::vector<double>& response, const Profile& p, Lattice& lattice) {
    const double reach = LINE_REACH * lattice.spacing;
    double sw = 0;
    double sk = 0;
    double sx = 0;
    double skk = 0;
    double skx = 0;
    for (int k = 0; k < p.lineCount; ++k) {
        double at = 0;
        double height = 0;
        if (!peakNear(response, lineAt(lattice, k), reach, at, height)) {
            continue;
        }
        const double w = height;
        sw += w;
        sk += w * k;
        sx += w * at;
        skk += w * k * k;
        skx += w * k * at;
    }
    const double det = sw * skk - sk * sk;
    if (sw <= 0 || std::abs(det) < SINGULAR) {
        return false;
    }
    lattice.spacing = (sw * skx - sk * sx) / det;
    lattice.offset = (sx - lattice.spacing * sk) / sw;
    return true;
}

// Each line's height over the mid-slot background on both sides, and the
// background's spread. With `firstMayFade`, line 0 need not stand out where
// the lattice puts it on the outline's edge (below).
void measureLines(const std::vector<double>& red, const Profile& p, Lattice& lattice, bool firstMayFade) {
    std::vector<double> mids;
    std::vector<double> heights;
    for (int k = 0; k < p.lineCount; ++k) {
        const double x = lineAt(lattice, k);
        const double left = interpolate(red, x - 0.5 * lattice.spacing);
        const double right = interpolate(red, x + 0.5 * lattice.spacing);
        const double line = std::max({interpolate(red, x - 0.5), interpolate(red, x),
                                      interpolate(red, x + 0.5)});
        const bool hasLeft = k > 0;
        const bool hasRight = x + 0.5 * lattice.spacing < static_cast<double>(red.size() - 1);
        const double background = hasLeft && hasRight ? 0.5 * (left + right) : (hasLeft ? left : right);
        heights.push_back(line - background);
        if (hasRight) {
            mids.push_back(right);
        }
    }
    std::vector<double> steps;
    for (std::size_t i = 1; i < mids.size(); ++i) {
        steps.push_back(mids[i] - mids[i - 1]);
    }
    // Neighbouring mid-slot values differ by the noise of two samples.
    lattice.noise = std::max(robustSpread(steps) / std::sqrt(2.0), MIN_NOISE);
    lattice.contrast = median(heights);
    const double clear = CLEAR_LINE * lattice.noise;
    lattice.linesFound = static_cast<int>(std::count_if(
        heights.begin(), heights.end(), [&](double h) { return h > clear; }));
    // Line 0 is the screen's own first column: blurred into a darker room
    // beside a faint ruler (a washed-out projector, a 3840-column program's
    // one-pixel line) it may not stand out. It counts as seen where the
    // lattice puts it on the outline's edge and the next line stands out:
    // an outline a slot short of the screen's edge puts the lattice's line
    // 0 on the screen's line 1, and its last line then beyond the ruler's.
    constexpr double EDGE_REACH = 0.25;  // of a slot, from the outline's first column
    const bool firstAtEdge = firstMayFade && heights.size() > 1 && heights[1] > clear &&
                             std::abs(lineAt(lattice, 0)) <= EDGE_REACH * lattice.spacing;
    lattice.firstFaded = !heights.empty() && heights.front() <= clear && firstAtEdge;
    lattice.endsFound = !heights.empty() && (heights.front() > clear || firstAtEdge) && heights.back() > clear;
}

}  // namespace

double lineAt(const Lattice& lattice, double k) {
    return lattice.offset + lattice.spacing * k + lattice.bend2 * k * k + lattice.bend3 * k * k * k;
}

namespace {

// Whether every line that stands out clearly in `response` (its highest
// column within half a spacing of where the lattice puts it) stands near
// its lattice line, and whether its offset from the lattice changes from
// one such line to the next by at most half a spacing. An
// outline whose corners are off bends the rectified ruler the way a
// homography does: a straight lattice fitted over it keeps its two ends
// but drifts in between, and where it drifts by half a spacing its lines
// slip onto their neighbours', so that the count in the middle of the
// ruler, and the bar read there, is one off while the lines found and
// the ruler's two ends still fit.
bool linesFollow(const std::vector<double>& response, const Profile& p, const Lattice& lattice) {
    constexpr double MAX_SHIFT = 0.4;  // of a spacing: nearer its own line than the next
    constexpr double MAX_STEP = 0.5;   // of a spacing, between two clear lines
    // Clear: CLEAR_LINE of the lattice's noise, and half the lines' typical
    // height; a faint line's column (under the bar's edge, on a small
    // screen) may rise highest at noise beside it.
    constexpr double TYPICAL_SHARE = 0.5;
    const double clear = std::max(CLEAR_LINE * lattice.noise, TYPICAL_SHARE * lattice.contrast);
    const double half = 0.5 * lattice.spacing;
    const int n = static_cast<int>(response.size());
    std::optional<double> previous;
    for (int k = 0; k < p.lineCount; ++k) {
        const double x = lineAt(lattice, k);
        const int from = std::max(0, static_cast<int>(std::ceil(x - half)));
        const int to = std::min(n - 1, static_cast<int>(std::floor(x + half)));
        if (from > to) {
            continue;
        }
        const auto begin = response.begin();
        const auto best = std::max_element(begin + from, begin + to + 1);
        if (*best <= clear) {
            continue;
        }
        const double shift = static_cast<double>(best - begin) - x;
        if (std::abs(shift) > MAX_SHIFT * lattice.spacing ||
            (previous && std::abs(shift - *previous) > MAX_STEP * lattice.spacing)) {
            return false;
        }
        previous = shift;
    }
    return true;
}

// The lattice followed line by line from the ruler's two ends inwards, as
// a polynomial in the line's number. The outline's corners put the ends
// where they are, whatever the lens; between them a lens bends the ruler
// by up to half a slot and more. Straight over the lines near the ends,
// then bent (quadratic, cubic) as the middle is reached, so that no line
// lies more than a few columns from where the last fit puts it. False
// when too few lines stand out.
bool followBentLattice(const std::vector<double>& response, const Profile& p, Lattice& lattice) {
    const int last = p.lineCount - 1;
    lattice.offset = 0;
    lattice.spacing = p.slotWidth;
    lattice.bend2 = 0;
    lattice.bend3 = 0;
    // Lines fitted from each end, and the degree.
    constexpr std::array<std::pair<int, int>, 8> STAGES{
        {{6, 1}, {9, 2}, {12, 3}, {15, 3}, {19, 3}, {23, 3}, {27, 3}, {31, 3}}};
    for (const auto& [fromEnds, degree] : STAGES) {
        const int terms = degree + 1;
        cv::Mat a(0, terms, CV_64F);
        cv::Mat b(0, 1, CV_64F);
        for (int k = 0; k < p.lineCount; ++k) {
            if (k > fromEnds && k < last - fromEnds) {
                continue;
            }
            double at = 0;
            double height = 0;
            if (!peakNear(response, lineAt(lattice, k), LINE_REACH * lattice.spacing, at, height)) {
                continue;
            }
            const double w = std::sqrt(height);
            cv::Mat row(1, terms, CV_64F);
            for (int j = 0; j < terms; ++j) {
                row.at<double>(0, j) = w * std::pow(k, j);
            }
            a.push_back(row);
            b.push_back(w * at);
        }
        constexpr int LINES_PER_TERM = 2;  // at least, for a fit and not a copy
        if (a.rows < LINES_PER_TERM * terms) {
            return false;
        }
        cv::Mat x;
        if (!cv::solve(a, b, x, cv::DECOMP_SVD)) {
            return false;
        }
        lattice.offset = x.at<double>(0);
        lattice.spacing = x.at<double>(1);
        lattice.bend2 = terms > 2 ? x.at<double>(2) : 0.0;
        lattice.bend3 = terms > 3 ? x.at<double>(3) : 0.0;
    }
    return true;
}

}  // namespace

namespace {

// rulerRowScores in one channel of the rectified screen (2: red): each
// row's lineResponse summed over each third in the columns' order, as
// lineResponse and a sum of its values give it, without a row's copies.
std::vector<double> rowScoresIn(const cv::Mat& rectified, int channel) {
    std::vector<double> scores(static_cast<std::size_t>(rectified.rows), 0.0);
    constexpr int THIRDS = 3;
    // Lines are about 16 columns apart in the overview: compare each column
    // with those a quarter slot to either side.
    constexpr int SIDE = 4;
    const int columns = rectified.cols;
    const int third = columns / THIRDS;
    // Each column's response first (the row's channel, then the responses,
    // each in straight loops), then summed in the columns' order as before.
    std::vector<double> value(static_cast<std::size_t>(columns));
    std::vector<double> response(static_cast<std::size_t>(columns));
    for (int y = 0; y < rectified.rows; ++y) {
        const float* pixel = rectified.ptr<float>(y) + channel;
        constexpr int CHANNELS = 3;
        for (double& v : value) {
            v = *pixel;
            pixel += CHANNELS;
        }
        const double* v = value.data();
        double* r = response.data();
        // A column with both sides in the row, and one with one of them
        // (the row's ends): the side it has stands for both.
        const auto edge = [&](int x) {
            const bool hasLeft = x >= SIDE;
            const bool hasRight = x + SIDE < columns;
            if (!hasLeft && !hasRight) {
                return 0.0;  // a row too short for either side: nothing added
            }
            const double left = v[hasLeft ? x - SIDE : x + SIDE];
            const double right = v[hasRight ? x + SIDE : x - SIDE];
            return std::max(0.0, v[x] - std::max(left, right));
        };
        const int inner = std::max(SIDE, columns - SIDE);
        for (int x = 0; x < std::min(SIDE, columns); ++x) {
            r[x] = edge(x);
        }
        for (int x = SIDE; x < inner; ++x) {
            r[x] = std::max(0.0, v[x] - std::max(v[x - SIDE], v[x + SIDE]));
        }
        for (int x = inner; x < columns; ++x) {
            r[x] = edge(x);
        }
        // The ruler runs across the whole screen; the text only across its
        // left part. The weakest third tells them apart.
        double weakest = std::numeric_limits<double>::max();
        for (int t = 0; t < THIRDS; ++t) {
            double sum = 0.0;
            for (int x = t * third; x < (t + 1) * third; ++x) {
                sum += r[x];
            }
            weakest = std::min(weakest, sum / third);
        }
        scores[static_cast<std::size_t>(y)] = weakest;
    }
    return scores;
}

}  // namespace

std::vector<double> rulerRowScores(const cv::Mat& rectified) {
    return rowScoresIn(rectified, RED);
}

std::vector<double> rulerRowScoresAnyColour(const cv::Mat& rectified) {
    constexpr int GREEN = 1;
    std::vector<double> best = rowScoresIn(rectified, BLUE);
    for (const int channel : {GREEN, RED}) {
        const std::vector<double> scores = rowScoresIn(rectified, channel);
        std::transform(best.begin(), best.end(), scores.begin(), best.begin(),
                       [](double a, double b) { return std::max(a, b); });
    }
    return best;
}

std::vector<double> rulerRowLevels(const cv::Mat& rectified) {
    constexpr int THIRDS = 3;
    const int third = rectified.cols / THIRDS;
    std::vector<double> levels(static_cast<std::size_t>(rectified.rows), 0.0);
    for (int y = 0; y < rectified.rows; ++y) {
        const auto* row = rectified.ptr<cv::Vec3f>(y);
        double weakest = std::numeric_limits<double>::max();
        for (int t = 0; t < THIRDS; ++t) {
            double sum = 0;
            for (int x = t * third; x < (t + 1) * third; ++x) {
                sum += row[x][RED];
            }
            weakest = std::min(weakest, sum / third);
        }
        levels[static_cast<std::size_t>(y)] = weakest;
    }
    // Over the background's red: the lowest fifth of the rows.
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    constexpr std::size_t FIFTH = 5;
    const double floor = sorted.empty() ? 0.0 : sorted[sorted.size() / FIFTH];
    std::transform(levels.begin(), levels.end(), levels.begin(),
                   [floor](double v) { return std::max(0.0, v - floor); });
    return levels;
}

bool smearedRuler(const cv::Mat& rectified, const Band& band) {
    if (!band.found) {
        return false;
    }
    const int top = static_cast<int>(band.top * rectified.rows);
    const int bottom = static_cast<int>(band.bottom * rectified.rows);
    // The band's red over the rows below it, in each of SECTIONS across.
    constexpr int SECTIONS = 6;
    constexpr double EVEN_SHARE = 0.5;   // of the sections' median excess
    constexpr double MIN_BLUE = 20.0;    // 8-bit levels of blue over red
    const int section = rectified.cols / SECTIONS;
    std::vector<double> excess;
    std::vector<double> blueOverRed;
    for (int t = 0; t < SECTIONS; ++t) {
        double inside = 0;
        double outside = 0;
        int in = 0;
        int out = 0;
        for (int y = 0; y < rectified.rows; ++y) {
            const auto* row = rectified.ptr<cv::Vec3f>(y);
            for (int x = t * section; x < (t + 1) * section; ++x) {
                if (y >= top && y < bottom) {
                    inside += row[x][RED];
                    ++in;
                } else if (y > bottom) {
                    outside += row[x][RED];
                    ++out;
                    blueOverRed.push_back(row[x][BLUE] - row[x][RED]);
                }
            }
        }
        if (in == 0 || out == 0) {
            return false;
        }
        excess.push_back(inside / in - outside / out);
    }
    const double typical = median(excess);
    return typical > 0 && median(blueOverRed) >= MIN_BLUE &&
           std::all_of(excess.begin(), excess.end(), [&](double e) { return e >= EVEN_SHARE * typical; });
}

namespace {

// The run of rows [start, start + length) of `smooth` taken on past each
// of its ends while the score stays over `low`, then each end drawn in to
// where the score crosses halfway from the background's (`floor`) to the
// rows' beside it: the most of the run's outer eighth on that side.
// Returns the levels of its top and bottom edges.
std::pair<double, double> reachOn(const std::vector<double>& smooth, double floor, double low, std::size_t& start,
                                  std::size_t& length) {
    while (start > 0 && smooth[start - 1] > low) {
        --start;
        ++length;
    }
    while (start + length < smooth.size() && smooth[start + length] > low) {
        ++length;
    }
    constexpr std::size_t EIGHTH = 8;
    const auto span = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, length / EIGHTH));
    const auto first = smooth.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end = first + static_cast<std::ptrdiff_t>(length);
    const double top = 0.5 * (*std::max_element(first, first + span) + floor);
    const double bottom = 0.5 * (*std::max_element(end - span, end) + floor);
    while (length > 2 && smooth[start] <= top) {
        ++start;
        --length;
    }
    while (length > 2 && smooth[start + length - 1] <= bottom) {
        --length;
    }
    return {top, bottom};
}

}  // namespace

Band findRulerBand(const std::vector<double>& rowScores, double reach) {
    Band band;
    const std::size_t n = rowScores.size();
    if (n < 3) {
        return band;
    }
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double prev = rowScores[i == 0 ? 0 : i - 1];
        const double next = rowScores[i + 1 == n ? i : i + 1];
        smooth[i] = (prev + rowScores[i] + next) / 3;
    }
    const double peak = *std::max_element(smooth.begin(), smooth.end());
    std::vector<double> sorted = smooth;
    std::sort(sorted.begin(), sorted.end());
    // The band covers 54% of the rows of most programs and the text 10%:
    // the lowest fifth of the rows is background. The 3840x2160 band covers
    // 77%, so that on an outline a little inside such a screen the fifth
    // reaches into the band: then the lowest tenth.
    constexpr std::size_t BACKGROUND_SHARE = 5;
    constexpr std::size_t TALL_BAND_BACKGROUND_SHARE = 10;
    constexpr double MIN_PEAK = 0.5;  // 8-bit levels: below it there is no ruler
    constexpr double PEAK_OVER_FLOOR = 3.0;
    double floor = sorted[n / BACKGROUND_SHARE];
    if (peak < PEAK_OVER_FLOOR * floor) {
        floor = sorted[n / TALL_BAND_BACKGROUND_SHARE];
    }
    if (peak < MIN_PEAK || peak < PEAK_OVER_FLOOR * floor) {
        return band;
    }
    const double level = 0.5 * (peak + floor);  // halfway, BAND_LEVEL
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < n;) {
        if (smooth[i] <= level) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && smooth[j] > level) {
            ++j;
        }
        if (j - i > bestLength) {
            bestLength = j - i;
            bestStart = i;
        }
        i = j;
    }
    if (bestLength < 2) {
        return band;
    }
    std::pair<double, double> levels{level, level};
    if (reach < BAND_LEVEL) {
        levels = reachOn(smooth, floor, floor + reach * (peak - floor), bestStart, bestLength);
    }
    const auto [topLevel, bottomLevel] = levels;
    // Sub-row edges: where the score crosses the edge's level between two
    // rows.
    auto crossing = [&](std::size_t outside, std::size_t inside, double edge) {
        const double a = smooth[outside];
        const double b = smooth[inside];
        const double f = b > a ? (edge - a) / (b - a) : 0.5;
        return static_cast<double>(outside) + 0.5 + f * (static_cast<double>(inside) - static_cast<double>(outside));
    };
    const std::size_t last = bestStart + bestLength - 1;
    const double top = bestStart > 0 ? crossing(bestStart - 1, bestStart, topLevel) : 0.0;
    const double bottom = last + 1 < n ? crossing(last + 1, last, bottomLevel) : static_cast<double>(n);
    band.top = top / static_cast<double>(n);
    band.bottom = bottom / static_cast<double>(n);
    band.found = true;
    return band;
}

double apparentAspect(const Quad& q) {
    auto length = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const double width = length(q[0], q[1]) + length(q[3], q[2]);
    const double height = length(q[0], q[3]) + length(q[1], q[2]);
    return height > 0 ? width / height : 0.0;
}

double bandError(const Band& band, const Profile& p) {
    const double h = p.height;
    return std::abs(band.top - p.bandTop() / h) + std::abs(band.bottom - p.bandBottom() / h);
}

std::vector<std::size_t> profileCandidates(const Band& band, double aspect) {
    std::vector<std::size_t> fitting;
    if (!band.found || aspect <= 0) {
        return fitting;
    }
    // The band's edges after rectification are exact up to blur, within
    // about 1% of the height. The outline's aspect is foreshortened by up
    // to 1/cos(25 degrees), about 10%, and a program may be stretched from
    // 4:3 to 16:9 or squeezed back (log(4/3) = 0.29) before it counts.
    constexpr double BAND_TOLERANCE = 0.02;
    constexpr double ASPECT_FREE = 0.1 + 0.29;
    constexpr double ASPECT_TOLERANCE = 0.05;
    constexpr double MAX_BAND_ERROR = 0.06;
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < PROFILES.size(); ++i) {
        const Profile& p = PROFILES[i];
        const double error = bandError(band, p);
        if (error > MAX_BAND_ERROR) {
            continue;
        }
        const double aspectError = std::max(0.0, std::abs(std::log(aspect / p.aspect())) - ASPECT_FREE);
        scored.emplace_back(error / BAND_TOLERANCE + aspectError / ASPECT_TOLERANCE, i);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::transform(scored.begin(), scored.end(), std::back_inserter(fitting),
                   [](const auto& s) { return s.second; });
    return fitting;
}

std::optional<std::size_t> identifyProfile(const Band& band, double aspect) {
    const std::vector<std::size_t> fitting = profileCandidates(band, aspect);
    if (fitting.empty()) {
        return std::nullopt;
    }
    return fitting.front();
}

ColumnProfiles columnProfiles(const cv::Mat& band) { return columnProfiles(rowMeans(band)); }

ColumnProfiles columnProfiles(const RowMeans& means) {
    ColumnProfiles out;
    out.red.resize(means.red.size());
    out.bar.resize(means.red.size());
    for (std::size_t x = 0; x < means.red.size(); ++x) {
        out.red[x] = means.red[x];
        out.bar[x] = means.green[x] - means.red[x];
    }
    return out;
}

std::vector<double> brightnessProfile(const cv::Mat& band) {
    cv::Mat mean;
    cv::reduce(band, mean, 0, cv::REDUCE_AVG, CV_32F);
    std::vector<double> out(static_cast<std::size_t>(mean.cols));
    const auto* px = mean.ptr<cv::Vec3f>(0);
    for (int x = 0; x < mean.cols; ++x) {
        out[static_cast<std::size_t>(x)] = static_cast<double>(px[x][0]) + px[x][1] + px[x][2];
    }
    return out;
}

std::vector<double> evenedBarProfile(const cv::Mat& band) {
    constexpr int GREEN = 1;
    // The bar and the lines cover a few percent of a row's columns: the
    // level above all but those is the row's green at its brightest.
    constexpr double BRIGHTEST_SHARE = 0.97;
    constexpr double MIN_RANGE = 4.0;  // 8-bit levels: below, the row saw no green
    constexpr double SCALE = 128.0;    // the evened brightest green, in 8-bit levels
    const auto cols = static_cast<std::size_t>(band.cols);
    std::vector<double> sum(cols, 0.0);
    std::vector<double> values(cols);
    int rows = 0;
    for (int y = 0; y < band.rows; ++y) {
        const auto* row = band.ptr<cv::Vec3f>(y);
        for (std::size_t x = 0; x < cols; ++x) {
            values[x] = row[x][GREEN];
        }
        std::vector<double> sorted = values;
        const double background = median(sorted);
        const auto high = sorted.begin() + static_cast<std::ptrdiff_t>(BRIGHTEST_SHARE * static_cast<double>(cols - 1));
        std::nth_element(sorted.begin(), high, sorted.end());
        const double range = *high - background;
        if (range < MIN_RANGE) {
            continue;
        }
        for (std::size_t x = 0; x < cols; ++x) {
            sum[x] += (values[x] - background) / range * SCALE;
        }
        ++rows;
    }
    if (rows > 0) {
        std::transform(sum.begin(), sum.end(), sum.begin(), [rows](double v) { return v / rows; });
    }
    return sum;
}

namespace {

// How far to either side of a line its background is looked at, in columns:
// some a third of a slot is background even for a soft line, and a line
// needs at least two columns beside it to stand above them.
int lineSide(const Profile& p) {
    constexpr double SIDE_SHARE = 0.3;  // of a slot
    constexpr int MIN_SIDE = 2;         // columns
    return std::max(MIN_SIDE, static_cast<int>(std::lround(SIDE_SHARE * p.slotWidth)));
}

// Coarse search: spacings within `range` of the slot width, in steps that
// move the last line by half a column; offsets within half a slot of line
// 0's column, in half-column steps. False when no line shows at all.
// A lattice's score: the response summed at its lines, line 0 first.
// A few neighbouring offsets are summed side by side, each in that order
// (the additions of one do not wait on another's).
constexpr int SIDE_BY_SIDE = 4;
using SideBySide = std::array<double, SIDE_BY_SIDE>;

// The scores of the lattices of `lines` lines at `spacing` from each of
// `offset`'s first `lanes`; false, with the scores part summed, when none
// of them can come to `best`: no line adds more than `highest`, the
// highest response (its interpolation's rounding, and the sum's over a
// ruler's lines, are far inside ROUNDING of it), so such a lattice would
// not have been taken.
bool scoresSideBySide(const std::vector<double>& response, const SideBySide& offset, int lanes, double spacing,
                      int lines, double highest, double best, SideBySide& score) {
    constexpr double ROUNDING = 1e-9;
    constexpr int BETWEEN_CHECKS = 8;  // lines
    score.fill(0.0);
    for (int k = 0; k < lines; ++k) {
        const double along = spacing * k;
        for (std::size_t b = 0; b < SIDE_BY_SIDE; ++b) {
            score[b] += interpolate(response, offset[b] + along);
        }
        const double rest = (lines - k - 1) * highest;
        if ((k + 1) % BETWEEN_CHECKS == 0 &&
            std::all_of(score.begin(), score.begin() + lanes,
                        [&](double sum) { return (sum + rest) * (1 + ROUNDING) < best; })) {
            return false;
        }
    }
    return true;
}

bool searchLattice(const std::vector<double>& response, const Profile& p, double range,
                   Lattice& lattice) {
    const double s = p.slotWidth;
    const double spacingStep = 0.5 / p.lineCount;
    const auto spacings = static_cast<int>(2 * range * s / spacingStep) + 1;
    const int offsets = p.slotWidth * 2;  // half-column steps across one slot
    const double highest = response.empty() ? 0.0 : *std::max_element(response.begin(), response.end());
    double bestScore = -1;
    for (int i = 0; i < spacings; ++i) {
        const double spacing = s * (1 - range) + i * spacingStep;
        for (int first = 0; first < offsets; first += SIDE_BY_SIDE) {
            SideBySide offset{};
            for (int b = 0; b < SIDE_BY_SIDE; ++b) {
                offset[static_cast<std::size_t>(b)] = p.lineColumn(0) - 0.5 * s + 0.5 * (first + b);
            }
            const int lanes = std::min(SIDE_BY_SIDE, offsets - first);
            SideBySide score{};
            if (!scoresSideBySide(response, offset, lanes, spacing, p.lineCount, highest, bestScore, score)) {
                continue;
            }
            // Weighed in the offsets' order.
            for (std::size_t b = 0; b < static_cast<std::size_t>(lanes); ++b) {
                if (score[b] > bestScore) {
                    bestScore = score[b];
                    lattice.offset = offset[b];
                    lattice.spacing = spacing;
                }
            }
        }
    }
    return bestScore > 0;
}

}  // namespace

Lattice locateRulerLines(const std::vector<double>& red, const Profile& p, const Lattice* hint,
                         bool followBends, bool firstMayFade) {
    Lattice lattice;
    const double s = p.slotWidth;
    const std::vector<double> response = lineResponse(red, lineSide(p));
    constexpr double SPACING_RANGE = 0.03;
    if (hint != nullptr && hint->found) {
        lattice.offset = hint->offset;
        lattice.spacing = hint->spacing;
    } else if (!searchLattice(response, p, SPACING_RANGE, lattice)) {
        return lattice;
    }
    // Refined on each line's own centre.
    if (!fitLattice(response, p, lattice)) {
        return lattice;
    }
    measureLines(red, p, lattice, false);
    // Line 0 lies on the screen's first column: a lattice shifted by more
    // than a third of a slot from it does not belong to this outline. The last line
    // must stand within half a slot of where the outline puts it, too: an
    // outline that lost a slot at one end (a screen cut by the picture's
    // edge, or whose first line is hidden) stretches the lattice by one
    // line over the ruler, and where the ruler has no lines beyond the
    // sweep to tell, the count would otherwise slip by one.
    constexpr double MAX_OFFSET = 0.33;
    constexpr double MAX_LAST_LINE_SHIFT = 0.5;
    constexpr double MIN_LINES_FOUND = 0.8;
    auto placed = [&](const Lattice& l, double range) {
        const double last = lineAt(l, p.lineCount - 1);
        // The spacing at both ends and in the middle.
        const double k = p.lineCount - 1;
        auto steadySpacing = [&](double at) {
            return std::abs((lineAt(l, at + 1) - lineAt(l, at)) / s - 1) <= range;
        };
        return std::abs(l.offset - p.lineColumn(0)) <= MAX_OFFSET * s &&
               std::abs(last - p.lineColumn(p.lineCount - 1)) <= MAX_LAST_LINE_SHIFT * s &&
               steadySpacing(0) && steadySpacing(k / 2) && steadySpacing(k - 1) &&
               l.linesFound >= MIN_LINES_FOUND * p.lineCount && l.endsFound && linesFollow(response, p, l);
    };
    lattice.found = placed(lattice, SPACING_RANGE);
    if (lattice.found || hint != nullptr || !followBends) {
        return lattice;
    }
    // The last resort of the thorough pass, after a bent ruler: line 0
    // faded into the room (measureLines).
    auto fadedFirst = [&]() {
        Lattice faded = lattice;
        measureLines(red, p, faded, true);
        faded.found = placed(faded, SPACING_RANGE);
        return faded;
    };
    // A lens bends the ruler: its lines followed one by one, their spacing
    // changing by up to BENT_SPACING along it.
    constexpr double BENT_SPACING = 0.1;
    Lattice bent = lattice;
    if (followBentLattice(response, p, bent)) {
        measureLines(red, p, bent, false);
        // Every line of it stands out, each a slot from the next: a bend
        // that fitted the lattice of a program with one line more (or
        // less) would leave one in a gap or put two on one line.
        bool steady = true;
        for (int k = 0; k + 1 < p.lineCount; ++k) {
            steady = steady && std::abs((lineAt(bent, k + 1) - lineAt(bent, k)) / s - 1) <= BENT_SPACING;
        }
        bent.found = steady && bent.linesFound == p.lineCount && placed(bent, BENT_SPACING);
        if (bent.found) {
            return bent;
        }
    }
    if (!firstMayFade) {
        return lattice;
    }
    const Lattice faded = fadedFirst();
    return faded.found ? faded : lattice;
}

namespace {

// A uniform lattice of lines over a whole response: its spacing as a share
// of the slot width, and its first line's column.
struct UniformLattice {
    double scale = 1;
    double offset = 0;
};

// The lattice that `score(sum, lines)` rates best, of the sum of the
// response at its lines inside the band: spacings within RANGE of the slot
// width `s` in steps of STEP, every phase in half-column steps.
template <typename Score>
UniformLattice searchUniformLattice(const std::vector<double>& response, double s, Score score) {
    constexpr double RANGE = 0.15;
    constexpr double STEP = 0.0025;  // of the spacing
    constexpr int STEPS = 120;       // 2 * RANGE / STEP
    const auto width = static_cast<double>(response.size());
    double best = -1;
    UniformLattice out;
    for (int i = 0; i <= STEPS; ++i) {
        const double scale = 1 - RANGE + STEP * i;
        const double spacing = s * scale;
        for (int j = 0; j < static_cast<int>(2 * spacing); ++j) {
            const double offset = 0.5 * j;
            double sum = 0;
            int lines = 0;
            for (; offset + spacing * lines < width; ++lines) {
                sum += interpolate(response, offset + spacing * lines);
            }
            const double value = score(sum, lines);
            if (value > best) {
                best = value;
                out = {scale, offset};
            }
        }
    }
    return out;
}

}  // namespace

double rulerScale(const std::vector<double>& red, const Profile& p) {
    return fitRulerScale(red, p).scale;
}

ScaledRuler fitRulerScale(const std::vector<double>& red, const Profile& p) {
    const double s = p.slotWidth;
    const std::vector<double> response = lineResponse(red, lineSide(p));
    const auto width = static_cast<double>(red.size());
    // The mean response at the lines inside the band.
    const UniformLattice fit =
        searchUniformLattice(response, s, [](double sum, int lines) { return lines > 0 ? sum / lines : 0.0; });
    const double bestScale = fit.scale;
    const double bestOffset = fit.offset;
    ScaledRuler out;
    out.scale = bestScale;
    // Each line's height over the middles of the slots beside it, and the
    // spread of neighbouring middles.
    const double spacing = s * bestScale;
    std::vector<double> heights;
    std::vector<double> steps;
    double previousMid = -1;
    for (int k = 0; bestOffset + spacing * (k + 0.5) < width - 1; ++k) {
        const double x = bestOffset + spacing * k;
        const double mid = interpolate(red, x + 0.5 * spacing);
        if (x - 0.5 * spacing >= 0) {
            heights.push_back(interpolate(red, x) - 0.5 * (interpolate(red, x - 0.5 * spacing) + mid));
        }
        if (previousMid >= 0) {
            steps.push_back(mid - previousMid);
        }
        previousMid = mid;
    }
    const double noise = std::max(robustSpread(steps) / std::sqrt(2.0), MIN_NOISE);
    out.clarity = median(heights) / noise;
    return out;
}

namespace {

// The uniform lattice that best fits up to the ruler's count of lines
// anywhere in `response`, its spacing within RANGE of the slot width.
void bestLattice(const std::vector<double>& response, const Profile& p, double& spacing, double& offset) {
    const double s = p.slotWidth;
    // The ruler's count of lines at most: the sum over them.
    const UniformLattice fit = searchUniformLattice(response, s, [&](double sum, int lines) {
        return lines > 0 ? sum * std::min(1.0, static_cast<double>(p.lineCount) / lines) : 0.0;
    });
    spacing = s * fit.scale;
    offset = fit.offset;
}

// Following a ruler's lines one by one from a clear line at `start`.
struct LineFollower {
    const std::vector<double>& red;
    const std::vector<double>& response;
    double clear;  // the least height of a line

    // How far a line at x stands above both the slot middles beside it
    // (the edge of the screen, or of something in front of it, steps up
    // to one side only).
    double height(double x, double step) const {
        const double line = std::max({interpolate(red, x - 0.5), interpolate(red, x), interpolate(red, x + 0.5)});
        return line - std::max(interpolate(red, x - 0.5 * step), interpolate(red, x + 0.5 * step));
    }

    // The lines followed from `start` in `direction` (+1 or -1), each
    // looked for a slot on from the last at the spacing of the last few,
    // so that the spacing may drift along the ruler; a single faint line
    // is stepped over. Returns the lines found beyond `start` and puts the
    // last one's column in `end`; -1 when the profile ends first.
    int follow(double start, double spacing, double direction, double& end) const {
        constexpr double FOLLOW = 0.3;  // weight of the newest step in the spacing
        // A line also stands at least this share of the lines' mean height
        // found so far: the ruler's lines are alike, a speck of the room is not.
        constexpr double ALIKE = 0.3;
        const auto width = static_cast<double>(red.size());
        double at = start;
        double step = spacing;
        double heights = height(start, spacing);
        int counted = 1;
        int lines = 0;
        end = start;
        for (bool found = true; found;) {
            found = false;
            for (const int skip : {1, 2}) {
                const double guess = at + direction * step * skip;
                if (guess < 0 || guess > width - 1) {
                    return -1;  // the band looked at ends before the ruler does
                }
                double peak = 0;
                double top = 0;
                if (peakNear(response, guess, LINE_REACH * step, peak, top) &&
                    height(peak, step) > std::max(clear, ALIKE * heights / counted)) {
                    heights += height(peak, step);
                    ++counted;
                    step = (1 - FOLLOW) * step + FOLLOW * std::abs(peak - at) / skip;
                    at = peak;
                    lines += skip;
                    found = true;
                    break;
                }
            }
        }
        end = at;
        return lines;
    }
};

}  // namespace

std::optional<RulerEnds> findRulerEnds(const std::vector<double>& red, const Profile& p) {
    const std::vector<double> response = lineResponse(red, lineSide(p));
    const auto width = static_cast<double>(red.size());
    double spacing = 0;
    double offset = 0;
    bestLattice(response, p, spacing, offset);
    // The background's spread between the lattice's places; a line stands
    // CLEAR_LINE spreads above it.
    std::vector<double> steps;
    for (int k = 1; offset + spacing * (k + 0.5) < width; ++k) {
        const double x = offset + spacing * k;
        steps.push_back(interpolate(red, x + 0.5 * spacing) - interpolate(red, x - 0.5 * spacing));
    }
    const LineFollower lines{red, response,
                             CLEAR_LINE * std::max(robustSpread(steps) / std::sqrt(2.0), MIN_NOISE)};
    // From the clearest line of the lattice, to either side.
    double start = offset;
    for (int k = 0; offset + spacing * k < width; ++k) {
        if (lines.height(offset + spacing * k, spacing) > lines.height(start, spacing)) {
            start = offset + spacing * k;
        }
    }
    if (lines.height(start, spacing) <= lines.clear) {
        return std::nullopt;
    }
    RulerEnds ends;
    const int before = lines.follow(start, spacing, -1, ends.first);
    const int after = lines.follow(start, spacing, 1, ends.last);
    // Exactly the program's lines, the ruler ending inside the band.
    if (before < 0 || after < 0 || before + after + 1 != p.lineCount) {
        return std::nullopt;
    }
    return ends;
}

std::vector<double> slotEnergies(const std::vector<double>& bar, const Lattice& lattice) {
    // The middle of a slot: from a fifth to four fifths of the way between
    // its lines, clear of the lines and of the blur around the bar's edges.
    constexpr double INNER_FROM = 0.2;
    constexpr double INNER_TO = 0.8;
    std::vector<double> energies(SLOTS, 0.0);
    for (int k = 0; k < SLOTS; ++k) {
        const double from = lineAt(lattice, k + INNER_FROM);
        const double to = lineAt(lattice, k + INNER_TO);
        double sum = 0;
        int count = 0;
        for (int x = static_cast<int>(std::ceil(from)); x <= static_cast<int>(std::floor(to)); ++x) {
            if (x >= 0 && x < static_cast<int>(bar.size())) {
                sum += bar[static_cast<std::size_t>(x)];
                ++count;
            }
        }
        energies[static_cast<std::size_t>(k)] = count > 0 ? sum / count : 0.0;
    }
    const double background = median(energies);
    std::transform(energies.begin(), energies.end(), energies.begin(),
                   [background](double e) { return e - background; });
    return energies;
}

std::vector<double> rowwiseBarEnergies(const cv::Mat& band, const Lattice& lattice) {
    // Slots either side of each slot's background: the bar and a frame
    // change's second slot are two of nine.
    constexpr int REACH = 4;
    constexpr int WINDOW = 2 * REACH + 1;
    std::vector<double> sum(SLOTS, 0.0);
    std::vector<double> bar(static_cast<std::size_t>(band.cols));
    std::vector<double> window(WINDOW);
    for (int y = 0; y < band.rows; ++y) {
        const auto* row = band.ptr<cv::Vec3f>(y);
        for (int x = 0; x < band.cols; ++x) {
            bar[static_cast<std::size_t>(x)] = row[x][1] - row[x][2];
        }
        const std::vector<double> energies = slotEnergies(bar, lattice);
        for (int k = 0; k < SLOTS; ++k) {
            // The window kept inside the ruler at its ends.
            const int from = std::clamp(k - REACH, 0, SLOTS - WINDOW);
            std::copy_n(energies.begin() + from, WINDOW, window.begin());
            sum[static_cast<std::size_t>(k)] += energies[static_cast<std::size_t>(k)] - median(window);
        }
    }
    const double background = median(sum);
    std::transform(sum.begin(), sum.end(), sum.begin(), [&](double e) { return (e - background) / std::max(1, band.rows); });
    return sum;
}

BarReading classifyBar(const std::vector<double>& energies) {
    BarReading out;
    SlotReading& r = out.slot;
    const auto maxIt = std::max_element(energies.begin(), energies.end());
    const int m = static_cast<int>(maxIt - energies.begin());
    const double top = *maxIt;
    auto at = [&](int k) { return energies[static_cast<std::size_t>((k + SLOTS) % SLOTS)]; };
    std::vector<double> rest;
    double strongestOther = 0;
    for (int k = 0; k < SLOTS; ++k) {
        const int d = std::abs(k - m);
        if (d > 1 && d < SLOTS - 1) {
            rest.push_back(energies[static_cast<std::size_t>(k)]);
            strongestOther = std::max(strongestOther, energies[static_cast<std::size_t>(k)]);
        }
    }
    // The background's spread between slots, floored at a quarter of an
    // 8-bit level for a noiseless picture.
    const double noise = std::max(robustSpread(rest), MIN_NOISE);
    r.barContrast = top / noise;
    constexpr double MIN_BAR_CONTRAST = 8.0;  // noise spreads
    constexpr double MIN_BAR_LEVEL = 2.0;     // 8-bit levels
    if (r.barContrast < MIN_BAR_CONTRAST || top < MIN_BAR_LEVEL) {
        out.status = ScreenStatus::NoBar;
        return out;
    }
    // A bar in a slot that is neither the brightest's nor its neighbour's
    // is a reflection or a third frame: nothing to trust.
    constexpr double STRAY_SHARE = 0.3;
    if (strongestOther > STRAY_SHARE * top) {
        out.status = ScreenStatus::StrayBar;
        return out;
    }
    const int before = (m + SLOTS - 1) % SLOTS;
    const int after = (m + 1) % SLOTS;
    const int n = at(after) >= at(before) ? after : before;
    // Blur spills the bar into both neighbours alike, the next frame's bar
    // into one: what the one holds beyond the other is the next frame's.
    const int opposite = n == after ? before : after;
    const double neighbour = std::max(0.0, at(n));
    const double beyondBlur = std::max(0.0, at(n) - std::max(0.0, at(opposite)));
    r.slot = m;
    // Blur spills less than a tenth of the bar into a neighbour's middle; a
    // fifth or more is the next frame's bar.
    constexpr double FRAME_CHANGE_SHARE = 0.2;
    if (beyondBlur < FRAME_CHANGE_SHARE * top) {
        out.status = ScreenStatus::Ok;
        r.slotValue = m;
        return out;
    }
    out.status = ScreenStatus::FrameChange;
    r.otherSlot = n;
    r.weight = top / (top + neighbour);
    const double fraction = 1 - r.weight;
    r.slotValue = n == after ? m + fraction : std::fmod(m - fraction + SLOTS, SLOTS);
    return out;
}

}  // namespace quorvane
