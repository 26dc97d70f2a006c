// Reading one screen: which program it shows, where its ruler's lines are,
// and where the bar stands against them.
//
// The channels tell the pattern's parts apart. On the dark blue background
// only the ruler's white lines (and the text above the band) carry red; the
// green bar carries green but no red. So within the band the red channel
// shows the lines alone, and green minus red the bar alone, whatever the
// picture's tint, as long as the camera keeps its channels roughly apart.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/results.h"
#include "profiles.h"
#include "rectify.h"

namespace quorvane {

// The rectified screen used to recognise the program: the whole screen in
// normalised coordinates at this many columns and rows. 960 columns give a
// slot some 16 columns; 160 rows place the band's edges to within 1%.
inline constexpr int OVERVIEW_COLUMNS = 960;
inline constexpr int OVERVIEW_ROWS = 160;

// How many noise spreads a ruler line must stand above its background to
// be counted.
inline constexpr double CLEAR_LINE = 3.0;

// How strongly each row of a rectified screen shows a row of thin vertical
// lines in its red channel, one value per row.
std::vector<double> rulerRowScores(const cv::Mat& rectified);

// The same in whichever channel shows the lines best, row by row: a
// colour-wheel projector caught by a rolling shutter shows some rows in
// one or two of its colours only.
std::vector<double> rulerRowScoresAnyColour(const cv::Mat& rectified);

// How much redder each row of a rectified screen is than the screen's
// reddest-free rows, in its weakest third across: where the ruler's lines
// are too fine to stand out one by one, the band still shows as rows a
// little brighter in red (the text above it only across its left part).
std::vector<double> rulerRowLevels(const cv::Mat& rectified);

// The band of rows where the ruler is, as fractions of the screen's height.
struct Band {
    double top = 0;
    double bottom = 0;
    bool found = false;
};
// The band: the longest run of rows whose score stands out over half the
// way from the background's to the peak's, its edges where the score
// crosses that level.
inline constexpr double BAND_LEVEL = 0.5;
// With `reach` under BAND_LEVEL, the run found so is taken on past each of
// its ends while the score stays over that share of the way, and its edges
// put where it crosses it: the rows of a ruler whose lines some rows show
// dimmer than others (a colour wheel's segments, caught by a rolling
// shutter) stay one band, out to its ends.
Band findRulerBand(const std::vector<double>& rowScores, double reach = BAND_LEVEL);
// A colour wheel's segments dim some rows' lines to a quarter of the
// brightest rows' (a row that saw a third of each); the room beside the
// band stays under a tenth: the reach that takes such a band on whole.
inline constexpr double WHEEL_REACH = 0.15;

// Whether a rectified screen whose lines show only as the band's red
// (rulerRowLevels found `band`) is the pattern with its lines smeared:
// the band's red raised evenly across the whole width, and the rest of
// the screen the pattern's dark blue.
bool smearedRuler(const cv::Mat& rectified, const Band& band);

// How far the band's top and bottom (shares of the outline's height) lie
// from program p's: the sum of both offsets.
double bandError(const Band& band, const Profile& p);

// Which of PROFILES a screen could show, the likeliest first, from the
// ruler band's rows, which stretching the picture to the display's shape
// keeps; the outline's aspect (its width over its height as the picture
// shows it, foreshortened) only counts when it is off by more than a
// stretch between 4:3 and 16:9 explains. Empty when none fits.
std::vector<std::size_t> profileCandidates(const Band& band, double aspect);

// The first of profileCandidates, if any.
std::optional<std::size_t> identifyProfile(const Band& band, double aspect);

// The outline's apparent aspect: its mean width over its mean height.
double apparentAspect(const Quad& q);

// Column profile of a rectified band: the mean over its rows of the red
// channel (lines) and of green minus red (bar).
struct ColumnProfiles {
    std::vector<double> red;
    std::vector<double> bar;
};
ColumnProfiles columnProfiles(const cv::Mat& band);
// The same, from the band's rows' means (rectifiedRowMeans).
ColumnProfiles columnProfiles(const RowMeans& means);

// The mean over a rectified band's rows of each column's blue, green and
// red summed: the ruler's white lines in whatever colours its rows show.
std::vector<double> brightnessProfile(const cv::Mat& band);

// The bar's column profile with each row's green evened first: less the
// row's median, over its range up to its brightest few columns. A colour
// wheel caught by a rolling shutter gives each row its own share of
// green; rows that saw none count for nothing.
std::vector<double> evenedBarProfile(const cv::Mat& band);


// Fits the ruler's lattice to the red column profile of a band from a screen
// of profile `p`, searching spacings near p.slotWidth and offsets within half
// a slot of column 0. The lattice is found when most lines, and both the
// first and the last, stand clearly where it puts them: so the lines are
// counted from the ruler's own ends, and an outline off by a slot cannot
// shift the count.
// With `hint` (the lattice of the previous video frame), the search starts
// from it instead of trying every spacing and offset.
// With `followBends` (and no hint), a ruler the straight lattice does not
// fit is followed as a lens bent it (a second pass: it costs time). With
// `firstMayFade` too, as a last resort, line 0 need not stand out where the
// lattice puts it on the outline's first column (Lattice::firstFaded): it
// fades into a room darker or brighter than the screen beside a faint
// ruler; the last line and the other checks still hold.
Lattice locateRulerLines(const std::vector<double>& red, const Profile& p,
                         const Lattice* hint = nullptr, bool followBends = true, bool firstMayFade = false);

// The ruler's line spacing in the band over the program's, searched from
// 0.85 to 1.15 times it: above 1, the screen shows its picture enlarged, its
// edges cut off (overscan). For a ruler whose lines were not found.
double rulerScale(const std::vector<double>& red, const Profile& p);

// The ruler at the spacing rulerScale finds: the scale, and how clearly
// its lines stand out there (their median height over the background's
// spread between them), which the program's own spacing may not show.
struct ScaledRuler {
    double scale = 1;
    double clarity = 0;
};
ScaledRuler fitRulerScale(const std::vector<double>& red, const Profile& p);

// Where the ruler's first and last lines are in the red column profile
// of a band rectified wider than the screen's outline (some slots beyond
// both its sides): the columns of line 0 and of line p.lineCount - 1,
// when a run of exactly the program's count of evenly spaced lines stands
// there (within 15% of its spacing), with no line beyond either end. For
// an outline that lost or gained part of the screen at its sides (a dim
// screen's edge hard to see); an overscanned ruler, cut by the screen's
// edges, runs short.
struct RulerEnds {
    double first = 0;
    double last = 0;
};
std::optional<RulerEnds> findRulerEnds(const std::vector<double>& red, const Profile& p);

// How much of the bar each slot holds: the mean bar signal over the middle
// of each slot, between its two ruler lines, less the background; 60 values.
std::vector<double> slotEnergies(const std::vector<double>& bar, const Lattice& lattice);

// Classifies the slot energies: one clear slot (ok), two neighbouring slots
// in time, 59 and 0 included (frame change), or neither.
struct BarReading {
    ScreenStatus status = ScreenStatus::NoBar;  // Ok, FrameChange, NoBar or StrayBar
    SlotReading slot;
};
BarReading classifyBar(const std::vector<double>& energies);

// The slot energies of a band read row by row: each row's slots less the
// median of the slots round them, summed over the rows. A colour wheel's
// bands run along the picture's rows, across a tilted screen's rows
// aslant, so that the level behind the bar changes along the ruler and
// from row to row; a median a few slots wide follows it and leaves the
// bar (and a frame change's two slots) standing above it.
std::vector<double> rowwiseBarEnergies(const cv::Mat& band, const Lattice& lattice);

}  // namespace quorvane
