/*
 * Forwards the decoding and writing of pictures to functions looked up by name in a module,
 * turning a nonzero result into the module's text in `error` and an empty picture or false.
 */
#include "codecs.h"

#include <array>

#include "module.h"

namespace quorvane {
namespace {

constexpr std::size_t MESSAGE = 512;  // bytes of a module's reason, at most
constexpr const char* MODULE = "codecs.so";

}  // namespace

cv::Mat decodeWithOpenCV(const std::vector<std::uint8_t>& data, std::string& error) {
    void* entry = moduleEntry(MODULE, QUORVANE_DECODE_PICTURE_SYMBOL, error);
    if (entry == nullptr) {
        return {};
    }
    // Zeroed, so that it reads as an empty string even if the module leaves it untouched.
    std::array<char, MESSAGE> message{};
    cv::Mat picture;
    // The cast is unchecked: the function type must match the module's definition, parameter for
    // parameter.
    if (reinterpret_cast<QuorvaneDecodePicture>(entry)(data.data(), data.size(), &picture, message.data(),
                                                       message.size()) != 0) {
        error = message.data();
        return {};
    }
    return picture;
}

bool writeWithOpenCV(const std::string& path, const cv::Mat& picture, const std::vector<int>& parameters,
                     std::string& error) {
    void* entry = moduleEntry(MODULE, QUORVANE_WRITE_PICTURE_SYMBOL, error);
    if (entry == nullptr) {
        return false;
    }
    std::array<char, MESSAGE> message{};
    if (reinterpret_cast<QuorvaneWritePicture>(entry)(path.c_str(), &picture, parameters.data(), parameters.size(),
                                                      message.data(), message.size()) != 0) {
        error = message.data();
        return false;
    }
    return true;
}

}  // namespace quorvane
