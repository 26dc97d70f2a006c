// Where the slot ruler's lines and the sweep bar go, in pixel coordinates
// (origin at the top-left corner, y growing downwards).
#pragma once

#include <cstdint>

#include "display_profile.h"

// The ruler's lines start at this x and keep this margin to the top and to
// the bottom edge of the profile's height.
inline constexpr std::int32_t RULER_FIRST_X = 1;
inline constexpr std::int32_t RULER_MARGIN = 250;

// The bar's rows: from BAR_TOP down to BAR_BOTTOM, which lies past the
// bottom edge of the screens up to 798 rows tall (800x600, 1024x768,
// 1280x720); on taller ones the bar ends one row past the bottom edge
// instead (barBottom). Either way the screen cuts it off at its edge.
inline constexpr float BAR_TOP = 1.0f;
inline constexpr float BAR_BOTTOM = 799.0f;

// Number of ruler lines: one every slotWidth pixels from RULER_FIRST_X for
// as long as x <= width.
inline constexpr std::int32_t rulerLineCount(const DisplayProfile& profile) {
    if (profile.slotWidth <= 0 || profile.width < RULER_FIRST_X) {
        return 0;
    }
    return (profile.width - RULER_FIRST_X) / profile.slotWidth + 1;
}

// x of ruler line `line`, counting from 0.
std::int32_t rulerLineX(const DisplayProfile& profile, std::int32_t line);

// The pixel column that ruler line `line` lights: its segment stands at a
// whole x, on the boundary between columns x - 1 and x, and a one-pixel
// line lights the pixels whose centres lie in x - 0.5 .. x + 0.5, the left
// edge included: column x - 1, so line k lights column k * slotWidth. The
// reader and its test pictures place the lines here; the harness's oracle
// (headless_harness/oracle.py, ruler_columns) judges screenshots by it, and
// the reader's unit tests check it on captured frames.
std::int32_t rulerLineColumn(const DisplayProfile& profile, std::int32_t line);

inline constexpr std::int32_t rulerTop() { return RULER_MARGIN; }
inline constexpr std::int32_t rulerBottom(const DisplayProfile& profile) {
    return profile.height - RULER_MARGIN;
}

struct BarQuad {
    float x0, x1;  // left and right edge
    float y0, y1;  // top and bottom edge
};

// y of the bar's bottom edge for a profile: BAR_BOTTOM, or height + 1 where
// BAR_BOTTOM would not reach past the bottom edge.
float barBottom(const DisplayProfile& profile);

// The bar's rectangle for a slot.
BarQuad barQuad(const DisplayProfile& profile, std::int32_t slot);

// The first pixel column the bar covers in `slot`: its rectangle covers the
// pixels whose centres lie inside it, columns x0 .. x1 - 1 (slotWidth of
// them from slot * slotWidth, line `slot`'s column among them).
std::int32_t barFirstColumn(const DisplayProfile& profile, std::int32_t slot);

// The slot after `slot`, wrapping from SLOT_COUNT - 1 back to 0.
std::int32_t nextSlot(std::int32_t slot);
