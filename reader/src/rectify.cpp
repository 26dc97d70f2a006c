#include "rectify.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

#include <opencv2/imgproc.hpp>

namespace quorvane {

namespace {

// What a warp of `area` of a picture depends on besides the picture's
// pixels: the same key samples the same picture points.
struct WarpKey {
    cv::Matx33d map;
    cv::Size size;
    cv::Size picture;

    bool operator==(const WarpKey& o) const {
        return size == o.size && picture == o.picture &&
               std::equal(std::begin(map.val), std::end(map.val), std::begin(o.map.val));
    }
};

// The picture point warpPerspective samples for each output pixel, as the
// whole pixel and the 1/INTER_TAB_SIZE fractions it interpolates between
// (remap's fixed-point maps). Computed the way OpenCV's warp computes them
// for its blocks of output pixels (BLOCK rows by columns, each block's
// rows from its first column), so remap with these maps gives the warp's
// very pixels (the rectify test compares them).
void warpMaps(const cv::Matx33d& m, cv::Size size, cv::Mat& points, cv::Mat& fractions) {
    constexpr int BLOCK = 32;  // OpenCV's warp block side
    const int blockRows = std::min(BLOCK / 2, size.height);
    const int blockColumns = std::min(BLOCK * BLOCK / blockRows, size.width);
    constexpr int FRACTION = cv::INTER_TAB_SIZE - 1;
    points.create(size, CV_16SC2);
    fractions.create(size, CV_16UC1);
    const double* h = m.val;
    for (int y = 0; y < size.height; ++y) {
        auto* xy = points.ptr<short>(y);
        auto* alpha = fractions.ptr<unsigned short>(y);
        for (int x = 0; x < size.width; x += blockColumns) {
            const int columns = std::min(blockColumns, size.width - x);
            const double x0 = h[0] * x + h[1] * y + h[2];
            const double y0 = h[3] * x + h[4] * y + h[5];
            const double w0 = h[6] * x + h[7] * y + h[8];
            for (int c = 0; c < columns; ++c) {
                double w = w0 + h[6] * c;
                w = w != 0 ? cv::INTER_TAB_SIZE / w : 0;
                const int px = cv::saturate_cast<int>(std::clamp((x0 + h[0] * c) * w, double{INT_MIN}, double{INT_MAX}));
                const int py = cv::saturate_cast<int>(std::clamp((y0 + h[3] * c) * w, double{INT_MIN}, double{INT_MAX}));
                const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(c);
                xy[2 * i] = cv::saturate_cast<short>(px >> cv::INTER_BITS);
                xy[2 * i + 1] = cv::saturate_cast<short>(py >> cv::INTER_BITS);
                alpha[i] = static_cast<unsigned short>((py & FRACTION) * cv::INTER_TAB_SIZE + (px & FRACTION));
            }
        }
    }
}

// The maps of the warps made more than once, kept per thread: a video's
// followed screens keep their outlines from frame to frame, and remap with
// kept maps costs half the warp. The first two times a key is met the warp
// is made as before (a photo's warps are met once or twice each, and
// making the maps costs more than the warp's own); its maps are made and
// kept the third time.
class WarpCache {
public:
    // The warp's 8-bit pixels.
    void warp(const cv::Mat& bgr, const WarpKey& key, cv::Mat& out) {
        for (Entry& e : entries_) {
            if (e.used != 0 && e.key == key) {
                e.used = ++clock_;
                if (e.points.empty() && ++e.met < MET_BEFORE_MAPS) {
                    warpAnew(bgr, key, out);
                    return;
                }
                if (e.points.empty()) {
                    warpMaps(key.map, key.size, e.points, e.fractions);
                }
                cv::remap(bgr, out, e.points, e.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                          cv::Scalar::all(0));
                return;
            }
        }
        Entry& oldest = *std::min_element(entries_.begin(), entries_.end(),
                                          [](const Entry& a, const Entry& b) { return a.used < b.used; });
        oldest.key = key;
        oldest.used = ++clock_;
        oldest.met = 1;
        oldest.points.release();
        oldest.fractions.release();
        warpAnew(bgr, key, out);
    }

private:
    static void warpAnew(const cv::Mat& bgr, const WarpKey& key, cv::Mat& out) {
        cv::warpPerspective(bgr, out, cv::Mat(key.map), key.size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }

    static constexpr int MET_BEFORE_MAPS = 3;  // times a key is met when its maps are made
    // Two screens' strips, with room for an outline or two tried beside.
    static constexpr std::size_t ENTRIES = 6;
    struct Entry {
        WarpKey key;
        unsigned long used = 0;  // 0: empty
        int met = 0;
        cv::Mat points;
        cv::Mat fractions;
    };
    std::array<Entry, ENTRIES> entries_{};
    unsigned long clock_ = 0;
};

}  // namespace

cv::Matx33d screenToPicture(const Quad& corners, double width, double height) {
    const std::array<cv::Point2f, 4> screen{
        cv::Point2f(0, 0), cv::Point2f(static_cast<float>(width), 0),
        cv::Point2f(static_cast<float>(width), static_cast<float>(height)),
        cv::Point2f(0, static_cast<float>(height))};
    const cv::Mat h = cv::getPerspectiveTransform(screen.data(), corners.data());
    return cv::Matx33d(h);
}

cv::Point2f mapPoint(const cv::Matx33d& h, cv::Point2d screen) {
    const cv::Vec3d p = h * cv::Vec3d(screen.x, screen.y, 1.0);
    return {static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2])};
}

cv::Rect pictureBounds(const cv::Matx33d& h, const cv::Rect2d& area) {
    const std::array<cv::Point2d, 4> corners{area.tl(), cv::Point2d(area.br().x, area.y), area.br(),
                                             cv::Point2d(area.x, area.br().y)};
    float left = FLT_MAX;
    float top = FLT_MAX;
    float right = -FLT_MAX;
    float bottom = -FLT_MAX;
    // Far enough outside any picture, and inside an int.
    constexpr float FAR = 1 << 24;
    for (const cv::Point2d& corner : corners) {
        cv::Point2f p = mapPoint(h, corner);
        p = {std::clamp(p.x, -FAR, FAR), std::clamp(p.y, -FAR, FAR)};
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    // A pixel's centre is a whole number; the interpolation takes the next
    // pixel too, and the warp's fixed point can round a point across one.
    constexpr int MARGIN = 2;
    const int x0 = static_cast<int>(std::floor(left)) - MARGIN;
    const int y0 = static_cast<int>(std::floor(top)) - MARGIN;
    const int x1 = static_cast<int>(std::ceil(right)) + MARGIN + 1;
    const int y1 = static_cast<int>(std::ceil(bottom)) + MARGIN + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

cv::Mat rectify(const cv::Mat& bgr, const cv::Matx33d& h, const cv::Rect2d& area,
                cv::Size size) {
    const double sx = area.width / size.width;
    const double sy = area.height / size.height;
    // Output pixel (u, v) -> screen point -> picture point. The picture's
    // edges were found in pixel-index coordinates, where a pixel's centre
    // is a whole number, which is also what the warp samples at.
    const cv::Matx33d cell(sx, 0, area.x + 0.5 * sx, 0, sy, area.y + 0.5 * sy, 0, 0, 1);
    const cv::Matx33d map = h * cell;
    thread_local WarpCache cache;
    cv::Mat out;
    cache.warp(bgr, WarpKey{map, size, bgr.size()}, out);
    cv::Mat result;
    out.convertTo(result, CV_32FC3);
    return result;
}

}  // namespace quorvane
