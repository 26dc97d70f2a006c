/*
 * Gives readers a picture in which the region they ask for holds its pixels. A picture there whole
 * is handed back untouched; a frame is converted on demand, with one flag per block so that none
 * is converted twice. region and rowsConverted share those flags, the latter setting them for rows
 * filled elsewhere. Only the picture's address is kept, so it must outlive the object.
 */
#include "pixels.h"

#include <algorithm>
#include <utility>

namespace quorvane {

Pixels::Pixels(const cv::Mat& bgr) : held_(&bgr), size_(bgr.size()) {}

Pixels::Pixels(cv::Mat& bgr, cv::Size size, Convert convert)
    : bgr_(&bgr),
      size_(size),
      convert_(std::move(convert)),
      blocksAcross_((size.width + BLOCK_COLUMNS - 1) / BLOCK_COLUMNS),
      converted_(static_cast<std::size_t>(blocksAcross_) *
                     static_cast<std::size_t>((size.height + BLOCK_ROWS - 1) / BLOCK_ROWS),
                 false) {}

const cv::Mat& Pixels::region(cv::Rect region) const {
    if (held_ != nullptr) {
        return *held_;
    }
    region &= cv::Rect(cv::Point(0, 0), size_);
    if (region.empty()) {
        return *bgr_;
    }
    const int firstRow = region.y / BLOCK_ROWS;
    // br() lies one past the region: one ending at row 32 stops in block row 1, not 2.
    const int lastRow = (region.br().y - 1) / BLOCK_ROWS;
    const int firstColumn = region.x / BLOCK_COLUMNS;
    const int lastColumn = (region.br().x - 1) / BLOCK_COLUMNS;
    for (int r = firstRow; r <= lastRow; ++r) {
        const std::size_t row = static_cast<std::size_t>(r) * static_cast<std::size_t>(blocksAcross_);
        // Each run of blocks not converted yet, in one conversion.
        int c = firstColumn;
        while (c <= lastColumn) {
            if (converted_[row + static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            const int from = c;
            while (c <= lastColumn && !converted_[row + static_cast<std::size_t>(c)]) {
                converted_[row + static_cast<std::size_t>(c)] = true;
                ++c;
            }
            const cv::Rect blocks(from * BLOCK_COLUMNS, r * BLOCK_ROWS, (c - from) * BLOCK_COLUMNS, BLOCK_ROWS);
            convert_(*bgr_, blocks & cv::Rect(cv::Point(0, 0), size_));
        }
    }
    return *bgr_;
}

void Pixels::rowsConverted(int top, int bottom) {
    if (held_ != nullptr) {
        return;
    }
    // The blocks wholly inside those rows.
    const int first = (std::max(top, 0) + BLOCK_ROWS - 1) / BLOCK_ROWS;
    const int last = std::min(bottom, size_.height) / BLOCK_ROWS;  // past the last whole block
    // The last row of blocks may be short: a height of 40 makes three, of 16, 16 and 8 rows, and
    // 40 / 16 = 2 would leave the third unmarked, so reaching the bottom takes the full count.
    const int end = bottom >= size_.height ? static_cast<int>(converted_.size()) / std::max(blocksAcross_, 1) : last;
    for (int r = first; r < end; ++r) {
        const auto row = static_cast<std::ptrdiff_t>(r) * blocksAcross_;
        std::fill(converted_.begin() + row, converted_.begin() + row + blocksAcross_, true);
    }
}

}  // namespace quorvane
