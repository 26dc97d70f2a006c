// Reading one picture (a photo, or one frame of a video): finding its
// screens, reading each one's slot, and putting the lag between two of them
// together (the results: quorvane/results.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pixels.h"
#include "quorvane/results.h"
#include "ruler.h"
#include "screens.h"

namespace quorvane {

// A lag is between two screens: the reference and the other one.
inline constexpr std::size_t SCREENS = 2;

// Which rows of the ruler band a screen's bar is read in. A photo is read
// over the whole band, so that a scan-out that passed the band during the
// exposure (the bar torn between two slots) shows as a frame change. A
// video is read in a narrow strip across the band's middle: both screens
// scan out top to bottom, so comparing them at the same height keeps the
// moments of a tear from being left out of the mean, which would bias it
// (towards the nearer whole frame, by up to a tenth of a frame and more).
enum class BandRows { Whole, Middle };

// Reads one screen of the picture inside `corners`: recognises its program
// (or takes `knownProfile` when given), rectifies the ruler band,
// finds the lines and reads the bar against them.
// With `hint`, the ruler's lines are looked for near the hint's.
ScreenResult readScreen(const cv::Mat& bgr, const Quad& corners,
                        std::optional<std::size_t> knownProfile = std::nullopt,
                        const Lattice* hint = nullptr, BandRows rows = BandRows::Whole);

// The parts of the picture that readScreen of a screen of program
// `profile` at `corners` looks at, reading `rows` of its band: the band
// cut across into pieces, each piece's bounds; the whole picture when that
// cannot be bounded. A video's frame needs no other pixels converted for
// it.
std::vector<cv::Rect> regionsRead(const Quad& corners, std::size_t profile, BandRows rows, cv::Size picture);

// For a screen of a known program whose ruler does not fit its outline:
// the outline's sides moved onto the ruler's own first and last lines
// (a dim screen's edges missed in a lit room), and the screen read again
// there; `screen` as it was when that does not read.
ScreenResult readOnRulersEnds(const cv::Mat& bgr, const ScreenResult& screen,
                              BandRows rows = BandRows::Whole);

// For a screen read whose outline's top or bottom was cut short (a colour
// wheel's dark rows): that edge put where the ruler band's place in the
// program says it is, and the screen read again there; `screen` as it was
// when the band does not say so clearly, or the slot does not read the same.
ScreenResult readOnBandsEdges(const cv::Mat& bgr, const ScreenResult& screen,
                              BandRows rows = BandRows::Whole);

// Two screens read as different programs, one of them as its band's
// second choice, the first being the other screen's program: its ruler
// fitted the second only because the outline's side missed the screen's
// edge (smeared by the camera's shake; programs of one line count differ
// only in their ruler's margins). That screen is read again as the
// other's program, its sides on that ruler's ends, and kept so when its
// ruler then fits wholly: the band and the other screen both say so.
// Only when the band says so clearly: the screen's own program its second
// choice, the first fitting it better by more than its edges' error. A
// screen whose band points to its own program, or ties the two (two
// programs really shown may), is left as it is.
void readAsBandsFirst(const cv::Mat& bgr, BandRows rows, std::vector<ScreenResult>& screens);

// The height, in screen rows, of the strip a video's bar is read in
// (BandRows::Middle): a tenth of the ruler band.
double middleStripHeight(const Profile& p);

// The bar of a screen whose ruler was read, read in its rows from `top` to
// `bottom` (screen rows) against the ruler's lattice, in the slots within
// `reach` of `nearSlot` (round the wrap) alone. Outside the band, where no
// line is, the lines' columns are the band's carried up or down by the
// screen's outline (its homography), moved by `shift` screen columns:
// what the caller measured the outline to be off by in these rows.
BarReading readBarInRows(const Pixels& bgr, const ScreenResult& screen, double top, double bottom, int nearSlot,
                         int reach, double shift = 0);

// Whether a screen's result shows the pattern at all (it has a ruler).
bool showsPattern(const ScreenResult& s);

// Whether two outlines are of the same screen: either holds the other's
// centre.
bool sameScreen(const Quad& a, const Quad& b);

// Finds and reads every screen in a picture. With `unknownPrograms`, counts
// there the outlines apart from those kept whose ruler band fits no program;
// with `others`, gives there every outline found apart from those kept, as
// read.
std::vector<ScreenResult> findAndReadScreens(const cv::Mat& bgr, BandRows rows = BandRows::Whole,
                                             int* unknownPrograms = nullptr,
                                             std::vector<ScreenResult>* others = nullptr);

// Puts the screens' slots together into the reading's status and lag.
void decideReading(Reading& reading, Reference reference);

// (reference slot - other slot) mod 60.
int lagBetween(int referenceSlot, int otherSlot);

}  // namespace quorvane
