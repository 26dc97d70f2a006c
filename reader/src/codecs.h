// OpenCV's image codecs (PNG, TIFF, WebP, BMP, GIF, PNM, and the writing
// of pictures) are linked only into a module beside the program
// (codecs.so, see module.h), loaded the first time a picture other than a
// JPEG is decoded or a picture is written: JPEG photos are decoded by
// libjpeg-turbo directly (input.h), so a run on them starts without
// loading OpenCV's codecs and the many libraries they pull in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane {

// The picture in `data` as OpenCV's imdecode(IMREAD_COLOR) decodes it:
// 8-bit BGR; empty, with `error` set, when it cannot be decoded.
cv::Mat decodeWithOpenCV(const std::vector<std::uint8_t>& data, std::string& error);

// Writes `picture` as OpenCV's imwrite does (the format from the path's
// extension, its `parameters`); false, with `error` set, when it cannot.
bool writeWithOpenCV(const std::string& path, const cv::Mat& picture, const std::vector<int>& parameters,
                     std::string& error);

}  // namespace quorvane

// The module's entry points: 0 on success, else not 0 with the reason in
// `error` (at most errorSize bytes, NUL included). Never throw.
extern "C" {
using QuorvaneDecodePicture = int (*)(const unsigned char* data, std::size_t size, cv::Mat* picture, char* error,
                                      std::size_t errorSize);
using QuorvaneWritePicture = int (*)(const char* path, const cv::Mat* picture, const int* parameters,
                                     std::size_t count, char* error, std::size_t errorSize);
}
#define QUORVANE_DECODE_PICTURE_SYMBOL "quorvane_read_decode_picture"
#define QUORVANE_WRITE_PICTURE_SYMBOL "quorvane_read_write_picture"
