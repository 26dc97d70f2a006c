// Reading one input file, a photo or a video, into its readings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reading.h"
#include "statistics.h"

namespace qr {

struct Options {
    Reference reference = Reference::Leading;
    double refreshHz = 60;
    bool json = false;
    std::string annotateDir;  // empty: no pictures
};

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
    std::string annotation;        // the picture written, if any
    std::string warning;           // e.g. the annotation could not be written
};

// One input of a run: a file the command line names, or one found in a
// directory it names. `error` is set for a directory that gives no input.
struct Input {
    std::string path;
    std::string error;
};

// The inputs that the command line's arguments stand for, in their order: a
// file stands for itself; a directory for the photos and videos directly in
// it (see picturesIn), or else for itself, with an error, when there are
// none.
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

// Called now and then during a long video with frames done and the total
// (0 when unknown).
using Progress = std::function<void(long done, long total)>;

// Reads one file. Never throws for anything the file holds; the error says
// what was wrong with it.
// With `annotationStem` not empty, also writes the annotation picture there
// (".jpg" for a photo, ".png" for a video).
FileResult readFile(const std::string& path, const Options& options, const Progress& progress,
                    const std::string& annotationStem = "");

// Reads one picture already in memory (a photo, or a video's frame).
Reading readPicture(const cv::Mat& bgr, Reference reference);

// Adds a reading to a summary: its lag when used, else its reason.
void count(Summary& summary, const Reading& reading);

// Follows the screens of a video from frame to frame: reads each frame at
// the outlines found before and looks for the screens afresh only when that
// reading fails. A video's bars are read across the band's middle (see
// BandRows).
class ScreenTracker {
public:
    Reading read(const cv::Mat& bgr, Reference reference);
    int redetections() const { return redetections_; }

private:
    std::vector<ScreenResult> tracked_;
    int redetections_ = 0;
};

}  // namespace qr
