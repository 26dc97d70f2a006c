#include "annotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include <opencv2/imgcodecs.hpp>  // its parameters' names alone: codecs.h writes
#include <opencv2/imgproc.hpp>

#include "codecs.h"
#include "heights.h"
#include "report.h"

namespace quorvane {
namespace {

std::string text(const char* pattern, double v) {
    std::array<char, 64> out{};
    std::snprintf(out.data(), out.size(), pattern, v);
    return out.data();
}

// The photo's marks scale with its width: outlines a 400th of it (at least
// two pixels), a screen's caption at the font's own size on a picture 1600
// pixels wide, the reading's summary on one 1000 wide, so that it reads
// from further off; the summary sits 20 and 24 font units off the picture's
// bottom-left corner, a caption four outline widths above its screen.
constexpr int OUTLINE_SHARE = 400;
constexpr int MIN_OUTLINE = 2;
constexpr double CAPTION_WIDTH = 1600.0;
constexpr double SUMMARY_WIDTH = 1000.0;
constexpr double SUMMARY_LEFT = 20.0;
constexpr double SUMMARY_BOTTOM = 24.0;
constexpr int CAPTION_RAISE = 4;
// The reading's warnings stand above its summary, each at 0.7 of its size,
// on lines 40 font units high with 8 between them.
constexpr double WARNING_SIZE = 0.7;
constexpr double WARNING_LINE = 40.0;
constexpr double WARNING_GAP = 8.0;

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
    constexpr int SHIFT = 4;
    constexpr auto SUBPIXEL = static_cast<float>(1 << SHIFT);
    std::transform(points.begin(), points.end(), std::back_inserter(p), [&](const cv::Point2f& q) {
        return cv::Point(static_cast<int>(std::lround(q.x * SUBPIXEL)),
                         static_cast<int>(std::lround(q.y * SUBPIXEL)));
    });
    cv::polylines(image, std::vector<std::vector<cv::Point>>{p}, true, colour, thickness,
                  cv::LINE_AA, SHIFT);
}

// The slot's column of the screen, as the picture shows it.
std::vector<cv::Point2f> slotOutline(const ScreenResult& s, int slot, double scale) {
    const Quad corners = quorvane::slotOutline(s, slot);
    std::vector<cv::Point2f> out;
    std::transform(corners.begin(), corners.end(), std::back_inserter(out),
                   [&](const cv::Point2f& q) { return q * static_cast<float>(scale); });
    return out;
}

void drawScreen(cv::Mat& image, const ScreenResult& s, double scale, int index, bool reference) {
    const int thickness = std::max(MIN_OUTLINE, image.cols / OUTLINE_SHARE);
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
    const double textScale = image.cols / CAPTION_WIDTH;
    std::string caption = "screen " + std::to_string(index + 1) + ": " + describeScreen(s);
    if (reference) {
        caption += " (reference)";
    }
    const float top = std::min(outline[0].y, outline[1].y);
    // Just above the outline; label() keeps it inside the picture.
    const cv::Point at(static_cast<int>(outline[0].x), static_cast<int>(top) - thickness * CAPTION_RAISE);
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
    const double textScale = image.cols / SUMMARY_WIDTH;
    const std::string summary = describeLag(reading);
    const int left = static_cast<int>(textScale * SUMMARY_LEFT);
    int bottom = image.rows - static_cast<int>(textScale * SUMMARY_BOTTOM);
    label(image, summary, cv::Point(left, bottom), textScale, reading.lag ? outlineOk() : outlineBad());
    // Its warnings above it, one line each, smaller.
    const int lineHeight =
        static_cast<int>(textScale * WARNING_LINE * WARNING_SIZE) + static_cast<int>(textScale * WARNING_GAP);
    for (const std::string& warning : describeWarnings(reading, true)) {
        bottom -= lineHeight;
        label(image, "warning: " + warning, cv::Point(left, bottom), textScale * WARNING_SIZE, outlineChange());
    }
    return image;
}

// Over the plot of a video's readings: the running mean of the lags its
// mean is of (the summary's) with the 95% interval the reading reports,
// at so many points along it, and the running lags at the screen's top
// and bottom (heightLags), each named at its end.
// `xOf` and `yOf` take a time and a lag to the plot, whose lags run from
// `lo` to `hi`.
template <typename X, typename Y>
void drawRunningMeans(cv::Mat& image, const FileResult& video, const X& xOf, const Y& yOf, double lo, double hi) {
    constexpr std::size_t POINTS = 200;
    const auto inside = [&](double v) { return yOf(std::clamp(v, lo, hi)); };
    const cv::Scalar meanColour(90, 30, 0);
    const cv::Scalar band(235, 205, 170);
    const std::array<cv::Scalar, 2> heightColours{cv::Scalar(40, 40, 200), cv::Scalar(40, 150, 40)};
    constexpr double BAND_SHOWN = 0.5;  // the interval's shade over the dots
    std::array<double, 2> sums{};  // of the top's and the bottom's lags
    std::size_t heightsCount = 0;
    std::array<std::vector<cv::Point>, 2> endLines;
    for (const Reading& r : video.readings) {
        if (r.heights) {
            const int x = xOf(r.time);
            const std::array<double, 3> h = heightLags(r);
            ++heightsCount;
            for (std::size_t e = 0; e < sums.size(); ++e) {
                sums[e] += h[e == 0 ? HEIGHT_TOP : HEIGHT_BOTTOM];
                endLines[e].emplace_back(x, inside(sums[e] / static_cast<double>(heightsCount)));
            }
        }
    }
    // The mean and the interval the reading reports after so many of the
    // lags its mean is of (its frames', or its tears'), at each point: the
    // last is the video's own.
    const Summary& summary = video.summary;
    const std::size_t count = std::min(summary.lags.size(), summary.times.size());
    Summary prefix;
    prefix.series = summary.series;
    prefix.commonError = summary.commonError;
    prefix.wholeFrames = summary.wholeFrames;
    // (the unevenness is the whole video's: a prefix's is left unknown,
    // the last point's the video's)
    prefix.shutterLow = summary.shutterLow;
    prefix.shutterHigh = summary.shutterHigh;
    std::vector<cv::Point> means;
    std::vector<cv::Point> upper;
    std::vector<cv::Point> lower;
    const std::size_t step = std::max<std::size_t>(1, count / POINTS);
    for (std::size_t n = 2; n <= count; ++n) {
        if (n % step != 0 && n != count) {
            continue;
        }
        prefix.lags.assign(summary.lags.begin(), summary.lags.begin() + static_cast<long>(n));
        prefix.phaseUnevenness = n == count ? summary.phaseUnevenness : UNKNOWN_UNEVENNESS;
        const Statistics s = prefix.statistics();
        const int x = xOf(summary.times[n - 1]);
        means.emplace_back(x, inside(s.mean));
        upper.emplace_back(x, inside(s.ciHigh));
        lower.emplace_back(x, inside(s.ciLow));
    }
    if (means.size() >= 2) {
        std::vector<cv::Point> area = upper;
        area.insert(area.end(), lower.rbegin(), lower.rend());
        cv::Mat shade = image.clone();
        cv::fillPoly(shade, std::vector<std::vector<cv::Point>>{area}, band, cv::LINE_AA);
        cv::addWeighted(shade, BAND_SHOWN, image, 1 - BAND_SHOWN, 0, image);
        cv::polylines(image, means, false, meanColour, 2, cv::LINE_AA);
    }
    const std::array<const char*, 2> names{"top", "bottom"};
    // Pixels right of the line's end; the top's name stands above its
    // line, the bottom's below, apart where the two lines meet.
    constexpr int NAME_GAP = 6;
    constexpr std::array<int, 2> NAME_DROP{-4, 14};
    constexpr double NAME_SIZE = 0.45;
    for (std::size_t e = 0; e < endLines.size(); ++e) {
        if (endLines[e].size() >= 2) {
            cv::polylines(image, endLines[e], false, heightColours[e], 1, cv::LINE_AA);
            cv::putText(image, names[e], endLines[e].back() + cv::Point(NAME_GAP, NAME_DROP[e]),
                        cv::FONT_HERSHEY_SIMPLEX, NAME_SIZE, heightColours[e], 1, cv::LINE_AA);
        }
    }
}

cv::Mat plotVideo(const FileResult& video) {
    constexpr int WIDTH = 1400;
    constexpr int HEIGHT = 600;
    // The plot starts below two lines of title: the lag's, and the lags at
    // the screen's top, middle and bottom with what its scan is.
    constexpr int PLOT_TOP = 85;
    constexpr int SECOND_TITLE = 62;
    constexpr int PLOT_WIDTH = 980;   // the time plot; the histogram beside it
    constexpr int MARGIN = 60;
    // Text at three sizes of the font: the titles, the axes' numbers, the
    // note under the plot; the titles' baseline, the note's off the bottom.
    constexpr double TITLE = 0.65;
    constexpr double NUMBERS = 0.5;
    constexpr double NOTE = 0.45;
    constexpr int TITLE_BASELINE = 35;
    constexpr int NOTE_RAISE = 12;
    // A number's baseline sits this far below the line it labels (half its
    // height); the lag axis's numbers start at this x, the time axis's this
    // far left of their tick and below the plot.
    constexpr int NUMBER_DROP = 5;
    constexpr int LAG_NUMBER_X = 18;
    constexpr int TIME_NUMBER_BACK = 20;
    constexpr int TIME_NUMBER_DROP = 22;
    constexpr int TIME_TICKS = 4;   // intervals on the time axis
    constexpr int DOT_RADIUS = 2;
    // The histogram: this far right of the plot, its bars at most as long as
    // leaves room for their counts, at least 3 pixels thick and a third of a
    // lag's height.
    constexpr int HISTOGRAM_GAP = 20;
    constexpr int COUNT_ROOM = 60;
    constexpr int COUNT_GAP = 6;
    constexpr int MIN_BAR_HALF = 3;
    constexpr int BAR_HALF_SHARE = 6;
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
    const int plotTop = PLOT_TOP;
    const int plotBottom = HEIGHT - MARGIN;
    auto yOf = [&](double v) {
        return static_cast<int>(plotBottom - (v - lo) / (hi - lo) * (plotBottom - plotTop));
    };
    auto xOf = [&](double t) { return static_cast<int>(MARGIN + t / duration * (PLOT_WIDTH - 2 * MARGIN)); };
    for (int step = 0; step <= static_cast<int>(hi - lo); ++step) {
        const double v = lo + step;
        cv::line(image, cv::Point(MARGIN, yOf(v)), cv::Point(PLOT_WIDTH - MARGIN, yOf(v)), grid, 1);
        cv::putText(image, text("%.0f", v), cv::Point(LAG_NUMBER_X, yOf(v) + NUMBER_DROP),
                    cv::FONT_HERSHEY_SIMPLEX, NUMBERS, ink, 1, cv::LINE_AA);
    }
    for (int i = 0; i <= TIME_TICKS; ++i) {
        const double t = duration * i / TIME_TICKS;
        cv::putText(image, text("%.2f s", t), cv::Point(xOf(t) - TIME_NUMBER_BACK, plotBottom + TIME_NUMBER_DROP),
                    cv::FONT_HERSHEY_SIMPLEX, NUMBERS, ink, 1, cv::LINE_AA);
    }
    for (const Reading& r : video.readings) {
        if (r.lag) {
            cv::circle(image, cv::Point(xOf(r.time), yOf(*r.lag)), DOT_RADIUS, dot, cv::FILLED, cv::LINE_AA);
        } else if (r.weightedLag) {
            cv::circle(image, cv::Point(xOf(r.time), yOf(*r.weightedLag)), DOT_RADIUS, changed, cv::FILLED,
                       cv::LINE_AA);
        }
    }
    drawRunningMeans(image, video, xOf, yOf, lo, hi);
    const Statistics s = video.summary.statistics();
    std::string title = "lag in frames over time";
    if (s.count > 0) {
        title += text("   mean %.3f", s.mean) + text(" frames = %.2f ms", video.summary.statisticsMs().mean);
        if (s.hasSpread()) {
            title += text("   stdev %.3f", s.stdev);
        }
    }
    cv::putText(image, title, cv::Point(MARGIN, TITLE_BASELINE), cv::FONT_HERSHEY_SIMPLEX, TITLE, ink, 1,
                cv::LINE_AA);
    if (const std::optional<HeightsSummary> heights = summariseHeights(video.summary)) {
        const std::string line = text("top %.2f", heights->lags[HEIGHT_TOP].mean) +
                                 text("   middle %.2f", heights->lags[HEIGHT_MIDDLE].mean) +
                                 text("   bottom %.2f frames:  ", heights->lags[HEIGHT_BOTTOM].mean) +
                                 describeScan(*heights);
        cv::putText(image, line, cv::Point(MARGIN, SECOND_TITLE), cv::FONT_HERSHEY_SIMPLEX, NOTE, ink, 1,
                    cv::LINE_AA);
    }
    cv::putText(image,
                "grey: frame changes, at their weighted lags   blue: running mean, its 95% interval shaded   "
                "red, green: the lag at the screen's top, bottom",
                cv::Point(MARGIN, HEIGHT - NOTE_RAISE), cv::FONT_HERSHEY_SIMPLEX, NOTE, changed, 1, cv::LINE_AA);
    // Histogram of the whole-frame lags, on the same lag axis.
    const LagBins bins = lagBins(video.summary.lags);
    const int histLeft = PLOT_WIDTH + HISTOGRAM_GAP;
    const int histRight = WIDTH - MARGIN;
    cv::putText(image, "readings per lag", cv::Point(histLeft, TITLE_BASELINE), cv::FONT_HERSHEY_SIMPLEX, TITLE,
                ink, 1, cv::LINE_AA);
    const int barHalf = std::max(MIN_BAR_HALF, (yOf(lo) - yOf(lo + bins.width)) / BAR_HALF_SHARE);
    for (const auto& [bin, n] : bins.counts) {
        const double lag = static_cast<double>(bin) * bins.width;
        const int length = static_cast<int>(static_cast<double>(n) / bins.most * (histRight - histLeft - COUNT_ROOM));
        cv::rectangle(image, cv::Point(histLeft, yOf(lag) - barHalf),
                      cv::Point(histLeft + length, yOf(lag) + barHalf), dot, cv::FILLED);
        cv::putText(image, std::to_string(n), cv::Point(histLeft + length + COUNT_GAP, yOf(lag) + NUMBER_DROP),
                    cv::FONT_HERSHEY_SIMPLEX, NUMBERS, ink, 1, cv::LINE_AA);
    }
    return image;
}

int textThickness(double scale) {
    constexpr double STROKE = 2.0;  // pixels of stroke per unit of the font's scale
    return std::max(1, static_cast<int>(std::lround(scale * STROKE)));
}

void label(cv::Mat& image, const std::string& s, cv::Point at, double scale,
           const cv::Scalar& colour) {
    const int thickness = textThickness(scale);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // A third of the text's height around it, at least two pixels.
    constexpr int MIN_PAD = 2;
    constexpr int PAD_SHARE = 3;
    const int pad = std::max(MIN_PAD, size.height / PAD_SHARE);
    const cv::Rect wanted(at.x - pad, at.y - size.height - pad, size.width + 2 * pad,
                          size.height + baseline + 2 * pad);
    const cv::Rect box = placeInside(wanted, image.size());
    at += box.tl() - wanted.tl();
    cv::Mat roi = image(box & cv::Rect(0, 0, image.cols, image.rows));
    // Dark enough for the text to read, light enough to show what is below.
    constexpr double SHOWN = 0.3;
    roi = roi * SHOWN + panel() * (1 - SHOWN);
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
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
    std::string why;
    return writeWithOpenCV(path, picture, parameters, why);
}

}  // namespace quorvane
