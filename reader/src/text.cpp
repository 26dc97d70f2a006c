#include "text.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "built_profiles.h"
#include "rectify.h"
#include "status_font.h"
#include "status_text.h"

namespace quorvane {
namespace {

// Samples per screen pixel the lines are read at: half a pixel, so that the
// lines' place is found to within a quarter of a pixel.
constexpr int SUPER = 2;
// How far, in screen pixels, the outline may put the lines from where they
// are: near the screen's corner its error is that of the corner.
constexpr int MAX_SHIFT = 6;
// Screen pixels read around the lines beyond that.
constexpr int PAD = MAX_SHIFT + 1;
// Background kept around each string's cells when it is matched.
constexpr int MARGIN = 1;
// Below this many picture pixels per screen pixel, 8-pixel glyphs are a few
// picture pixels wide: their strokes merge, and not even the known settings
// lines, which differ in two or three glyphs, are told apart.
constexpr double MIN_SCALE = 0.6;
// The frame rate's digits may be any: each of the glyphs' one-pixel strokes
// and gaps needs a picture pixel of its own (less a little for the
// outline's error), or one digit passes for another ('5' for '9', '3' for
// '2'), however well it seems to fit.
constexpr double MIN_DIGIT_SCALE = 0.95;
// The blurs (screen pixels, a Gaussian's sigma) the lines are matched at:
// a sharp monitor's to a soft projector's, with the camera's lens.
constexpr std::array<double, 10> BLURS{0.35, 0.5, 0.7, 0.9, 1.1, 1.35, 1.6, 1.9, 2.2, 2.6};
// The blur (screen pixels) up to which the lines are taken: the largest
// blur tried stands for every larger one too, where even the known settings
// lines pass for one another, and a frame rate's digits ('5' for '9', '8'
// for '6') the more.
constexpr double MAX_BLUR = 2.2;
// The fixed texts' correlation with their templates below which the lines
// are not taken to be seen at all.
constexpr double MIN_SHARPNESS = 0.55;
// How much better, in the noise's variance, the best settings line must fit
// than the next best: a clear win, well beyond what the noise can make, its
// samples not being independent (four per screen pixel, blurred together)
// and the template not being the picture's exact light. In the benchmark's
// generated photos, a settings line read wrong (both more blurred than
// MAX_BLUR) came at up to 260.
constexpr double MIN_SETTINGS_MARGIN = 200;
// The frame rate's quick reading (the rectified red, character by
// character) is taken where its least sure character wins by this much
// (bestOf's margin) and the line has this many picture pixels per screen
// pixel of its blur's sigma; elsewhere the line is matched in the
// picture's own pixels, which read more lines and read them right but cost
// as much as the rest of a photo. In the benchmark's photos of seed 13 and
// the ci set's, the quick readings read wrong came at margins of up to 522,
// on a soft line at 0.58 pixels per sigma (a frame change's 240.56 read as
// 240.96); at seeds 31 and 61 one at 973 and 0.56 (359.92 as 355.92) and
// one at 607 and 0.64 (a hand's motion blur: 60.53 as 60.52); none above.
constexpr double QUICK_RATE_MARGIN = 500;
constexpr double QUICK_PIXELS_PER_BLUR = 0.65;
// A lens bends the lines: the fixed characters just before each line's
// varying ones are looked for this many samples around the lines' place,
// and the line is not read where they lie more than MAX_BEND from it (the
// varying characters, further along, lie further still: a settings line
// read as its neighbour's, a digit as another).
constexpr int BEND_REACH = 4;
constexpr int MAX_BEND = 2;
// Three sigmas: all but a thousandth of a Gaussian.
constexpr double GAUSSIAN_REACH = 3;
// The camera's tone curve, undone roughly so that the blurred text adds up
// as light does.
constexpr double TONE_GAMMA = 2.2;
// The frame-rate line: "Average FPS: " and then at most this many
// characters ("%4.2f" of a rate under 100000).
constexpr std::size_t FPS_CHARACTERS = 8;
const char* const FPS_CHARACTER_SET = "0123456789.";

const std::string& fpsPrefix() {
    static const std::string prefix = [] {
        std::array<char, STATUS_LINE_SIZE> line{};
        const std::string whole = formatFrameRateLine(line.data(), line.size(), 0.0F);
        return whole.substr(0, whole.find(':') + 2);  // "Average FPS: "
    }();
    return prefix;
}

// Top row of a line of glyphs on `baseline`.
int lineTop(int baseline) {
    return static_cast<int>(std::ceil(baseline + GLYPH_YORIG)) - GLYPH_HEIGHT;
}

// The settings line of the profile `d`, drawn as the programs draw it.
std::string settingsText(const DisplayProfile& d) {
    std::array<char, STATUS_LINE_SIZE> line{};
    return formatSettingsLine(line.data(), line.size(), d);
}

// Every rate of modes.txt: the settings lines a screen of one size is
// matched against are those of its size at each of them, so that a line is
// told from its neighbours even for a size with one program.
std::vector<int> knownRates() {
    std::vector<int> rates;
    for (const BuiltProgram& b : BUILT_PROGRAMS) {
        if (std::find(rates.begin(), rates.end(), b.profile.refreshRate) == rates.end()) {
            rates.push_back(b.profile.refreshRate);
        }
    }
    return rates;
}

// Every picture size of modes.txt.
std::vector<std::pair<int, int>> knownSizes() {
    std::vector<std::pair<int, int>> sizes;
    for (const BuiltProgram& b : BUILT_PROGRAMS) {
        const std::pair<int, int> size(b.profile.width, b.profile.height);
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// The lines' area read, in screen pixels, and the texts in it.
struct Layout {
    cv::Rect area;  // screen pixels
    std::vector<std::string> settings;              // one per rate of knownRates()
    std::vector<std::optional<std::size_t>> programs;  // the program drawing each, if any
    std::string settingsPrefix;                     // what all of them begin with
    // Per rate of knownRates(): the settings lines of the other sizes at
    // it, which a screen taken for the wrong size shows; and how many
    // characters every size's line begins with alike.
    std::vector<std::vector<std::string>> otherSizes;
    std::size_t sizesPrefix = 0;
    std::size_t longestSettings = 0;  // characters: the longest of `settings`
};

Layout layoutFor(const Profile& p) {
    Layout l;
    for (const int rate : knownRates()) {
        DisplayProfile d = modeProfile(p.width, p.height, rate);
        l.settings.push_back(settingsText(d));
        l.otherSizes.emplace_back();
        for (const auto& [width, height] : knownSizes()) {
            if (width != p.width || height != p.height) {
                l.otherSizes.back().push_back(settingsText(modeProfile(width, height, rate)));
            }
        }
        std::optional<std::size_t> program;
        for (std::size_t i = 0; i < std::size(BUILT_PROGRAMS); ++i) {
            const DisplayProfile& b = BUILT_PROGRAMS[i].profile;
            if (b.width == p.width && b.height == p.height && b.refreshRate == rate) {
                program = i;
            }
        }
        l.programs.push_back(program);
    }
    l.settingsPrefix = l.settings.front();
    std::size_t longest = fpsPrefix().size() + FPS_CHARACTERS;
    for (const std::string& s : l.settings) {
        const auto diff = std::mismatch(l.settingsPrefix.begin(), l.settingsPrefix.end(), s.begin(), s.end());
        l.settingsPrefix.erase(diff.first, l.settingsPrefix.end());
        longest = std::max(longest, s.size());
        l.longestSettings = std::max(l.longestSettings, s.size());
    }
    l.sizesPrefix = l.settingsPrefix.size();
    for (const std::vector<std::string>& others : l.otherSizes) {
        for (const std::string& s : others) {
            const auto diff = std::mismatch(l.settingsPrefix.begin(), l.settingsPrefix.end(), s.begin(), s.end());
            l.sizesPrefix = std::min(l.sizesPrefix, static_cast<std::size_t>(diff.first - l.settingsPrefix.begin()));
        }
    }
    const int top = lineTop(TITLE_BASELINE) - PAD;
    const int bottom = lineTop(SETTINGS_BASELINE) + GLYPH_HEIGHT + PAD;
    l.area = cv::Rect(STATUS_X - PAD, top, static_cast<int>(longest) * GLYPH_ADVANCE + 2 * PAD, bottom - top);
    return l;
}

// Where `chars` characters from character `first` of the line on
// `baseline` lie in the area's samples, with the margin around them.
cv::Rect cells(const Layout& l, int baseline, std::size_t first, std::size_t chars) {
    const int x = STATUS_X + static_cast<int>(first) * GLYPH_ADVANCE - MARGIN - l.area.x;
    const int y = lineTop(baseline) - MARGIN - l.area.y;
    return {x * SUPER, y * SUPER, (static_cast<int>(chars) * GLYPH_ADVANCE + 2 * MARGIN) * SUPER,
            (GLYPH_HEIGHT + 2 * MARGIN) * SUPER};
}

struct Drawn {
    std::string text;
    int baseline;
};

// The screen pixels a template of `box` at `blur` is made from: the box
// and the blur's reach around it, and a pixel more each way.
struct TemplateSource {
    cv::Rect fine;    // the area's samples blurred
    cv::Point first;  // the screen pixel (of the area) at the mask's corner
    cv::Mat mask;     // the texts drawn, 8-bit
    int reach = 0;    // samples
};

TemplateSource templateSource(const Layout& l, const std::vector<Drawn>& texts, double blur, const cv::Rect& box) {
    TemplateSource s;
    s.reach = static_cast<int>(std::ceil(GAUSSIAN_REACH * blur * SUPER));
    s.fine = cv::Rect(box.x - s.reach, box.y - s.reach, box.width + 2 * s.reach, box.height + 2 * s.reach);
    s.first = cv::Point(s.fine.x / SUPER - 1, s.fine.y / SUPER - 1);
    const cv::Size pixels(s.fine.width / SUPER + 3, s.fine.height / SUPER + 3);
    s.mask = cv::Mat::zeros(pixels, CV_8U);
    for (const Drawn& d : texts) {
        cv::max(s.mask, drawnText(d.text, STATUS_X - l.area.x - s.first.x, d.baseline - l.area.y - s.first.y, pixels),
                s.mask);
    }
    return s;
}

// cv::GaussianBlur's kernel for a float picture at `sigma`, made once a
// thread.
const cv::Mat& gaussianKernel(double sigma) {
    thread_local std::map<double, cv::Mat> kernels;
    auto found = kernels.find(sigma);
    if (found == kernels.end()) {
        constexpr double HALF_WIDTH = 4;  // GaussianBlur's, in sigmas, for a float picture
        const int size = cvRound(sigma * HALF_WIDTH * 2 + 1) | 1;
        found = kernels.emplace(sigma, cv::getGaussianKernel(size, sigma, CV_32F)).first;
    }
    return found->second;
}

// The light of each 8-bit level of a mask: what convertTo makes of it,
// to the bit.
const std::array<float, 256>& maskLight() {
    static const std::array<float, 256> light = [] {
        cv::Mat levels(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) {
            levels.at<std::uint8_t>(v) = static_cast<std::uint8_t>(v);
        }
        cv::Mat converted;
        levels.convertTo(converted, CV_32F, 1.0 / 255);
        std::array<float, 256> out{};
        std::copy_n(converted.ptr<float>(), out.size(), out.begin());
        return out;
    }();
    return light;
}

// The template made from `s`: 0 to 1, float, box.size().
cv::Mat templateOf(const TemplateSource& s, double blur, const cv::Rect& box) {
    // The mask's pixels SUPER times over each way (a nearest-neighbour
    // resize), of the area's samples alone, as light.
    const std::array<float, 256>& level = maskLight();
    const cv::Point from = s.fine.tl() - s.first * SUPER;  // at least a sample in
    cv::Mat light(s.fine.size(), CV_32F);
    const auto columns = static_cast<unsigned>(light.cols);
    for (int y = 0; y < light.rows; ++y) {
        auto* out = light.ptr<float>(y);
        const int maskRow = (from.y + y) / SUPER;
        if (y > 0 && maskRow == (from.y + y - 1) / SUPER) {
            std::copy_n(light.ptr<float>(y - 1), columns, out);
            continue;
        }
        const std::uint8_t* mask = s.mask.ptr<std::uint8_t>(maskRow);
        for (unsigned x = 0, at = static_cast<unsigned>(from.x); x < columns; ++x, ++at) {
            out[x] = level[mask[at / SUPER]];
        }
    }
    // cv::GaussianBlur's own kernel and filter, of the box's samples alone:
    // the filter of a part takes the samples around it from the whole, so
    // they are the whole's blurred samples, and the kernel is made once.
    cv::Mat blurred;
    cv::sepFilter2D(light(cv::Rect(s.reach, s.reach, box.width, box.height)), blurred, CV_32F,
                    gaussianKernel(blur * SUPER), gaussianKernel(blur * SUPER), cv::Point(-1, -1), 0,
                    cv::BORDER_CONSTANT);
    return blurred;
}

// Templates made once a run and shared by its threads: a template is
// wholly given by what it is made of, and the screens read ask for the
// same ones again (both screens of a photo mostly show one program, the
// photos of a run a few sizes, and the texts are matched at a few set
// blurs). A thread that asks for one not made yet makes it itself, even
// while another makes the same (a read waits for no other: the same
// value, made twice at most now and then). Templates are only read, never
// changed.
template <typename Key, typename Value>
class MadeOnce {
public:
    // The value of `key`, made by `make()`, which takes `bytes(value)`.
    template <typename Make, typename Bytes>
    Value get(const Key& key, const Make& make, const Bytes& bytes) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            const auto found = made_.find(key);
            if (found != made_.end()) {
                return found->second;
            }
        }
        Value v = make();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (bytes_ > MAX_BYTES) {
            made_.clear();  // a run of many sizes and blurs: begun again
            bytes_ = 0;
        }
        if (made_.emplace(key, v).second) {
            bytes_ += bytes(v);
        }
        return v;
    }

private:
    // Some hundred templates of a size's lines at the blurs tried, a few
    // sizes over.
    static constexpr std::size_t MAX_BYTES = std::size_t{16} << 20U;
    std::mutex mutex_;
    std::map<Key, Value> made_;
    std::size_t bytes_ = 0;
};

std::size_t bytesOf(const cv::Mat& m) { return m.total() * m.elemSize(); }

// templateOf(s, blur, box), made once a run.
cv::Mat cachedTemplate(const TemplateSource& s, double blur, const cv::Rect& box) {
    // The blur, the box, the mask's corner and size, the mask.
    using Key = std::tuple<double, std::array<int, 8>, std::vector<std::uint8_t>>;
    static MadeOnce<Key, cv::Mat> templates;
    const Key key{blur,
                  {box.x, box.y, box.width, box.height, s.first.x, s.first.y, s.mask.cols, s.mask.rows},
                  std::vector<std::uint8_t>(s.mask.datastart, s.mask.dataend)};
    return templates.get(
        key, [&] { return templateOf(s, blur, box); },
        [&](const cv::Mat& t) { return bytesOf(t) + bytesOf(s.mask); });
}

// The texts as the area's samples in `box` see them at `blur`: 0 to 1,
// float, box.size(). Only the box and the blur's reach around it are
// blurred.
cv::Mat templateIn(const Layout& l, const std::vector<Drawn>& texts, double blur, const cv::Rect& box) {
    return cachedTemplate(templateSource(l, texts, blur, box), blur, box);
}

// The picture's red (the texts are red on the dark blue background, which
// has none), over the area and MAX_SHIFT around it, as light.
cv::Mat observedRed(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Layout& l) {
    const cv::Mat rect = rectify(bgr, toPicture, cv::Rect2d(l.area), l.area.size() * SUPER);
    cv::Mat red;
    cv::extractChannel(rect, red, 2);
    red *= 1.0 / 255;
    cv::max(red, 0.0, red);
    cv::pow(red, TONE_GAMMA, red);
    return red;
}

// Picture pixels per screen pixel at the lines, the smaller of across and
// down.
double scaleAt(const cv::Matx33d& toPicture, const Layout& l) {
    const cv::Point2d origin(l.area.x, l.area.y);
    const cv::Point2f a = mapPoint(toPicture, origin);
    const cv::Point2f b = mapPoint(toPicture, origin + cv::Point2d(l.area.width, 0));
    const cv::Point2f c = mapPoint(toPicture, origin + cv::Point2d(0, l.area.height));
    return std::min(cv::norm(b - a) / l.area.width, cv::norm(c - a) / l.area.height);
}

// The fit of a template to the picture: light = offset + gain * template.
struct Fit {
    double offset = 0;
    double gain = 0;
    double noise = 0;  // the residuals' variance
};

// The fit over `boxes`, `models[i]` being the template in boxes[i].
Fit fitOver(const cv::Mat& observed, const std::vector<cv::Mat>& models, const std::vector<cv::Rect>& boxes,
            cv::Point shift) {
    // Sums over the boxes' samples: of the template (x) and the picture (y).
    double n = 0;
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    double syy = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Rect& box = boxes[i];
        const cv::Mat o = observed(box + shift);
        const cv::Mat& m = models[i];
        n += box.area();
        sx += cv::sum(m)[0];
        sy += cv::sum(o)[0];
        sxx += m.dot(m);
        sxy += m.dot(o);
        syy += o.dot(o);
    }
    Fit f;
    const double det = n * sxx - sx * sx;
    if (n == 0 || det <= 0) {
        return f;
    }
    f.gain = (n * sxy - sx * sy) / det;
    f.offset = (sy - f.gain * sx) / n;
    const double rss = syy - 2 * f.offset * sy - 2 * f.gain * sxy + f.offset * f.offset * n +
                       2 * f.offset * f.gain * sx + f.gain * f.gain * sxx;
    f.noise = std::max(rss / n, std::numeric_limits<double>::min());
    return f;
}

// The residuals' sum of squares of the fitted template `model` of `box`.
double residual(const cv::Mat& observed, const cv::Mat& model, const cv::Rect& box, cv::Point shift,
                const Fit& f) {
    cv::Mat predicted = model * f.gain + f.offset;
    cv::Mat diff = observed(box + shift) - predicted;
    return diff.dot(diff);
}

// Where the text `texts` in `box` lies, within BEND_REACH samples of
// `shift` (and MAX_SHIFT of where the outline puts it): the place of least
// residual of the fitted template.
cv::Point placeNear(const cv::Mat& observed, const Layout& l, const std::vector<Drawn>& texts, double blur,
                    const cv::Rect& box, cv::Point shift, const Fit& f) {
    const cv::Mat model = templateIn(l, texts, blur, box);
    cv::Point best = shift;
    double least = std::numeric_limits<double>::infinity();
    for (int dy = -BEND_REACH; dy <= BEND_REACH; ++dy) {
        for (int dx = -BEND_REACH; dx <= BEND_REACH; ++dx) {
            const cv::Point at = shift + cv::Point(dx, dy);
            // No further than the place search reaches: the area read ends there.
            if (std::max(std::abs(at.x), std::abs(at.y)) > MAX_SHIFT * SUPER) {
                continue;
            }
            const double r = residual(observed, model, box, at, f);
            if (r < least) {
                least = r;
                best = at;
            }
        }
    }
    return best;
}

// The best and the next best of candidates' residuals: the index of the
// best and how much the next one loses, in the noise's variance.
std::pair<std::size_t, double> bestOf(const std::vector<double>& residuals, double noise) {
    const auto best = std::min_element(residuals.begin(), residuals.end());
    double second = std::numeric_limits<double>::infinity();
    for (auto it = residuals.begin(); it != residuals.end(); ++it) {
        if (it != best) {
            second = std::min(second, *it);
        }
    }
    return {static_cast<std::size_t>(best - residuals.begin()), (second - *best) / noise};
}

// The frame rate read quickly, on the rectified red: its characters, and
// how surely the least sure of them was read (bestOf's margin). First
// character by character, each the digit or point (or nothing: the line's
// end) that best continues what is read; then each again with the ones
// read after it in place too, since a soft picture spreads each
// character's ink into its neighbours' cells.
std::pair<std::string, double> readFrameRateQuickly(const cv::Mat& observed, const Layout& l, double blur,
                                                    cv::Point shift, const Fit& fit) {
    const std::string digits = FPS_CHARACTER_SET;
    const std::string choices = digits + " ";
    // The best choice for place i of `line`, the rest of it as it is.
    // A place's residuals by the pixels drawn around it: the characters
    // beyond the blur's reach do not change them, and the passes meet the
    // same neighbours again.
    std::map<std::pair<std::size_t, std::vector<std::uint8_t>>, double> known;
    auto choose = [&](const std::string& line, std::size_t i, const std::string& among) {
        const cv::Rect box = cells(l, FRAME_RATE_BASELINE, fpsPrefix().size() + i, 1);
        std::vector<double> fits;
        for (const char c : among) {
            std::string candidate = line;
            candidate.resize(std::max(candidate.size(), i + 1), ' ');
            candidate[i] = c;
            const TemplateSource source =
                templateSource(l, {{fpsPrefix() + candidate, FRAME_RATE_BASELINE}}, blur, box);
            std::pair<std::size_t, std::vector<std::uint8_t>> key(
                i, std::vector<std::uint8_t>(source.mask.datastart, source.mask.dataend));
            auto found = known.find(key);
            if (found == known.end()) {
                found = known.emplace(std::move(key), residual(observed, cachedTemplate(source, blur, box), box, shift, fit))
                            .first;
            }
            fits.push_back(found->second);
        }
        const auto [chosen, margin] = bestOf(fits, fit.noise);
        return std::pair<char, double>(among[chosen], margin);
    };
    std::string read;
    for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
        const char c = choose(read, i, choices).first;
        if (c == ' ') {
            break;
        }
        read += c;
    }
    constexpr int PASSES = 2;
    double least = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < PASSES; ++pass) {
        least = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < read.size(); ++i) {
            const auto [c, margin] = choose(read, i, digits);
            read[i] = c;
            least = std::min(least, margin);
        }
        if (read.size() < FPS_CHARACTERS) {
            least = std::min(least, choose(read, read.size(), choices).second);
        }
    }
    return {read, least};
}

// ---------------------------------------------------------------- the frame
// rate, in the picture's own pixels
//
// A frame rate's digits may be any, and their one-pixel strokes, at about
// one picture pixel per screen pixel, are lost by any resampling of the
// picture: here the picture is left as it is and the templates are taken
// to it. Each glyph is drawn at FINE samples per screen pixel, blurred as
// the screen, the lens and the pixels' size blur it, and sampled at the
// screen point each picture pixel sees. The picture's luma is matched, the
// one component a JPEG keeps at full resolution (its red is the luma plus
// a colour difference at half the resolution), as light, against a curve
// of the templates' ink fitted on the line's fixed prefix.

// Template samples per screen pixel.
constexpr int FINE = 4;
// Screen pixels matched around the line's cells.
constexpr double LINE_MARGIN = 1.5;
// The blurs (screen pixels, a Gaussian's sigma) tried in the picture's
// pixels: the display's, the lens's and the pixels' own size together.
constexpr std::array<double, 12> PICTURE_BLURS{0.3, 0.45, 0.6, 0.75, 0.9, 1.05, 1.2, 1.35, 1.5, 1.7, 1.9, 2.2};
// The prefix's place is refined in steps of this many screen pixels, this
// many steps either way of where the search of the rectified lines put it
// (whose samples are half a screen pixel apart).
constexpr double PLACE_STEP = 0.125;
constexpr int PLACE_STEPS = 4;
// Each character's own place is looked for in three rounds of a step either
// way (screen pixels), each round's step half the one before: up to 1.75
// steps of the first from the line's place.
constexpr double OWN_STEP = 0.5;
// A character whose own place lies at the end of that search lies further
// still, beyond the reach of the line's straight map: the line is bent (a
// lens), and is not read.
constexpr double MAX_STRAY = 1.75 * OWN_STEP;
// In the luma, beyond this blur (screen pixels; of the display, the lens
// and the pixels together) the digits' templates fit soft pictures too
// well: in the benchmark's photos a soft '0' was read as an '8' at a margin
// of 300 and more. The red, half the resolution, is read at any blur up to
// MAX_BLUR that the rectified lines show.
constexpr double MAX_LUMA_BLUR = 1.5;
// The share of the prefix's variance in the picture that its blurred
// template must explain: a picture smeared by the hand (no Gaussian blur)
// or washed out fits it worse, and its digits' templates fit it no better
// than others. In the benchmark's photos of seeds 13 and 37 and the ci
// set's, the legible lines read right explained 0.90 and more; a smeared
// photo's 57.49, read as 87.49 at seed 43, 0.87.
constexpr double MIN_EXPLAINED = 0.88;
// How much better each of the value's characters must fit than the next
// best at its place, and the value than the best of another length, at the
// blur fitted and at the next larger one: the residuals of the luma and
// the red, each over its variance on the prefix times how much its
// residuals hang together (correlation()), added up. Within the limits
// above, in the benchmark's photos of seed 13 and the ci set's of seed 11,
// the values read wrong came at up to 10.8 (a close photo's 120.45 read as
// 128.85, beyond the legible), the legible ones read right at 13.7 and more.
constexpr double MIN_RATE_MARGIN = 12;
// The luma of a JPEG's pixels (ITU-R BT.601, JPEG's YCbCr).
constexpr double LUMA_B = 0.114;
constexpr double LUMA_G = 0.587;
constexpr double LUMA_R = 0.299;
// "%4.2f": the point before the last two characters, and at least one
// digit before it.
constexpr std::size_t DECIMALS = 2;
constexpr std::size_t SHORTEST_RATE = 1 + 1 + DECIMALS;

// The frame-rate line as the picture's pixels see it.
struct PictureLine {
    cv::Rect box;              // picture pixels
    cv::Mat luma;              // CV_32F, box.size(): the picture's, as light
    cv::Mat screenX, screenY;  // CV_32F: the screen point each pixel sees
    cv::Mat prefixMask;        // CV_8U: pixels over the prefix's cells
    cv::Mat valueMask;         // CV_8U: pixels over the value's cells
    // The same, less the pixels the bar's light reaches, where it stands
    // over the line: those the luma is matched over.
    cv::Mat lumaPrefixMask, lumaValueMask;
    cv::Rect prefixArea;       // box-relative: the prefix mask's bounding rectangle
    cv::Rect valueArea;        // box-relative: the value mask's bounding rectangle
    std::vector<cv::Rect> reach;  // per character of the value: the pixels its ink reaches
    bool barOver = false;         // the bar stands over the line
    bool redOnly = false;         // the red matched, not the luma (`luma` holds the red)
    // The red as light, matched beside the luma: a JPEG's colours are
    // quantised apart from its luma, so the two err apart.
    cv::Mat red;
};

// Screen rectangle of `chars` characters from character `first` of the
// frame-rate line, with `margin` screen pixels around them.
cv::Rect2d lineCells(std::size_t first, std::size_t chars, double margin) {
    return {STATUS_X + static_cast<double>(first) * GLYPH_ADVANCE - margin, lineTop(FRAME_RATE_BASELINE) - margin,
            static_cast<double>(chars) * GLYPH_ADVANCE + 2 * margin, GLYPH_HEIGHT + 2 * margin};
}

bool inside(const cv::Rect2d& r, cv::Point2f p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Where each of the line's pixels (in `line.box`) sees the screen through
// `moved`, which of them lie over the prefix's and the value's cells, and
// which each character's ink may reach.
void mapLinePixels(PictureLine& line, const cv::Matx33d& moved) {
    const cv::Rect2d prefix = lineCells(0, fpsPrefix().size(), LINE_MARGIN);
    const cv::Rect2d value = lineCells(fpsPrefix().size(), FPS_CHARACTERS, LINE_MARGIN);
    std::vector<cv::Point2f> pixels;
    pixels.reserve(static_cast<std::size_t>(line.box.area()));
    for (int y = line.box.y; y < line.box.y + line.box.height; ++y) {
        for (int x = line.box.x; x < line.box.x + line.box.width; ++x) {
            pixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
        }
    }
    std::vector<cv::Point2f> screen;
    cv::perspectiveTransform(pixels, screen, cv::Matx33d(moved.inv()));
    line.screenX.create(line.box.size(), CV_32F);
    line.screenY.create(line.box.size(), CV_32F);
    line.prefixMask = cv::Mat::zeros(line.box.size(), CV_8U);
    line.valueMask = cv::Mat::zeros(line.box.size(), CV_8U);
    const double spread = GAUSSIAN_REACH * PICTURE_BLURS.back() + PLACE_STEP * PLACE_STEPS;
    std::vector<cv::Rect2d> cellsReached;
    cellsReached.reserve(FPS_CHARACTERS);
    for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
        cellsReached.push_back(lineCells(fpsPrefix().size() + i, 1, spread));
    }
    std::vector<std::vector<cv::Point>> reached(FPS_CHARACTERS);
    std::size_t k = 0;
    for (int y = 0; y < line.box.height; ++y) {
        for (int x = 0; x < line.box.width; ++x, ++k) {
            const cv::Point2f s = screen[k];
            line.screenX.at<float>(y, x) = s.x;
            line.screenY.at<float>(y, x) = s.y;
            line.prefixMask.at<std::uint8_t>(y, x) = inside(prefix, s) ? 1 : 0;
            line.valueMask.at<std::uint8_t>(y, x) = inside(value, s) ? 1 : 0;
            for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
                if (inside(cellsReached[i], s)) {
                    reached[i].emplace_back(x, y);
                }
            }
        }
    }
    for (const auto& points : reached) {
        line.reach.push_back(points.empty() ? cv::Rect() : cv::boundingRect(points));
    }
}

// The line's pixels as light: the luma and the red. The bar, green, may
// stand over the line: the luma sees it, the red does not. Where any of
// the line's pixels are greener than a fraction of the text's red above
// the background, the bar is over the line: the luma is matched only
// beside it, from `blur` (screen pixels) times GAUSSIAN_REACH beyond the
// screen columns of those pixels.
void lineLight(PictureLine& line, const cv::Mat& bgr, double blur) {
    const cv::Mat pixelsOf = bgr(line.box);
    std::vector<cv::Mat> channels;
    cv::split(pixelsOf, channels);
    const auto median = [](const cv::Mat& m) {
        std::vector<std::uint8_t> v(m.begin<std::uint8_t>(), m.end<std::uint8_t>());
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    double redTop = 0;
    double greenTop = 0;
    cv::minMaxLoc(channels[2], nullptr, &redTop);
    cv::minMaxLoc(channels[1], nullptr, &greenTop);
    constexpr double BAR_GREEN = 0.3;  // of the text's red over the background
    const double barGreen = median(channels[1]) + BAR_GREEN * (redTop - median(channels[2]));
    line.barOver = greenTop > barGreen;
    line.luma.create(line.box.size(), CV_32F);
    line.red.create(line.box.size(), CV_32F);
    constexpr double FULL = 255;
    for (int y = 0; y < line.box.height; ++y) {
        for (int x = 0; x < line.box.width; ++x) {
            const cv::Vec3b& v = pixelsOf.at<cv::Vec3b>(y, x);
            const double red = v[2] / FULL;
            const double value = (LUMA_B * v[0] + LUMA_G * v[1] + LUMA_R * v[2]) / FULL;
            line.luma.at<float>(y, x) = static_cast<float>(std::pow(value, TONE_GAMMA));
            line.red.at<float>(y, x) = static_cast<float>(std::pow(red, TONE_GAMMA));
        }
    }
    line.lumaPrefixMask = line.prefixMask;
    line.lumaValueMask = line.valueMask;
    if (!line.barOver) {
        return;
    }
    // The screen columns the bar's green is seen in, and its light's reach.
    float left = std::numeric_limits<float>::max();
    float right = std::numeric_limits<float>::lowest();
    for (int y = 0; y < line.box.height; ++y) {
        for (int x = 0; x < line.box.width; ++x) {
            if (channels[1].at<std::uint8_t>(y, x) > barGreen) {
                left = std::min(left, line.screenX.at<float>(y, x));
                right = std::max(right, line.screenX.at<float>(y, x));
            }
        }
    }
    const auto reach = static_cast<float>(GAUSSIAN_REACH * blur);
    const cv::Mat beside = (line.screenX < left - reach) | (line.screenX > right + reach);
    // (Masks of their own: an expression assigned to a header would be
    // written into the data it shares.)
    line.lumaPrefixMask = cv::Mat();
    line.lumaValueMask = cv::Mat();
    cv::bitwise_and(line.prefixMask, beside, line.lumaPrefixMask);
    cv::bitwise_and(line.valueMask, beside, line.lumaValueMask);
}

// The line read in the red alone, as the luma (the bar over it).
PictureLine inTheRed(const PictureLine& line) {
    PictureLine red = line;
    red.luma = line.red;
    red.lumaPrefixMask = line.prefixMask;
    red.lumaValueMask = line.valueMask;
    red.redOnly = true;
    return red;
}

// The frame-rate line's pixels, the outline's map moved by `shift` screen
// pixels; none when they are not in the picture.
std::optional<PictureLine> pictureLine(const cv::Mat& bgr, const cv::Matx33d& toPicture, cv::Point2d shift,
                                       double blur) {
    PictureLine line;
    const cv::Rect2d matched = lineCells(0, fpsPrefix().size() + FPS_CHARACTERS, LINE_MARGIN);
    const cv::Matx33d moved = toPicture * cv::Matx33d(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
    const std::array<cv::Point2d, 4> ends{matched.tl(), cv::Point2d(matched.x + matched.width, matched.y), matched.br(),
                                          cv::Point2d(matched.x, matched.y + matched.height)};
    std::vector<cv::Point2f> corners(ends.size());
    std::transform(ends.begin(), ends.end(), corners.begin(), [&](cv::Point2d c) { return mapPoint(moved, c); });
    line.box = cv::boundingRect(corners) & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (line.box.area() == 0) {
        return std::nullopt;
    }
    mapLinePixels(line, moved);
    if (cv::countNonZero(line.prefixMask) == 0 || cv::countNonZero(line.valueMask) == 0) {
        return std::nullopt;
    }
    line.prefixArea = cv::boundingRect(line.prefixMask);
    line.valueArea = cv::boundingRect(line.valueMask);
    lineLight(line, bgr, blur);
    return line;
}

// `text` drawn from character `first` of the frame-rate line at FINE
// samples per screen pixel and blurred by `blur` screen pixels: 0 to 1,
// CV_32F, with the screen point of its corner.
struct Blurred {
    cv::Mat light;
    cv::Point2d origin;
};

Blurred drawBlurredText(const std::string& text, std::size_t first, double blur) {
    const cv::Rect2d cellsOf = lineCells(first, text.size(), 0);
    const int reach = static_cast<int>(std::ceil(GAUSSIAN_REACH * blur)) + 1;
    const cv::Point corner(static_cast<int>(cellsOf.x) - reach, static_cast<int>(cellsOf.y) - reach);
    const cv::Size pixels(static_cast<int>(cellsOf.width) + 2 * reach, static_cast<int>(cellsOf.height) + 2 * reach);
    const cv::Mat coarse = drawnText(text, STATUS_X + static_cast<int>(first) * GLYPH_ADVANCE - corner.x,
                                     FRAME_RATE_BASELINE - corner.y, pixels);
    cv::Mat fine;
    cv::resize(coarse, fine, pixels * FINE, 0, 0, cv::INTER_NEAREST);
    Blurred b;
    fine.convertTo(b.light, CV_32F, 1.0 / 255);
    cv::GaussianBlur(b.light, b.light, cv::Size(), blur * FINE, 0, cv::BORDER_CONSTANT);
    b.origin = corner;
    return b;
}

// drawBlurredText, made once a run.
Blurred blurredText(const std::string& text, std::size_t first, double blur) {
    static MadeOnce<std::tuple<std::string, std::size_t, double>, Blurred> made;
    return made.get(
        {text, first, blur}, [&] { return drawBlurredText(text, first, blur); },
        [](const Blurred& b) { return bytesOf(b.light); });
}

// The ink of `b` at each of the line's pixels in `area` (box-relative),
// moved by `offset` screen pixels.
// The maps from the line's pixels to a template's samples, kept between
// calls: a search inks one area many times.
struct InkMaps {
    cv::Mat x, y;
};

void inkInto(const PictureLine& line, const Blurred& b, cv::Point2d offset, const cv::Rect& area, InkMaps& maps,
             cv::Mat& ink) {
    line.screenX(area).convertTo(maps.x, CV_32F, FINE, -(b.origin.x + offset.x) * FINE - 0.5);
    line.screenY(area).convertTo(maps.y, CV_32F, FINE, -(b.origin.y + offset.y) * FINE - 0.5);
    remapLinear(b.light, maps.x, maps.y, ink);
}

cv::Mat inkAt(const PictureLine& line, const Blurred& b, cv::Point2d offset, const cv::Rect& area) {
    InkMaps maps;
    cv::Mat ink;
    inkInto(line, b, offset, area, maps, ink);
    return ink;
}

// The picture's light (its luma or red with the camera's tone curve undone
// roughly) as a curve of the ink t, a + b t + c t²: the bend takes in what
// undoing the tone curve leaves, and that the background's blue and the
// text's red mix in the luma through their own tone curves.
// The curve is tabulated at this many steps of the ink.
constexpr int CURVE_STEPS = 1024;

struct Curve {
    std::vector<float> table;  // CURVE_STEPS + 1 values, ink 0 to 1
    double gain = 0;           // b: the text's
    double noise = 0;          // the residuals' variance where it was fitted
    double explained = 0;      // the share of the values' variance there that the curve explains

    double at(float t) const {
        const float s = std::clamp(t, 0.0F, 1.0F) * CURVE_STEPS;
        const int i = std::min(static_cast<int>(s), CURVE_STEPS - 1);
        const float f = s - static_cast<float>(i);
        return table[static_cast<std::size_t>(i)] * (1 - f) + table[static_cast<std::size_t>(i) + 1] * f;
    }
};

cv::Vec3d curveBasis(double t) {
    const double ink = std::clamp(t, 0.0, 1.0);
    return {1, ink, ink * ink};
}

// (Its table only `tabulated`: a search for the least noise needs none.)
Curve fitCurve(const cv::Mat& ink, const cv::Mat& light, const cv::Mat& mask, bool tabulated = true) {
    Curve curve;
    // The normal equations' sums of the basis' products (1, t, t², t³, t⁴)
    // and of the light times the basis, pixel by pixel.
    std::array<double, 5> powers{};
    cv::Vec3d right(0, 0, 0);
    double yy = 0;
    int n = 0;
    for (int y = 0; y < ink.rows; ++y) {
        const float* t = ink.ptr<float>(y);
        const float* l = light.ptr<float>(y);
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (m[x] == 0) {
                continue;
            }
            const cv::Vec3d basis = curveBasis(t[x]);
            const double v = l[x];
            powers[0] += 1;
            powers[1] += basis[1];
            powers[2] += basis[2];
            powers[3] += basis[1] * basis[2];
            powers[4] += basis[2] * basis[2];
            right += basis * v;
            yy += v * v;
            ++n;
        }
    }
    const cv::Matx33d normal(powers[0], powers[1], powers[2], powers[1], powers[2], powers[3], powers[2], powers[3],
                             powers[4]);
    constexpr int PARAMETERS = 3;
    cv::Vec3d p;
    if (n <= PARAMETERS || !cv::solve(normal, right, p, cv::DECOMP_SVD)) {
        return curve;
    }
    const double rss = yy - 2 * p.dot(right) + p.dot(normal * p);
    curve.noise = std::max(rss / (n - PARAMETERS), std::numeric_limits<double>::min());
    curve.gain = p[1];
    const double spread = yy - right[0] * right[0] / n;
    curve.explained = spread > 0 ? 1 - rss / spread : 0;
    if (!tabulated) {
        return curve;
    }
    curve.table.resize(CURVE_STEPS + 1);
    for (int i = 0; i <= CURVE_STEPS; ++i) {
        curve.table[static_cast<std::size_t>(i)] = static_cast<float>(p.dot(curveBasis(static_cast<double>(i) / CURVE_STEPS)));
    }
    return curve;
}

// The residuals' squares of `curve` of the ink `t` against the line's
// `value` over `mask`, in `width` pixels of row y from x (box-relative),
// added to `rss`.
void addRowResidual(const cv::Mat& value, const float* t, const Curve& curve, const cv::Mat& mask, int y, int x,
                    int width, double& rss) {
    const float* v = value.ptr<float>(y) + x;
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y) + x;
    for (int k = 0; k < width; ++k) {
        if (m[k] != 0) {
            const double d = v[k] - curve.at(t[k]);
            rss += d * d;
        }
    }
}

// The frame rate's characters read in the picture's pixels, and how surely
// (in the noise's variance: the least that any other character in any one
// place, or any other length of the value, loses against them).
struct RateRead {
    std::string text;
    double margin = 0;
    double blur = 0;       // screen pixels, fitted on the prefix
    bool redOnly = false;  // read in the red: the bar stands over the line
    double explained = 0;  // the share of the prefix's variance its template explains
    double stray = 0;      // screen pixels: the farthest a character lies from the line's place
    // Sure enough to be taken: the margin, the blur and the characters'
    // places within their limits.
    bool sure = false;
};

// How much the prefix's residuals hang together over TILE x TILE pixels:
// the variance of their means over the variance they would have were the
// residuals independent, 1 to TILE². The camera's blur, a JPEG's blocks and
// what the curve leaves out each make the residuals of neighbouring pixels
// alike, and a template's fit over many pixels the less telling.
double correlation(const PictureLine& line, const cv::Mat& value, const cv::Mat& mask, const cv::Mat& ink,
                   const Curve& curve) {
    constexpr int TILE = 4;
    double squares = 0;
    int pixels = 0;
    double tileSquares = 0;
    int tiles = 0;
    for (int ty = 0; ty + TILE <= line.box.height; ty += TILE) {
        for (int tx = 0; tx + TILE <= line.box.width; tx += TILE) {
            double sum = 0;
            int counted = 0;
            for (int y = ty; y < ty + TILE; ++y) {
                for (int x = tx; x < tx + TILE; ++x) {
                    if (mask.at<std::uint8_t>(y, x) != 0) {
                        const double r = value.at<float>(y, x) - curve.at(ink.at<float>(y, x));
                        sum += r;
                        squares += r * r;
                        ++pixels;
                        ++counted;
                    }
                }
            }
            if (counted == TILE * TILE) {
                tileSquares += (sum / counted) * (sum / counted);
                ++tiles;
            }
        }
    }
    if (tiles == 0 || squares <= 0) {
        return 1;
    }
    constexpr double MOST = TILE * TILE;
    return std::clamp(MOST * (tileSquares / tiles) / (squares / pixels), 1.0, MOST);
}

// The characters the frame rate's line may hold in each place: digits, the
// point, and blank (the line's end).
const std::string& rateChoices() {
    static const std::string choices = std::string(FPS_CHARACTER_SET) + " ";
    return choices;
}

// Whether character `ch` may stand in place i of a value of `length`
// characters as "%4.2f" writes one.
bool allowedAt(std::size_t length, std::size_t i, char ch) {
    if (i >= length) {
        return ch == ' ';
    }
    if (i + 1 + DECIMALS == length) {
        return ch == '.';
    }
    const bool leadingZero = i == 0 && ch == '0' && length > SHORTEST_RATE;
    return ch >= '0' && ch <= '9' && !leadingZero;
}

// A residual that loses against the best so far: the sum less `base` not
// under `least`.
struct Bound {
    double base = 0;
    double least = std::numeric_limits<double>::infinity();
};

// The frame rate's line matched at one blur and place: each character's ink
// in each place of the value, and the components' fits on the prefix.
class RateMatcher {
public:
    // (`prefix`: the prefix's template at `blur`.)
    RateMatcher(const PictureLine& line, const Blurred& prefix, double blur, cv::Point2d offset)
        : line_(line), offset_(offset), whole_(cv::Point(), line.box.size()),
          prefixInk_(inkAt(line, prefix, offset, whole_)) {
        fitComponents();
        const std::string& choices = rateChoices();
        inks_.resize(FPS_CHARACTERS);
        for (std::size_t c = 0; c < choices.size(); ++c) {
            // (The blank's ink is none: its template is never drawn.)
            glyphs_.push_back(c == blank() ? Blurred{}
                                           : blurredText(std::string(1, choices[c]), fpsPrefix().size(), blur));
            for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
                const cv::Rect& r = line.reach[i];
                inks_[i].push_back(r.area() == 0    ? cv::Mat()
                                   : c == blank() ? cv::Mat(cv::Mat::zeros(r.size(), CV_32F))
                                                  : inkAt(line, glyphs_.back(), placeOf(i), r));
            }
        }
    }

    // Whether the prefix is seen in the picture at all.
    bool seen() const { return !components_.empty(); }
    // The share of the prefix's variance the first component's curve explains.
    double explained() const { return explained_; }

    // The value read, its margin (see MIN_RATE_MARGIN) and how far its
    // characters lie from the line's place.
    RateRead read() {
        std::vector<std::size_t> best;
        std::size_t bestLength = 0;
        double bestResidual = std::numeric_limits<double>::infinity();
        double otherLength = std::numeric_limits<double>::infinity();
        for (std::size_t length = SHORTEST_RATE; length <= FPS_CHARACTERS; ++length) {
            const std::vector<std::size_t> chosen = bestOfLength(length);
            const double r = weighed(totalInk(chosen), whole_);
            otherLength = std::min(otherLength, std::max(r, bestResidual));
            if (r < bestResidual) {
                bestResidual = r;
                best = chosen;
                bestLength = length;
            }
        }
        RateRead out;
        out.margin = otherLength - bestResidual;
        ownPlaces(best, bestLength, out);
        for (const std::size_t c : best) {
            if (c != blank()) {
                out.text += rateChoices()[c];
            }
        }
        return out;
    }

private:
    // A component matched: its values, where, its curve and its weight.
    struct Component {
        const cv::Mat* value;
        const cv::Mat* prefixMask;
        const cv::Mat* valueMask;
        Curve curve;
        double weight;
    };

    static std::size_t blank() { return rateChoices().size() - 1; }

    cv::Point2d placeOf(std::size_t i) const {
        return offset_ + cv::Point2d(static_cast<double>(i) * GLYPH_ADVANCE, 0);
    }

    // The luma (beside the bar, where it is over the line) and the red, or
    // the red alone, each fitted on the prefix and weighed by its
    // residuals' variance and how much they hang together. No text seen in
    // the first: none.
    void fitComponents() {
        const Component luma{&line_.luma, &line_.lumaPrefixMask, &line_.lumaValueMask, {}, 0};
        const Component red{&line_.red, &line_.prefixMask, &line_.valueMask, {}, 0};
        for (Component c : {luma, red}) {
            if (c.value == &line_.red && line_.redOnly) {
                continue;
            }
            c.curve = fitCurve(prefixInk_, *c.value, *c.prefixMask);
            if (c.curve.gain <= 0 || c.curve.table.empty()) {
                if (components_.empty()) {
                    return;
                }
                continue;
            }
            c.weight = 1 / (c.curve.noise * correlation(line_, *c.value, *c.prefixMask, prefixInk_, c.curve));
            if (components_.empty()) {
                explained_ = c.curve.explained;
            }
            components_.push_back(c);
        }
    }

    // The weighed residuals of `ink` over the value's cells in `area`; or
    // infinity once their sum so far, which only grows, passes `bound`.
    double weighed(const cv::Mat& ink, const cv::Rect& area, Bound bound = {}) const {
        const cv::Rect counted = area & line_.valueArea;  // no value's cells outside it
        double sum = 0;
        for (const Component& c : components_) {
            double rss = 0;
            for (int y = counted.y; y < counted.y + counted.height; ++y) {
                const float* t = ink.ptr<float>(y - area.y) + (counted.x - area.x);
                addRowResidual(*c.value, t, c.curve, *c.valueMask, y, counted.x, counted.width, rss);
                if (sum + c.weight * rss - bound.base >= bound.least) {
                    return std::numeric_limits<double>::infinity();
                }
            }
            sum = sum + c.weight * rss;
        }
        return sum;
    }


    // The whole line's ink for the characters `chosen` (indices into
    // rateChoices()).
    cv::Mat totalInk(const std::vector<std::size_t>& chosen) const {
        cv::Mat total = prefixInk_.clone();
        for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
            if (line_.reach[i].area() > 0) {
                total(line_.reach[i]) += inks_[i][chosen[i]];
            }
        }
        return total;
    }

    // How much the residual grows when place i holds `c` instead of what
    // `chosen` has there, the rest as it is (`total` its ink, `now` its
    // residual over place i's reach); infinity once it cannot be under
    // `least`.
    double change(const cv::Mat& total, double now, const std::vector<std::size_t>& chosen, std::size_t i,
                  std::size_t c, double least) const {
        const cv::Rect& r = line_.reach[i];
        if (r.area() == 0) {
            return 0;
        }
        cv::subtract(total(r), inks_[i][chosen[i]], other_);
        cv::add(other_, inks_[i][c], other_);
        return weighed(other_, r, Bound{now, least}) - now;
    }

    static std::vector<std::size_t> allowed(std::size_t length, std::size_t i) {
        std::vector<std::size_t> which;
        for (std::size_t c = 0; c < rateChoices().size(); ++c) {
            if (allowedAt(length, i, rateChoices()[c])) {
                which.push_back(c);
            }
        }
        return which;
    }

    // The best characters of a value of `length`, place by place, each
    // again with the others in place.
    std::vector<std::size_t> bestOfLength(std::size_t length) const {
        std::vector<std::size_t> chosen(FPS_CHARACTERS);
        for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
            chosen[i] = allowed(length, i).front();
        }
        constexpr int PASSES = 3;
        for (int pass = 0; pass < PASSES; ++pass) {
            bool changed = false;
            for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
                const cv::Mat total = totalInk(chosen);
                const cv::Rect& r = line_.reach[i];
                const double now = r.area() == 0 ? 0 : weighed(total(r), r);
                std::size_t best = chosen[i];
                double gain = 0;
                for (const std::size_t c : allowed(length, i)) {
                    const double d = change(total, now, chosen, i, c, gain);
                    if (d < gain) {
                        gain = d;
                        best = c;
                    }
                }
                changed = changed || best != chosen[i];
                chosen[i] = best;
            }
            // The same choices again make the same pass.
            if (!changed) {
                break;
            }
        }
        return chosen;
    }

    // Character c's least residual at place i, its ink within the reach of
    // three rounds of steps (each half the one before) of the line's place,
    // over the rest of the line's ink `rest`; and how far that lies.
    std::pair<double, double> ownFit(std::size_t i, std::size_t c, const cv::Mat& rest) const {
        const cv::Rect& r = line_.reach[i];
        if (c == blank()) {
            return {weighed(rest, r), 0};
        }
        cv::Point2d at;
        double least = std::numeric_limits<double>::infinity();
        bool first = true;
        for (const double step : {OWN_STEP, OWN_STEP / 2, OWN_STEP / 4}) {
            const cv::Point2d centre = at;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const bool middle = dx == 0 && dy == 0;
                    if (middle && !first) {
                        continue;  // the round before's best, weighed already
                    }
                    const cv::Point2d d = centre + cv::Point2d(dx * step, dy * step);
                    // The first round's middle is the line's place, inked already.
                    if (!middle) {
                        inkInto(line_, glyphs_[c], placeOf(i) + d, r, maps_, moved_);
                    }
                    cv::add(rest, middle ? inks_[i][c] : moved_, other_);
                    const double res = weighed(other_, r, Bound{0, least});
                    if (res < least) {
                        least = res;
                        at = d;
                    }
                }
            }
            first = false;
        }
        return {least, std::max(std::abs(at.x), std::abs(at.y))};
    }

    // Each place again, each character at its own place near the line's:
    // where a lens bends the line, or the outline's map strays along it, a
    // character lies off the prefix's line, and at the line's place one
    // passes for another. `out`'s margin becomes the least that any other
    // character the value's form allows in any one place, each at its own
    // place, loses against the best (the others are weighed by the margin
    // of the other lengths); its stray how far the farthest lies.
    void ownPlaces(std::vector<std::size_t>& best, std::size_t length, RateRead& out) const {
        const cv::Mat total = totalInk(best);
        for (std::size_t i = 0; i < FPS_CHARACTERS; ++i) {
            const std::vector<std::size_t> among = allowed(length, i);
            if (line_.reach[i].area() == 0 || among.size() < 2) {
                continue;
            }
            const cv::Mat rest = total(line_.reach[i]) - inks_[i][best[i]];
            std::vector<std::pair<double, double>> fits(among.size());
            std::transform(among.begin(), among.end(), fits.begin(), [&](std::size_t c) { return ownFit(i, c, rest); });
            std::vector<double> residuals(among.size());
            std::transform(fits.begin(), fits.end(), residuals.begin(), [](const auto& f) { return f.first; });
            const auto [index, saved] = bestOf(residuals, 1);
            best[i] = among[index];
            out.margin = std::min(out.margin, saved);
            out.stray = std::max(out.stray, fits[index].second);
        }
    }

    const PictureLine& line_;
    cv::Point2d offset_;
    cv::Rect whole_;
    cv::Mat prefixInk_;
    std::vector<Component> components_;
    std::vector<Blurred> glyphs_;                // per choice
    std::vector<std::vector<cv::Mat>> inks_;     // per place, per choice
    mutable cv::Mat other_;                      // a place's ink with another character in it
    mutable cv::Mat moved_;                      // a character's ink at a place of its own
    mutable InkMaps maps_;                       // its maps
    double explained_ = 0;                       // the first component's
};

// The frame rate's characters read at `blur` (`prefix` the prefix's
// template at it), the prefix `offset` screen pixels from the line's place.
RateRead readRateAt(const PictureLine& line, const Blurred& prefix, double blur, cv::Point2d offset) {
    RateMatcher matcher(line, prefix, blur, offset);
    RateRead out;
    if (matcher.seen()) {
        out = matcher.read();
    }
    out.explained = matcher.explained();
    out.blur = blur;
    out.redOnly = line.redOnly;
    return out;
}

// The frame rate's characters read on `line`, its prefix's place and blur
// fitted first, from `startBlur`.
RateRead readRateOn(const PictureLine& line, double startBlur) {
    RateRead out;
    // The prefix's place and blur: the least residual of the fitted curve.
    const cv::Rect& area = line.prefixArea;  // no prefix's cells outside it
    // The prefix's template at each blur tried, drawn once.
    std::map<double, Blurred> prefixes;
    const auto prefixAt = [&](double b) -> const Blurred& {
        auto it = prefixes.find(b);
        if (it == prefixes.end()) {
            it = prefixes.emplace(b, blurredText(fpsPrefix(), 0, b)).first;
        }
        return it->second;
    };
    InkMaps maps;
    cv::Mat ink;
    const auto prefixFit = [&](const Blurred& b, cv::Point2d offset) {
        inkInto(line, b, offset, area, maps, ink);
        return fitCurve(ink, line.luma(area), line.lumaPrefixMask(area), false).noise;
    };
    const auto bestPlace = [&](const Blurred& b, cv::Point2d centre, double step) {
        cv::Point2d best = centre;
        double least = std::numeric_limits<double>::infinity();
        for (int dy = -PLACE_STEPS; dy <= PLACE_STEPS; ++dy) {
            for (int dx = -PLACE_STEPS; dx <= PLACE_STEPS; ++dx) {
                const cv::Point2d at = centre + cv::Point2d(dx * step, dy * step);
                const double noise = prefixFit(b, at);
                if (noise < least) {
                    least = noise;
                    best = at;
                }
            }
        }
        return best;
    };
    double blur = startBlur;
    cv::Point2d offset = bestPlace(prefixAt(blur), cv::Point2d(), PLACE_STEP);
    double least = std::numeric_limits<double>::infinity();
    for (const double b : PICTURE_BLURS) {
        const double noise = prefixFit(prefixAt(b), offset);
        if (noise < least) {
            least = noise;
            blur = b;
        }
    }
    offset = bestPlace(prefixAt(blur), offset, PLACE_STEP / 2);
    // Read at the blur fitted and at the next larger one: a reading that
    // holds only at one of them is not sure (a soft '0' passes for an '8').
    // (The softer one only when the first is sure: it can only lessen that.)
    const auto sure = [&](const RateRead& r) {
        return r.margin >= MIN_RATE_MARGIN && r.stray < MAX_STRAY && (line.redOnly || r.blur <= MAX_LUMA_BLUR) &&
               r.explained >= MIN_EXPLAINED;
    };
    out = readRateAt(line, prefixAt(blur), blur, offset);
    const auto next = std::upper_bound(PICTURE_BLURS.begin(), PICTURE_BLURS.end(), blur);
    if (next != PICTURE_BLURS.end() && sure(out)) {
        const RateRead softer = readRateAt(line, prefixAt(*next), *next, offset);
        out.margin = softer.text == out.text ? std::min(out.margin, softer.margin) : 0;
        out.stray = std::max(out.stray, softer.stray);
        out.explained = std::min(out.explained, softer.explained);
    }
    out.sure = sure(out);
    return out;
}

// The share of the prefix's pixels, and of each character's of the value
// read, that must lie beside the bar for the luma to be matched there: the
// prefix's place and blur are fitted on the luma, where the red (at half
// the resolution) is softer, and a character the luma does not see is
// matched in the red at the luma's sharper blur, where a wrong digit can
// win by a margin.
constexpr double MIN_BESIDE_BAR = 0.5;

// Whether the luma sees the first `characters` of the value, each beside
// the bar in MIN_BESIDE_BAR of its cell's pixels.
bool lumaSees(const PictureLine& line, std::size_t characters) {
    for (std::size_t i = 0; i < characters; ++i) {
        const cv::Rect2d cell = lineCells(fpsPrefix().size() + i, 1, 0);
        int inCell = 0;
        int beside = 0;
        for (int y = 0; y < line.box.height; ++y) {
            for (int x = 0; x < line.box.width; ++x) {
                const cv::Point2f s(line.screenX.at<float>(y, x), line.screenY.at<float>(y, x));
                if (inside(cell, s)) {
                    ++inCell;
                    beside += line.lumaValueMask.at<std::uint8_t>(y, x) != 0 ? 1 : 0;
                }
            }
        }
        if (beside < MIN_BESIDE_BAR * inCell) {
            return false;
        }
    }
    return true;
}

// (`quick`: the quick reading's characters, which a reading beside the bar
// must agree with.)
RateRead readRateInPicture(const cv::Mat& bgr, const cv::Matx33d& toPicture, cv::Point2d shift, double startBlur,
                           const std::string& quick) {
    const std::optional<PictureLine> line = pictureLine(bgr, toPicture, shift, startBlur);
    if (!line) {
        return {};
    }
    if (!line->barOver) {
        return readRateOn(*line, startBlur);
    }
    // The bar over the line: the luma beside it and the red, else the red
    // alone (the bar over much of the prefix or of the value, or too soft
    // a luma). Beside the bar, the fit on the prefix does not check what
    // the value's place shows: a stretched picture's last digit read as
    // another was seen there. The quick reading of the red, character by
    // character, must read the same.
    std::optional<std::string> besideText;
    if (cv::countNonZero(line->lumaPrefixMask) >= MIN_BESIDE_BAR * cv::countNonZero(line->prefixMask)) {
        RateRead beside = readRateOn(*line, startBlur);
        if (beside.sure && lumaSees(*line, beside.text.size())) {
            if (beside.text == quick) {
                return beside;
            }
            besideText = beside.text;
        }
    }
    // The luma beside the bar sure of another value than the red: one of
    // them took a digit for another (a colour wheel's projector showed
    // 0.00 in the luma and 8.88 in its red), and neither says which.
    RateRead red = readRateOn(inTheRed(*line), startBlur);
    if (besideText && red.text != *besideText) {
        red.sure = false;
    }
    return red;
}

// Whether `text` is a frame rate as "%4.2f" writes one: digits, the first
// not 0 unless it is the only one before the point, then two after it.
bool writtenRate(const std::string& text) {
    const std::size_t point = text.find('.');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    return point != std::string::npos && point > 0 && text.size() == point + 1 + DECIMALS &&
           digits(0, point) && digits(point + 1, text.size()) && (point == 1 || text[0] != '0');
}

}  // namespace

std::vector<std::size_t> programsOfSize(const Profile& p) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < std::size(BUILT_PROGRAMS); ++i) {
        if (BUILT_PROGRAMS[i].profile.width == p.width && BUILT_PROGRAMS[i].profile.height == p.height) {
            found.push_back(i);
        }
    }
    return found;
}

std::string settingsLine(std::size_t program) {
    return settingsText(BUILT_PROGRAMS[program].profile);
}

cv::Mat drawnText(const std::string& text, int x, int baseline, cv::Size size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    const int top = lineTop(baseline);
    int left = static_cast<int>(std::floor(x - GLYPH_XORIG));
    for (const char c : text) {
        if (c >= GLYPH_FIRST && c <= GLYPH_LAST) {
            const auto& rows = GLYPH_ROWS[c - GLYPH_FIRST];
            for (int r = 0; r < GLYPH_HEIGHT; ++r) {
                const int y = top + GLYPH_HEIGHT - 1 - r;  // rows run bottom to top
                for (int bit = 0; bit < GLYPH_ADVANCE; ++bit) {
                    const int column = left + bit;
                    constexpr unsigned LEFTMOST = 0x80;
                    if ((rows[r] & (LEFTMOST >> bit)) != 0 && y >= 0 && y < size.height && column >= 0 &&
                        column < size.width) {
                        mask.at<std::uint8_t>(y, column) = 255;
                    }
                }
            }
        }
        left += GLYPH_ADVANCE;
    }
    return mask;
}

namespace {

// The cross-correlation of `templ` with `image` at (x, y), in doubles, in
// four lanes added at the end: the sum's order moves it by far less than
// the float it is rounded to.
double correlationAt(const cv::Mat& image, const cv::Mat& templ, int x, int y) {
    constexpr int LANES = 4;
    std::array<double, LANES> lanes{};
    for (int r = 0; r < templ.rows; ++r) {
        const float* t = templ.ptr<float>(r);
        const float* o = image.ptr<float>(y + r) + x;
        int c = 0;
        for (; c + LANES <= templ.cols; c += LANES) {
            for (int k = 0; k < LANES; ++k) {
                lanes[k] += static_cast<double>(o[c + k]) * t[c + k];
            }
        }
        for (; c < templ.cols; ++c) {
            lanes[0] += static_cast<double>(o[c]) * t[c];
        }
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// matchTemplate's TM_CCOEFF_NORMED score of a window from its
// cross-correlation `num` (as the float it keeps), the window's sum and sum
// of squares, and the template's mean and norm: its formula term for term.
double normalisedScore(double num, double sum, double squares, double templMean, double templNorm,
                       double invArea) {
    const double wndMean2 = sum * sum * invArea;
    num -= sum * templMean;
    const double diff2 = std::max(squares - wndMean2, 0.0);
    constexpr double FLOOR = 0.5;    // matchTemplate's: a flat window scores 0
    constexpr double RELATIVE = 10;  // in float epsilons of the window's sum of squares
    const double t = diff2 <= std::min(FLOOR, RELATIVE * FLT_EPSILON * squares) ? 0 : std::sqrt(diff2) * templNorm;
    constexpr double ROUNDING = 1.125;  // matchTemplate's: rounding past 1 is taken as 1
    if (std::fabs(num) < t) {
        return num / t;
    }
    if (std::fabs(num) < t * ROUNDING) {
        return num > 0 ? 1 : -1;
    }
    return 0;
}

}  // namespace

void matchTemplateNear(const cv::Mat& image, const cv::Mat& templ, cv::Mat& scores) {
    CV_Assert(image.type() == CV_32F && templ.type() == CV_32F);
    const cv::Size result(image.cols - templ.cols + 1, image.rows - templ.rows + 1);
    scores.create(result, CV_32F);
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            scores.at<float>(y, x) = static_cast<float>(correlationAt(image, templ, x, y));
        }
    }
    // matchTemplate's normalisation of its correlations, on the same
    // integral images and the template's mean and deviation.
    cv::Mat sums;
    cv::Mat squares;
    cv::integral(image, sums, squares, CV_64F);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(templ, mean, deviation);
    double templNorm = deviation[0] * deviation[0];
    if (templNorm < DBL_EPSILON) {
        scores = cv::Scalar::all(1);
        return;
    }
    const double invArea = 1. / (static_cast<double>(templ.rows) * templ.cols);
    templNorm = std::sqrt(templNorm);
    templNorm /= std::sqrt(invArea);
    const int w = templ.cols;
    for (int y = 0; y < result.height; ++y) {
        const auto* p0 = sums.ptr<double>(y);
        const auto* p2 = sums.ptr<double>(y + templ.rows);
        const auto* q0 = squares.ptr<double>(y);
        const auto* q2 = squares.ptr<double>(y + templ.rows);
        auto* row = scores.ptr<float>(y);
        for (int x = 0; x < result.width; ++x) {
            const double sum = p0[x] - p0[x + w] - p2[x] + p2[x + w];
            const double square = q0[x] - q0[x + w] - q2[x] + q2[x + w];
            row[x] = static_cast<float>(normalisedScore(row[x], sum, square, mean[0], templNorm, invArea));
        }
    }
}

namespace {

// How much better the settings line read (`settings`, an index into
// l.settings) fits than the other sizes' lines at its rate, in the noise's
// variance: over the characters from where the sizes' lines differ to the
// end of this size's longest (the area read). A screen taken for another
// size than it shows is mapped wrong, and its line read among the wrong
// size's lines: this size's line must win here too.
double sizeMargin(const cv::Mat& observed, const Layout& l, std::size_t settings, double blur, cv::Point shift,
                  const Fit& fit) {
    const cv::Rect box = cells(l, SETTINGS_BASELINE, l.sizesPrefix, l.longestSettings - l.sizesPrefix);
    // This size's line first, then the others'.
    std::vector<std::string> lines{l.settings[settings]};
    lines.insert(lines.end(), l.otherSizes[settings].begin(), l.otherSizes[settings].end());
    std::vector<double> residuals(lines.size());
    std::transform(lines.begin(), lines.end(), residuals.begin(), [&](const std::string& line) {
        return residual(observed, templateIn(l, {{line, SETTINGS_BASELINE}}, blur, box), box, shift, fit);
    });
    const auto [best, margin] = bestOf(residuals, fit.noise);
    return best == 0 ? margin : 0;
}

// The settings line: of the lines of its size at each known rate, the one
// that fits best, taken where it wins by MIN_SETTINGS_MARGIN over the
// others and then over the other sizes' lines at its rate, and where it is
// `seen` (neither too soft nor bent): the program that draws it, if any,
// and how much it won by.
std::pair<std::optional<std::size_t>, double> readSettingsLine(const cv::Mat& observed, const Layout& l, double blur,
                                                               cv::Point shift, const Fit& fit, bool seen) {
    const cv::Rect box = cells(l, SETTINGS_BASELINE, 0, l.longestSettings);
    std::vector<double> residuals(l.settings.size());
    std::transform(l.settings.begin(), l.settings.end(), residuals.begin(), [&](const std::string& line) {
        return residual(observed, templateIn(l, {{line, SETTINGS_BASELINE}}, blur, box), box, shift, fit);
    });
    auto [settings, margin] = bestOf(residuals, fit.noise);
    if (seen && margin >= MIN_SETTINGS_MARGIN) {
        margin = std::min(margin, sizeMargin(observed, l, settings, blur, shift, fit));
    }
    if (!seen || margin < MIN_SETTINGS_MARGIN) {
        return {std::nullopt, margin};
    }
    return {l.programs[settings], margin};
}

// matchTemplate's TM_CCOEFF_NORMED scores of `templ` at the places within
// `reach` of the middle of `image`.
cv::Mat placeScores(const cv::Mat& image, const cv::Mat& templ, int reach) {
    // Up to this reach the few places are summed directly.
    constexpr int NEAR_REACH = 2;
    cv::Mat scores;
    if (reach <= NEAR_REACH) {
        matchTemplateNear(image, templ, scores);
    } else {
        cv::matchTemplate(image, templ, scores, cv::TM_CCOEFF_NORMED);
    }
    return scores;
}

}  // namespace

StatusReading readStatusLines(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Profile& p) {
    StatusReading out;
    const Layout l = layoutFor(p);
    const double scale = scaleAt(toPicture, l);
    if (scale < MIN_SCALE) {
        return out;
    }
    const cv::Mat observed = observedRed(bgr, toPicture, l);
    // The fixed texts: the title and both lines' beginnings.
    const std::vector<Drawn> fixed{{TITLE_TEXT, TITLE_BASELINE},
                                   {fpsPrefix(), FRAME_RATE_BASELINE},
                                   {l.settingsPrefix, SETTINGS_BASELINE}};
    const std::vector<cv::Rect> boxes{cells(l, TITLE_BASELINE, 0, std::string(TITLE_TEXT).size()),
                                      cells(l, FRAME_RATE_BASELINE, 0, fpsPrefix().size()),
                                      cells(l, SETTINGS_BASELINE, 0, l.settingsPrefix.size())};
    // The place and the blur are looked for over as many characters of
    // each line as the frame rate's prefix has: enough, and the search's
    // cost grows with them.
    std::vector<cv::Rect> searched = boxes;
    searched.back() = cells(l, SETTINGS_BASELINE, 0, std::min(l.settingsPrefix.size(), fpsPrefix().size()));
    // Where they are and how blurred: each string's template slid over
    // MAX_SHIFT either way at a middling blur, the correlations added by
    // the strings' sizes; then each blur tried at that place and next to it.
    constexpr int REACH = MAX_SHIFT * SUPER;
    const auto search = [&](double blur, cv::Point centre, int reach) {
        cv::Mat total;
        double weight = 0;
        for (const cv::Rect& box : searched) {
            const cv::Rect around(box.x + centre.x - reach, box.y + centre.y - reach, box.width + 2 * reach,
                                  box.height + 2 * reach);
            const cv::Mat scores = placeScores(observed(around), templateIn(l, fixed, blur, box), reach);
            if (total.empty()) {
                total = scores * box.area();
            } else {
                total += scores * box.area();
            }
            weight += box.area();
        }
        double score = 0;
        cv::Point at;
        cv::minMaxLoc(total, nullptr, &score, nullptr, &at);
        return std::pair<double, cv::Point>(score / weight, centre + at - cv::Point(reach, reach));
    };
    constexpr double SEARCH_BLUR = 1.1;  // screen pixels: between a monitor's and a projector's
    cv::Point shift = search(SEARCH_BLUR, cv::Point(), REACH).second;
    double bestScore = -1;
    double bestBlur = BLURS.front();
    if (std::max(std::abs(shift.x), std::abs(shift.y)) < REACH) {
        const cv::Point centre = shift;
        for (const double blur : BLURS) {
            const auto [score, at] = search(blur, centre, 1);
            if (score > bestScore) {
                bestScore = score;
                bestBlur = blur;
                shift = at;
            }
        }
    }
    out.sharpness = bestScore;
    // A best place at the search's edge may be short of the true one.
    const bool atEdge = std::max(std::abs(shift.x), std::abs(shift.y)) >= REACH;
    if (bestScore < MIN_SHARPNESS || atEdge) {
        return out;
    }
    std::vector<cv::Mat> models(boxes.size());
    std::transform(boxes.begin(), boxes.end(), models.begin(),
                   [&](const cv::Rect& box) { return templateIn(l, fixed, bestBlur, box); });
    const Fit fit = fitOver(observed, models, boxes, shift);
    if (fit.gain <= 0) {
        return out;
    }
    out.found = true;

    // The settings line's last fixed characters before the rate, as many as the frame
    // rate's prefix has, and the frame rate's prefix: where they lie.
    const auto bent = [&](const std::string& fixedText, int baseline, std::size_t first, std::size_t chars) {
        const cv::Point at = placeNear(observed, l, {{fixedText, baseline}}, bestBlur, cells(l, baseline, first, chars),
                                       shift, fit);
        return std::max(std::abs(at.x - shift.x), std::abs(at.y - shift.y)) > MAX_BEND;
    };
    const std::size_t nearRate = std::min(l.settingsPrefix.size(), fpsPrefix().size());
    const bool settingsBent =
        bent(l.settingsPrefix, SETTINGS_BASELINE, l.settingsPrefix.size() - nearRate, nearRate);
    const bool fpsBent = bent(fpsPrefix(), FRAME_RATE_BASELINE, 0, fpsPrefix().size());
    std::tie(out.program, out.settingsMargin) =
        readSettingsLine(observed, l, bestBlur, shift, fit, bestBlur <= MAX_BLUR && !settingsBent);

    // The frame rate, matched where the line is neither too soft nor bent.
    if (bestBlur > MAX_BLUR || fpsBent) {
        return out;
    }
    // First quickly, on the rectified red; in the picture's own pixels only
    // where that is not sure (that matching takes the time), and where the
    // digits have the pixels to be read at all.
    const auto [quick, quickMargin] = readFrameRateQuickly(observed, l, bestBlur, shift, fit);
    out.fpsMargin = quickMargin;
    out.fpsText = quick;
    if (scale < MIN_DIGIT_SCALE) {
        return out;
    }
    if (quickMargin >= QUICK_RATE_MARGIN && scale / bestBlur >= QUICK_PIXELS_PER_BLUR && writtenRate(quick)) {
        out.fps = std::stod(quick);
        return out;
    }
    const RateRead rate = readRateInPicture(bgr, toPicture, cv::Point2d(shift) / SUPER, bestBlur, quick);
    out.fpsMargin = rate.margin;
    out.fpsText = rate.text;
    if (rate.sure && writtenRate(rate.text)) {
        out.fps = std::stod(rate.text);
    }
    return out;
}

const char* refreshSourceName(RefreshSource source) {
    return source == RefreshSource::SettingsLine ? "settings line" : "--refresh";
}

RefreshReading decideRefresh(const std::vector<StatusReading>& screens, double fallbackHz) {
    RefreshReading r;
    r.hz = fallbackHz;
    for (const StatusReading& s : screens) {
        if (!s.program) {
            continue;
        }
        if (r.program && *r.program != *s.program) {
            r.conflict = true;
        }
        if (!r.program) {
            r.program = s.program;
            r.hz = BUILT_PROGRAMS[*s.program].profile.refreshRate;
            r.from = RefreshSource::SettingsLine;
        }
    }
    for (const StatusReading& s : screens) {
        if (s.fps && *s.fps == 0) {
            r.fpsNotMeasured = true;
        } else if (s.fps && std::abs(*s.fps - r.hz) > FPS_TOLERANCE * r.hz) {
            r.fpsOff.push_back(*s.fps);
        }
    }
    return r;
}

}  // namespace quorvane
