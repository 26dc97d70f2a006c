/*
 * Places ruler lines and bar by multiplying an index by the same slot width, which keeps them
 * aligned as nextSlot advances the bar.
 */
#include "sweep_geometry.h"

std::int32_t rulerLineX(const DisplayProfile& profile, std::int32_t line) {
    return RULER_FIRST_X + line * profile.slotWidth;
}

std::int32_t rulerLineColumn(const DisplayProfile& profile, std::int32_t line) {
    return rulerLineX(profile, line) - 1;
}

float barBottom(const DisplayProfile& profile) {
    const float pastEdge = static_cast<float>(profile.height + 1);
    // With 768 rows, 769 is below 799, so 799 stands; with 1080 rows, 1081 wins.
    return pastEdge > BAR_BOTTOM ? pastEdge : BAR_BOTTOM;
}

BarQuad barQuad(const DisplayProfile& profile, std::int32_t slot) {
    const float x0 = static_cast<float>(slot * profile.slotWidth);
    const float x1 = x0 + static_cast<float>(profile.slotWidth);
    return {x0, x1, BAR_TOP, barBottom(profile)};
}

std::int32_t barFirstColumn(const DisplayProfile& profile, std::int32_t slot) {
    return static_cast<std::int32_t>(barQuad(profile, slot).x0);
}

std::int32_t nextSlot(std::int32_t slot) {
    const std::int32_t next = slot + 1;
    return next == SLOT_COUNT ? 0 : next;
}
