// Reading the display lag: what the command line, the JSON document and the
// annotations are made from. A picture in memory, frames from a stream or a
// camera, or a file holding a photo or a video (or a directory of them),
// read into its readings; nothing here writes a file. This header and those
// it includes (quorvane/results.h, quorvane/status.h,
// quorvane/statistics.h) are all a program using the library needs.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/results.h"
#include "quorvane/statistics.h"
#include "quorvane/status.h"

namespace quorvane {

// How to read.
struct Settings {
    Reference reference = Reference::Leading;
    // The refresh rate, Hz, of a reading whose screens' settings lines are
    // not legible (--refresh).
    double refreshHz = 60;
    // The camera's rolling-shutter readout, ms: the time from its first
    // row to its last (--readout); unknown when not given.
    std::optional<double> readoutMs;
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
    // A video's camera readout, estimated from its tears when --readout is
    // not given and the tears allow it.
    std::optional<ReadoutEstimate> readout;
    std::vector<Reading> readings;
    Summary summary;               // a motion photo's: its photo's and its video's readings
    // Degrees clockwise a photo was turned to read it (0, 90, 180 or 270):
    // it stood sideways or upside down, its orientation tag missing or
    // wrong. The screens' corners are those of the turned picture.
    int turned = 0;
    // What was left unread of the file and why: a motion photo's video that
    // is missing, cut short or broken. Empty: nothing.
    std::string note;
    // A motion photo's video, read as a video (kind "video"): none or one.
    std::vector<FileResult> video;
};

// Called now and then during a long video with frames done and the total
// (0 when unknown).
using Progress = std::function<void(long done, long total)>;

// Reads one picture already in memory (a photo, or a video's frame).
Reading read(const cv::Mat& picture, const Settings& settings);

// Frames that a program already has, from a stream or a camera: read in
// turn, as a video's are.
struct Frame {
    cv::Mat picture;  // 8-bit BGR (grey, or another depth, is converted)
    double time = 0;  // seconds since the first frame
};

class FrameSource {
public:
    FrameSource() = default;
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;
    virtual ~FrameSource() = default;

    // The next frame; false at the end (or when it cannot be had).
    virtual bool next(Frame& frame) = 0;
    // How many frames there are, for `progress`; 0 when unknown.
    virtual long frameCount() const { return 0; }
};

// Reads every frame of `frames`, in their order, as a video's frames are:
// each screen is followed from frame to frame at the outline found before,
// and its bar is read across the band's middle. Each reading keeps the
// frame's index and time. The result's kind is "video"; its size is the
// first frame's. Never throws for anything the frames hold: `error` says
// what was wrong.
FileResult read(FrameSource& frames, const Settings& settings, const Progress& progress = {});

// Reads one file, a photo or a video, told apart by its first bytes. Never
// throws for anything the file holds; the error says what was wrong with
// it. With `photo`, a photo's pixels are left there (to draw on).
FileResult read(const std::string& path, const Settings& settings, const Progress& progress = {},
                cv::Mat* photo = nullptr);

// The name of the program a screen shows ("1024x768"); empty when none is
// known.
std::string programName(const ScreenResult& screen);

// A program this reader knows (modes.txt), by the index that a screen's
// StatusReading::program and a reading's RefreshReading::program hold.
struct Program {
    std::string name;          // "quorvane-1920x1080-120hz"
    double refreshHz = 0;      // its game mode's refresh
    std::string settingsLine;  // the settings line it draws
};
Program builtProgram(std::size_t program);

// A used reading's lag in milliseconds at its refresh; 0 without a lag.
double lagMs(const Reading& reading);

// Where a slot of a screen whose ruler was found lies in the picture: the
// column of the ruler band between the slot's two lines, as four corners
// (as Quad's).
Quad slotOutline(const ScreenResult& screen, int slot);

// The outlines that the search for screens finds in `picture` apart from
// the screens that read() keeps, each as it was read: what --debug shows.
std::vector<ScreenResult> outlinesLeftOut(const cv::Mat& picture);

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
