#include "video.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace quorvane {
namespace {

// Where the module is, relative to the folder of the running program: the
// same in the build tree as in the installed one (reader/CMakeLists.txt).
#ifndef QUORVANE_VIDEO_MODULE
#error "QUORVANE_VIDEO_MODULE: the module's path relative to the program's folder"
#endif

std::string programFolder() {
    // A path's usual limit (PATH_MAX); doubled for a longer one.
    constexpr std::size_t PATH_BYTES = 4096;
    std::vector<char> buffer(PATH_BYTES);
    while (true) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            return path.substr(0, path.rfind('/') + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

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
        const std::string folder = programFolder();
        if (folder.empty()) {
            loaded.error = "cannot find the program's own folder";
            return;
        }
        const std::string path = folder + QUORVANE_VIDEO_MODULE;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            loaded.error = "cannot load the video module: " + std::string(why != nullptr ? why : path);
            return;
        }
        void* symbol = dlsym(handle, QUORVANE_OPEN_VIDEO_SYMBOL);
        if (symbol == nullptr) {
            loaded.error = "the video module " + path + " lacks " QUORVANE_OPEN_VIDEO_SYMBOL;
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
