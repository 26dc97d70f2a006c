// Opening the files: what kind of file it is (from its first bytes, never
// its name), the picture size its header declares, and decoding a photo
// with a cap on its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane {

enum class FileKind { Photo, Video, Unknown };

// Image formats told apart by their signature.
enum class ImageFormat { None, Jpeg, Png, Gif, Bmp, Tiff, Webp, Pnm, Heif };

struct Sniffed {
    FileKind kind = FileKind::Unknown;
    ImageFormat format = ImageFormat::None;
    const char* name = "unknown";  // "JPEG", "MP4/MOV", ...
};

// What the first bytes of a file say it is.
Sniffed sniff(const std::vector<std::uint8_t>& head);

// The picture size in the header, when the format declares it plainly
// (JPEG, PNG, GIF, BMP, TIFF's first image, WebP); width and height are 0
// when it could not be found.
struct DeclaredSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
DeclaredSize declaredSize(const std::vector<std::uint8_t>& data, ImageFormat format);

// Whether the data ends as a complete file of its format does (JPEG's end
// marker, PNG's IEND chunk); formats without a plain end count as complete.
bool looksComplete(const std::vector<std::uint8_t>& data, ImageFormat format);

// Pictures larger than this are refused before decoding: 120 megapixels is
// above any phone's photo and keeps one decoded picture under 400 MB.
inline constexpr std::int64_t MAX_PIXELS = 120'000'000;
// Files larger than this are refused before reading them whole.
inline constexpr std::int64_t MAX_PHOTO_BYTES = 512LL * 1024 * 1024;

// A video appended to a JPEG: a motion photo, as several Android phones
// take by default (Google's, whose XMP gives the video's length from the
// file's end, and Samsung's, which puts it after a marker of its own).
struct AppendedVideo {
    std::int64_t offset = 0;  // where its bytes begin in the file
    std::int64_t length = 0;  // 0: none there, or none whole (see `note`)
    std::string note;         // empty, or why the video is not read
};

struct Photo {
    cv::Mat image;      // 8-bit BGR; empty on error
    std::string error;  // empty on success
    std::optional<AppendedVideo> video;  // a motion photo's
};

// The end of a JPEG's picture: the byte after its end-of-image marker,
// found by walking its segments and entropy-coded data; 0 when it has none
// (a truncated file).
std::size_t jpegEnd(const std::vector<std::uint8_t>& data);

// The video appended to a JPEG whose picture ends at `pictureEnd`, if the
// file says it is a motion photo or holds a video right after the picture.
std::optional<AppendedVideo> appendedVideo(const std::vector<std::uint8_t>& data, std::size_t pictureEnd);

// A JPEG's EXIF orientation (1 to 8: how its stored pixels turn and
// mirror to stand upright), from its first APP1 segment that holds EXIF
// data; 1 (as stored) when it has none.
int exifOrientation(const std::vector<std::uint8_t>& data);

// The stored picture turned and mirrored upright as EXIF `orientation`
// says (the picture itself for 1, or a value out of 1 to 8).
cv::Mat orientUpright(const cv::Mat& stored, int orientation);

// A JPEG decoded by libjpeg-turbo as OpenCV's imdecode(IMREAD_COLOR)
// decodes it, to the same pixels: 8-bit BGR, stood upright by its EXIF
// orientation; `scale` 1, 2, 4 or 8 decodes it at that fraction of its size
// (libjpeg's DCT scaling). Empty, with `error` set to libjpeg's reason,
// when it cannot be decoded; libjpeg's warnings are not printed.
cv::Mat decodeJpeg(const std::vector<std::uint8_t>& data, std::string& error, int scale = 1);

// The region of the stored picture (as libjpeg decodes it) that holds
// `upright`, a region of the picture stood upright (of `uprightSize`) by
// EXIF `orientation`.
cv::Rect storedRegion(const cv::Rect& upright, cv::Size uprightSize, int orientation);

// The region `upright` of the JPEG's upright picture at full resolution,
// decoded alone (libjpeg's cropping and skipping of rows): the same pixels
// as that region of decodeJpeg's picture. With decodeJpeg at a scale, a
// search in a small picture and a reading of only what it finds.
cv::Mat decodeJpegRegion(const std::vector<std::uint8_t>& data, const cv::Rect& upright, std::string& error);

// Reads the file's first `count` bytes (fewer if it is shorter). Sets
// `error` when it cannot be read at all.
std::vector<std::uint8_t> readHead(const std::string& path, std::size_t count,
                                   std::string& error);

// Reads and decodes a photo, checking its header and size first; a HEIF
// photo through libheif's module (heif.h), a JPEG's appended video found.
Photo loadPhoto(const std::string& path, const Sniffed& sniffed);

}  // namespace quorvane
