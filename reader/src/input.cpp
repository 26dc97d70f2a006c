#include "input.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include <jpeglib.h>
#include <sys/mman.h>
#include <opencv2/core.hpp>

#include "codecs.h"
#include "heif.h"

namespace quorvane {
namespace {

bool startsWith(const std::vector<std::uint8_t>& data, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    if (data.size() < at + n) {
        return false;
    }
    return std::equal(text, text + n, data.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::uint32_t bigEndian(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8U) | d[at + static_cast<std::size_t>(i)];
    }
    return v;
}

std::uint32_t littleEndian(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8U) | d[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// JPEG: walk the segments up to the first start-of-frame marker, which holds
// the height and width.
DeclaredSize jpegSize(const std::vector<std::uint8_t>& d) {
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) {
            return {};
        }
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = bigEndian(d, at + 2, 2);
        // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                  marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > d.size()) {
                return {};
            }
            return {bigEndian(d, at + 7, 2), bigEndian(d, at + 5, 2)};
        }
        if (length < 2) {
            return {};
        }
        at += 2 + length;
    }
    return {};
}

// TIFF: the first image directory's width (tag 256) and length (257).
DeclaredSize tiffSize(const std::vector<std::uint8_t>& d) {
    if (d.size() < 8) {
        return {};
    }
    const bool little = d[0] == 'I';
    auto read = [&](std::size_t at, int bytes) {
        return little ? littleEndian(d, at, bytes) : bigEndian(d, at, bytes);
    };
    const std::size_t ifd = read(4, 4);
    if (ifd + 2 > d.size()) {
        return {};
    }
    const std::size_t entries = read(ifd, 2);
    DeclaredSize size;
    constexpr std::uint32_t WIDTH_TAG = 256;
    constexpr std::uint32_t LENGTH_TAG = 257;
    constexpr std::uint32_t SHORT_TYPE = 3;
    constexpr std::size_t ENTRY_BYTES = 12;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = ifd + 2 + e * ENTRY_BYTES;
        if (at + ENTRY_BYTES > d.size()) {
            break;
        }
        const std::uint32_t tag = read(at, 2);
        const std::uint32_t value = read(at + 2, 2) == SHORT_TYPE ? read(at + 8, 2) : read(at + 8, 4);
        if (tag == WIDTH_TAG) {
            size.width = value;
        } else if (tag == LENGTH_TAG) {
            size.height = value;
        }
    }
    return size;
}

// WebP: the canvas size of an extended file, or the frame size of a lossy
// or lossless one.
DeclaredSize webpSize(const std::vector<std::uint8_t>& d) {
    constexpr std::size_t CHUNK = 12;  // after "RIFF", the size and "WEBP"
    if (d.size() < CHUNK + 18) {
        return {};
    }
    if (startsWith(d, CHUNK, "VP8X")) {
        return {littleEndian(d, CHUNK + 12, 3) + 1, littleEndian(d, CHUNK + 15, 3) + 1};
    }
    if (startsWith(d, CHUNK, "VP8L")) {
        const std::uint32_t bits = littleEndian(d, CHUNK + 9, 4);
        constexpr std::uint32_t FOURTEEN_BITS = 0x3FFF;
        return {(bits & FOURTEEN_BITS) + 1, ((bits >> 14U) & FOURTEEN_BITS) + 1};
    }
    if (startsWith(d, CHUNK, "VP8 ")) {
        constexpr std::uint32_t FOURTEEN_BITS = 0x3FFF;
        return {littleEndian(d, CHUNK + 14, 2) & FOURTEEN_BITS,
                littleEndian(d, CHUNK + 16, 2) & FOURTEEN_BITS};
    }
    return {};
}

// Google's XMP: the number given for `name`, as an attribute (name="N")
// or an element (<name>N<).
std::optional<std::int64_t> xmpNumber(std::string_view xmp, std::string_view name) {
    for (std::size_t at = xmp.find(name); at != std::string_view::npos; at = xmp.find(name, at + 1)) {
        std::size_t digits = at + name.size();
        if (xmp.substr(digits, 2) == "=\"") {
            digits += 2;
        } else if (xmp.substr(digits, 1) == ">") {
            digits += 1;
        } else {
            continue;
        }
        std::int64_t value = 0;
        std::size_t end = digits;
        constexpr std::int64_t MAX_VALUE = 1LL << 48;  // far above any file's size
        while (end < xmp.size() && xmp[end] >= '0' && xmp[end] <= '9' && value < MAX_VALUE) {
            value = value * 10 + (xmp[end] - '0');
            ++end;
        }
        if (end > digits) {
            return value;
        }
    }
    return std::nullopt;
}

// How many bytes from the file's end the XMP puts the video's start:
// GCamera:MicroVideoOffset (the first motion photos), or the Length of
// the directory's item whose semantic is MotionPhoto (those since).
std::optional<std::int64_t> xmpVideoFromEnd(std::string_view xmp) {
    if (auto offset = xmpNumber(xmp, "MicroVideoOffset")) {
        return offset;
    }
    const std::size_t item = xmp.find("Item:Semantic=\"MotionPhoto\"");
    if (item == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t open = xmp.rfind('<', item);
    const std::size_t close = xmp.find('>', item);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return std::nullopt;
    }
    return xmpNumber(xmp.substr(open, close - open), "Item:Length");
}

// Samsung's marker, followed by the video.
constexpr std::string_view SAMSUNG_MARKER = "MotionPhoto_Data";
// The picture's segments, where the XMP is, are searched this far at most.
constexpr std::size_t XMP_SEARCH = std::size_t{1024} * 1024;

bool isoFileAt(const std::vector<std::uint8_t>& d, std::size_t at) {
    return startsWith(d, at + 4, "ftyp");
}

// The end of the entropy-coded data that starts at `at`: the first 0xFF
// that is not a stuffed zero, a restart marker or a fill byte; 0 when the
// data runs out first.
std::size_t entropyEnd(const std::vector<std::uint8_t>& d, std::size_t at) {
    while (at < d.size()) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(d.data() + at, 0xFF, d.size() - at));
        if (found == nullptr || found + 1 >= d.data() + d.size()) {
            return 0;
        }
        at = static_cast<std::size_t>(found - d.data());
        const std::uint8_t next = d[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
        } else if (next == 0xFF) {
            ++at;
        } else {
            return at;
        }
    }
    return 0;
}


// libjpeg's errors end the decoding through a jump back into decodeInto;
// its warnings (corrupt entropy-coded data, which it decodes as best it
// can) are counted, never printed.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    std::array<char, JMSG_LENGTH_MAX> message{};
};

[[noreturn]] void onJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message.data());
    // libjpeg's own way out of an error (its error_exit must not return);
    // decodeInto, where it lands, holds no C++ object.
    std::longjmp(errors->jump, 1);  // NOLINT(cert-err52-cpp)
}

void onJpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        ++cinfo->err->num_warnings;
    }
}

// Asks for the picture's memory to be backed by the system's huge pages
// (2 MiB) where it lies in whole ones: a 12-megapixel picture written into
// memory fresh from the system then faults some 18 times instead of 9000,
// a fault a 4 KiB page (measured on a 4000x3000 photo: 27 ms of system
// time a run down to 11). Memory faulted in already, as a heap's reused
// block, keeps its pages.
void adviseHugePages(cv::Mat& picture) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} * 1024 * 1024;
    std::uint8_t* begin = picture.data;
    const std::size_t bytes = picture.total() * picture.elemSize();
    const std::size_t skip = (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(begin) % HUGE_PAGE) % HUGE_PAGE;
    if (bytes >= skip + HUGE_PAGE) {
        // Only advice: where the system has no huge pages, nothing changes.
        madvise(begin + skip, (bytes - skip) / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    }
}

// Where the decoded picture goes: its rows in the stored picture's
// coordinates, `first` to `first + rows`, and its columns `left` to
// `left + columns` (all of them by default).
struct JpegWindow {
    int scale = 1;
    int first = 0;
    int rows = -1;
    int left = 0;
    int columns = -1;
};

// Decodes the window of the JPEG into `out` (8-bit BGR), as OpenCV's
// imdecode does: libjpeg's default IDCT (the accurate integer one) and
// fancy upsampling. No C++ object lives in this frame (`out` and the
// scratch `row` are the caller's): libjpeg's errors jump back into it. Returns false with `errors.message` set on an error,
// or with it empty for what OpenCV converts itself (CMYK).
bool decodeInto(const std::uint8_t* data, std::size_t size, const JpegWindow& window, JpegErrors& errors,
                cv::Mat& out, std::vector<std::uint8_t>& row) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.emit_message = onJpegMessage;
    if (setjmp(errors.jump) != 0) {  // NOLINT(cert-err52-cpp): see onJpegError
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    constexpr int CMYK_COMPONENTS = 4;
    if (cinfo.num_components == CMYK_COMPONENTS) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(window.scale);
    jpeg_start_decompress(&cinfo);
    const auto height = static_cast<int>(cinfo.output_height);
    const auto width = static_cast<int>(cinfo.output_width);
    const int first = std::clamp(window.first, 0, height);
    const int last = window.rows < 0 ? height : std::clamp(first + window.rows, first, height);
    const int left = std::clamp(window.left, 0, width);
    const int right = window.columns < 0 ? width : std::clamp(left + window.columns, left, width);
    auto cropLeft = static_cast<JDIMENSION>(left);
    auto cropWidth = static_cast<JDIMENSION>(right - left);
    if (right - left < width && right > left) {
        jpeg_crop_scanline(&cinfo, &cropLeft, &cropWidth);
    }
    if (first > 0) {
        jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(first));
    }
    // The decoded rows are as wide as the crop libjpeg rounds to its
    // blocks; `out` takes the columns asked for.
    try {
        out.create(last - first, right - left, CV_8UC3);
        row.resize(static_cast<std::size_t>(cropWidth) * 3);
    } catch (...) {
        std::snprintf(errors.message.data(), errors.message.size(), "out of memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    adviseHugePages(out);
    const bool direct = static_cast<int>(cropWidth) == out.cols;
    const std::size_t skip = (static_cast<std::size_t>(left) - cropLeft) * 3;
    for (int y = 0; y < out.rows; ++y) {
        JSAMPROW target = direct ? out.ptr<std::uint8_t>(y) : row.data();
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (!direct) {
            std::memcpy(out.ptr<std::uint8_t>(y), row.data() + skip, static_cast<std::size_t>(out.cols) * 3);
        }
    }
    if (last == height) {
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}
}  // namespace

std::size_t jpegEnd(const std::vector<std::uint8_t>& d) {
    std::size_t at = 2;
    while (at + 2 <= d.size()) {
        if (d[at] != 0xFF) {
            return 0;
        }
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        constexpr std::uint8_t END_OF_IMAGE = 0xD9;
        constexpr std::uint8_t START_OF_SCAN = 0xDA;
        if (marker == END_OF_IMAGE) {
            return at + 2;
        }
        const bool restart = marker >= 0xD0 && marker <= 0xD7;
        if (restart || marker == 0x01) {  // markers without a length
            at += 2;
            continue;
        }
        if (at + 4 > d.size()) {
            return 0;
        }
        const std::size_t length = bigEndian(d, at + 2, 2);
        if (length < 2) {
            return 0;
        }
        at += 2 + length;
        if (marker != START_OF_SCAN) {
            continue;
        }
        at = entropyEnd(d, at);
        if (at == 0) {
            return 0;
        }
    }
    return 0;
}

namespace {

// The orientation tag of the TIFF structure of EXIF data from `tiff` to
// `end`: 1 (as stored) when it has none, or one out of 1 to 8.
int tiffOrientation(const std::vector<std::uint8_t>& d, std::size_t tiff, std::size_t end) {
    constexpr int AS_STORED = 1;
    constexpr int MOST = 8;
    const bool little = d[tiff] == 'I' && d[tiff + 1] == 'I';
    if (!little && !(d[tiff] == 'M' && d[tiff + 1] == 'M')) {
        return AS_STORED;
    }
    auto read = [&](std::size_t offset, int bytes) -> std::optional<std::uint32_t> {
        if (offset > end - tiff || end - tiff - offset < static_cast<std::size_t>(bytes)) {
            return std::nullopt;
        }
        return little ? littleEndian(d, tiff + offset, bytes) : bigEndian(d, tiff + offset, bytes);
    };
    const std::optional<std::uint32_t> ifd = read(4, 4);
    const std::optional<std::uint32_t> entries = ifd ? read(*ifd, 2) : std::nullopt;
    constexpr std::uint32_t ORIENTATION_TAG = 0x0112;
    constexpr std::size_t ENTRY_BYTES = 12;
    for (std::uint32_t e = 0; entries && e < *entries; ++e) {
        const std::size_t entry = *ifd + 2 + e * ENTRY_BYTES;
        const std::optional<std::uint32_t> tag = read(entry, 2);
        if (!tag) {
            break;
        }
        if (*tag == ORIENTATION_TAG) {
            const std::optional<std::uint32_t> value = read(entry + 8, 2);
            return value && *value >= 1 && *value <= MOST ? static_cast<int>(*value) : AS_STORED;
        }
    }
    return AS_STORED;
}

}  // namespace

int exifOrientation(const std::vector<std::uint8_t>& d) {
    constexpr int AS_STORED = 1;
    constexpr std::uint8_t APP1 = 0xE1;
    constexpr std::uint8_t START_OF_SCAN = 0xDA;
    constexpr std::size_t EXIF_HEADER = 6;  // "Exif\0\0", then the TIFF header
    constexpr std::size_t TIFF_HEADER = 8;
    std::size_t at = 2;
    while (at + 4 <= d.size() && d[at] == 0xFF) {
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = bigEndian(d, at + 2, 2);
        if (marker == START_OF_SCAN || length < 2 || at + 2 + length > d.size()) {
            break;
        }
        const std::size_t body = at + 4;
        const std::size_t end = at + 2 + length;
        const bool exif = marker == APP1 && end >= body + EXIF_HEADER + TIFF_HEADER && startsWith(d, body, "Exif") &&
                          d[body + 4] == 0 && d[body + 5] == 0;
        if (exif) {
            return tiffOrientation(d, body + EXIF_HEADER, end);
        }
        at = end;
    }
    return AS_STORED;
}

cv::Mat orientUpright(const cv::Mat& stored, int orientation) {
    // As OpenCV's imread turns them: a mirroring, or a transposition and
    // then one.
    constexpr int MIRROR_TOP_TO_BOTTOM = 0;
    constexpr int MIRROR_LEFT_TO_RIGHT = 1;
    constexpr int MIRROR_BOTH = -1;
    constexpr std::array<int, 4> mirrors{0, MIRROR_LEFT_TO_RIGHT, MIRROR_BOTH, MIRROR_TOP_TO_BOTTOM};
    if (orientation < 2 || orientation > 8) {
        return stored;
    }
    cv::Mat out;
    const int mirror = mirrors[static_cast<std::size_t>((orientation - 1) % 4)];
    if (orientation <= 4) {
        cv::flip(stored, out, mirror);
        return out;
    }
    cv::transpose(stored, out);
    if (orientation > 5) {
        cv::flip(out, out, mirror);
    }
    return out;
}

cv::Mat decodeJpeg(const std::vector<std::uint8_t>& data, std::string& error, int scale) {
    cv::Mat stored;
    std::vector<std::uint8_t> row;
    JpegErrors errors;
    JpegWindow window;
    window.scale = scale;
    if (!decodeInto(data.data(), data.size(), window, errors, stored, row)) {
        stored.release();
        if (errors.message[0] == '\0') {
            // CMYK, which OpenCV converts to BGR its own way.
            return decodeWithOpenCV(data, error);
        }
        error = errors.message.data();
        return {};
    }
    return orientUpright(stored, exifOrientation(data));
}

cv::Rect storedRegion(const cv::Rect& upright, cv::Size uprightSize, int orientation) {
    if (upright.empty()) {
        return {};
    }
    const int w = uprightSize.width;
    const int h = uprightSize.height;
    // Where the upright pixel (x, y) is in the stored picture.
    auto stored = [&](int x, int y) -> cv::Point {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {y, w - 1 - x};
            case 7: return {h - 1 - y, w - 1 - x};
            case 8: return {h - 1 - y, x};
            default: return {x, y};
        }
    };
    const cv::Point a = stored(upright.x, upright.y);
    const cv::Point b = stored(upright.x + upright.width - 1, upright.y + upright.height - 1);
    return {cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)), cv::Point(std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1)};
}

cv::Mat decodeJpegRegion(const std::vector<std::uint8_t>& data, const cv::Rect& upright, std::string& error) {
    const int orientation = exifOrientation(data);
    const DeclaredSize declared = declaredSize(data, ImageFormat::Jpeg);
    const bool turned = orientation >= 5;
    const cv::Size uprightSize(static_cast<int>(turned ? declared.height : declared.width),
                               static_cast<int>(turned ? declared.width : declared.height));
    const cv::Rect region = storedRegion(upright & cv::Rect(cv::Point(), uprightSize), uprightSize, orientation);
    if (region.empty()) {
        error = "the region is outside the picture";
        return {};
    }
    // Decoded with a margin: libjpeg upsamples the colour at a crop's
    // edges from the crop alone, which the margin's pixels take.
    constexpr int MARGIN = 16;  // pixels: the largest block of a colour sample, and one more
    const cv::Rect picture(0, 0, static_cast<int>(declared.width), static_cast<int>(declared.height));
    const cv::Rect wide = cv::Rect(region.x - MARGIN, region.y - MARGIN, region.width + 2 * MARGIN,
                                   region.height + 2 * MARGIN) & picture;
    JpegWindow window;
    window.first = wide.y;
    window.rows = wide.height;
    window.left = wide.x;
    window.columns = wide.width;
    cv::Mat decoded;
    std::vector<std::uint8_t> row;
    JpegErrors errors;
    if (!decodeInto(data.data(), data.size(), window, errors, decoded, row)) {
        error = errors.message[0] == '\0' ? "a CMYK JPEG's region is not decoded alone" : errors.message.data();
        return {};
    }
    return orientUpright(decoded(region - wide.tl()), orientation).clone();
}

std::optional<AppendedVideo> appendedVideo(const std::vector<std::uint8_t>& d, std::size_t pictureEnd) {
    const auto size = static_cast<std::int64_t>(d.size());
    const auto end = static_cast<std::int64_t>(pictureEnd);
    const std::string_view xmp(reinterpret_cast<const char*>(d.data()), std::min(pictureEnd, XMP_SEARCH));
    const std::optional<std::int64_t> fromEnd = xmpVideoFromEnd(xmp);
    const bool declared = fromEnd.has_value() || xmp.find("GCamera:MotionPhoto=\"1\"") != std::string_view::npos ||
                          xmp.find("GCamera:MicroVideo=\"1\"") != std::string_view::npos;
    AppendedVideo video;
    const std::string_view after(reinterpret_cast<const char*>(d.data()) + pictureEnd, d.size() - pictureEnd);
    const std::size_t marker = after.find(SAMSUNG_MARKER);
    if (fromEnd && *fromEnd > 0 && size - *fromEnd >= end && isoFileAt(d, static_cast<std::size_t>(size - *fromEnd))) {
        video.offset = size - *fromEnd;
    } else if (marker != std::string_view::npos) {
        video.offset = end + static_cast<std::int64_t>(marker + SAMSUNG_MARKER.size());
    } else if (isoFileAt(d, pictureEnd)) {
        video.offset = end;
    } else if (declared) {
        video.note = size > end ? "the motion photo's video is not where its XMP puts it"
                                : "the motion photo's video is missing: nothing follows the picture";
        return video;
    } else {
        return std::nullopt;
    }
    video.length = size - video.offset;
    if (fromEnd && *fromEnd > video.length) {
        video.note = "the motion photo's video is cut short: " + std::to_string(video.length) + " of its " +
                     std::to_string(*fromEnd) + " bytes are there";
    }
    return video;
}

Sniffed sniff(const std::vector<std::uint8_t>& head) {
    if (startsWith(head, 0, "\xFF\xD8\xFF")) {
        return {FileKind::Photo, ImageFormat::Jpeg, "JPEG"};
    }
    if (startsWith(head, 0, "\x89PNG\r\n\x1A\n")) {
        return {FileKind::Photo, ImageFormat::Png, "PNG"};
    }
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a")) {
        return {FileKind::Photo, ImageFormat::Gif, "GIF"};
    }
    if (startsWith(head, 0, "BM") && head.size() >= 26) {
        return {FileKind::Photo, ImageFormat::Bmp, "BMP"};
    }
    if (startsWith(head, 0, "II*") || startsWith(head, 0, "MM")) {
        if (head.size() >= 4 && (head[2] == 0x2A || head[3] == 0x2A)) {
            return {FileKind::Photo, ImageFormat::Tiff, "TIFF"};
        }
    }
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP")) {
        return {FileKind::Photo, ImageFormat::Webp, "WebP"};
    }
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        (head[2] == '\n' || head[2] == ' ' || head[2] == '\r' || head[2] == '\t')) {
        return {FileKind::Photo, ImageFormat::Pnm, "PNM"};
    }
    // HEIF (HEIC, AVIF): an ISO file whose first box, ftyp, names a brand of
    // still pictures; it is read as a photo.
    const std::array<const char*, 10> heifBrands{"heic", "heix", "heim", "heis", "hevc",
                                                 "hevx", "mif1", "msf1", "avif", "avis"};
    if (startsWith(head, 4, "ftyp") &&
        std::any_of(heifBrands.begin(), heifBrands.end(), [&](const char* b) { return startsWith(head, 8, b); })) {
        return {FileKind::Photo, ImageFormat::Heif, "HEIF"};
    }
    // ISO base media (MP4, MOV, 3GP): a box whose type is at byte 4.
    const std::array<const char*, 6> boxes{"ftyp", "moov", "mdat", "wide", "free", "skip"};
    if (std::any_of(boxes.begin(), boxes.end(), [&](const char* box) { return startsWith(head, 4, box); })) {
        return {FileKind::Video, ImageFormat::None, "MP4/MOV"};
    }
    if (startsWith(head, 0, "\x1A\x45\xDF\xA3")) {
        return {FileKind::Video, ImageFormat::None, "Matroska/WebM"};
    }
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "AVI ")) {
        return {FileKind::Video, ImageFormat::None, "AVI"};
    }
    return {};
}

DeclaredSize declaredSize(const std::vector<std::uint8_t>& d, ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return jpegSize(d);
        case ImageFormat::Png:
            if (d.size() >= 24 && startsWith(d, 12, "IHDR")) {
                return {bigEndian(d, 16, 4), bigEndian(d, 20, 4)};
            }
            return {};
        case ImageFormat::Gif:
            if (d.size() >= 10) {
                return {littleEndian(d, 6, 2), littleEndian(d, 8, 2)};
            }
            return {};
        case ImageFormat::Bmp:
            if (d.size() >= 26) {
                const auto height = static_cast<std::int32_t>(littleEndian(d, 22, 4));
                return {static_cast<std::int32_t>(littleEndian(d, 18, 4)),
                        height < 0 ? -static_cast<std::int64_t>(height) : height};
            }
            return {};
        case ImageFormat::Tiff:
            return tiffSize(d);
        case ImageFormat::Webp:
            return webpSize(d);
        default:
            return {};
    }
}

bool looksComplete(const std::vector<std::uint8_t>& d, ImageFormat format) {
    if (format == ImageFormat::Jpeg) {
        // The end-of-image marker, allowing a little trailing padding that
        // some cameras write after it.
        constexpr std::size_t TRAILER_SLACK = 4096;
        const std::size_t from = d.size() > TRAILER_SLACK ? d.size() - TRAILER_SLACK : 0;
        for (std::size_t i = d.size(); i-- > from + 1;) {
            if (d[i - 1] == 0xFF && d[i] == 0xD9) {
                return true;
            }
        }
        return false;
    }
    if (format == ImageFormat::Png) {
        return d.size() >= 12 && startsWith(d, d.size() - 8, "IEND");
    }
    return true;
}

std::vector<std::uint8_t> readHead(const std::string& path, std::size_t count,
                                   std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return {};
    }
    std::vector<std::uint8_t> head(count);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(count));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "cannot read the file";
    }
    return head;
}

Photo loadPhoto(const std::string& path, const Sniffed& sniffed) {
    Photo photo;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        photo.error = "cannot open the file";
        return photo;
    }
    const std::streamoff size = in.tellg();
    if (size > MAX_PHOTO_BYTES) {
        photo.error = "the file is larger than 512 MB";
        return photo;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!in) {
        photo.error = "cannot read the file";
        return photo;
    }
    const DeclaredSize declared = declaredSize(data, sniffed.format);
    if (declared.width * declared.height > MAX_PIXELS) {
        photo.error = std::string("the ") + sniffed.name + " header declares " +
                      std::to_string(declared.width) + "x" + std::to_string(declared.height) +
                      " pixels, more than the 120 megapixels read";
        return photo;
    }
    const std::size_t pictureEnd = sniffed.format == ImageFormat::Jpeg ? jpegEnd(data) : 0;
    if (pictureEnd == 0 && !looksComplete(data, sniffed.format)) {
        photo.error = std::string("the ") + sniffed.name + " file is truncated";
        return photo;
    }
    if (pictureEnd > 0) {
        photo.video = appendedVideo(data, pictureEnd);
    }
    if (sniffed.format == ImageFormat::Heif) {
        std::string why;
        photo.image = decodeHeif(data, MAX_PIXELS, why);
        if (photo.image.empty()) {
            photo.error = "the HEIF photo cannot be decoded: " + why;
        }
        return photo;
    }
    if (sniffed.format == ImageFormat::Jpeg) {
        std::string why;
        photo.image = decodeJpeg(data, why);
    } else {
        std::string why;
        photo.image = decodeWithOpenCV(data, why);
    }
    if (photo.image.empty()) {
        photo.error = std::string("the ") + sniffed.name + " data cannot be decoded";
    } else if (static_cast<std::int64_t>(photo.image.total()) > MAX_PIXELS) {
        photo.image.release();
        photo.error = "the picture has more than the 120 megapixels read";
    }
    return photo;
}

}  // namespace quorvane
