// What the reader makes of one picture: the screens it found, what became of
// each, and the lag between two of them. Plain data, made by quorvane::read
// (quorvane/read.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/status.h"

namespace quorvane {

// A screen's outline in picture pixels, clockwise from its top-left corner:
// top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

// The ruler's lines in a rectified band (one column per screen pixel): line
// k lies at column offset + spacing * k, and, for a ruler a lens bent,
// + bend2 * k^2 + bend3 * k^3 (lineAt).
struct Lattice {
    double offset = 0;
    double spacing = 0;
    double bend2 = 0;
    double bend3 = 0;
    double contrast = 0;   // mean height of the lines over the background
    double noise = 0;      // spread of the background between the lines
    int linesFound = 0;    // lines standing clearly above the noise
    bool endsFound = false;  // the first and the last line among them
    bool firstFaded = false;  // line 0 unseen, taken on the outline's edge
    bool found = false;
};

// The column of line k of a ruler's lattice, in the rectified band (k may
// be fractional: a point between two lines).
double lineAt(const Lattice& lattice, double k);

// Where a screen's bar stands.
struct SlotReading {
    int slot = -1;       // the slot holding most of the bar
    int otherSlot = -1;  // frame change: the neighbouring slot
    double weight = 1;   // share of the bar in `slot`
    double slotValue = -1;  // slot, or the weighted slot on a frame change
    double barContrast = 0;  // the bar's height over the background's spread
};

// A screen's status lines, read back: which program its settings line
// names, and the frame rate its Average FPS line shows.
struct StatusReading {
    // The fixed texts (the title and the lines' beginnings) were found
    // where the programs draw them, sharp enough to tell characters apart.
    bool found = false;
    std::optional<std::size_t> program;  // index into the programs built (modes.txt)
    std::optional<double> fps;           // the Average FPS line's value
    std::string fpsText;  // its characters as read, "59.94", taken or not (none where too soft or bent)
    // How surely each was told from the next best: the sum of squares the
    // best match saves over the next, in units of the noise's variance (the
    // frame rate's: of its last reading, the quick one's so, the one in the
    // picture's own pixels' as text.cpp's MIN_RATE_MARGIN counts it).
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
    // A screen's frame rate reads 0.00: its program is in its first second,
    // before its meter's first sample, and the frame rate is not measured
    // yet (neither off nor within).
    bool fpsNotMeasured = false;
    // The lag is near half the bar's wrap, where the leading screen is told
    // apart: the other screen leading by the rest of the wrap reads the same.
    bool nearHalfWrap = false;
};

// A screen's frame rate may lie this far from the refresh, as a fraction.
inline constexpr double FPS_TOLERANCE = 0.01;

// A lag of at least this many frames is near half the wrap (30 frames), up
// to which the leading screen is taken for the reference.
inline constexpr int NEAR_HALF_WRAP = 25;

// One screen found, and what became of it.
struct ScreenResult {
    Quad corners{};
    std::optional<std::size_t> profile;  // which program: programName
    Lattice lattice;
    SlotReading slot;
    ScreenStatus status = ScreenStatus::NoRuler;
    std::optional<Refusal> refusal;  // why the bar is not read, unless it is
    cv::Matx33d toPicture = cv::Matx33d::eye();  // screen pixels -> picture
    StatusReading text;  // its status lines, read back
};

// When the camera saw the two screens of a reading (its rolling shutter:
// rows read one after the other, top to bottom; docs/timing.md).
struct ShutterTiming {
    // Picture rows (along the camera's sensor) at which each bar was read.
    double referenceRow = 0;
    double otherRow = 0;
    // otherRow - referenceRow over the picture's rows: the share of the
    // readout by which the other screen was seen later.
    double rowsApart = 0;
    std::optional<double> readoutMs;  // --readout, or the video's estimate
    bool readoutEstimated = false;    // readoutMs is the video's estimate (ReadoutEstimate)
    // Frames added to the lag read: rowsApart of the readout, in frames
    // (0 without a readout).
    double correction = 0;
    // Without a readout: the most the true lag may lie above the lag read
    // (below when negative), for the longest readout the camera may have.
    double possibleError = 0;
};

// The lag at the top, the middle and the bottom of the other screen (an
// eighth of its height from its top, its middle, an eighth from its
// bottom: HEIGHTS in the reader's heights.h), each against the reference
// screen at its middle, where the lag is read; frames, weighted on a frame
// change, as read: the rolling shutter's correction is rowsApart of the
// readout (heightLags in heights.h adds it). A video keeps one a frame:
// floats.
struct HeightLags {
    std::array<float, 3> lags{};
    // Each height's picture row less the reference's middle's, over the
    // picture's rows.
    std::array<float, 3> rowsApart{};
    // Without a readout: how much the rolling shutter, which read the
    // screen's bottom after its top, may have taken off the bottom's lag
    // less the top's, for the longest readout the camera may have; frames.
    float scanPossibleError = 0;
};

// Where a screen's bar changes frames along the screen's height (a tear:
// a scanning display caught by the camera mid-scan, or a rolling shutter's
// rows read across a change): a few numbers a frame.
struct Tear {
    float row = 0;       // share of the screen's height from its top
    // The picture rows (shares of its height) of the tear and of the band's
    // middle, at the newer slot's column: what the timing needs of the
    // screen's outline, kept with the tear.
    float pictureRow = 0;
    float middleRow = 0;
    short newer = -1;    // the newer of the two slots shown
    bool newerAbove = false;  // the newer slot shows above the tear
    // Rows sampled (of TEAR_ROWS) near the tear whose shares lie between the two
    // slots' clear ones: the exposure's blur of the change.
    std::uint8_t blurRows = 0;
};

// The camera's readout estimated from a video's tears (docs/timing.md).
struct ReadoutEstimate {
    double ms = 0;
    double uncertaintyMs = 0;  // standard error
    // The same in the displays' refresh periods (what the correction takes:
    // free of the refresh the reading assumes).
    double periods = 0;
    double uncertaintyPeriods = 0;
    int tears = 0;             // tears fitted
    // Taken instead from the lags at the top and the bottom of a screen
    // that changes its whole picture at once (heights.h's
    // readoutFromHeights), whose tears were too few: so many readings.
    int heightsReadings = 0;
    // The screens the tears were on: whether each (reference, other) scans
    // or changes its whole picture at once, when it gave tears.
    std::optional<bool> referenceScans;
    std::optional<bool> otherScans;
    double displayHz = 0;  // the displays' refresh in the camera's clock, from the fit
    // The readout is known well enough to correct with; else only the
    // displays' kinds are.
    bool known = false;
};

// Which screen is the reference.
enum class Reference { Leading, Left, Right, Top, Bottom };

// What one picture (a photo, or one frame of a video) gave.
struct Reading {
    int frame = 0;
    double time = 0;  // seconds into a video
    ReadingStatus status = ReadingStatus::NoScreen;
    std::optional<Refusal> refusal;  // why no lag is used, unless one is
    std::vector<ScreenResult> screens;
    bool stacked = false;        // screens one above the other
    std::optional<int> lag;      // frames, for a reading that is used
    std::optional<std::size_t> reference;  // index of the reference screen
    // A frame change's lag from the weighted slots; not counted as used.
    std::optional<double> weightedLag;
    // Outlines, beside those read, whose ruler band fits no program.
    int unknownPrograms = 0;
    RefreshReading refresh;  // the refresh its lag is counted in, and its warnings
    std::optional<ShutterTiming> shutter;  // a reading with a lag
    // A video frame's, when both bars were read at all three heights.
    std::optional<HeightLags> heights;
    // A video frame's tears, of the reference screen and of the other.
    std::array<std::optional<Tear>, 2> tears;
    // Of those without a tear, whether the search read the screen down its
    // height and found its bar in one frame there (rather than being unable
    // to tell).
    std::array<bool, 2> untorn{};
};

// The reading's lag in frames with the rolling shutter's correction (the
// lag read when none is known); 0 without a lag.
double correctedLag(const Reading& reading);

// The lag a video's frame gives to its mean: the lag read, or on a frame
// change the weighted lag (the bars' shares give the sub-frame phase),
// each with the rolling shutter's correction.
std::optional<double> seriesLag(const Reading& reading);

// The reading's status as the output words it ("3 screens").
std::string statusText(const Reading& reading);

}  // namespace quorvane
