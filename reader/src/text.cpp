#include "text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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
// How much better, in the noise's variance, the best settings line and each
// of the frame rate's characters must fit than the next best: a clear win,
// well beyond what the noise can make, its samples not being independent
// (four per screen pixel, blurred together) and the template not being the
// picture's exact light. In the benchmark's generated photos, a settings
// line read wrong (both more blurred than MAX_BLUR) came at up to 260, a
// digit read wrong at up to 380 (more blurred than MAX_BLUR, or at too few
// picture pixels) and under 300 otherwise, and those read right mostly at
// 500 and more.
constexpr double MIN_SETTINGS_MARGIN = 200;
constexpr double MIN_CHARACTER_MARGIN = 300;
// A lens bends the lines: the fixed characters just before each line's
// varying ones are looked for this many samples around the lines' place,
// and the line is not read where they lie more than MAX_BEND from it (the
// varying characters, further along, lie further still: a settings line
// read as its neighbour's, a digit as another).
constexpr int BEND_REACH = 4;
constexpr int MAX_BEND = 2;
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

// The lines' area read, in screen pixels, and the texts in it.
struct Layout {
    cv::Rect area;  // screen pixels
    std::vector<std::string> settings;              // one per rate of knownRates()
    std::vector<std::optional<std::size_t>> programs;  // the program drawing each, if any
    std::string settingsPrefix;                     // what all of them begin with
};

Layout layoutFor(const Profile& p) {
    Layout l;
    for (const int rate : knownRates()) {
        DisplayProfile d = modeProfile(p.width, p.height, rate);
        l.settings.push_back(settingsText(d));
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

// The texts as the area's samples in `box` see them at `blur`: 0 to 1,
// float, box.size(). Only the box and the blur's reach around it are
// blurred.
cv::Mat templateIn(const Layout& l, const std::vector<Drawn>& texts, double blur, const cv::Rect& box) {
    constexpr double GAUSSIAN_REACH = 3;  // sigmas: all but a thousandth of the kernel
    const int reach = static_cast<int>(std::ceil(GAUSSIAN_REACH * blur * SUPER));
    // The screen pixels under the box and the blur's reach around it.
    const cv::Rect fine(box.x - reach, box.y - reach, box.width + 2 * reach, box.height + 2 * reach);
    const cv::Point first(fine.x / SUPER - 1, fine.y / SUPER - 1);
    const cv::Size pixels(fine.width / SUPER + 3, fine.height / SUPER + 3);
    cv::Mat mask = cv::Mat::zeros(pixels, CV_8U);
    for (const Drawn& d : texts) {
        cv::max(mask, drawnText(d.text, STATUS_X - l.area.x - first.x, d.baseline - l.area.y - first.y, pixels), mask);
    }
    cv::Mat upscaled;
    cv::resize(mask, upscaled, pixels * SUPER, 0, 0, cv::INTER_NEAREST);
    cv::Mat light;
    upscaled(fine - first * SUPER).convertTo(light, CV_32F, 1.0 / 255);
    cv::GaussianBlur(light, light, cv::Size(), blur * SUPER, 0, cv::BORDER_CONSTANT);
    return light(cv::Rect(reach, reach, box.width, box.height)).clone();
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

// The frame rate's characters, and how surely the least sure of them was
// read (bestOf's margin). First character by character, each the digit or
// point (or nothing: the line's end) that best continues what is read;
// then each again with the ones read after it in place too, since a soft
// picture spreads each character's ink into its neighbours' cells.
std::pair<std::string, double> readFrameRate(const cv::Mat& observed, const Layout& l, double blur, cv::Point shift,
                                             const Fit& fit) {
    const std::string digits = FPS_CHARACTER_SET;
    const std::string choices = digits + " ";
    // The best choice for place i of `line`, the rest of it as it is.
    auto choose = [&](const std::string& line, std::size_t i, const std::string& among) {
        const cv::Rect box = cells(l, FRAME_RATE_BASELINE, fpsPrefix().size() + i, 1);
        std::vector<double> fits;
        for (const char c : among) {
            std::string candidate = line;
            candidate.resize(std::max(candidate.size(), i + 1), ' ');
            candidate[i] = c;
            fits.push_back(residual(observed, templateIn(l, {{fpsPrefix() + candidate, FRAME_RATE_BASELINE}}, blur, box),
                                    box, shift, fit));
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

// Whether `text` is a frame rate as "%4.2f" writes one: digits, the first
// not 0 unless it is the only one before the point, then two after it.
bool writtenRate(const std::string& text) {
    const std::size_t point = text.find('.');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    constexpr std::size_t DECIMALS = 2;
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
            cv::Mat scores;
            cv::matchTemplate(observed(around), templateIn(l, fixed, blur, box), scores, cv::TM_CCOEFF_NORMED);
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

    // The settings line: the one of its size at each known rate.
    const std::size_t longest =
        std::max_element(l.settings.begin(), l.settings.end(), [](const std::string& a, const std::string& b) {
            return a.size() < b.size();
        })->size();
    const cv::Rect settingsBox = cells(l, SETTINGS_BASELINE, 0, longest);
    // Its last fixed characters before the rate, as many as the frame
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
    std::vector<double> residuals(l.settings.size());
    std::transform(l.settings.begin(), l.settings.end(), residuals.begin(), [&](const std::string& line) {
        return residual(observed, templateIn(l, {{line, SETTINGS_BASELINE}}, bestBlur, settingsBox), settingsBox,
                        shift, fit);
    });
    const auto [settings, settingsMargin] = bestOf(residuals, fit.noise);
    out.settingsMargin = settingsMargin;
    if (settingsMargin >= MIN_SETTINGS_MARGIN && bestBlur <= MAX_BLUR && !settingsBent) {
        out.program = l.programs[settings];
    }

    const auto [read, fpsMargin] = readFrameRate(observed, l, bestBlur, shift, fit);
    out.fpsMargin = fpsMargin;
    out.fpsText = read;
    if (scale >= MIN_DIGIT_SCALE && bestBlur <= MAX_BLUR && fpsMargin >= MIN_CHARACTER_MARGIN && !fpsBent &&
        writtenRate(read)) {
        out.fps = std::stod(read);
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
