// HEIF photos (HEIC, the iPhone's default, and AVIF), decoded by libheif.
// libheif is linked only into a module beside the program (heif.so, see
// module.h), loaded the first time a HEIF file is met.
//
// The picture comes turned and mirrored as the file's own transformation
// boxes say (irot, imir: libheif applies them). The EXIF orientation some
// cameras also write inside the file repeats those boxes for programs that
// know only EXIF, and is left alone: applied on top of them it would turn
// the picture twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane {

// Decodes the primary picture of the HEIF file in `data` into 8-bit BGR;
// empty, with `error` set, when it cannot (nor when it has more than
// `maxPixels` pixels).
cv::Mat decodeHeif(const std::vector<std::uint8_t>& data, std::int64_t maxPixels, std::string& error);

}  // namespace quorvane

// The module's one entry point: 0 with the picture in *picture, or else
// not 0, with the reason in `error` (at most errorSize bytes, NUL
// included). Never throws.
extern "C" {
using QuorvaneDecodeHeif = int (*)(const unsigned char* data, std::size_t size, long long maxPixels,
                                   cv::Mat* picture, char* error, std::size_t errorSize);
}
#define QUORVANE_DECODE_HEIF_SYMBOL "quorvane_read_decode_heif"
