#include "video.h"

#include <mutex>

#include "module.h"

namespace quorvane {
namespace {

// Where the module is, relative to the folder of the running program: the
// same in the build tree as in the installed one (reader/CMakeLists.txt).
#ifndef QUORVANE_VIDEO_MODULE
#error "QUORVANE_VIDEO_MODULE: the module's path relative to the program's folder"
#endif

struct Module {
    QuorvaneOpenVideo open = nullptr;
    std::string error;
};

// Loaded once, and kept for the rest of the run: the frames it makes are
// its objects.
const Module& module() {
    static Module loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        void* symbol = moduleSymbol(QUORVANE_VIDEO_MODULE, QUORVANE_OPEN_VIDEO_SYMBOL, "video", loaded.error);
        if (symbol == nullptr) {
            return;
        }
        loaded.open = reinterpret_cast<QuorvaneOpenVideo>(symbol);
    });
    return loaded;
}

}  // namespace

std::unique_ptr<VideoFrames> openVideo(const std::string& path, std::string& moduleError) {
    const Module& m = module();
    if (m.open == nullptr) {
        moduleError = m.error;
        return nullptr;
    }
    return std::unique_ptr<VideoFrames>(m.open(path.c_str()));
}

}  // namespace quorvane
