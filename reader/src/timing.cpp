#include "timing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include <opencv2/core.hpp>

#include "heights.h"
#include "profiles.h"
#include "quorvane/statistics.h"
#include "rectify.h"
#include "status_text.h"

namespace quorvane {

double barRow(const ScreenResult& screen, cv::Size decoded, int quarters) {
    const cv::Point2d middle = [&] {
        if (!screen.profile) {
            return cv::Point2d((screen.corners[0] + screen.corners[1] + screen.corners[2] + screen.corners[3]) *
                               0.25F);
        }
        const Profile& p = PROFILES[*screen.profile];
        return cv::Point2d(mapPoint(screen.toPicture, {p.slotMiddle(std::max(screen.slot.slot, 0)), p.bandMiddle()}));
    }();
    // The decoded picture's row of a point of the picture turned to read it.
    constexpr int TURNS = 4;
    switch (((quarters % TURNS) + TURNS) % TURNS) {
    case 1:  // clockwise: the decoded rows run right to left
        return decoded.height - 1 - middle.x;
    case 2:
        return decoded.height - 1 - middle.y;
    case 3:
        return middle.x;
    default:
        return middle.y;
    }
}

double longestReadout(double fps) {
    constexpr double MS = 1000.0;
    return fps > 0 ? std::min(MAX_READOUT_MS, MS / fps) : MAX_READOUT_MS;
}

void applyShutter(Reading& reading, const Settings& settings, cv::Size decoded, int quarters,
                  double longestReadoutMs, const ReadoutEstimate* estimate) {
    reading.shutter.reset();
    if ((!reading.lag && !reading.weightedLag) || !reading.reference || reading.screens.size() < 2 ||
        decoded.height <= 0) {
        return;
    }
    const ScreenResult& ref = reading.screens[*reading.reference];
    const ScreenResult& other = reading.screens[1 - *reading.reference];
    ShutterTiming timing;
    timing.referenceRow = barRow(ref, decoded, quarters);
    timing.otherRow = barRow(other, decoded, quarters);
    timing.rowsApart = (timing.otherRow - timing.referenceRow) / decoded.height;
    // The other screen, read rowsApart of the readout later, shows a frame
    // that much newer: the lag read is short by that time in frames.
    constexpr double MS = 1000.0;
    const double framesPerMs = reading.refresh.hz / MS;
    if (settings.readoutMs) {
        timing.readoutMs = settings.readoutMs;
        timing.correction = timing.rowsApart * *settings.readoutMs * framesPerMs;
    } else if (estimate != nullptr) {
        // In the displays' own refresh periods, as the tears measured it.
        timing.readoutMs = estimate->ms;
        timing.readoutEstimated = true;
        timing.correction = timing.rowsApart * std::max(0.0, estimate->periods);
    } else {
        timing.possibleError = timing.rowsApart * longestReadoutMs * framesPerMs;
    }
    reading.shutter = timing;
}

double shutterFrames(double rowsApart, double readoutMs, double hz) {
    constexpr double MS = 1000.0;
    return rowsApart * readoutMs * hz / MS;
}

}  // namespace quorvane

namespace quorvane {
namespace {

// The green channel's mean at picture points, each bilinear; none when one
// lies outside the picture. The bar is green and bright in it, the text
// and the background dark. (The points, a slot's, are converted at once.)
template <std::size_t N>
std::optional<double> greenAt(const Pixels& pixels, const std::array<cv::Point2f, N>& at) {
    std::array<cv::Point, N> corner;
    cv::Rect bounds;
    for (std::size_t i = 0; i < N; ++i) {
        corner[i] = {static_cast<int>(std::floor(at[i].x - 0.5F)), static_cast<int>(std::floor(at[i].y - 0.5F))};
        if (corner[i].x < 0 || corner[i].y < 0 || corner[i].x + 1 >= pixels.size().width ||
            corner[i].y + 1 >= pixels.size().height) {
            return std::nullopt;
        }
        const cv::Rect square(corner[i], cv::Size(2, 2));
        bounds = i == 0 ? square : bounds | square;
    }
    const cv::Mat& bgr = pixels.region(bounds);
    const auto g = [&](int r, int c) { return static_cast<double>(bgr.at<cv::Vec3b>(r, c)[1]); };
    double sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const int x = corner[i].x;
        const int y = corner[i].y;
        const double fx = at[i].x - 0.5 - x;
        const double fy = at[i].y - 0.5 - y;
        sum += (1 - fy) * ((1 - fx) * g(y, x) + fx * g(y, x + 1)) + fy * ((1 - fx) * g(y + 1, x) + fx * g(y + 1, x + 1));
    }
    return sum / static_cast<double>(N);
}

}  // namespace

namespace {

// The share of the picture's rows at which a screen's point lies.
double pictureRow(const ScreenResult& s, cv::Point2d point, cv::Size size) {
    return static_cast<double>(mapPoint(s.toPicture, point).y) / size.height;
}

// The status lines stand above this row, in grey where the video's
// colour is coarser than its brightness.
constexpr double TEXT_DESCENT = 8;  // pixels below the last baseline
// Rows on each side of a tear, at least.
constexpr int MIN_SIDE = 4;
// Rows that may disagree with a split (noise, the blur's edge).
constexpr int MAX_DISAGREE = TEAR_ROWS / 16;
using RowValues = std::array<double, TEAR_ROWS>;

// Down a screen, the bar's slot's and a neighbour's light over the
// background's, per sampled row: the neighbour's share where the bar
// shows at all (`valid`), and whether the neighbour is the bar's
// successor (the next slot, rather than the one before).
struct BarShares {
    RowValues share{};
    std::array<bool, TEAR_ROWS> valid{};
    bool successor = true;
    int count = 0;  // valid rows
};

BarShares barShares(const Pixels& bgr, const ScreenResult& screen, const Profile& p, int m,
                    const ColumnsAtHeights& columns) {
    // The points across a slot's middle (few: a video's every frame is
    // sampled so).
    constexpr std::array<double, 2> ACROSS{0.35, 0.65};
    // Slots this far from the bar's show the background.
    constexpr int BACKGROUND_SLOTS = 3;
    // Levels (8-bit) the bar must stand above the background in a row.
    constexpr double MIN_LEVEL = 4.0;
    const auto level = [&](int slot, double row, double shift) -> std::optional<double> {
        const int k = ((slot % SLOTS) + SLOTS) % SLOTS;
        std::array<cv::Point2f, ACROSS.size()> at;
        for (std::size_t i = 0; i < ACROSS.size(); ++i) {
            at[i] = mapPoint(screen.toPicture, {p.barColumn(k) + ACROSS[i] * p.slotWidth + shift, row});
        }
        return greenAt(bgr, at);
    };
    // The bar's own columns, off the outline's by `columns` at the heights,
    // taken as moving steadily away from the band's middle.
    const double middle = p.bandMiddle();
    const double topRow = HEIGHTS[HEIGHT_TOP] * p.height;
    const double bottomRow = HEIGHTS[HEIGHT_BOTTOM] * p.height;
    const auto shiftAt = [&](double row) {
        return row < middle ? columns.top * (middle - row) / (middle - topRow)
                            : columns.bottom * (row - middle) / (bottomRow - middle);
    };
    RowValues mine{};
    std::array<RowValues, 2> neighbours{};  // the slot before, the slot after
    std::array<double, 2> sums{};
    BarShares out;
    for (std::size_t k = 0; k < TEAR_ROWS; ++k) {
        const double row = (static_cast<double>(k) + 0.5) / TEAR_ROWS * p.height;
        if (row < SETTINGS_BASELINE + TEXT_DESCENT) {
            continue;
        }
        // The background from one side, the other every other row.
        const int away = k % 2 == 0 ? BACKGROUND_SLOTS : -BACKGROUND_SLOTS;
        const double shift = shiftAt(row);
        const std::array<std::optional<double>, 4> v{level(m + away, row, shift), level(m, row, shift),
                                                     level(m - 1, row, shift), level(m + 1, row, shift)};
        if (std::any_of(v.begin(), v.end(), [](const std::optional<double>& x) { return !x; })) {
            continue;
        }
        const double background = *v[0];
        mine[k] = std::max(0.0, *v[1] - background);
        for (std::size_t n = 0; n < 2; ++n) {
            neighbours[n][k] = std::max(0.0, *v[2 + n] - background);
            sums[n] += neighbours[n][k];
        }
        out.valid[k] = true;
    }
    out.successor = sums[1] >= sums[0];
    const RowValues& other = neighbours[out.successor ? 1 : 0];
    for (std::size_t k = 0; k < TEAR_ROWS; ++k) {
        out.valid[k] = out.valid[k] && mine[k] + other[k] > MIN_LEVEL;
        if (out.valid[k]) {
            out.share[k] = other[k] / (mine[k] + other[k]);
            ++out.count;
        }
    }
    return out;
}

// The split of the rows into the neighbour's above and the bar's below (or
// back) that the fewest rows disagree with: (split, neighbour above), if
// few enough disagree.
std::optional<std::pair<int, bool>> bestSplit(const BarShares& b) {
    std::optional<std::pair<int, bool>> best;
    int bestCost = MAX_DISAGREE + 1;
    for (int split = MIN_SIDE; split <= TEAR_ROWS - MIN_SIDE; ++split) {
        std::array<int, 2> rows{};      // above, below the split
        std::array<int, 2> disagree{};  // with the neighbour above, below
        for (int k = 0; k < TEAR_ROWS; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (b.valid[i]) {
                const bool above = k < split;
                const bool isOther = b.share[i] > 0.5;
                ++rows[above ? 0 : 1];
                disagree[above == isOther ? 1 : 0] += 1;
            }
        }
        const int cost = std::min(disagree[0], disagree[1]);
        if (rows[0] >= MIN_SIDE && rows[1] >= MIN_SIDE && cost < bestCost) {
            bestCost = cost;
            best = std::make_pair(split, disagree[0] <= disagree[1]);
        }
    }
    return best;
}

// Whether each side of the split shows its own slot clearly, on the whole.
bool sidesClear(const BarShares& b, int split, bool otherAbove) {
    constexpr double CLEAR_SHARE = 0.25;
    std::array<double, 2> sums{};
    std::array<int, 2> counts{};
    for (int k = 0; k < TEAR_ROWS; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (b.valid[i]) {
            const std::size_t side = (k < split) == otherAbove ? 0 : 1;  // 0: the neighbour's side
            sums[side] += b.share[i];
            ++counts[side];
        }
    }
    return counts[0] > 0 && counts[1] > 0 && sums[0] / counts[0] >= 1 - CLEAR_SHARE &&
           sums[1] / counts[1] <= CLEAR_SHARE;
}

// The row, in sampled rows, where the shares cross one half near the split.
double crossing(const BarShares& b, int split) {
    constexpr int NEAR = 3;
    for (int k = std::max(0, split - NEAR); k + 1 < std::min(TEAR_ROWS, split + NEAR); ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double u = b.share[i];
        const double v = b.share[i + 1];
        if (b.valid[i] && b.valid[i + 1] && (u - 0.5) * (v - 0.5) <= 0 && u != v) {
            return k + 0.5 + (0.5 - u) / (v - u);
        }
    }
    return split;
}

// The rows near the split whose shares lie in the middle half between the
// two slots' (the tear's blur: half the exposure's share of the scan).
int blurRows(const BarShares& b, int split) {
    constexpr int NEAR = TEAR_ROWS / 4;
    constexpr double MIDDLE_HALF = 0.25;
    int rows = 0;
    for (int k = std::max(0, split - NEAR); k < std::min(TEAR_ROWS, split + NEAR); ++k) {
        const auto i = static_cast<std::size_t>(k);
        rows += b.valid[i] && std::abs(b.share[i] - 0.5) < MIDDLE_HALF ? 1 : 0;
    }
    return rows;
}

// The first row sampled below the status lines (barShares).
int firstSearched(const Profile& p) {
    return static_cast<int>(std::ceil((SETTINGS_BASELINE + TEXT_DESCENT) / p.height * TEAR_ROWS - 0.5));
}

// Whether rows without a split show the bar's own slot throughout: few
// rows the neighbour's (no more than a split tolerates), and rows valid
// MIN_SIDE inside each end of those searched, where an untorn screen's
// frame is placed (untornFrame).
bool untornRows(const BarShares& b, const Profile& p) {
    const int top = firstSearched(p) + MIN_SIDE;
    const int bottom = TEAR_ROWS - 1 - MIN_SIDE;
    if (top > bottom) {
        return false;
    }
    int firstValid = TEAR_ROWS;
    int lastValid = -1;
    int neighbour = 0;
    for (int k = 0; k < TEAR_ROWS; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (b.valid[i]) {
            firstValid = std::min(firstValid, k);
            lastValid = k;
            neighbour += b.share[i] > 0.5 ? 1 : 0;
        }
    }
    return neighbour <= MAX_DISAGREE && firstValid <= top && lastValid >= bottom;
}

}  // namespace

std::optional<Tear> findTear(const Pixels& bgr, const ScreenResult& screen) {
    return searchTear(bgr, screen).tear;
}

TearSearch searchTear(const Pixels& bgr, const ScreenResult& screen) {
    if (!screen.profile || screen.slot.slot < 0 || bgr.picture().type() != CV_8UC3) {
        return {};
    }
    return searchTear(bgr, screen, columnsAtHeights(bgr, screen));
}

std::optional<Tear> findTear(const Pixels& bgr, const ScreenResult& screen, const ColumnsAtHeights& columns) {
    return searchTear(bgr, screen, columns).tear;
}

TearSearch searchTear(const Pixels& bgr, const ScreenResult& screen, const ColumnsAtHeights& columns) {
    if (!screen.profile || screen.slot.slot < 0 || bgr.picture().type() != CV_8UC3) {
        return {};
    }
    const Profile& p = PROFILES[*screen.profile];
    const int m = screen.slot.slot;
    const BarShares shares = barShares(bgr, screen, p, m, columns);
    if (shares.count < TEAR_ROWS / 2) {
        return {};
    }
    const std::optional<std::pair<int, bool>> split = bestSplit(shares);
    if (!split) {
        return {std::nullopt, untornRows(shares, p)};
    }
    if (!sidesClear(shares, split->first, split->second)) {
        return {};
    }
    Tear tear;
    tear.row = static_cast<float>(crossing(shares, split->first) / TEAR_ROWS);
    tear.newer = static_cast<short>(shares.successor ? (m + 1) % SLOTS : m);
    const double column = p.slotMiddle(std::max<int>(0, tear.newer));
    tear.pictureRow = static_cast<float>(pictureRow(screen, {column, static_cast<double>(tear.row) * p.height}, bgr.size()));
    tear.middleRow = static_cast<float>(pictureRow(screen, {column, p.bandMiddle()}, bgr.size()));
    // The newer slot is the neighbour when it is the bar's successor.
    tear.newerAbove = shares.successor == split->second;
    tear.blurRows = static_cast<std::uint8_t>(blurRows(shares, split->first));
    return {tear, false};
}

namespace {

struct TearPoint {
    double time;    // s
    double slot;    // the newer frame's slot, unwrapped
    float row;      // share of the screen's height (as Tear holds it)
    float picture;  // the tear's row, share of the picture's rows
    bool newerAbove;
    float column;  // the newer slot's middle, share of the screen's width
};

// One screen's tears made ready to fit: those on its display's kind's
// side, their slots unwrapped, and the kind (scanning: its scan takes
// `active` of the refresh; or changing at once, 0).
struct ScreenTears {
    std::vector<TearPoint> points;
    double active = SCAN_ACTIVE;
    bool scans = true;
    double rate = 0;  // the slots' advance, per second
};

// Least squares of z = rho * t + k * Y + c_s over the screens' points (z =
// n + a_s * y, a_s the screen's scan share, each screen its own c_s; rho
// and k shared): rho, k and k's standard error (inflated by the
// residuals' correlation), the residuals (screen by screen) and their
// spread. `shift` is added to each scanning screen's share, and screen
// `tilted`'s rows are tilted by `tilt` (picture rows' share) across its
// width, as an outline off by that would put them.
struct Fit {
    double rho = 0;
    double k = 0;
    double kError = 0;
    double spread = 0;
    std::vector<double> residuals;
};

// Whether the tears' rows move in the picture otherwise than with the
// time (each screen's own mean aside): else the readout and the refresh
// cannot be told apart (a screen upright in the picture, its tear
// standing still or moving steadily), whatever the fit's inverse says.
bool rowsMoveOnTheirOwn(const std::vector<const ScreenTears*>& screens, std::size_t count) {
    double tt = 0;
    double ty = 0;
    double yy = 0;
    for (const ScreenTears* s : screens) {
        double meanT = 0;
        double meanY = 0;
        for (const TearPoint& p : s->points) {
            meanT += p.time;
            meanY += p.picture;
        }
        meanT /= static_cast<double>(s->points.size());
        meanY /= static_cast<double>(s->points.size());
        for (const TearPoint& p : s->points) {
            tt += (p.time - meanT) * (p.time - meanT);
            ty += (p.time - meanT) * (p.picture - meanY);
            yy += (p.picture - meanY) * (p.picture - meanY);
        }
    }
    // (a tenth of a pixel of a 1000-row picture, in its rows' share)
    constexpr double MIN_OWN_MOVE = 1e-4;
    const double own = tt > 0 ? yy - ty * ty / tt : yy;
    return own >= MIN_OWN_MOVE * MIN_OWN_MOVE * static_cast<double>(count);
}

// One tear's row of the fit's design (time, picture row, its screen's
// constant) and its value z = n + a_s * y.
class TearRows {
public:
    TearRows(const std::vector<const ScreenTears*>& screens, double shift, std::size_t tilted, double tilt)
        : screens_(screens), shift_(shift), tilted_(tilted), tilt_(tilt), x_(2 + screens.size()) {
        for (const ScreenTears* s : screens) {
            t0_ = count_ == 0 ? s->points.front().time : std::min(t0_, s->points.front().time);
            count_ += s->points.size();
        }
    }
    std::size_t size() const { return x_.size(); }
    std::size_t count() const { return count_; }
    // The design's row of screen s's point p, and its z.
    double set(const TearPoint& p, std::size_t s) {
        constexpr float MIDDLE = 0.5F;
        std::fill(x_.begin(), x_.end(), 0.0);
        x_[0] = p.time - t0_;
        x_[1] = s == tilted_ ? p.picture + tilt_ * (p.column - MIDDLE) : p.picture;
        x_[2 + s] = 1.0;
        return p.slot + (screens_[s]->scans ? screens_[s]->active + shift_ : 0.0) * p.row;
    }
    double operator[](std::size_t i) const { return x_[i]; }

private:
    const std::vector<const ScreenTears*>& screens_;
    double shift_;
    std::size_t tilted_;
    double tilt_;
    std::vector<double> x_;
    double t0_ = 0;
    std::size_t count_ = 0;
};

std::optional<Fit> fitTears(const std::vector<const ScreenTears*>& screens, double shift = 0.0,
                            std::size_t tilted = SIZE_MAX, double tilt = 0.0) {
    if (std::any_of(screens.begin(), screens.end(), [](const ScreenTears* s) { return s->points.empty(); })) {
        return std::nullopt;
    }
    TearRows rows(screens, shift, tilted, tilt);
    const std::size_t count = rows.count();
    if (!rowsMoveOnTheirOwn(screens, count)) {
        return std::nullopt;
    }
    const int n = static_cast<int>(rows.size());
    cv::Mat normal = cv::Mat::zeros(n, n, CV_64F);
    cv::Mat right = cv::Mat::zeros(n, 1, CV_64F);
    for (std::size_t s = 0; s < screens.size(); ++s) {
        for (const TearPoint& p : screens[s]->points) {
            const double z = rows.set(p, s);
            for (int i = 0; i < n; ++i) {
                right.at<double>(i) += rows[static_cast<std::size_t>(i)] * z;
                for (int j = 0; j < n; ++j) {
                    normal.at<double>(i, j) += rows[static_cast<std::size_t>(i)] * rows[static_cast<std::size_t>(j)];
                }
            }
        }
    }
    cv::Mat inverse;
    if (cv::invert(normal, inverse, cv::DECOMP_SVD) <= 0) {
        return std::nullopt;
    }
    const cv::Mat beta = inverse * right;
    Fit fit;
    fit.rho = beta.at<double>(0);
    fit.k = beta.at<double>(1);
    fit.residuals.reserve(count);
    double squares = 0;
    for (std::size_t s = 0; s < screens.size(); ++s) {
        for (const TearPoint& p : screens[s]->points) {
            const double z = rows.set(p, s);
            double predicted = 0;
            for (int i = 0; i < n; ++i) {
                predicted += rows[static_cast<std::size_t>(i)] * beta.at<double>(i);
            }
            const double r = z - predicted;
            fit.residuals.push_back(r);
            squares += r * r;
        }
    }
    const double dof = static_cast<double>(count) - n;
    if (dof <= 0) {
        return std::nullopt;
    }
    // A tear's row is not measured finer than this share of the screen,
    // a quarter of the rows sampled apart (the fits that hold leave 0.002
    // to 0.005): a fit that leaves less fits too well to tell its error.
    constexpr double MIN_SPREAD = 0.25 / TEAR_ROWS;
    fit.spread = std::max(MIN_SPREAD, std::sqrt(squares / dof));
    // Neighbouring frames' errors repeat each other: the residuals' series
    // tells how many of them count.
    const Statistics series = describeSeries(fit.residuals);
    const double inflation = series.effective > 0 ? std::sqrt(static_cast<double>(count) / series.effective) : 1.0;
    fit.kError = fit.spread * std::sqrt(std::max(0.0, inverse.at<double>(1, 1))) * inflation;
    return fit;
}

// The readout from tears: k (the readout in refresh periods), its
// standard error, and rho.
struct TearEstimate {
    double k = 0;
    double error = 0;
    double rho = 0;
    int tears = 0;
};

// At least this many tears on a screen, from frames that span the phase.
constexpr std::size_t MIN_TEARS = 40;

std::optional<ScreenTears> prepareScreen(std::vector<TearPoint> points) {
    // A display that scans shows the newer frame above its tear, one that
    // changes at once under a rolling shutter below; a tear on the other
    // side than its kind's is none (a bar sampled off its column where the
    // outline is off, which stands still from frame to frame). Most
    // displays scan: one is taken to change at once only when too few of
    // its tears show the newer frame above.
    const auto above = std::count_if(points.begin(), points.end(), [](const TearPoint& p) { return p.newerAbove; });
    const bool newerAbove = static_cast<std::size_t>(above) >= MIN_TEARS;
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](const TearPoint& p) { return p.newerAbove != newerAbove; }),
                 points.end());
    if (points.size() < MIN_TEARS) {
        return std::nullopt;
    }
    // The refresh in the camera's clock, from the frames that follow each
    // other: the slots advance by less than the wrap between them.
    // over runs of RUN pairs, each pair's advance taken below the wrap.
    constexpr std::size_t RUN = 16;
    std::vector<double> rates;
    for (std::size_t start = 1; start + RUN <= points.size(); start += RUN) {
        double dt = 0;
        double dn = 0;
        for (std::size_t i = start; i < start + RUN; ++i) {
            dt += points[i].time - points[i - 1].time;
            dn += std::fmod(points[i].slot - points[i - 1].slot + 2 * SLOTS, SLOTS);
        }
        if (dt > 0) {
            rates.push_back(dn / dt);
        }
    }
    if (rates.empty()) {
        return std::nullopt;
    }
    std::nth_element(rates.begin(), rates.begin() + static_cast<long>(rates.size() / 2), rates.end());
    const double rate = rates[rates.size() / 2];
    if (rate <= 0) {
        return std::nullopt;
    }
    // Unwrapped slots: the frame number each tear shows.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double expected = points[i - 1].slot + rate * (points[i].time - points[i - 1].time);
        const double wraps = std::round((expected - points[i].slot) / SLOTS);
        points[i].slot += wraps * SLOTS;
    }
    ScreenTears screen;
    screen.points = std::move(points);
    screen.rate = rate;
    // A display that changes its whole picture at once shows its tears
    // only through the shutter, k >= 0; one that scans makes k < 0 when
    // fitted as whole-frame (its scan outruns the readout).
    screen.scans = false;
    const std::optional<Fit> whole = fitTears({&screen});
    if (!whole) {
        return std::nullopt;
    }
    // Scanning unless the whole-frame fit says otherwise clearly: a camera
    // at the refresh or a divisor of it shows each tear at one row, which
    // tells nothing either way, and most displays scan.
    constexpr double CLEARLY = 3.0;  // standard errors
    screen.scans = newerAbove && whole->k <= CLEARLY * whole->kError;
    screen.active = screen.scans ? SCAN_ACTIVE : 0.0;
    // Tears off the line (a slot misread, a wrap missed) are left out, in
    // their place: a long video has tens of thousands.
    const std::optional<Fit> first = fitTears({&screen});
    if (!first) {
        return std::nullopt;
    }
    constexpr double OUTLIER = 4.0;  // residual spreads
    std::vector<double> absolute;
    absolute.reserve(first->residuals.size());
    std::transform(first->residuals.begin(), first->residuals.end(), std::back_inserter(absolute),
                   [](double r) { return std::abs(r); });
    std::nth_element(absolute.begin(), absolute.begin() + static_cast<long>(absolute.size() / 2), absolute.end());
    constexpr double MAD_TO_SIGMA = 1.4826;
    const double sigma = std::max(1e-4, MAD_TO_SIGMA * absolute[absolute.size() / 2]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < screen.points.size(); ++i) {
        if (std::abs(first->residuals[i]) <= OUTLIER * sigma) {
            screen.points[kept++] = screen.points[i];
        }
    }
    screen.points.resize(kept);
    if (screen.points.size() < MIN_TEARS) {
        return std::nullopt;
    }
    return screen;
}

// The readout from the screens' tears fitted together (one screen's, or
// both: the two displays show one signal, so they share its refresh).
// An outline's top and bottom stand off their true slope across the
// screen by about this (pixels, a standard error: the reader's outlines
// against the generator's truth, within 1 pixel mostly, up to 3.6): the
// tears' picture rows across its width, which tell the readout where the
// tear stands still, are that uncertain.
constexpr double OUTLINE_TILT = 1.0;

std::optional<TearEstimate> estimateFromTears(const std::vector<const ScreenTears*>& screens, int pictureRows) {
    const std::optional<Fit> fit = fitTears(screens);
    if (!fit) {
        return std::nullopt;
    }
    TearEstimate out;
    out.k = fit->k;
    out.rho = fit->rho;
    out.error = fit->kError;
    for (const ScreenTears* s : screens) {
        out.tears += static_cast<int>(s->points.size());
    }
    // Each outline's slope is known only so well.
    for (std::size_t s = 0; s < screens.size(); ++s) {
        const std::optional<Fit> tilted = fitTears(screens, 0.0, s, OUTLINE_TILT / pictureRows);
        if (tilted) {
            const double byTilt = tilted->k - fit->k;
            out.error = std::sqrt(out.error * out.error + byTilt * byTilt);
        }
    }
    if (std::any_of(screens.begin(), screens.end(), [](const ScreenTears* s) { return s->scans; })) {
        // The scan's share is not known to better than its spread.
        const std::optional<Fit> more = fitTears(screens, SCAN_ACTIVE_SPREAD);
        if (more) {
            const double byScan = more->k - fit->k;
            out.error = std::sqrt(out.error * out.error + byScan * byScan);
        }
    }
    // The refresh the fit finds must be near the one the slots advance at
    // (which a run with a frame missed makes lower).
    constexpr double RATE_AGREEMENT = 0.1;
    const bool agree = std::all_of(screens.begin(), screens.end(), [&](const ScreenTears* s) {
        return std::abs(out.rho / s->rate - 1) <= RATE_AGREEMENT;
    });
    return agree ? std::optional<TearEstimate>(out) : std::nullopt;
}

// Each screen's tears (the reference's, the other's), in frame order.
std::array<std::vector<TearPoint>, 2> tearPoints(const Readings& readings) {
    // Counted first, so that each screen's are held without room to spare.
    std::array<std::size_t, 2> tears{};
    for (const Reading& r : readings) {
        for (std::size_t k = 0; k < 2; ++k) {
            tears[k] += r.tears[k] ? 1 : 0;
        }
    }
    std::array<std::vector<TearPoint>, 2> points;
    for (std::size_t k = 0; k < 2; ++k) {
        points[k].reserve(tears[k]);
    }
    for (const Reading& r : readings) {
        for (std::size_t k = 0; k < 2; ++k) {
            if (r.tears[k]) {
                const Tear& t = *r.tears[k];
                points[k].push_back({r.time, static_cast<double>(t.newer), t.row, t.pictureRow, t.newerAbove,
                                     (static_cast<float>(t.newer) + 0.5F) / SLOTS});
            }
        }
    }
    return points;
}

// The screens' estimates put together by their uncertainty (none when
// neither gave one), and the tears they fitted.
std::optional<TearEstimate> together(const std::array<std::optional<TearEstimate>, 2>& screens) {
    double weights = 0;
    double weighted = 0;
    double rho = 0;
    TearEstimate out;
    for (const auto& e : screens) {
        if (e && e->error > 0) {
            const double w = 1 / (e->error * e->error);
            weights += w;
            weighted += w * e->k;
            rho += w * e->rho;
            out.tears += e->tears;
        }
    }
    if (weights <= 0) {
        return std::nullopt;
    }
    out.k = weighted / weights;
    out.error = 1 / std::sqrt(weights);
    out.rho = rho / weights;
    return out;
}

}  // namespace

std::optional<ReadoutEstimate> estimateReadout(const Readings& readings, cv::Size size) {
    if (size.height <= 0) {
        return std::nullopt;
    }
    std::array<std::vector<TearPoint>, 2> points = tearPoints(readings);
    const std::array<std::optional<ScreenTears>, 2> prepared{prepareScreen(std::move(points[0])),
                                                             prepareScreen(std::move(points[1]))};
    std::array<std::optional<TearEstimate>, 2> screens;
    for (std::size_t k = 0; k < 2; ++k) {
        if (prepared[k]) {
            screens[k] = estimateFromTears({&*prepared[k]}, size.height);
        }
    }
    ReadoutEstimate out;
    if (screens[0]) {
        out.referenceScans = prepared[0]->scans;
    }
    if (screens[1]) {
        out.otherScans = prepared[1]->scans;
    }
    std::optional<TearEstimate> best = together(screens);
    // A camera at the refresh (or a divisor of it) moves each screen's
    // tear as slowly as the two clocks drift apart, which one screen's
    // tears cannot tell from the readout; both screens' together can,
    // where they stand at different heights or sizes in the picture, or
    // turned (the bar's column then runs over picture rows): they share
    // the refresh.
    if (!(best && best->error <= READOUT_MAX_ERROR) && prepared[0] && prepared[1]) {
        const std::optional<TearEstimate> both = estimateFromTears({&*prepared[0], &*prepared[1]}, size.height);
        if (both && both->error > 0 && (!best || both->error < best->error)) {
            best = both;
        }
    }
    if (!best) {
        return out;  // nothing known: the displays taken to scan
    }
    const double k = best->k;
    const double error = best->error;
    const double rho = best->rho;
    out.tears = best->tears;
    out.known = error <= READOUT_MAX_ERROR;
    constexpr double MS = 1000.0;
    out.displayHz = rho;
    out.periods = k;
    out.uncertaintyPeriods = error;
    out.ms = k / rho * MS;
    out.uncertaintyMs = error / rho * MS;
    return out;
}

namespace {

// The band's middle is the screen's: its margins are alike.
constexpr double BAND_MIDDLE = 0.5;
// Further than this from the lag read, a tear was misread.
constexpr double STRAY = 1.5;

// Screen k's display (0 the reference's, 1 the other's): its scan's share
// of the refresh, and the side its tears show the newer frame on. A
// display whose kind the tears did not tell is taken to scan, as most do.
std::pair<double, bool> displayScan(const ReadoutEstimate& estimate, std::size_t k) {
    const bool scans = (k == 0 ? estimate.referenceScans : estimate.otherScans).value_or(true);
    return {scans ? SCAN_ACTIVE : 0.0, scans};
}

// The frame a torn screen shows at its band's middle: the frame seen at
// screen row y is n + active * (y_tear - y) + readout * (Y(y) -
// Y(y_tear)), where the newer frame n begins. None for a tear on the side
// its display's kind does not show.
std::optional<double> tornFrame(const Tear& t, const ReadoutEstimate& estimate, std::size_t k, double readoutPeriods) {
    const auto [active, scans] = displayScan(estimate, k);
    if (t.newerAbove != scans) {
        return std::nullopt;
    }
    return t.newer + active * (t.row - BAND_MIDDLE) + readoutPeriods * (static_cast<double>(t.middleRow) - t.pictureRow);
}

// The lag read, whole or weighted on a frame change.
std::optional<double> lagRead(const Reading& reading) {
    return reading.lag ? std::optional<double>(*reading.lag) : reading.weightedLag;
}

}  // namespace

std::optional<double> tornLag(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods) {
    if (!reading.tears[0] || !reading.tears[1]) {
        return std::nullopt;
    }
    const std::optional<double> asRead = lagRead(reading);
    if (!asRead) {
        return std::nullopt;
    }
    std::array<double, 2> frame{};
    std::array<double, 2> middleRow{};
    for (std::size_t k = 0; k < 2; ++k) {
        const Tear& t = *reading.tears[k];
        middleRow[k] = t.middleRow;
        const std::optional<double> f = tornFrame(t, estimate, k, readoutPeriods);
        if (!f) {
            return std::nullopt;
        }
        frame[k] = *f;
    }
    double lag = frame[0] - frame[1] + readoutPeriods * (middleRow[1] - middleRow[0]);
    lag += SLOTS * std::round((*asRead - lag) / SLOTS);
    if (std::abs(lag - *asRead) > STRAY) {
        return std::nullopt;
    }
    return lag;
}

namespace {

// The frames a screen shows down its height at its slot's column, per
// screen height: its scan's share less the readout's across its rows.
double framesDown(const ScreenResult& screen, int slot, double active, double readoutPeriods, cv::Size size) {
    const Profile& p = PROFILES[*screen.profile];
    const double column = p.slotMiddle(slot);
    return active - readoutPeriods * (pictureRow(screen, {column, static_cast<double>(p.height)}, size) -
                                      pictureRow(screen, {column, 0.0}, size));
}

// The frame a screen without a tear shows at its band's middle lies
// between these (frame numbers as its slot counts them).
struct FrameBounds {
    double low = 0;
    double high = 0;
    double middleRow = 0;  // the band's middle's picture row (share), at the bar's column
};

// A screen read whole (its bar in one slot) whose tear search found no
// tear: its frame did not change between the rows where a tear is surely
// seen (with its sides clear of the exposure's blur), so the frame at its
// middle lies in the part of a frame that keeps the change outside them
// (docs/timing.md). The other screen's bar read at its top and bottom
// (`heights`, as read) says more: the frame there, or where in the
// exposure it changed.
std::optional<FrameBounds> untornFrame(const ScreenResult& screen, const ReadoutEstimate& estimate, std::size_t k,
                                       double readoutPeriods, double exposure, cv::Size size,
                                       const std::optional<HeightLags>& heights) {
    if (!screen.profile || screen.slot.slot < 0 || screen.slot.otherSlot >= 0 || size.height <= 0) {
        return std::nullopt;
    }
    const Profile& p = PROFILES[*screen.profile];
    const double active = displayScan(estimate, k).first;
    const double column = p.slotMiddle(screen.slot.slot);
    const auto row = [&](double y) { return pictureRow(screen, {column, y * p.height}, size); };
    FrameBounds out;
    out.middleRow = pictureRow(screen, {column, p.bandMiddle()}, size);
    // The frame seen at row y less that at the middle.
    const auto along = [&](double y) {
        return readoutPeriods * (row(y) - out.middleRow) - active * (y - BAND_MIDDLE);
    };
    const double m = screen.slot.slot;
    out.low = m;
    out.high = m + 1;
    // Row y shows frame j throughout the exposure: the frame there lies in (j, j + 1).
    const auto whole = [&](double y, double j) {
        out.low = std::max(out.low, j - along(y));
        out.high = std::min(out.high, j + 1 - along(y));
    };
    // The share of the screen a change blurs over on each side.
    const double slope = std::abs(framesDown(screen, screen.slot.slot, active, readoutPeriods, size));
    const double blur = slope > 0 ? exposure / (2 * slope) : 1.0;
    // The first row sampled below the status lines (barShares), and
    // MIN_SIDE rows inside each end, where a tear's sides are read.
    const double first = firstSearched(p);
    const double top = (first + MIN_SIDE) / TEAR_ROWS + blur;
    const double bottom = 1.0 - static_cast<double>(MIN_SIDE) / TEAR_ROWS - blur;
    if (top < bottom) {
        whole(top, m);
        whole(bottom, m);
    }
    if (heights) {
        for (std::size_t h : {HEIGHT_TOP, HEIGHT_BOTTOM}) {
            // The slot seen there, weighted on a frame change (the newer's
            // share of the exposure after the change).
            const double seen = m + heights->lags[HEIGHT_MIDDLE] - heights->lags[h];
            const double older = std::floor(seen);
            constexpr double WHOLE = 1e-3;  // a whole slot, as a float lag holds it
            if (seen - older < WHOLE || older + 1 - seen < WHOLE) {
                whole(HEIGHTS[h], std::round(seen));
            } else {
                // The newer frame began (seen - older - 1/2) of an exposure
                // before the exposure's middle.
                const double before = (seen - older - 0.5) * exposure;
                out.low = std::max(out.low, older + 1 + std::min(0.0, before) - along(HEIGHTS[h]));
                out.high = std::min(out.high, older + 1 + std::max(0.0, before) - along(HEIGHTS[h]));
            }
        }
    }
    if (out.low >= out.high) {
        return std::nullopt;  // a change there would have shown
    }
    return out;
}

}  // namespace

std::optional<double> tearExposure(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods,
                                   cv::Size size) {
    if (!reading.reference || reading.screens.size() < 2 || size.height <= 0) {
        return std::nullopt;
    }
    double sum = 0;
    int count = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        const ScreenResult& screen = reading.screens[k == 0 ? *reading.reference : 1 - *reading.reference];
        if (reading.tears[k] && screen.profile) {
            const Tear& t = *reading.tears[k];
            // The middle half of the shares spans half the exposure's
            // share of the scan; a row more for the rows' sampling.
            const double rows = 2.0 * (t.blurRows + 1) / TEAR_ROWS;
            sum += rows * std::abs(framesDown(screen, std::max<int>(0, t.newer), displayScan(estimate, k).first,
                                              readoutPeriods, size));
            ++count;
        }
    }
    return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
}

std::optional<LagBounds> boundedLag(const Reading& reading, const ReadoutEstimate& estimate, double readoutPeriods,
                                    double exposure, cv::Size size) {
    const std::optional<double> asRead = lagRead(reading);
    if (!asRead || !reading.reference || reading.screens.size() < 2) {
        return std::nullopt;
    }
    std::array<FrameBounds, 2> frame;
    for (std::size_t k = 0; k < 2; ++k) {
        const ScreenResult& screen = reading.screens[k == 0 ? *reading.reference : 1 - *reading.reference];
        if (reading.tears[k]) {
            const std::optional<double> f = tornFrame(*reading.tears[k], estimate, k, readoutPeriods);
            if (!f) {
                return std::nullopt;
            }
            frame[k] = {*f, *f, reading.tears[k]->middleRow};
        } else {
            if (!reading.untorn[k]) {
                return std::nullopt;  // the search could not tell
            }
            const std::optional<FrameBounds> f = untornFrame(screen, estimate, k, readoutPeriods, exposure, size,
                                                               k == 1 ? reading.heights : std::nullopt);
            if (!f) {
                return std::nullopt;
            }
            frame[k] = *f;
        }
    }
    const double correction = readoutPeriods * (frame[1].middleRow - frame[0].middleRow);
    LagBounds out{frame[0].low - frame[1].high + correction, frame[0].high - frame[1].low + correction};
    const double wraps = SLOTS * std::round((*asRead - (out.low + out.high) / 2) / SLOTS);
    out.low += wraps;
    out.high += wraps;
    if (std::abs((out.low + out.high) / 2 - *asRead) > STRAY) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quorvane

namespace quorvane {
namespace {

// A reference frame seen: its time (s) and its frame number, unwrapped.
struct FrameSeen {
    double time;
    double frame;
};

// The width of the band that holds every frame less `rho` times its time:
// under 1 for a refresh `rho` whose phase line rounds down to every frame.
double bandWidth(const std::vector<FrameSeen>& seen, double rho) {
    double low = 0;
    double high = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const double v = seen[i].frame - rho * seen[i].time;
        low = i == 0 ? v : std::min(low, v);
        high = i == 0 ? v : std::max(high, v);
    }
    return high - low;
}

// The discrepancy on the circle of the frames' phases at refresh `rho`:
// the most the share of them in an arc differs from its length.
double discrepancy(const std::vector<FrameSeen>& seen, double rho, std::vector<double>& phases) {
    phases.clear();
    for (const FrameSeen& f : seen) {
        const double x = rho * (f.time - seen.front().time);
        phases.push_back(x - std::floor(x));
    }
    std::sort(phases.begin(), phases.end());
    const auto n = static_cast<double>(phases.size());
    double low = 0;
    double high = 0;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const double v = phases[i] - static_cast<double>(i + 1) / n;
        low = i == 0 ? v : std::min(low, v);
        high = i == 0 ? v : std::max(high, v);
    }
    return 1 / n + high - low;
}

// The reference's whole frames of a video's readings, unwrapped at the
// refresh read.
std::vector<FrameSeen> referenceFrames(const Readings& readings) {
    std::vector<FrameSeen> seen;
    for (const Reading& r : readings) {
        const int slot = r.lag && r.reference && r.screens.size() >= 2 ? r.screens[*r.reference].slot.slot : -1;
        if (slot < 0 || r.refresh.hz <= 0) {
            continue;
        }
        double frame = slot;
        if (!seen.empty()) {
            const double expected = seen.back().frame + r.refresh.hz * (r.time - seen.back().time);
            frame += SLOTS * std::round((expected - frame) / SLOTS);
        }
        seen.push_back({r.time, frame});
    }
    return seen;
}

// The refresh the frames advance at, by least squares (frames spanning
// some time).
double leastSquaresRefresh(const std::vector<FrameSeen>& seen) {
    double meanT = 0;
    double meanN = 0;
    for (const FrameSeen& f : seen) {
        meanT += f.time;
        meanN += f.frame;
    }
    meanT /= static_cast<double>(seen.size());
    meanN /= static_cast<double>(seen.size());
    double tt = 0;
    double tn = 0;
    for (const FrameSeen& f : seen) {
        tt += (f.time - meanT) * (f.time - meanT);
        tn += (f.time - meanT) * (f.frame - meanN);
    }
    return tn / tt;
}

}  // namespace

double phaseUnevenness(const Readings& readings, double displayHz) {
    constexpr double UNKNOWN = UNKNOWN_UNEVENNESS;
    const std::vector<FrameSeen> seen = referenceFrames(readings);
    // Fewer frames than this tell nothing of the phases' spread.
    constexpr std::size_t MIN_FRAMES = 32;
    if (seen.size() < MIN_FRAMES) {
        return UNKNOWN;
    }
    const double span = seen.back().time - seen.front().time;
    if (span <= 0) {
        return UNKNOWN;
    }
    const double start = leastSquaresRefresh(seen);
    // The band is convex in the refresh: its narrowest, then the refreshes
    // that keep it within a frame (each frame a rounding of one phase
    // line), a little over for a frame's time stamp's jitter and a bar
    // read at its phase's edge.
    constexpr double JITTER = 0.15;  // frames
    constexpr double REACH = 2.0;    // frames over the video's span
    constexpr int HALVINGS = 60;
    const auto narrowest = [&](double lo, double hi) {
        for (int i = 0; i < HALVINGS; ++i) {
            const double a = lo + (hi - lo) / 3;
            const double b = hi - (hi - lo) / 3;
            if (bandWidth(seen, a) < bandWidth(seen, b)) {
                hi = b;
            } else {
                lo = a;
            }
        }
        return (lo + hi) / 2;
    };
    const double reach = REACH / span;
    const double best = narrowest(start - reach, start + reach);
    const double limit = 1.0 + JITTER;
    if (bandWidth(seen, best) > limit) {
        return UNKNOWN;  // misread frames, or no one refresh
    }
    // The edge of the refreshes allowed, from `inside` towards `outside`.
    const auto edge = [&](double inside, double outside) {
        for (int i = 0; i < HALVINGS; ++i) {
            const double middle = (inside + outside) / 2;
            if (bandWidth(seen, middle) <= limit) {
                inside = middle;
            } else {
                outside = middle;
            }
        }
        return inside;
    };
    // The band's ends move apart by the refresh's change over the span:
    // no refresh further than this from the narrowest keeps it within the
    // limit (the narrowest's own width being within it), so the edges are
    // looked for out to there, never clipped inside the refreshes allowed.
    const double allowed = 2 * limit / span;
    double low = edge(best, best - allowed);
    double high = edge(best, best + allowed);
    // The tears fit the refresh to a few of their rows over the video,
    // finer than the whole frames bound it.
    constexpr double TEARS_REACH = 0.05;  // frames over the video's span
    if (displayHz >= low && displayHz <= high) {
        low = std::max(low, displayHz - TEARS_REACH / span);
        high = std::min(high, displayHz + TEARS_REACH / span);
    }
    // The refreshes allowed, sampled so that neighbouring samples' phases
    // differ by at most STEP over the video (the unevenness moves by no
    // more than that between them).
    constexpr double STEP = 0.02;  // frames
    constexpr int MOST_SAMPLES = 128;
    const int samples = std::clamp(static_cast<int>(std::ceil((high - low) * span / STEP)) + 1, 2, MOST_SAMPLES);
    const double step = (high - low) / (samples - 1);
    std::vector<double> phases;
    phases.reserve(seen.size());
    double worst = 0;
    for (int i = 0; i < samples; ++i) {
        worst = std::max(worst, discrepancy(seen, low + step * i, phases));
    }
    return std::min(UNKNOWN, worst + step * span);
}

}  // namespace quorvane
