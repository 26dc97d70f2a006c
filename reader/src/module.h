// The reader's modules: small shared objects beside the program
// (lib/quorvane-read/NAME.so in the installed tree, the same in the build
// tree), each holding the one part that needs a large library, loaded the
// first time a file needs it, so that a run on JPEG photos loads neither
// FFmpeg nor libheif.
#pragma once

#include <string>

namespace quorvane {

// The entry point `symbol` of the module `name` ("video.so"), loading the
// module on the first call and keeping it for the rest of the run; null
// when it cannot be had, with `error` saying why.
void* moduleEntry(const std::string& name, const char* symbol, std::string& error);

}  // namespace quorvane
