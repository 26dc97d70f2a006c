// The --json document: every file with its readings and summary, and the
// summary over all files.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quorvane/read.h"

namespace quorvane {

// Writes `text` as a JSON string, quotes included.
void writeJsonString(std::ostream& out, const std::string& text);

// Writes an outline as [[x,y],...], to a tenth of a pixel.
void writeCorners(std::ostream& out, const Quad& q);

// Writes ,"reason":... and, when it has any, ,"figures":{...}.
void writeRefusal(std::ostream& out, const std::optional<Refusal>& refusal);

// Writes the whole document, one line per reading.
void writeJson(std::ostream& out, const std::vector<FileResult>& files, const Summary& total,
               double refreshHz);

}  // namespace quorvane
