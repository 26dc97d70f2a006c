// The module that holds everything of the reader that needs libheif (see
// heif.h).
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <libheif/heif.h>
#include <opencv2/imgproc.hpp>

#include "heif.h"

namespace {

// These deleters let unique_ptr release libheif's C objects on every return, and when an exception
// leaves decode.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif's message, or empty when it succeeded.
std::string failed(const heif_error& e) {
    if (e.code == heif_error_Ok) {
        return {};
    }
    // The fallback, such as "error 5" for code 5, keeps a failure's text from being empty, which
    // callers would take for success.
    return e.message != nullptr && *e.message != '\0' ? e.message : "error " + std::to_string(e.code);
}

// Returns an empty string once `picture` is filled, else the reason. The image, handle and context
// are released in the reverse of the order they were made.
std::string decode(const unsigned char* data, std::size_t size, long long maxPixels, cv::Mat& picture) {
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) {
        return "libheif has no memory";
    }
    // The context reads straight from `data`, so the caller's bytes must stay unchanged until
    // decode returns.
    std::string why = failed(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr));
    if (!why.empty()) {
        return "libheif cannot read it: " + why;
    }
    heif_image_handle* rawHandle = nullptr;
    why = failed(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    // Owned before `why` is tested, so no return can leak it; a null handle is simply not
    // released.
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (!why.empty()) {
        return "it has no primary picture: " + why;
    }
    const long long width = heif_image_handle_get_width(handle.get());
    const long long height = heif_image_handle_get_height(handle.get());
    // Checked on the handle's size, before the pixels are decoded, so a picture over the limit
    // costs no pixel buffer. The product is taken in long long, where two ints cannot overflow.
    // The message rounds the limit down: 12,500,000 reads as 12 megapixels.
    if (width * height > maxPixels) {
        return "its picture is " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, more than the " + std::to_string(maxPixels / 1000000) + " megapixels read";
    }
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    heif_image* rawImage = nullptr;
    // Interleaved RGB gives a single plane of three bytes a pixel, the layout the CV_8UC3 wrapper
    // below relies on.
    why = failed(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                   heif_chroma_interleaved_RGB, options.get()));
    const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    if (!why.empty()) {
        return "libheif cannot decode it: " + why;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || w <= 0 || h <= 0) {
        return "libheif gave no picture";
    }
    // libheif's plane is its own: converted into the picture, which is ours.
    const cv::Mat rgb(h, w, CV_8UC3, const_cast<std::uint8_t*>(plane), static_cast<std::size_t>(stride));
    // Swaps to OpenCV's channel order and writes into memory `picture` owns, so it outlives
    // `image`. The stride given to `rgb` skips any padding at the row ends.
    cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
    return {};
}

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up as the text in
// QUORVANE_DECODE_HEIF_SYMBOL; the two must stay the same.
extern "C" __attribute__((visibility("default"))) int quorvane_read_decode_heif(
    const unsigned char* data, std::size_t size, long long maxPixels, cv::Mat* picture, char* error,
    std::size_t errorSize) {
    std::string why;
    try {
        why = decode(data, size, maxPixels, *picture);
    } catch (const cv::Exception&) {
        why = "OpenCV cannot convert its picture";
    } catch (const std::bad_alloc&) {
        why = "not enough memory to decode it";
    }
    if (why.empty()) {
        return 0;
    }
    // Leaves the caller an empty picture on failure, whatever decode had put there.
    picture->release();
    if (errorSize > 0) {
        // Cuts a long reason to fit: a 512-byte buffer holds 511 characters and the NUL.
        std::snprintf(error, errorSize, "%s", why.c_str());
    }
    return 1;
}
