// Reading the display lag: what the command line, the JSON document and the
// annotations are made from. A picture in memory, or a file holding a photo
// or a video (or a directory of them), read into its readings; nothing here
// writes a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "reading.h"
#include "statistics.h"
#include "status.h"

namespace quorvane {

// How to read.
struct Settings {
    Reference reference = Reference::Leading;
    // The refresh rate, Hz, of a reading whose screens' settings lines are
    // not legible (--refresh).
    double refreshHz = 60;
};

// What one input gave.
struct FileResult {
    std::string path;
    std::string kind = "unknown";  // "photo", "video", "directory" or "unknown"
    std::string format;            // "JPEG", "MP4/MOV", ...
    std::string error;             // empty: none
    int width = 0;
    int height = 0;
    double fps = 0;                // videos
    std::vector<Reading> readings;
    Summary summary;
};

// Called now and then during a long video with frames done and the total
// (0 when unknown).
using Progress = std::function<void(long done, long total)>;

// Reads one picture already in memory (a photo, or a video's frame).
Reading read(const cv::Mat& picture, const Settings& settings);

// Reads one file, a photo or a video, told apart by its first bytes. Never
// throws for anything the file holds; the error says what was wrong with
// it. With `photo`, a photo's pixels are left there (to draw on).
FileResult read(const std::string& path, const Settings& settings, const Progress& progress = {},
                cv::Mat* photo = nullptr);

// One input of a run: a file named, or one found in a directory named.
// `error` is set for a directory that gives no input.
struct Input {
    std::string path;
    std::string error;
};

// The inputs that the arguments stand for, in their order: a file stands
// for itself; a directory for the photos and videos directly in it (see
// picturesIn), or else for itself, with an error, when there are none.
std::vector<Input> expandDirectories(const std::vector<std::string>& arguments);

// The photos and videos directly in `dir` (not in its subdirectories), as
// dir/name, in the order of their names, byte by byte. A regular file
// counts when its first bytes are those of a picture or video this program
// reads, as with a file named on the command line; one that cannot be read
// counts too, so that its error is reported instead of the picture going
// missing unseen. Sets `error` when the directory cannot be listed.
std::vector<std::string> picturesIn(const std::string& dir, std::string& error);

// The result for a directory that gives no input: its error, counted as an
// unreadable file's is.
FileResult refusedDirectory(const Input& input);

}  // namespace quorvane
