// Where the slot ruler's lines and the sweep bar go, in pixel coordinates
// (origin at the top-left corner, y growing downwards).
#pragma once

#include <cstdint>

#include "display_profile.h"

// Slots in one sweep: the bar wraps to the left edge after this many frames.
inline constexpr std::int32_t SLOT_COUNT = 60;

// The ruler's lines start at this x and keep this margin to the top and to
// the bottom edge of the profile's height.
inline constexpr std::int32_t RULER_FIRST_X = 1;
inline constexpr std::int32_t RULER_MARGIN = 250;

// The bar's rows, the same in both profiles; it runs past the bottom edge.
inline constexpr float BAR_TOP = 1.0f;
inline constexpr float BAR_BOTTOM = 799.0f;

// Number of ruler lines: one every slotWidth pixels from RULER_FIRST_X for
// as long as x <= width.
std::int32_t rulerLineCount(const DisplayProfile& profile);

// x of ruler line `line`, counting from 0.
std::int32_t rulerLineX(const DisplayProfile& profile, std::int32_t line);

inline constexpr std::int32_t rulerTop() { return RULER_MARGIN; }
inline constexpr std::int32_t rulerBottom(const DisplayProfile& profile) {
    return profile.height - RULER_MARGIN;
}

struct BarQuad {
    float x0, x1;  // left and right edge
    float y0, y1;  // top and bottom edge
};

// The bar's rectangle for a slot.
BarQuad barQuad(std::int32_t slot, std::int32_t slotWidth);

// The slot after `slot`, wrapping from SLOT_COUNT - 1 back to 0.
std::int32_t nextSlot(std::int32_t slot);
