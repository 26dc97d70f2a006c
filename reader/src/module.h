// The program's modules (video.so, serve.so): small libraries beside the
// program, in lib/quorvane-read/ of the installed tree (and of the build
// tree), that link what only some runs need, loaded the first time it is
// needed.
#pragma once

#include <string>

namespace quorvane {

// Loads the module at `relativePath` from the running program's folder and
// gives its `symbol`, or null with `error` saying why. The module stays
// loaded for the rest of the run.
void* moduleSymbol(const std::string& relativePath, const char* symbol, const std::string& what,
                   std::string& error);

}  // namespace quorvane
