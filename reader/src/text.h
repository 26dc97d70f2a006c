// Reading a screen's status lines back: which of the programs of its size
// it is (their settings lines differ only in the refresh rate) and the frame
// rate it measured (its "Average FPS" line). The texts are not recognised
// as arbitrary characters: the settings lines the programs can show are
// known, and the frame rate's characters are digits and a point, so each
// is matched against templates made from the programs' own font
// (status_font.h, read from freeglut at build time) at the places the
// programs draw them (src/core/status_text.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "profiles.h"

namespace quorvane {

// The programs of one picture size: indices into BUILT_PROGRAMS, in the
// order of modes.txt.
std::vector<std::size_t> programsOfSize(const Profile& p);

// The settings line program `program` (an index into BUILT_PROGRAMS) draws.
std::string settingsLine(std::size_t program);

// A screen's pixels set by drawing `text` as the programs do, with its
// raster position at (x, baseline): each glyph's bits, the glyph's
// lower-left corner at the raster position less the font's origin.
// An 8-bit mask of `size` screen pixels, 255 where the text is.
cv::Mat drawnText(const std::string& text, int x, int baseline, cv::Size size);

struct StatusReading {
    // The fixed texts (the title and the lines' beginnings) were found
    // where the programs draw them, sharp enough to tell characters apart.
    bool found = false;
    std::optional<std::size_t> program;  // index into BUILT_PROGRAMS
    std::optional<double> fps;           // the Average FPS line's value
    std::string fpsText;  // its characters as read, "59.94", whether or not they are taken
    // How surely each was told from the next best: the sum of squares the
    // best match saves over the next, in units of the noise's variance.
    double settingsMargin = 0;
    double fpsMargin = 0;
    double sharpness = 0;  // the fixed texts' correlation with their templates
};

// Where a reading's refresh rate comes from: the screens' settings line, or
// --refresh (its default, 60 Hz, when not given) where neither screen's is
// legible.
enum class RefreshSource { SettingsLine, Option };

// "settings line", "--refresh"
const char* refreshSourceName(RefreshSource source);

// The refresh a reading's lag is counted in, and what it warns of.
struct RefreshReading {
    double hz = 60;
    RefreshSource from = RefreshSource::Option;
    std::optional<std::size_t> program;  // the program the settings line names
    // The screens' settings lines name two programs.
    bool conflict = false;
    // The screens' frame rates, as read, that lie more than FPS_TOLERANCE
    // from `hz`: frames were missed or the swaps were not synchronised.
    std::vector<double> fpsOff;
    // The lag is near half the bar's wrap, where the leading screen is told
    // apart: the other screen leading by the rest of the wrap reads the same.
    bool nearHalfWrap = false;
};

// A screen's frame rate may lie this far from the refresh, as a fraction.
inline constexpr double FPS_TOLERANCE = 0.01;

// A lag of at least this many frames is near half the wrap (30 frames), up
// to which the leading screen is taken for the reference.
inline constexpr int NEAR_HALF_WRAP = 25;

// The refresh of a reading whose screens' lines read `screens`, with
// `fallbackHz` (--refresh) where none names its program.
RefreshReading decideRefresh(const std::vector<StatusReading>& screens, double fallbackHz);

// Reads the status lines of a screen of program size `p` whose screen
// pixels map to the picture by `toPicture`.
StatusReading readStatusLines(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Profile& p);

}  // namespace quorvane
