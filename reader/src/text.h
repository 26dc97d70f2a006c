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
#include "quorvane/results.h"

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

// cv::matchTemplate's TM_CCOEFF_NORMED scores of the one-channel float
// `templ` over `image`, for a result of a few places: each place's
// cross-correlation summed directly (matchTemplate takes it from a DFT,
// whose cost does not shrink with the result) and rounded to float as
// matchTemplate rounds it, then normalised by matchTemplate's own formula
// on the same integral images, so the scores are matchTemplate's.
void matchTemplateNear(const cv::Mat& image, const cv::Mat& templ, cv::Mat& scores);

// The refresh of a reading whose screens' lines read `screens`, with
// `fallbackHz` (--refresh) where none names its program.
RefreshReading decideRefresh(const std::vector<StatusReading>& screens, double fallbackHz);

// Reads the status lines of a screen of program size `p` whose screen
// pixels map to the picture by `toPicture`.
StatusReading readStatusLines(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Profile& p);

}  // namespace quorvane
