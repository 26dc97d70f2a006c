// The --json document: every file with its readings and summary, and the
// summary over all files.
#pragma once

#include <ostream>
#include <vector>

#include "quorvane/read.h"

namespace qr {

// Writes `text` as a JSON string, quotes included.
void writeJsonString(std::ostream& out, const std::string& text);

// Writes the whole document, one line per reading.
void writeJson(std::ostream& out, const std::vector<FileResult>& files, const Summary& total,
               double refreshHz);

}  // namespace qr
