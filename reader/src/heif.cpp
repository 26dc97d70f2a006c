/*
 * Passes a HEIF file's bytes to the decoder in heif.so and turns its status code and message
 * buffer back into a picture or an error string.
 */
#include "heif.h"

#include <array>

#include "module.h"

namespace quorvane {

cv::Mat decodeHeif(const std::vector<std::uint8_t>& data, std::int64_t maxPixels, std::string& error) {
    void* entry = moduleEntry("heif.so", QUORVANE_DECODE_HEIF_SYMBOL, error);
    if (entry == nullptr) {
        return {};
    }
    // The compiler cannot check this cast: the type must match the module's exported function.
    const auto decode = reinterpret_cast<QuorvaneDecodeHeif>(entry);
    constexpr std::size_t MESSAGE = 512;
    std::array<char, MESSAGE> message{};
    cv::Mat picture;
    if (decode(data.data(), data.size(), maxPixels, &picture, message.data(), message.size()) != 0) {
        error = message.data();
        return {};
    }
    return picture;
}

}  // namespace quorvane
