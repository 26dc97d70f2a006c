#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace quorvane {
namespace {

// Where the modules are, relative to the folder of the running program: the
// same in the build tree as in the installed one (reader/CMakeLists.txt).
#ifndef QUORVANE_MODULE_DIR
#error "QUORVANE_MODULE_DIR: the modules' folder relative to the program's folder"
#endif

std::string programFolder() {
    constexpr std::size_t PATH_BYTES = 4096;  // a path's usual limit (PATH_MAX); doubled for a longer one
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

struct Loaded {
    void* entry = nullptr;
    std::string error;
};

}  // namespace

void* moduleEntry(const std::string& name, const char* symbol, std::string& error) {
    // Loaded once each, and kept: what a module makes are its objects.
    static std::mutex lock;
    static std::map<std::string, Loaded> modules;
    const std::lock_guard<std::mutex> held(lock);
    const auto found = modules.find(name);
    if (found != modules.end()) {
        error = found->second.error;
        return found->second.entry;
    }
    Loaded& m = modules[name];
    const std::string folder = programFolder();
    if (folder.empty()) {
        m.error = "cannot find the program's own folder";
    } else {
        const std::string path = folder + QUORVANE_MODULE_DIR + "/" + name;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            m.error = "cannot load the module " + name + ": " + std::string(why != nullptr ? why : path);
        } else if ((m.entry = dlsym(handle, symbol)) == nullptr) {
            m.error = "the module " + path + " lacks " + symbol;
        }
    }
    error = m.error;
    return m.entry;
}

}  // namespace quorvane
