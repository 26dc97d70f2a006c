/*
 * Finds a symbol in a shared library located from the executable's own path, so the working
 * directory plays no part.
 */
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace quorvane {
namespace {

std::string programFolder() {
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // readlink cuts a long path short without an error, so a result of exactly 4096 bytes may
        // be incomplete and is read again into 8192.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<std::size_t>(n));
            // Keeps the slash, so a relative path can be appended directly: /opt/bin/reader gives
            // /opt/bin/.
            return path.substr(0, path.rfind('/') + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

void* moduleSymbol(const std::string& relativePath, const char* symbol, const std::string& what,
                   std::string& error) {
    const std::string folder = programFolder();
    if (folder.empty()) {
        error = "cannot find the program's own folder";
        return nullptr;
    }
    const std::string path = folder + relativePath;
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, instead of
    // at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load the " + what + " module: " + std::string(why != nullptr ? why : path);
        return nullptr;
    }
    void* found = dlsym(handle, symbol);
    if (found == nullptr) {
        error = "the " + what + " module " + path + " lacks " + symbol;
    }
    return found;
}

}  // namespace quorvane
