#include "sweep_geometry.h"

std::int32_t rulerLineCount(const DisplayProfile& profile) {
    if (profile.slotWidth <= 0 || profile.width < RULER_FIRST_X) {
        return 0;
    }
    return (profile.width - RULER_FIRST_X) / profile.slotWidth + 1;
}

std::int32_t rulerLineX(const DisplayProfile& profile, std::int32_t line) {
    return RULER_FIRST_X + line * profile.slotWidth;
}

BarQuad barQuad(std::int32_t slot, std::int32_t slotWidth) {
    const float x0 = static_cast<float>(slot * slotWidth);
    const float x1 = x0 + static_cast<float>(slotWidth);
    return {x0, x1, BAR_TOP, BAR_BOTTOM};
}

std::int32_t nextSlot(std::int32_t slot) {
    const std::int32_t next = slot + 1;
    return next == SLOT_COUNT ? 0 : next;
}
