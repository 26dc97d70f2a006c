/*
 * Finds the video module's entry point and takes ownership of the decoder it returns.
 */
#include "video.h"

#include "module.h"

namespace quorvane {

std::unique_ptr<VideoFrames> openVideo(const std::string& path, int threads, std::string& moduleError) {
    std::string error;
    void* entry = moduleEntry("video.so", QUORVANE_OPEN_VIDEO_SYMBOL, error);
    if (entry == nullptr) {
        moduleError = error;
        return nullptr;
    }
    const auto open = reinterpret_cast<QuorvaneOpenVideo>(entry);
    // A null from here leaves moduleError untouched: the video failed, not the module.
    return std::unique_ptr<VideoFrames>(open(path.c_str(), threads));
}

}  // namespace quorvane
