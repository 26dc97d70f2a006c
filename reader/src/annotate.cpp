#include "annotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "report.h"

namespace quorvane {
namespace {

// Colours, blue-green-red.
cv::Scalar outlineOk() { return {80, 220, 80}; }       // green
cv::Scalar outlineChange() { return {0, 200, 255}; }   // amber
cv::Scalar outlineBad() { return {60, 60, 255}; }      // red
cv::Scalar barMark() { return {255, 80, 255}; }        // magenta
cv::Scalar panel() { return {30, 30, 30}; }

std::string text(const char* pattern, double v) {
    std::array<char, 64> out{};
    std::snprintf(out.data(), out.size(), pattern, v);
    return out.data();
}

// Text on a dark box, so that it reads on any picture; the box moved inside
// the picture where it would run over its edge, and the text with it.
void label(cv::Mat& image, const std::string& s, cv::Point at, double scale,
           const cv::Scalar& colour) {
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
    int baseline = 0;
    const cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    const int pad = std::max(2, size.height / 3);
    const cv::Rect wanted(at.x - pad, at.y - size.height - pad, size.width + 2 * pad,
                          size.height + baseline + 2 * pad);
    const cv::Rect box = placeInside(wanted, image.size());
    at += box.tl() - wanted.tl();
    cv::Mat roi = image(box & cv::Rect(0, 0, image.cols, image.rows));
    roi = roi * 0.3 + panel() * 0.7;
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

cv::Scalar outlineColour(const ScreenResult& s) {
    if (s.status == ScreenStatus::Ok) {
        return outlineOk();
    }
    return s.status == ScreenStatus::FrameChange ? outlineChange() : outlineBad();
}

void polygon(cv::Mat& image, const std::vector<cv::Point2f>& points, const cv::Scalar& colour,
             int thickness) {
    std::vector<cv::Point> p;
    p.reserve(points.size());
    // Drawn with 4 bits of sub-pixel precision.
    constexpr float SUBPIXEL = 16.0F;
    std::transform(points.begin(), points.end(), std::back_inserter(p), [&](const cv::Point2f& q) {
        return cv::Point(static_cast<int>(std::lround(q.x * SUBPIXEL)),
                         static_cast<int>(std::lround(q.y * SUBPIXEL)));
    });
    cv::polylines(image, std::vector<std::vector<cv::Point>>{p}, true, colour, thickness,
                  cv::LINE_AA, 4);
}

// The slot's column of the screen, as the picture shows it.
std::vector<cv::Point2f> slotOutline(const ScreenResult& s, int slot, double scale) {
    const Profile& p = PROFILES[*s.profile];
    const double x0 = s.lattice.offset + s.lattice.spacing * slot;
    const double x1 = x0 + s.lattice.spacing;
    const std::array<cv::Point2d, 4> corners{cv::Point2d(x0, p.bandTop()), cv::Point2d(x1, p.bandTop()),
                                             cv::Point2d(x1, p.bandBottom()), cv::Point2d(x0, p.bandBottom())};
    std::vector<cv::Point2f> out;
    std::transform(corners.begin(), corners.end(), std::back_inserter(out), [&](const cv::Point2d& q) {
        return mapPoint(s.toPicture, q) * static_cast<float>(scale);
    });
    return out;
}

void drawScreen(cv::Mat& image, const ScreenResult& s, double scale, int index, bool reference) {
    const int thickness = std::max(2, image.cols / 400);
    std::vector<cv::Point2f> outline;
    std::transform(s.corners.begin(), s.corners.end(), std::back_inserter(outline),
                   [&](const cv::Point2f& c) { return c * static_cast<float>(scale); });
    polygon(image, outline, outlineColour(s), thickness);
    if (s.slot.slot >= 0 && s.lattice.found) {
        polygon(image, slotOutline(s, s.slot.slot, scale), barMark(), thickness);
        if (s.slot.otherSlot >= 0) {
            polygon(image, slotOutline(s, s.slot.otherSlot, scale), outlineChange(), thickness);
        }
    }
    const double textScale = image.cols / 1600.0;
    std::string caption = "screen " + std::to_string(index + 1) + ": " + describeScreen(s);
    if (reference) {
        caption += " (reference)";
    }
    const float top = std::min(outline[0].y, outline[1].y);
    // Just above the outline; label() keeps it inside the picture.
    const cv::Point at(static_cast<int>(outline[0].x), static_cast<int>(top) - thickness * 4);
    label(image, caption, at, textScale, outlineColour(s));
}

}  // namespace

cv::Mat annotatePhoto(const cv::Mat& bgr, const Reading& reading) {
    const double scale = std::min(1.0, static_cast<double>(ANNOTATION_SIZE) /
                                           std::max(bgr.cols, bgr.rows));
    cv::Mat image;
    if (scale < 1.0) {
        cv::resize(bgr, image, cv::Size(), scale, scale, cv::INTER_AREA);
    } else {
        image = bgr.clone();
    }
    for (std::size_t i = 0; i < reading.screens.size(); ++i) {
        drawScreen(image, reading.screens[i], scale, static_cast<int>(i),
                   reading.reference == i);
    }
    const double textScale = image.cols / 1000.0;
    const std::string summary = describeLag(reading);
    const int left = static_cast<int>(textScale * 20);
    int bottom = image.rows - static_cast<int>(textScale * 24);
    label(image, summary, cv::Point(left, bottom), textScale, reading.lag ? outlineOk() : outlineBad());
    // Its warnings above it, one line each, smaller.
    constexpr double WARNING_SIZE = 0.7;
    const int lineHeight = static_cast<int>(textScale * 40 * WARNING_SIZE) + static_cast<int>(textScale * 8);
    for (const std::string& warning : describeWarnings(reading, true)) {
        bottom -= lineHeight;
        label(image, "warning: " + warning, cv::Point(left, bottom), textScale * WARNING_SIZE, outlineChange());
    }
    return image;
}

cv::Mat plotVideo(const FileResult& video) {
    constexpr int WIDTH = 1400;
    constexpr int HEIGHT = 560;
    constexpr int PLOT_WIDTH = 980;   // the time plot; the histogram beside it
    constexpr int MARGIN = 60;
    cv::Mat image(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(250, 250, 250));
    const cv::Scalar ink(40, 40, 40);
    const cv::Scalar grid(215, 215, 215);
    const cv::Scalar dot(180, 100, 20);
    const cv::Scalar changed(150, 150, 150);
    double lo = 1e9;
    double hi = -1e9;
    double duration = 0;
    for (const Reading& r : video.readings) {
        const std::optional<double> v = r.lag ? std::optional<double>(*r.lag) : r.weightedLag;
        if (v) {
            lo = std::min(lo, *v);
            hi = std::max(hi, *v);
        }
        duration = std::max(duration, r.time);
    }
    if (lo > hi) {
        lo = 0;
        hi = 1;
    }
    lo = std::floor(lo) - 1;
    hi = std::ceil(hi) + 1;
    duration = std::max(duration, 1e-3);
    const int plotTop = MARGIN;
    const int plotBottom = HEIGHT - MARGIN;
    auto yOf = [&](double v) {
        return static_cast<int>(plotBottom - (v - lo) / (hi - lo) * (plotBottom - plotTop));
    };
    auto xOf = [&](double t) { return static_cast<int>(MARGIN + t / duration * (PLOT_WIDTH - 2 * MARGIN)); };
    for (int step = 0; step <= static_cast<int>(hi - lo); ++step) {
        const double v = lo + step;
        cv::line(image, cv::Point(MARGIN, yOf(v)), cv::Point(PLOT_WIDTH - MARGIN, yOf(v)), grid, 1);
        cv::putText(image, text("%.0f", v), cv::Point(18, yOf(v) + 5), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    ink, 1, cv::LINE_AA);
    }
    for (int i = 0; i <= 4; ++i) {
        const double t = duration * i / 4;
        cv::putText(image, text("%.2f s", t), cv::Point(xOf(t) - 20, plotBottom + 22),
                    cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1, cv::LINE_AA);
    }
    for (const Reading& r : video.readings) {
        if (r.lag) {
            cv::circle(image, cv::Point(xOf(r.time), yOf(*r.lag)), 2, dot, cv::FILLED, cv::LINE_AA);
        } else if (r.weightedLag) {
            cv::circle(image, cv::Point(xOf(r.time), yOf(*r.weightedLag)), 2, changed, cv::FILLED,
                       cv::LINE_AA);
        }
    }
    const Statistics s = describe(video.summary.lags);
    std::string title = "lag in frames over time";
    if (s.count > 0) {
        title += text("   mean %.3f", s.mean) + text(" frames = %.2f ms", describe(video.summary.lagsMs).mean);
        if (s.hasSpread()) {
            title += text("   stdev %.3f", s.stdev);
        }
    }
    cv::putText(image, title, cv::Point(MARGIN, 35), cv::FONT_HERSHEY_SIMPLEX, 0.65, ink, 1,
                cv::LINE_AA);
    cv::putText(image, "grey: frame changes (weighted, left out)", cv::Point(MARGIN, HEIGHT - 12),
                cv::FONT_HERSHEY_SIMPLEX, 0.45, changed, 1, cv::LINE_AA);
    // Histogram of the whole-frame lags, on the same lag axis.
    std::map<int, int> counts;
    int most = 1;
    for (double v : video.summary.lags) {
        most = std::max(most, ++counts[static_cast<int>(v)]);
    }
    const int histLeft = PLOT_WIDTH + 20;
    const int histRight = WIDTH - MARGIN;
    cv::putText(image, "readings per lag", cv::Point(histLeft, 35), cv::FONT_HERSHEY_SIMPLEX, 0.65,
                ink, 1, cv::LINE_AA);
    const int barHalf = std::max(3, (yOf(lo) - yOf(lo + 1)) / 6);
    for (const auto& [lag, n] : counts) {
        const int length = static_cast<int>(static_cast<double>(n) / most * (histRight - histLeft - 60));
        cv::rectangle(image, cv::Point(histLeft, yOf(lag) - barHalf),
                      cv::Point(histLeft + length, yOf(lag) + barHalf), dot, cv::FILLED);
        cv::putText(image, std::to_string(n), cv::Point(histLeft + length + 6, yOf(lag) + 5),
                    cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1, cv::LINE_AA);
    }
    return image;
}

cv::Rect placeInside(const cv::Rect& box, const cv::Size& bounds) {
    const auto fit = [](int at, int length, int room) { return std::max(0, std::min(at, room - length)); };
    return {fit(box.x, box.width, bounds.width), fit(box.y, box.height, bounds.height), box.width,
            box.height};
}

std::string annotationStem(const std::string& dir, const std::string& input, std::size_t index,
                           const std::string& suffix) {
    std::string name = input.substr(input.find_last_of('/') == std::string::npos ? 0 : input.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    if (index > 0) {
        name += "-" + std::to_string(index + 1);
    }
    return dir + "/" + name + suffix;
}

std::string writeAnnotation(const FileResult& result, const cv::Mat& photo, const std::string& stem) {
    cv::Mat picture;
    std::string path;
    std::vector<int> parameters;
    if (result.kind == "photo" && !photo.empty() && result.readings.size() == 1) {
        constexpr int QUALITY = 90;
        picture = annotatePhoto(photo, result.readings.front());
        path = stem + ".jpg";
        parameters = {cv::IMWRITE_JPEG_QUALITY, QUALITY};
    } else if (result.kind == "video" && !result.readings.empty()) {
        picture = plotVideo(result);
        path = stem + ".png";
    } else {
        return "";
    }
    return writePicture(path, picture, parameters) ? "" : "cannot write the annotation " + path;
}

bool writePicture(const std::string& path, const cv::Mat& picture, const std::vector<int>& parameters) {
    try {
        return cv::imwrite(path, picture, parameters);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace quorvane
