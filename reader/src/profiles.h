// The pattern programs as the reader knows them: their screen size, the
// width of one bar slot and where the ruler's lines are, taken from the
// programs' own profiles and geometry (one per picture size in modes.txt).
// The reader tells them apart from the picture alone.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <iterator>
#include <string>
#include <utility>

#include "built_profiles.h"
#include "sweep_geometry.h"

namespace quorvane {

// Slots in one sweep; the bar wraps from slot 59 back to 0.
inline constexpr int SLOTS = SLOT_COUNT;

// The ruler band keeps this margin to the top and bottom edge of the screen.
inline constexpr int BAND_MARGIN = RULER_MARGIN;

struct Profile {
    const char* name;  // "800x600"
    int width;         // screen pixels
    int height;
    int slotWidth;     // one bar slot, and the ruler's step
    int lineCount;     // ruler lines, one every slotWidth columns
    DisplayProfile display;  // the program's own, for the pattern's geometry

    int bandTop() const { return BAND_MARGIN; }
    int bandBottom() const { return height - BAND_MARGIN; }
    // The pixel column that ruler line k lights, as the program draws it.
    int lineColumn(int k) const { return rulerLineColumn(display, k); }
    // The first pixel column of the bar in slot k.
    int barColumn(int k) const { return barFirstColumn(display, k); }
    // The middle column of the bar in slot k, and the band's middle row:
    // where a screen's bar is placed in time (the camera's row, the scan's).
    double slotMiddle(int k) const { return barColumn(k) + slotWidth / 2.0; }
    double bandMiddle() const { return (bandTop() + bandBottom()) / 2.0; }
    double aspect() const { return static_cast<double>(width) / height; }
};

constexpr Profile profileOf(const BuiltProfile& built) {
    const DisplayProfile& d = built.profile;
    return {built.size, d.width, d.height, d.slotWidth, rulerLineCount(d), d};
}

template <std::size_t... I>
constexpr std::array<Profile, sizeof...(I)> profilesOf(std::index_sequence<I...> /*indices*/) {
    return {{profileOf(BUILT_PROFILES[I])...}};
}

inline constexpr auto PROFILES = profilesOf(std::make_index_sequence<std::size(BUILT_PROFILES)>{});

// Index into PROFILES of the profile named `name`, if any.
std::optional<std::size_t> profileIndex(const std::string& name);

}  // namespace quorvane
