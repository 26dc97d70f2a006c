// The three lines of the status overlay and where they go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display_profile.h"

inline constexpr const char* TITLE_TEXT = "Quorvane";

// One line buffer serves all three lines. The longest line that can arise is
// the frame-rate line for the largest float, 55 characters.
inline constexpr std::size_t STATUS_LINE_SIZE = 56;

// Left edge and baselines of the three lines, in pixels.
inline constexpr std::int32_t STATUS_X = 10;
inline constexpr std::int32_t TITLE_BASELINE = 24;
inline constexpr std::int32_t FRAME_RATE_BASELINE = 40;
inline constexpr std::int32_t SETTINGS_BASELINE = 56;

// "Average FPS: %4.2f". Writes at most `size` bytes, NUL included.
const char* formatFrameRateLine(char* out, std::size_t size, float averageFps);

// "Display settings: %dx%d %db @ %dHz". Writes at most `size` bytes.
const char* formatSettingsLine(char* out, std::size_t size, const DisplayProfile& profile);
