#include "screens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "profiles.h"
#include "workers.h"

namespace quorvane {
namespace {

// Values of an 8-bit map.
constexpr int VALUES = 256;
// The brightness and colour maps' smoothing, in pixels of the copy: a
// thin line, text and noise blend into the screen around them.
constexpr int SMOOTHING = 5;

cv::Point2f centre(const Quad& q) {
    return (q[0] + q[1] + q[2] + q[3]) * 0.25F;
}

}  // namespace

bool contains(const Quad& q, cv::Point2f p) {
    return cv::pointPolygonTest(std::vector<cv::Point2f>(q.begin(), q.end()), p, false) >= 0;
}

namespace {

// The light of the picture at a point (see EdgeLight), interpolated between
// the four pixels around it; -1 outside the picture.
float sampleLight(const cv::Mat& bgr, cv::Point2f p, EdgeLight light) {
    const int x = static_cast<int>(std::floor(p.x));
    const int y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x + 1 >= bgr.cols || y + 1 >= bgr.rows) {
        return -1.0F;
    }
    const float fx = p.x - static_cast<float>(x);
    const float fy = p.y - static_cast<float>(y);
    auto value = [&](int xx, int yy) {
        const auto& px = bgr.at<cv::Vec3b>(yy, xx);
        if (light == EdgeLight::Brightness) {
            return static_cast<float>(std::max({px[0], px[1], px[2]}));
        }
        return std::max(0.0F, static_cast<float>(std::max(px[0], px[1])) - static_cast<float>(px[2]));
    };
    const float top = value(x, y) * (1 - fx) + value(x + 1, y) * fx;
    const float bottom = value(x, y + 1) * (1 - fx) + value(x + 1, y + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Position of the screen's edge along the normal of one point on a side: the offset, in pixels along `inward`, from `at`.
bool edgeOffset(const cv::Mat& bgr, cv::Point2f at, cv::Point2f inward, double tolerance,
                EdgeLight light, float& offset) {
    constexpr int MIN_REACH = 3;  // pixels: the edge's step and a pixel either side
    const int reach = std::max(MIN_REACH, static_cast<int>(std::ceil(tolerance)));
    // Three profiles side by side, two pixels apart along the edge, averaged
    // against the noise.
    constexpr std::array<float, 3> ACROSS{-2.0F, 0.0F, 2.0F};
    const cv::Point2f along(inward.y, -inward.x);
    // The profile starts at its first point inside the picture: a wide
    // search near the picture's edge reaches beyond it.
    std::vector<float> values;
    values.reserve(2 * static_cast<std::size_t>(reach) + 1);
    int first = -reach;
    for (int i = -reach; i <= reach; ++i) {
        float sum = 0;
        bool inside = true;
        for (const float side : ACROSS) {
            const float v = sampleLight(bgr, at + inward * static_cast<float>(i) + along * side, light);
            inside = inside && v >= 0;
            sum += v;
        }
        if (!inside && values.empty()) {
            first = i + 1;
            continue;
        }
        if (!inside) {
            return false;
        }
        values.push_back(sum / static_cast<float>(ACROSS.size()));
    }
    constexpr std::size_t MIN_PROFILE = 7;  // pixels: room, step and screen
    if (values.size() < MIN_PROFILE) {
        return false;
    }
    // The screen's edge is the outermost clear step up: a brighter part of
    // the picture just inside (the bar beside the edge) can step up more
    // steeply than a dim projector's edge does. A clear step rises by at
    // least a quarter of the steepest one, and by more than the room's noise.
    std::vector<float> rises(values.size(), 0.0F);
    float steepest = 0;
    for (std::size_t i = 1; i + 1 < values.size(); ++i) {
        rises[i] = values[i + 1] - values[i - 1];
        steepest = std::max(steepest, rises[i]);
    }
    constexpr float CLEAR_SHARE = 0.25F;
    constexpr float MIN_RISE = 4.0F;  // 8-bit levels over two pixels
    const float clear = std::max(CLEAR_SHARE * steepest, MIN_RISE);
    int best = -1;
    for (std::size_t i = 2; i + 2 < values.size(); ++i) {
        if (rises[i] >= clear && rises[i] >= rises[i - 1] && rises[i] >= rises[i + 1]) {
            best = static_cast<int>(i);
            break;
        }
    }
    if (best < 0) {
        return false;
    }
    const auto b = static_cast<std::size_t>(best);
    const float bestRise = rises[b];
    const float left = values[b] - values[b - 2];
    const float right = values[b + 2] - values[b];
    const float denom = left - 2 * bestRise + right;
    const float fraction = std::abs(denom) > 1e-6F ? 0.5F * (left - right) / denom : 0.0F;
    offset = static_cast<float>(best + first) + std::clamp(fraction, -0.5F, 0.5F);
    return true;
}

// The unit normal of side a -> b pointing to `inside`; none for a side too
// short to fit a line to.
std::optional<cv::Point2f> inwardNormal(cv::Point2f a, cv::Point2f b, cv::Point2f inside) {
    const cv::Point2f along = b - a;
    const float length = std::hypot(along.x, along.y);
    constexpr float MIN_SIDE = 8;  // pixels
    if (length < MIN_SIDE) {
        return std::nullopt;
    }
    const cv::Point2f normal(-along.y / length, along.x / length);
    return normal.dot(inside - a) < 0 ? -normal : normal;
}

// The line through the picture's edge along side a -> b of a screen whose
// centre is `inside`; false when too few points along it were found.
bool fitSide(const cv::Mat& bgr, cv::Point2f a, cv::Point2f b, cv::Point2f inside,
             double tolerance, EdgeLight light, cv::Vec4f& line) {
    const cv::Point2f along = b - a;
    const std::optional<cv::Point2f> inward = inwardNormal(a, b, inside);
    if (!inward) {
        return false;
    }
    const cv::Point2f normal = *inward;
    // Samples along the middle of the side, away from the corners, where
    // the neighbouring side's edge would disturb the step.
    constexpr int SAMPLES = 24;
    constexpr float END_MARGIN = 0.12F;
    std::vector<cv::Point2f> points;
    for (int i = 0; i < SAMPLES; ++i) {
        const float t = END_MARGIN + (1 - 2 * END_MARGIN) * static_cast<float>(i) / (SAMPLES - 1);
        const cv::Point2f at = a + along * t;
        float offset = 0;
        if (edgeOffset(bgr, at, normal, tolerance, light, offset)) {
            points.push_back(at + normal * offset);
        }
    }
    if (points.size() < SAMPLES / 2) {
        return false;
    }
    cv::fitLine(points, line, cv::DIST_HUBER, 0, 0.01, 0.01);
    return true;
}

// The steps of light across one point of a side, either way: the offsets
// along `inward` from `at` (up to `reach` pixels) where the brightness
// changes most steeply, as far as the room's noise lets a step stand out,
// with how steep each is.
struct Step {
    cv::Point2f point;
    float rise = 0;
};
void stepsAcross(const cv::Mat& bgr, cv::Point2f at, cv::Point2f inward, int reach, std::vector<Step>& steps) {
    constexpr std::array<float, 3> ACROSS{-2.0F, 0.0F, 2.0F};  // profiles averaged, as edgeOffset's
    const cv::Point2f along(inward.y, -inward.x);
    std::vector<float> values;
    for (int i = -reach; i <= reach; ++i) {
        float sum = 0;
        for (const float side : ACROSS) {
            const float v = sampleLight(bgr, at + inward * static_cast<float>(i) + along * side, EdgeLight::Brightness);
            if (v < 0) {
                return;  // the profile runs out of the picture
            }
            sum += v;
        }
        values.push_back(sum / static_cast<float>(ACROSS.size()));
    }
    std::vector<float> rises(values.size(), 0.0F);
    float steepest = 0;
    for (std::size_t i = 1; i + 1 < values.size(); ++i) {
        rises[i] = std::abs(values[i + 1] - values[i - 1]);
        steepest = std::max(steepest, rises[i]);
    }
    // A step of at least a quarter of the steepest, and of the room's noise;
    // the few steepest only.
    constexpr float CLEAR_SHARE = 0.25F;
    constexpr float MIN_RISE = 3.0F;  // 8-bit levels over two pixels
    constexpr std::size_t MOST = 3;
    const float clear = std::max(CLEAR_SHARE * steepest, MIN_RISE);
    std::vector<Step> found;
    for (std::size_t i = 2; i + 2 < values.size(); ++i) {
        if (rises[i] >= clear && rises[i] >= rises[i - 1] && rises[i] > rises[i + 1]) {
            // To a fraction of a pixel: the parabola through the rises.
            const float denom = rises[i - 1] - 2 * rises[i] + rises[i + 1];
            const float fraction = std::abs(denom) > 1e-6F ? 0.5F * (rises[i - 1] - rises[i + 1]) / denom : 0.0F;
            const float offset = static_cast<float>(static_cast<int>(i) - reach) + std::clamp(fraction, -0.5F, 0.5F);
            found.push_back({at + inward * offset, rises[i]});
        }
    }
    std::sort(found.begin(), found.end(), [](const Step& a, const Step& b) { return a.rise > b.rise; });
    found.resize(std::min(found.size(), MOST));
    steps.insert(steps.end(), found.begin(), found.end());
}

// A line through two steps across a side, and how many of all the steps
// lie on it.
struct StepLine {
    int count = 0;
    float outward = 0;  // how far out of the screen it crosses the side's middle
    cv::Point2f p;
    cv::Point2f d;      // unit direction
};

// Steps within a pixel and a half of a line lie on it.
constexpr float ON_LINE = 1.5F;

std::vector<cv::Point2f> stepsOn(const std::vector<Step>& steps, cv::Point2f p, cv::Point2f d) {
    const cv::Point2f across(-d.y, d.x);
    std::vector<cv::Point2f> on;
    for (const Step& st : steps) {
        if (std::abs((st.point - p).dot(across)) <= ON_LINE) {
            on.push_back(st.point);
        }
    }
    return on;
}

// Every line through two steps a quarter of the side apart or more, and
// not tilted far from the side (whose unit normal points into the screen).
std::vector<StepLine> linesThroughSteps(const std::vector<Step>& steps, cv::Point2f middle, cv::Point2f normal,
                                        float length) {
    constexpr float MAX_TILT = 0.35F;  // sine of the angle to the rough side
    std::vector<StepLine> lines;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (std::size_t j = i + 1; j < steps.size(); ++j) {
            const cv::Point2f p = steps[i].point;
            cv::Point2f d = steps[j].point - p;
            const float n = std::hypot(d.x, d.y);
            if (n < length / 4 || std::abs(d.dot(normal)) > MAX_TILT * n) {
                continue;
            }
            d /= n;
            const auto count = static_cast<int>(stepsOn(steps, p, d).size());
            // The line's point nearest the side's middle, measured outwards.
            const float outward = -normal.dot(p + d * d.dot(middle - p) - middle);
            lines.push_back({count, outward, p, d});
        }
    }
    return lines;
}

// The straight edge along side a -> b (of a screen whose centre is
// `inside`) through the most of the steps found across it, either way
// (a washed-out screen may be darker than the lit room beside it, or
// brighter); of the lines through nearly as many, the outermost, so that
// the bar or the band inside the screen, parallel to a side, is not taken
// for it. False when no line runs through enough of them.
bool fitSideEitherWay(const cv::Mat& bgr, cv::Point2f a, cv::Point2f b, cv::Point2f inside, double tolerance,
                      cv::Vec4f& line) {
    const cv::Point2f along = b - a;
    const float length = std::hypot(along.x, along.y);
    const std::optional<cv::Point2f> inward = inwardNormal(a, b, inside);
    if (!inward) {
        return false;
    }
    const cv::Point2f normal = *inward;
    constexpr int SAMPLES = 24;
    constexpr float END_MARGIN = 0.06F;
    const int reach = static_cast<int>(std::ceil(tolerance));
    std::vector<Step> steps;
    for (int i = 0; i < SAMPLES; ++i) {
        const float t = END_MARGIN + (1 - 2 * END_MARGIN) * static_cast<float>(i) / (SAMPLES - 1);
        stepsAcross(bgr, a + along * t, normal, reach, steps);
    }
    const std::vector<StepLine> lines = linesThroughSteps(steps, a + along * 0.5F, normal, length);
    constexpr double MIN_SHARE = 0.4;        // of the samples, on the line
    constexpr double NEARLY_AS_MANY = 0.75;  // of the best line's count
    const auto most = std::max_element(lines.begin(), lines.end(),
                                       [](const StepLine& x, const StepLine& y) { return x.count < y.count; });
    if (most == lines.end() || most->count < MIN_SHARE * SAMPLES) {
        return false;
    }
    const double enough = NEARLY_AS_MANY * most->count;
    // The outermost of those through enough steps.
    const auto chosen = std::max_element(lines.begin(), lines.end(), [&](const StepLine& x, const StepLine& y) {
        const bool xEnough = x.count >= enough;
        const bool yEnough = y.count >= enough;
        return xEnough != yEnough ? yEnough : x.outward < y.outward;
    });
    // Fitted to the steps on it, then again to those on the fitted line:
    // the line through two steps may lean within their reach.
    cv::Point2f p = chosen->p;
    cv::Point2f d = chosen->d;
    constexpr int FITS = 2;
    for (int fit = 0; fit < FITS; ++fit) {
        const std::vector<cv::Point2f> on = stepsOn(steps, p, d);
        if (on.size() < 2) {
            return false;
        }
        cv::fitLine(on, line, cv::DIST_HUBER, 0, 0.01, 0.01);
        d = cv::Point2f(line[0], line[1]);
        p = cv::Point2f(line[2], line[3]);
    }
    return true;
}

// Whether an outline could be a 4:3 or 16:9 screen seen from up to about
// 45 degrees off its axis: its apparent aspect lies between 0.9 and 2.6.
bool plausibleShape(const Quad& q) {
    auto length = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const double width = length(q[0], q[1]) + length(q[3], q[2]);
    const double height = length(q[0], q[3]) + length(q[1], q[2]);
    constexpr double MIN_ASPECT = 0.9;
    constexpr double MAX_ASPECT = 2.6;
    return height > 0 && width / height >= MIN_ASPECT && width / height <= MAX_ASPECT;
}

bool intersect(const cv::Vec4f& l1, const cv::Vec4f& l2, cv::Point2f& out) {
    const cv::Point2f d1(l1[0], l1[1]);
    const cv::Point2f d2(l2[0], l2[1]);
    const cv::Point2f p1(l1[2], l1[3]);
    const cv::Point2f p2(l2[2], l2[3]);
    const float cross = d1.x * d2.y - d1.y * d2.x;
    constexpr float PARALLEL = 1e-3F;  // sine of the angle between the sides
    if (std::abs(cross) < PARALLEL) {
        return false;
    }
    const cv::Point2f diff = p2 - p1;
    const float t = (diff.x * d2.y - diff.y * d2.x) / cross;
    out = p1 + d1 * t;
    return true;
}

// The four corners of a bright region's outline, or false when it is not
// four-sided enough to be a screen.
bool quadFromContour(const std::vector<cv::Point>& contour, Quad& quad) {
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    const double perimeter = cv::arcLength(hull, true);
    std::vector<cv::Point> poly;
    // Loosen the approximation until four corners remain.
    // From 1% of the perimeter to 10%, in steps of 0.5%.
    constexpr int STEPS = 19;
    constexpr double FIRST_EPSILON = 0.01;
    constexpr double EPSILON_STEP = 0.005;
    for (int step = 0; step < STEPS; ++step) {
        const double eps = FIRST_EPSILON + EPSILON_STEP * step;
        cv::approxPolyDP(hull, poly, eps * perimeter, true);
        if (poly.size() <= 4) {
            break;
        }
    }
    if (poly.size() != 4) {
        return false;
    }
    std::vector<cv::Point2f> points(poly.begin(), poly.end());
    quad = orderCorners(points);
    // A screen's region fills its outline: a triangle or a blob does not.
    constexpr double MIN_FILL = 0.8;
    const double area = cv::contourArea(contour);
    return area >= MIN_FILL * quadArea(quad);
}

// The smallest area of a screen `minWidth` wide: at the widest aspect
// (16:9) and foreshortened by a third.
double minScreenArea(double minWidth) {
    constexpr double WIDEST = 9.0 / 16.0;      // height over width
    constexpr double FORESHORTENED = 2.0 / 3.0;
    return minWidth * minWidth * WIDEST * FORESHORTENED;
}

std::vector<Quad> candidatesAbove(const cv::Mat& brightnessMap, int level, double minArea) {
    cv::Mat mask;
    cv::threshold(brightnessMap, mask, level, VALUES - 1, cv::THRESH_BINARY);
    // Opening removes the room's specks; closing fills the dark gaps that
    // thin lines, text and noise leave inside a screen.
    constexpr int KERNEL = 3;       // pixels of the copy: a speck, or a line's gap
    constexpr int CLOSE_PASSES = 2;  // a gap of up to twice that: a line of text
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(KERNEL, KERNEL));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), CLOSE_PASSES);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<Quad> quads;
    for (const auto& contour : contours) {
        if (cv::contourArea(contour) < minArea) {
            continue;
        }
        Quad quad;
        if (quadFromContour(contour, quad) && plausibleShape(quad)) {
            quads.push_back(quad);
        }
    }
    return quads;
}

}  // namespace

Downscaled downscale(const cv::Mat& image) {
    Downscaled out;
    const int longest = std::max(image.cols, image.rows);
    if (longest <= SEARCH_SIZE) {
        out.image = image;
        return out;
    }
    // Interpolating between the nearest pixels, not averaging all of them,
    // is some ten times faster on a 12-megapixel picture; the brightness
    // maps are smoothed afterwards, and a screen is a large, even region.
    const int factor = (longest + SEARCH_SIZE - 1) / SEARCH_SIZE;
    // A picture far longer than it is wide keeps at least one row or column.
    cv::resize(image, out.image,
               cv::Size(std::max(1, image.cols / factor), std::max(1, image.rows / factor)), 0, 0,
               cv::INTER_LINEAR);
    out.scale = static_cast<double>(image.cols) / out.image.cols;
    return out;
}

cv::Mat brightness(const cv::Mat& bgr) {
    std::vector<cv::Mat> channels;
    cv::split(bgr, channels);
    cv::Mat value = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    cv::GaussianBlur(value, value, cv::Size(SMOOTHING, SMOOTHING), 0);
    return value;
}

cv::Mat blueness(const cv::Mat& bgr) {
    std::vector<cv::Mat> c;
    cv::split(bgr, c);
    cv::Mat excess;
    // Blue or green over red: the background and the bar alike, so that
    // the bar does not cut the screen in two.
    cv::subtract(cv::max(c[0], c[1]), c[2], excess);  // saturates at 0
    // Doubled: a washed-out projector's blue stands only some ten levels
    // above its red.
    constexpr double BLUE_GAIN = 2.0;
    excess *= BLUE_GAIN;
    cv::GaussianBlur(excess, excess, cv::Size(SMOOTHING, SMOOTHING), 0);
    return excess;
}

cv::Mat chroma(const cv::Mat& bgr) {
    std::vector<cv::Mat> c;
    cv::split(bgr, c);
    cv::Mat most = cv::max(cv::max(c[0], c[1]), c[2]);
    const cv::Mat least = cv::min(cv::min(c[0], c[1]), c[2]);
    cv::subtract(most, least, most);
    cv::GaussianBlur(most, most, cv::Size(SMOOTHING, SMOOTHING), 0);
    return most;
}

void mergeCandidates(std::vector<Quad>& quads, const std::vector<Quad>& more) {
    for (const Quad& q : more) {
        const bool known = std::any_of(quads.begin(), quads.end(), [&](const Quad& k) {
            // Every corner within a tenth of the screen's size of the other's.
            constexpr double SAME_CORNERS = 0.1;
            double worst = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                worst = std::max(worst, static_cast<double>(std::hypot(q[i].x - k[i].x, q[i].y - k[i].y)));
            }
            return worst < SAME_CORNERS * std::sqrt(quadArea(k));
        });
        if (!known) {
            quads.push_back(q);
        }
    }
    sortScreens(quads);
}

std::vector<Quad> roughScreenCandidates(const cv::Mat& small) {
    // The two maps' outlines found apart (on a core borrowed, where one
    // is lent: workers.h), merged in their order.
    std::array<std::vector<Quad>, 2> found;
    forEach(found.size(), [&](std::size_t map) {
        found[map] = findScreenCandidates(map == 0 ? brightness(small) : blueness(small));
    });
    std::vector<Quad> candidates = std::move(found[0]);
    mergeCandidates(candidates, found[1]);
    return candidates;
}

Quad orderCorners(const std::vector<cv::Point2f>& points) {
    // Top-left has the smallest x + y, bottom-right the largest; top-right
    // the largest x - y, bottom-left the smallest.
    Quad q{points[0], points[0], points[0], points[0]};
    for (const auto& p : points) {
        if (p.x + p.y < q[0].x + q[0].y) {
            q[0] = p;
        }
        if (p.x - p.y > q[1].x - q[1].y) {
            q[1] = p;
        }
        if (p.x + p.y > q[2].x + q[2].y) {
            q[2] = p;
        }
        if (p.x - p.y < q[3].x - q[3].y) {
            q[3] = p;
        }
    }
    return q;
}

double quadArea(const Quad& q) {
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = q[i];
        const auto& b = q[(i + 1) % 4];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return std::abs(sum) / 2;
}

namespace {

// How many pixels of a map have each value.
using Histogram = std::array<double, VALUES>;

Histogram histogramOf(const cv::Mat& map) {
    Histogram hist{};
    for (int y = 0; y < map.rows; ++y) {
        const auto* row = map.ptr<std::uint8_t>(y);
        for (int x = 0; x < map.cols; ++x) {
            hist[row[x]] += 1;
        }
    }
    return hist;
}

// Otsu's threshold over the values from `from` below `below`: the one
// that best splits them into two classes (largest between-class
// variance); -1 when none does.
int otsuLevel(const Histogram& hist, int from, int below) {
    double total = 0;
    double sum = 0;
    from = std::max(from, 0);
    for (int v = from; v < below; ++v) {
        total += hist[static_cast<std::size_t>(v)];
        sum += v * hist[static_cast<std::size_t>(v)];
    }
    double weightLow = 0;
    double sumLow = 0;
    double best = -1;
    int level = -1;
    for (int v = from; v < below; ++v) {
        weightLow += hist[static_cast<std::size_t>(v)];
        sumLow += v * hist[static_cast<std::size_t>(v)];
        const double weightHigh = total - weightLow;
        if (weightLow <= 0 || weightHigh <= 0) {
            continue;
        }
        const double diff = sumLow / weightLow - (sum - sumLow) / weightHigh;
        const double between = weightLow * weightHigh * diff * diff;
        if (between > best) {
            best = between;
            level = v;
        }
    }
    return level;
}

}  // namespace

int otsuLevel(const cv::Mat& brightnessMap, int below) {
    return otsuLevel(brightnessMap, 0, below);
}

int otsuLevel(const cv::Mat& brightnessMap, int from, int below) {
    return otsuLevel(histogramOf(brightnessMap), from, below);
}

std::vector<Quad> findScreenCandidates(const cv::Mat& brightnessMap, double minWidthFraction) {
    // The smallest screen: minWidthFraction of the width, at the widest
    // aspect (16:9) and foreshortened by a third.
    const double minWidth = minWidthFraction * brightnessMap.cols;
    const double minArea = minScreenArea(minWidth);
    std::vector<Quad> quads;
    // A bright monitor and a dim projector need different thresholds: the
    // first splits the monitor from everything else, the next ones split
    // what is left, down to a level that only a few pixels pass.
    constexpr int LEVELS = 3;
    constexpr int MIN_STEP = 6;  // 8-bit levels between a screen and the room
    int below = VALUES;
    const Histogram hist = histogramOf(brightnessMap);
    for (int pass = 0; pass < LEVELS; ++pass) {
        const int level = otsuLevel(hist, 0, below);
        if (level < 0 || below - level < MIN_STEP) {
            break;
        }
        mergeCandidates(quads, candidatesAbove(brightnessMap, level, minArea));
        below = level + 1;  // the level itself belongs to the darker class
    }
    sortScreens(quads);
    return quads;
}

namespace {

// Otsu's levels of `map` within [0, 256), and within each of the two
// classes each splits into, down to `depth` splits.
std::vector<int> splitLevels(const cv::Mat& map, int depth) {
    constexpr int MIN_STEP = 6;  // 8-bit levels between a screen and the room
    struct Range {
        int from;
        int below;
        int depth;
    };
    std::vector<int> levels;
    std::vector<Range> ranges{{0, VALUES, depth}};
    const Histogram hist = histogramOf(map);
    while (!ranges.empty()) {
        const Range r = ranges.back();
        ranges.pop_back();
        if (r.depth == 0 || r.below - r.from < 2 * MIN_STEP) {
            continue;
        }
        const int level = otsuLevel(hist, r.from, r.below);
        if (level < 0 || level - r.from < MIN_STEP / 2 || r.below - level < MIN_STEP) {
            continue;
        }
        levels.push_back(level);
        ranges.push_back({r.from, level + 1, r.depth - 1});
        ranges.push_back({level + 1, r.below, r.depth - 1});
    }
    return levels;
}

}  // namespace

std::vector<Quad> finerScreenCandidates(const cv::Mat& small) {
    // Three splits deep: up to seven levels a map.
    constexpr int DEPTH = 3;
    const double minWidth = MIN_SCREEN_SHARE * small.cols;
    const double minArea = minScreenArea(minWidth);
    std::vector<Quad> quads;
    for (const cv::Mat& map : {brightness(small), blueness(small)}) {
        for (const int level : splitLevels(map, DEPTH)) {
            mergeCandidates(quads, candidatesAbove(map, level, minArea));
        }
    }
    return quads;
}

std::vector<Quad> colourfulScreenCandidates(const cv::Mat& small) {
    constexpr int DEPTH = 2;  // up to three levels
    const cv::Mat map = chroma(small);
    const double minArea = minScreenArea(MIN_SCREEN_SHARE * small.cols);
    std::vector<Quad> quads;
    for (const int level : splitLevels(map, DEPTH)) {
        mergeCandidates(quads, candidatesAbove(map, level, minArea));
    }
    return quads;
}

Quad refineCorners(const cv::Mat& bgr, const Quad& rough, double tolerance, EdgeLight light) {
    const cv::Point2f inside = centre(rough);
    std::array<cv::Vec4f, 4> sides;
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2f a = rough[i];
        const cv::Point2f b = rough[(i + 1) % 4];
        const bool fitted = light == EdgeLight::EitherWay ? fitSideEitherWay(bgr, a, b, inside, tolerance, sides[i])
                                                          : fitSide(bgr, a, b, inside, tolerance, light, sides[i]);
        if (!fitted) {
            return rough;
        }
    }
    Quad refined;
    for (std::size_t i = 0; i < 4; ++i) {
        // Corner i lies between side i-1 (ending there) and side i.
        if (!intersect(sides[(i + 3) % 4], sides[i], refined[i])) {
            return rough;
        }
        const cv::Point2f moved = refined[i] - rough[i];
        constexpr double MAX_MOVE = 3.0;  // tolerances: further is another edge
        if (std::hypot(moved.x, moved.y) > MAX_MOVE * tolerance) {
            return rough;
        }
    }
    return refined;
}

void sortScreens(std::vector<Quad>& quads) {
    if (quads.size() < 2) {
        return;
    }
    // Stacked when the centres lie further apart vertically than across.
    cv::Point2f low = centre(quads[0]);
    cv::Point2f high = low;
    for (const auto& q : quads) {
        const cv::Point2f c = centre(q);
        low = cv::Point2f(std::min(low.x, c.x), std::min(low.y, c.y));
        high = cv::Point2f(std::max(high.x, c.x), std::max(high.y, c.y));
    }
    const bool stacked = (high.y - low.y) > (high.x - low.x);
    std::sort(quads.begin(), quads.end(), [stacked](const Quad& a, const Quad& b) {
        const cv::Point2f ca = centre(a);
        const cv::Point2f cb = centre(b);
        return stacked ? ca.y < cb.y : ca.x < cb.x;
    });
}

}  // namespace quorvane

namespace quorvane {
namespace {

// The band's local contrast: each pixel's step from its neighbours along
// the rows (across upright lines) and along the columns, squared and
// summed over a few pixels of the copy. `across` and `along`: CV_32F.
void localContrast(const cv::Mat& small, cv::Mat& across, cv::Mat& along) {
    std::vector<cv::Mat> channels;
    cv::split(small, channels);
    cv::Mat value = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    value.convertTo(value, CV_32F);
    // A line of the copy's few pixels a slot stands out of the mean of its
    // neighbours on either side; the energy is summed over about a slot.
    constexpr double STEP_SIGMA = 1.2;
    constexpr double SUM_SIGMA = 2.0;
    constexpr double NO_SIGMA = 1e-3;  // a kernel of one pixel: the other way not smoothed
    cv::Mat mean;
    cv::GaussianBlur(value, mean, cv::Size(0, 0), STEP_SIGMA, NO_SIGMA);
    cv::subtract(value, mean, across);
    cv::GaussianBlur(value, mean, cv::Size(0, 0), NO_SIGMA, STEP_SIGMA);
    cv::subtract(value, mean, along);
    across = across.mul(across);
    along = along.mul(along);
    cv::GaussianBlur(across, across, cv::Size(0, 0), SUM_SIGMA);
    cv::GaussianBlur(along, along, cv::Size(0, 0), SUM_SIGMA);
}

// The median of a CV_32F map's values: the room's noise, which most of a
// picture is.
float medianOf(const cv::Mat& map) {
    std::vector<float> values;
    values.reserve(map.total());
    for (int y = 0; y < map.rows; ++y) {
        const auto* row = map.ptr<float>(y);
        values.insert(values.end(), row, row + map.cols);
    }
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The program whose ruler band has the shape nearest to `aspect` (its
// width over its height).
const Profile& bandShaped(double aspect) {
    const Profile* best = &PROFILES[0];
    double nearest = std::numeric_limits<double>::max();
    for (const Profile& p : PROFILES) {
        const double off = std::abs(std::log(aspect * (p.bandBottom() - p.bandTop()) / p.width));
        if (off < nearest) {
            nearest = off;
            best = &p;
        }
    }
    return *best;
}

}  // namespace

std::vector<Quad> bandScreenCandidates(const cv::Mat& bgr, double scale, const std::vector<Quad>& known) {
    // The picture averaged down to the copy's size (the copy itself only
    // samples it, which misses most of a fine ruler's thin lines), over
    // whole blocks of the copy's factor, which OpenCV averages fastest.
    const int factor = std::max(1, static_cast<int>(std::lround(scale)));
    const cv::Size size(bgr.cols / factor, bgr.rows / factor);
    if (size.empty()) {
        return {};  // a picture far longer than it is wide
    }
    cv::Mat small = bgr;
    if (factor > 1) {
        cv::resize(bgr(cv::Rect(0, 0, size.width * factor, size.height * factor)), small, size, 0, 0,
                   cv::INTER_AREA);
    }
    cv::Mat across;
    cv::Mat along;
    localContrast(small, across, along);
    // The lines' contrast across them over the room's noise, and over their
    // contrast along them (a band's upright lines vary along the rows; the
    // room's noise and a horizontal edge do not only so).
    constexpr float OVER_NOISE = 8.0F;
    constexpr float OVER_ALONG = 3.0F;
    constexpr float LEAST_NOISE = 1e-3F;  // a picture without noise (drawn) has some
    const float level = OVER_NOISE * std::max(medianOf(across), LEAST_NOISE);
    cv::Mat mask = (across > level) & (across > OVER_ALONG * along);
    // The screens known cleared, and their edges as far round as the
    // contrast's blurs spread a step: a band beside one, a few of its
    // slots apart, stays a band of its own.
    constexpr int KNOWN_EDGE = 7;  // pixels of the averaged picture, either side
    const auto toAveraged = static_cast<float>(factor);
    for (const Quad& q : known) {
        std::vector<cv::Point> outline;
        std::transform(q.begin(), q.end(), std::back_inserter(outline), [&](cv::Point2f c) {
            return cv::Point(static_cast<int>(std::lround(c.x / toAveraged)), static_cast<int>(std::lround(c.y / toAveraged)));
        });
        cv::fillConvexPoly(mask, outline, cv::Scalar(0));
        cv::polylines(mask, outline, true, cv::Scalar(0), 2 * KNOWN_EDGE + 1);
    }
    // The band's lines closed into one region; then what is narrower than
    // a band (a screen's side, the bar) or thinner (an edge along the rows)
    // opened away.
    constexpr int CLOSE = 5;
    constexpr int NARROWEST = 31;  // pixels of the copy across the band
    constexpr int THINNEST = 5;    // and along it
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(CLOSE, CLOSE)));
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(NARROWEST, THINNEST)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // A band at least as wide as the narrowest screen looked for at first,
    // and between the shapes of the programs' bands (some 2.3 to 8 times as
    // wide as tall), foreshortened.
    const double minWidth = FIRST_SCREEN_SHARE * small.cols;
    constexpr double FLATTEST = 14.0;
    constexpr double TALLEST = 1.5;
    std::vector<Quad> quads;
    for (const auto& contour : contours) {
        Quad band;
        if (cv::contourArea(contour) < minWidth * minWidth / FLATTEST || !quadFromContour(contour, band)) {
            continue;
        }
        const auto length = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
        const double width = (length(band[0], band[1]) + length(band[3], band[2])) / 2;
        const double height = (length(band[0], band[3]) + length(band[1], band[2])) / 2;
        if (width < minWidth || height <= 0 || width / height > FLATTEST || width / height < TALLEST) {
            continue;
        }
        const Profile& p = bandShaped(width / height);
        const auto margin = static_cast<float>(static_cast<double>(p.bandTop()) / (p.bandBottom() - p.bandTop()));
        const cv::Point2f left = (band[0] - band[3]) * margin;
        const cv::Point2f right = (band[1] - band[2]) * margin;
        // Its sides then put on the screen's edges, either way (the room
        // beside a washed-out screen may be brighter than it), in the
        // averaged picture, where a soft edge is a clear step: the band's
        // ends lie a few pixels out, where its lines' contrast fades, and
        // the margins are a program's, not the screen's own. Looked for not
        // much further than the band's ends lie out: the bar beside a side
        // may be a clearer step than the side's own.
        constexpr double EDGE_REACH = 6.0;  // pixels of the averaged picture
        const Quad screen = refineCorners(small, {band[0] + left, band[1] + right, band[2] - right, band[3] - left},
                                          EDGE_REACH, EdgeLight::EitherWay);
        // In the copy's pixels.
        const auto toCopy = static_cast<float>(factor / scale);
        quads.push_back({screen[0] * toCopy, screen[1] * toCopy, screen[2] * toCopy, screen[3] * toCopy});
    }
    sortScreens(quads);
    return quads;
}

}  // namespace quorvane
