#include "rectify.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// A whole pixel in 1/INTER_TAB_SIZE, and the mask of a fraction of one.
constexpr int ONE = cv::INTER_TAB_SIZE;
constexpr int FRACTION = ONE - 1;
// The bilinear weights' sum of a value (addBilinearPoints), and its half.
constexpr int SUM_SHIFT = 2 * cv::INTER_BITS;
constexpr int SUM_HALF = 1 << (SUM_SHIFT - 1);
// A BGR pixel's channels.
constexpr int GREEN = 1;
constexpr int RED = 2;
constexpr int CHANNELS = 3;

// Columns [from, to) of a block of a row of maps (warpMapRow): the block's
// first column maps to (x0, y0, w0).
void warpMapColumns(const double* h, double x0, double y0, double w0, int from, int to, short* xy,
                    unsigned short* alpha) {
    for (int c = from; c < to; ++c) {
        double w = w0 + h[6] * c;
        w = w != 0 ? cv::INTER_TAB_SIZE / w : 0;
        const int px = cv::saturate_cast<int>(std::clamp((x0 + h[0] * c) * w, double{INT_MIN}, double{INT_MAX}));
        const int py = cv::saturate_cast<int>(std::clamp((y0 + h[3] * c) * w, double{INT_MIN}, double{INT_MAX}));
        const auto i = static_cast<std::size_t>(c);
        xy[2 * i] = cv::saturate_cast<short>(px >> cv::INTER_BITS);
        xy[2 * i + 1] = cv::saturate_cast<short>(py >> cv::INTER_BITS);
        alpha[i] = static_cast<unsigned short>((py & FRACTION) * cv::INTER_TAB_SIZE + (px & FRACTION));
    }
}

// A point's x and y, side by side in a map's row.
constexpr std::ptrdiff_t XY = 2;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_AVX2 1


// warpMapColumns four columns at a time with AVX2: the same operations on
// doubles in the same order (no fused multiply-adds), the same rounding
// (to nearest, as cvRound) and saturation.
__attribute__((target("avx2"))) void warpMapColumnsAvx2(const double* h, double x0, double y0, double w0, int columns,
                                                        short* xy, unsigned short* alpha) {
    constexpr int LANES = 4;
    const __m256d hx = _mm256_set1_pd(h[0]);
    const __m256d hy = _mm256_set1_pd(h[3]);
    const __m256d hw = _mm256_set1_pd(h[6]);
    const __m256d x = _mm256_set1_pd(x0);
    const __m256d y = _mm256_set1_pd(y0);
    const __m256d w = _mm256_set1_pd(w0);
    const __m256d scale = _mm256_set1_pd(cv::INTER_TAB_SIZE);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d low = _mm256_set1_pd(INT_MIN);
    const __m256d high = _mm256_set1_pd(INT_MAX);
    const __m128i fraction = _mm_set1_epi32(FRACTION);
    // Each column's x and y as shorts side by side.
    const __m128i interleave = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int c = 0;
    for (; c + LANES <= columns; c += LANES) {
        const __m256d column = _mm256_add_pd(_mm256_set1_pd(c), _mm256_setr_pd(0, 1, 2, 3));
        const __m256d ws = _mm256_add_pd(w, _mm256_mul_pd(hw, column));
        // Where the weight is 0 the point is 0 (the division's infinity
        // masked off).
        const __m256d inverse = _mm256_and_pd(_mm256_div_pd(scale, ws), _mm256_cmp_pd(ws, zero, _CMP_NEQ_UQ));
        // As std::clamp: a NaN stays NaN (max and min give their second
        // operand then).
        const __m256d pointX = _mm256_mul_pd(_mm256_add_pd(x, _mm256_mul_pd(hx, column)), inverse);
        const __m256d pointY = _mm256_mul_pd(_mm256_add_pd(y, _mm256_mul_pd(hy, column)), inverse);
        const __m128i px = _mm256_cvtpd_epi32(_mm256_min_pd(high, _mm256_max_pd(low, pointX)));
        const __m128i py = _mm256_cvtpd_epi32(_mm256_min_pd(high, _mm256_max_pd(low, pointY)));
        const __m128i points =
            _mm_packs_epi32(_mm_srai_epi32(px, cv::INTER_BITS), _mm_srai_epi32(py, cv::INTER_BITS));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xy + XY * c), _mm_shuffle_epi8(points, interleave));
        const __m128i fractions = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(py, fraction), cv::INTER_BITS),
                                               _mm_and_si128(px, fraction));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + c), _mm_packus_epi32(fractions, fractions));
    }
    _mm256_zeroupper();
    warpMapColumns(h, x0, y0, w0, c, columns, xy, alpha);
}

// Whether the processor runs AVX2.
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The picture point warpPerspective samples for each output pixel of row
// `y`, as the whole pixel and the 1/INTER_TAB_SIZE fractions it
// interpolates between (remap's fixed-point maps). Computed the way
// OpenCV's warp computes them for its blocks of output pixels (BLOCK rows
// by columns, each block's rows from its first column), so remap with
// these maps gives the warp's very pixels (the rectify test compares them).
void warpMapRow(const cv::Matx33d& m, cv::Size size, int y, short* xy, unsigned short* alpha) {
    constexpr int BLOCK = 32;  // OpenCV's warp block side
    const int blockRows = std::min(BLOCK / 2, size.height);
    const int blockColumns = std::min(BLOCK * BLOCK / blockRows, size.width);
    const double* h = m.val;
    for (int x = 0; x < size.width; x += blockColumns) {
        const int columns = std::min(blockColumns, size.width - x);
        const double x0 = h[0] * x + h[1] * y + h[2];
        const double y0 = h[3] * x + h[4] * y + h[5];
        const double w0 = h[6] * x + h[7] * y + h[8];
#ifdef QUORVANE_AVX2
        if (hasAvx2()) {
            warpMapColumnsAvx2(h, x0, y0, w0, columns, xy + XY * x, alpha + x);
            continue;
        }
#endif
        warpMapColumns(h, x0, y0, w0, 0, columns, xy + XY * x, alpha + x);
    }
}

// The maps of every row (warpMapRow).
void warpMaps(const cv::Matx33d& m, cv::Size size, cv::Mat& points, cv::Mat& fractions) {
    points.create(size, CV_16SC2);
    fractions.create(size, CV_16UC1);
    for (int y = 0; y < size.height; ++y) {
        warpMapRow(m, size, y, points.ptr<short>(y), fractions.ptr<unsigned short>(y));
    }
}

// Adds to `green` and `red`, column by column, the green and red that
// remap's bilinear interpolation of an 8-bit BGR picture gives at points
// [from, to) of one row of maps (BORDER_CONSTANT, black outside the
// picture). Its weights are the fractions' products over 2^15, rounded:
// whole numbers of 1/1024 (the one weight of a point on a pixel, 2^15,
// stored as 2^15 - 1, gives that pixel's value all the same), so the value
// is the weighted sum in 1/1024, rounded; taken here one row of the pair
// at a time, which is the same sum.

void addBilinearPoints(const cv::Mat& bgr, const short* xy, const unsigned short* alpha, int from, int to,
                       int* green, int* red) {
    const auto lastX = static_cast<unsigned>(bgr.cols - 1);
    const auto lastY = static_cast<unsigned>(bgr.rows - 1);
    const std::size_t step = bgr.step;
    const uchar* data = bgr.data;
    for (int i = from; i < to; ++i) {
        const int sx = xy[XY * i];
        const int sy = xy[XY * i + 1];
        const int fx = alpha[i] & FRACTION;
        const int fy = alpha[i] >> cv::INTER_BITS;
        int g = 0;
        int r = 0;
        if (static_cast<unsigned>(sx) < lastX && static_cast<unsigned>(sy) < lastY) {
            const uchar* p = data + static_cast<std::size_t>(sy) * step + static_cast<std::size_t>(sx) * CHANNELS;
            const uchar* q = p + step;
            const int gTop = p[GREEN] * ONE + (p[CHANNELS + GREEN] - p[GREEN]) * fx;
            const int gBottom = q[GREEN] * ONE + (q[CHANNELS + GREEN] - q[GREEN]) * fx;
            const int rTop = p[RED] * ONE + (p[CHANNELS + RED] - p[RED]) * fx;
            const int rBottom = q[RED] * ONE + (q[CHANNELS + RED] - q[RED]) * fx;
            g = gTop * ONE + (gBottom - gTop) * fy;
            r = rTop * ONE + (rBottom - rTop) * fy;
        } else {
            // The neighbours outside the picture count as black.
            const std::array<int, 4> weights{(ONE - fx) * (ONE - fy), fx * (ONE - fy), (ONE - fx) * fy, fx * fy};
            for (int k = 0; k < 4; ++k) {
                const int x = sx + (k & 1);
                const int y = sy + (k >> 1);
                if (x >= 0 && y >= 0 && x < bgr.cols && y < bgr.rows) {
                    const uchar* p =
                        data + static_cast<std::size_t>(y) * step + static_cast<std::size_t>(x) * CHANNELS;
                    g += p[GREEN] * weights[static_cast<std::size_t>(k)];
                    r += p[RED] * weights[static_cast<std::size_t>(k)];
                }
            }
        }
        green[i] += (g + SUM_HALF) >> SUM_SHIFT;
        red[i] += (r + SUM_HALF) >> SUM_SHIFT;
    }
}

#ifdef QUORVANE_AVX2

// Two points' eight bytes from their pixel on, side by side, in each half
// of `low` and `high`: each point's green and its right neighbour's, the
// first half's points then the second's, as 16-bit pairs, in 32 bits each;
// and so their red.
struct Neighbours {
    __m256i green;
    __m256i red;
};
__attribute__((target("avx2"))) inline Neighbours neighbours(__m256i low, __m256i high) {
    // Of a point's pixel and the next: green, green; red, red.
    const __m256i pairs = _mm256_setr_epi8(GREEN, -1, CHANNELS + GREEN, -1, 8 + GREEN, -1, 8 + CHANNELS + GREEN, -1,
                                           RED, -1, CHANNELS + RED, -1, 8 + RED, -1, 8 + CHANNELS + RED, -1, GREEN,
                                           -1, CHANNELS + GREEN, -1, 8 + GREEN, -1, 8 + CHANNELS + GREEN, -1, RED, -1,
                                           CHANNELS + RED, -1, 8 + RED, -1, 8 + CHANNELS + RED, -1);
    const __m256i a = _mm256_shuffle_epi8(low, pairs);
    const __m256i b = _mm256_shuffle_epi8(high, pairs);
    return {_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)};
}

// The eight bytes at each of eight offsets of `data`, two offsets to a
// 128-bit lane: 0 and 1, 4 and 5 in `low`'s lanes, 2 and 3, 6 and 7 in
// `high`'s, so that neighbours gives the points in their order.
__attribute__((target("avx2"))) inline void loadEight(const uchar* data, const int* offsets, __m256i& low,
                                                      __m256i& high) {
    const auto at = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + offsets[k])); };
    low = _mm256_set_m128i(_mm_unpacklo_epi64(at(4), at(5)), _mm_unpacklo_epi64(at(0), at(1)));
    high = _mm256_set_m128i(_mm_unpacklo_epi64(at(6), at(7)), _mm_unpacklo_epi64(at(2), at(3)));
}

// A channel's eight values from its neighbours above and below, weighed
// across by `wx` and down by `wy` (16-bit pairs), added to its sums.
__attribute__((target("avx2"))) inline void addChannelAvx2(__m256i above, __m256i below, __m256i wx, __m256i wy,
                                                           int* sums) {
    const __m256i half = _mm256_set1_epi32(SUM_HALF);
    const __m256i rows =
        _mm256_or_si256(_mm256_madd_epi16(above, wx), _mm256_slli_epi32(_mm256_madd_epi16(below, wx), 16));
    const __m256i value = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, wy), half), SUM_SHIFT);
    auto* to = reinterpret_cast<__m256i*>(sums);
    _mm256_storeu_si256(to, _mm256_add_epi32(_mm256_loadu_si256(to), value));
}

// addBilinearPoints of a whole row, eight points at a time where all eight
// lie inside the picture, with AVX2 (the same whole-number sums: each
// pair of neighbours weighed by madd, as 16-bit values and weights). Each
// point's eight bytes are loaded on their own: the processor's gathers
// take longer.
__attribute__((target("avx2"))) void addBilinearRowAvx2(const cv::Mat& bgr, const short* xy,
                                                        const unsigned short* alpha, int columns, int* green,
                                                        int* red) {
    constexpr int LANES = 8;
    const int step = static_cast<int>(bgr.step);
    const uchar* data = bgr.data;
    // A point's offset in the picture, sx * 3 + sy * step, by madd.
    const __m256i toOffset = _mm256_set1_epi32(static_cast<int>(static_cast<unsigned>(step) << 16U) | CHANNELS);
    // Inside, and the eight bytes from a point's pixel on inside its row:
    // 0 <= sx <= cols - 3 and 0 <= sy <= rows - 2, as unsigned.
    const __m256i inside = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(bgr.rows - 2) << 16U) |
                                                              static_cast<unsigned>(bgr.cols - 3)));
    const __m256i fraction = _mm256_set1_epi32(FRACTION);
    const __m256i one = _mm256_set1_epi32(ONE);
    std::array<int, LANES> offsets{};
    int i = 0;
    for (; i + LANES <= columns; i += LANES) {
        const __m256i points = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy + XY * i));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(points, inside), points)) != -1) {
            // The code without AVX after this function's runs slower while
            // the registers' upper halves are in use.
            _mm256_zeroupper();
            addBilinearPoints(bgr, xy, alpha, i, i + LANES, green, red);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets.data()), _mm256_madd_epi16(points, toOffset));
        __m256i low;
        __m256i high;
        loadEight(data, offsets.data(), low, high);
        const Neighbours above = neighbours(low, high);
        loadEight(data + step, offsets.data(), low, high);
        const Neighbours below = neighbours(low, high);
        const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i)));
        const __m256i fx = _mm256_and_si256(a, fraction);
        const __m256i fy = _mm256_srli_epi32(a, cv::INTER_BITS);
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(one, fx), _mm256_slli_epi32(fx, 16));
        const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(one, fy), _mm256_slli_epi32(fy, 16));
        addChannelAvx2(above.green, below.green, wx, wy, green + i);
        addChannelAvx2(above.red, below.red, wx, wy, red + i);
    }
    _mm256_zeroupper();
    addBilinearPoints(bgr, xy, alpha, i, columns, green, red);
}
#endif

// addBilinearPoints of a whole row, with AVX2 where the processor has it
// and the picture's rows are short enough for its 16-bit offsets.
void addBilinearRow(const cv::Mat& bgr, const short* xy, const unsigned short* alpha, int columns, int* green,
                    int* red) {
#ifdef QUORVANE_AVX2
    constexpr std::size_t MAX_STEP = 1U << 15U;
    if (hasAvx2() && bgr.step < MAX_STEP && bgr.cols >= 3 && bgr.rows >= 2) {
        addBilinearRowAvx2(bgr, xy, alpha, columns, green, red);
        return;
    }
#endif
    addBilinearPoints(bgr, xy, alpha, 0, columns, green, red);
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
        const Entry& e = meet(key);
        if (e.points.empty()) {
            cv::warpPerspective(bgr, out, cv::Mat(key.map), key.size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                                cv::BORDER_CONSTANT, cv::Scalar::all(0));
            return;
        }
        cv::remap(bgr, out, e.points, e.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }

    // The warp's green and red summed down each column (addBilinearRow),
    // from the kept maps, or from each row's as it is sampled.
    void columnSums(const cv::Mat& bgr, const WarpKey& key, std::vector<int>& green, std::vector<int>& red) {
        const Entry& e = meet(key);
        const auto width = static_cast<std::size_t>(key.size.width);
        green.assign(width, 0);
        red.assign(width, 0);
        if (e.points.empty()) {
            rowPoints_.resize(2 * width);
            rowFractions_.resize(width);
        }
        for (int y = 0; y < key.size.height; ++y) {
            const short* xy = rowPoints_.data();
            const unsigned short* alpha = rowFractions_.data();
            if (e.points.empty()) {
                warpMapRow(key.map, key.size, y, rowPoints_.data(), rowFractions_.data());
            } else {
                xy = e.points.ptr<short>(y);
                alpha = e.fractions.ptr<unsigned short>(y);
            }
            addBilinearRow(bgr, xy, alpha, key.size.width, green.data(), red.data());
        }
    }

private:
    static constexpr int MET_BEFORE_MAPS = 3;  // times a key is met when its maps are made
    // Two screens' strips, kept while a video frame's other warps (the
    // bar read at each height, each screen's two or three of them, met
    // once or a few times) come and go, with room for an outline or two
    // tried beside.
    static constexpr std::size_t ENTRIES = 16;
    struct Entry {
        WarpKey key;
        unsigned long used = 0;  // 0: empty
        int met = 0;
        cv::Mat points;
        cv::Mat fractions;
    };

    // The key's entry, met once more: its maps made when it is met the
    // third time, in the place of the least recently used when it is new.
    const Entry& meet(const WarpKey& key) {
        const auto known =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.used != 0 && e.key == key; });
        if (known != entries_.end()) {
            known->used = ++clock_;
            if (known->points.empty() && ++known->met >= MET_BEFORE_MAPS) {
                warpMaps(key.map, key.size, known->points, known->fractions);
            }
            return *known;
        }
        Entry& oldest = *std::min_element(entries_.begin(), entries_.end(),
                                          [](const Entry& a, const Entry& b) { return a.used < b.used; });
        oldest.key = key;
        oldest.used = ++clock_;
        oldest.met = 1;
        oldest.points.release();
        oldest.fractions.release();
        return oldest;
    }

    std::array<Entry, ENTRIES> entries_{};
    unsigned long clock_ = 0;
    std::vector<short> rowPoints_;  // one row's maps, when not kept
    std::vector<unsigned short> rowFractions_;
};

// The map from a rectify's output pixels to the picture's points.
cv::Matx33d cellMap(const cv::Matx33d& h, const cv::Rect2d& area, cv::Size size) {
    const double sx = area.width / size.width;
    const double sy = area.height / size.height;
    // Output pixel (u, v) -> screen point -> picture point. The picture's
    // edges were found in pixel-index coordinates, where a pixel's centre
    // is a whole number, which is also what the warp samples at.
    const cv::Matx33d cell(sx, 0, area.x + 0.5 * sx, 0, sy, area.y + 0.5 * sy, 0, 0, 1);
    return h * cell;
}

// This thread's cache.
WarpCache& cache() {
    thread_local WarpCache kept;
    return kept;
}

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
    cv::Mat out;
    cache().warp(bgr, WarpKey{cellMap(h, area, size), size, bgr.size()}, out);
    cv::Mat result;
    out.convertTo(result, CV_32FC3);
    return result;
}

RowMeans rowMeans(const cv::Mat& band) {
    cv::Mat mean;
    cv::reduce(band, mean, 0, cv::REDUCE_AVG, CV_32F);
    RowMeans means;
    means.green.resize(static_cast<std::size_t>(mean.cols));
    means.red.resize(static_cast<std::size_t>(mean.cols));
    const auto* px = mean.ptr<cv::Vec3f>(0);
    for (int x = 0; x < mean.cols; ++x) {
        means.green[static_cast<std::size_t>(x)] = px[x][1];
        means.red[static_cast<std::size_t>(x)] = px[x][2];
    }
    return means;
}

RowMeans rectifiedRowMeans(const cv::Mat& bgr, const cv::Matx33d& h, const cv::Rect2d& area, cv::Size size) {
    if (bgr.type() != CV_8UC3) {
        // Pictures of other kinds through the warp itself.
        return rowMeans(rectify(bgr, h, area, size));
    }
    RowMeans means;
    thread_local std::vector<int> green;
    thread_local std::vector<int> red;
    cache().columnSums(bgr, WarpKey{cellMap(h, area, size), size, bgr.size()}, green, red);
    // As reduce averages floats: the sum (whole, so exact) times the
    // reciprocal of the rows as a float.
    const auto reciprocal = static_cast<float>(1.0 / size.height);
    means.green.resize(green.size());
    means.red.resize(red.size());
    std::transform(green.begin(), green.end(), means.green.begin(),
                   [&](int sum) { return static_cast<float>(sum) * reciprocal; });
    std::transform(red.begin(), red.end(), means.red.begin(),
                   [&](int sum) { return static_cast<float>(sum) * reciprocal; });
    return means;
}

namespace {

// remap's grid: a pixel cut into INTER_TAB_SIZE steps each way.
constexpr int REMAP_STEPS = cv::INTER_TAB_SIZE;
constexpr float REMAP_STEP = 1.F / REMAP_STEPS;

// remapLinear's `columns` points of a row.
void remapLinearPoints(const cv::Mat& picture, const float* mx, const float* my, int columns, float* o) {
    const int width = picture.cols;
    const int height = picture.rows;
    const auto stride = static_cast<std::ptrdiff_t>(picture.step1());
    const auto* source = picture.ptr<float>();
    // The whole pixel, saturated to a short as remap keeps it.
    const auto whole = [](int steps) { return cv::saturate_cast<short>(steps >> cv::INTER_BITS); };
    for (int x = 0; x < columns; ++x) {
        const int sx = cvRound(mx[x] * static_cast<float>(REMAP_STEPS));
        const int sy = cvRound(my[x] * static_cast<float>(REMAP_STEPS));
        const int px = whole(sx);
        const int py = whole(sy);
        // The weights as remap's table holds them: exact products of the
        // steps' fractions.
        const float fx = static_cast<float>(sx & (REMAP_STEPS - 1)) * REMAP_STEP;
        const float fy = static_cast<float>(sy & (REMAP_STEPS - 1)) * REMAP_STEP;
        const float w0 = (1.F - fy) * (1.F - fx);
        const float w1 = (1.F - fy) * fx;
        const float w2 = fy * (1.F - fx);
        const float w3 = fy * fx;
        if (static_cast<unsigned>(px) < static_cast<unsigned>(std::max(width - 1, 0)) &&
            static_cast<unsigned>(py) < static_cast<unsigned>(std::max(height - 1, 0))) {
            const float* s = source + py * stride + px;
            o[x] = s[0] * w0 + s[1] * w1 + s[stride] * w2 + s[stride + 1] * w3;
            continue;
        }
        if (px >= width || px + 1 < 0 || py >= height || py + 1 < 0) {
            o[x] = 0;
            continue;
        }
        // At the picture's edge: the neighbours outside it are 0.
        const auto at = [&](int ax, int ay) {
            return ax >= 0 && ay >= 0 && ax < width && ay < height ? source[ay * stride + ax] : 0.F;
        };
        o[x] = at(px, py) * w0 + at(px + 1, py) * w1 + at(px, py + 1) * w2 + at(px + 1, py + 1) * w3;
    }
}

#ifdef QUORVANE_AVX2
// Whether before < v < end, lane by lane.
__attribute__((target("avx2"))) inline __m256i within(__m256i v, __m256i before, __m256i end) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(v, before), _mm256_cmpgt_epi32(end, v));
}

// Lanes in both masks, as a gather's mask.
__attribute__((target("avx2"))) inline __m256 both(__m256i a, __m256i b) {
    return _mm256_castsi256_ps(_mm256_and_si256(a, b));
}

// remapLinearPoints of a row eight points at a time with AVX2: the same
// float operations in the same order (products, then sums from the left;
// no fused multiply-adds), the same rounding (to nearest, as cvRound), each
// neighbour outside the picture taken as 0 (not read), as remap takes it.
__attribute__((target("avx2"))) void remapLinearRowAvx2(const cv::Mat& picture, const float* mx, const float* my,
                                                        int columns, float* o) {
    constexpr int LANES = 8;
    const auto stride = static_cast<int>(picture.step1());
    const auto* source = picture.ptr<float>();
    const __m256 steps = _mm256_set1_ps(static_cast<float>(REMAP_STEPS));
    const __m256 step = _mm256_set1_ps(REMAP_STEP);
    const __m256 one = _mm256_set1_ps(1.F);
    const __m256 none = _mm256_setzero_ps();
    const __m256i fraction = _mm256_set1_epi32(REMAP_STEPS - 1);
    const __m256i width = _mm256_set1_epi32(picture.cols);
    const __m256i height = _mm256_set1_epi32(picture.rows);
    const __m256i before = _mm256_set1_epi32(-1);
    const __m256i next = _mm256_set1_epi32(1);
    const __m256i rows = _mm256_set1_epi32(stride);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = 0; x < columns; x += LANES) {
        // The row's last points: the lanes past its end neither loaded nor
        // stored.
        const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(columns - x), lanes);
        const __m256i sx = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_maskload_ps(mx + x, used), steps));
        const __m256i sy = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_maskload_ps(my + x, used), steps));
        const __m256i px = _mm256_srai_epi32(sx, cv::INTER_BITS);
        const __m256i py = _mm256_srai_epi32(sy, cv::INTER_BITS);
        const __m256i x0 = _mm256_and_si256(within(px, before, width), used);
        const __m256i x1 = _mm256_and_si256(within(_mm256_add_epi32(px, next), before, width), used);
        const __m256i y0 = within(py, before, height);
        const __m256i y1 = within(_mm256_add_epi32(py, next), before, height);
        const __m256 fx = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sx, fraction)), step);
        const __m256 fy = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sy, fraction)), step);
        const __m256 gx = _mm256_sub_ps(one, fx);
        const __m256 gy = _mm256_sub_ps(one, fy);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(py, rows), px);
        const __m256 s0 = _mm256_mask_i32gather_ps(none, source, at, both(x0, y0), sizeof(float));
        const __m256 s1 = _mm256_mask_i32gather_ps(none, source + 1, at, both(x1, y0), sizeof(float));
        const __m256 s2 = _mm256_mask_i32gather_ps(none, source + stride, at, both(x0, y1), sizeof(float));
        const __m256 s3 = _mm256_mask_i32gather_ps(none, source + stride + 1, at, both(x1, y1), sizeof(float));
        __m256 sum = _mm256_mul_ps(s0, _mm256_mul_ps(gy, gx));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(s1, _mm256_mul_ps(gy, fx)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(s2, _mm256_mul_ps(fy, gx)));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(s3, _mm256_mul_ps(fy, fx)));
        _mm256_maskstore_ps(o + x, used, sum);
    }
    _mm256_zeroupper();
}
#endif

}  // namespace

void remapLinear(const cv::Mat& picture, const cv::Mat& mapX, const cv::Mat& mapY, cv::Mat& out) {
    CV_Assert(picture.type() == CV_32F && mapX.type() == CV_32F && mapY.type() == CV_32F &&
              mapX.size() == mapY.size());
    out.create(mapX.size(), CV_32F);
#ifdef QUORVANE_AVX2
    // (Its offsets are ints: any picture this reads.)
    const bool vectors = hasAvx2() && picture.step1() * static_cast<std::size_t>(picture.rows) < std::size_t{1} << 30U;
#endif
    for (int y = 0; y < out.rows; ++y) {
        const float* mx = mapX.ptr<float>(y);
        const float* my = mapY.ptr<float>(y);
        float* o = out.ptr<float>(y);
#ifdef QUORVANE_AVX2
        if (vectors) {
            remapLinearRowAvx2(picture, mx, my, out.cols, o);
            continue;
        }
#endif
        remapLinearPoints(picture, mx, my, out.cols, o);
    }
}

}  // namespace quorvane
