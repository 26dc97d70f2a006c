// Reading the display lag: what the command line, the JSON document and the
// annotations are made from. A picture in memory, frames from a stream or a
// camera, or a file holding a photo or a video (or a directory of them),
// read into its readings; nothing here writes a file. This header and those
// it includes (quorvane/results.h, quorvane/status.h,
// quorvane/statistics.h) are all a program using the library needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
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
    // The files read at the same time as this one, each on its share of
    // the cores (a video's decoder threads).
    std::size_t filesAtOnce = 1;
};

// The readings of one input, in their order: a photo's one, a video's one
// a frame. Held compactly, so that a long video's take little memory: what
// a reading shares with those before it (its screens' outlines, programs,
// status lines and refusals, its refresh, its shutter's timing) is held
// once, the rest in some 170 bytes a frame (a screen's lattice and bar in
// some 28). Each reading is given back whole, the same as it was put in,
// as a copy; but a series' readings (a video's frames, see keepMeasures)
// give back no measures of their screens' lattices and bars.
class Readings {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Reading;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Reading;
        Iterator(const Readings& all, std::size_t index) : all_(&all), index_(index) {}
        Reading operator*() const { return (*all_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const Readings* all_;
        std::size_t index_;
    };

    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    Reading operator[](std::size_t index) const;
    Reading front() const { return (*this)[0]; }
    Reading back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }
    void push_back(const Reading& reading);
    // Whether the readings put in from here on keep each screen's lattice
    // measures (its offset, spacing, contrast and noise) and its bar's
    // contrast; without, they come back as 0. A video's frames keep none:
    // the screen's outline in the picture is found from them while the
    // frame is read, and nothing that reports a video needs them after.
    void keepMeasures(bool keep) { keepMeasures_ = keep; }
    // Puts `reading` in the place of the one at `index` (a video's
    // readings corrected once all are read).
    void set(std::size_t index, const Reading& reading);
    // Gives the reading at `index` this shutter's timing, its other parts
    // as they are (a video's readings corrected for a readout estimated
    // once all are read).
    void setShutter(std::size_t index, const std::optional<ShutterTiming>& shutter);

private:
    // The parts of a screen's lattice that its readings in neighbouring
    // frames share: its bends, and what was found of its lines.
    struct Shape {
        double bend2 = 0;
        double bend3 = 0;
        int linesFound = 0;
        bool endsFound = false;
        bool firstFaded = false;
        bool found = false;
        bool operator==(const Shape& o) const {
            return bend2 == o.bend2 && bend3 == o.bend3 && linesFound == o.linesFound && endsFound == o.endsFound &&
                   firstFaded == o.firstFaded && found == o.found;
        }
    };
    // A bar's share of its slot and its slot's value, on a frame change.
    struct Split {
        double weight = 1;
        double slotValue = -1;
        bool operator==(const Split& o) const { return weight == o.weight && slotValue == o.slotValue; }
    };
    // A screen's lattice measures and its bar's contrast.
    struct Measures {
        double offset = 0;  // of its lattice
        double spacing = 0;
        double contrast = 0;
        double noise = 0;
        double barContrast = 0;  // of its slot's reading
    };
    // A screen of a reading: its own parts, and where the shared ones are.
    struct Screen {
        std::uint32_t measures = 0;  // in measures_, 0 for none (all 0)
        std::uint32_t shared = 0;   // in shared_
        std::uint32_t refusal = 0;  // in refusals_, 0 for none
        std::uint32_t shape = 0;    // in shapes_
        std::uint32_t split = 0;    // in splits_; 0: all of the bar in its slot, the slot's value its own
        std::int16_t slot = -1;
        std::int16_t otherSlot = -1;
        std::uint8_t status = 0;    // its ScreenStatus
    };
    // A reading's own parts, and where the shared ones are: what it may
    // lack told by the bits of `has`, so that a frame takes some 110 bytes.
    struct Frame {
        enum : std::uint8_t { LAG = 1, WEIGHTED_LAG = 2, STACKED = 4, HEIGHTS = 8, FIRST_TEAR = 16, FIRST_UNTORN = 64 };
        double time = 0;
        double weightedLag = 0;
        HeightLags heights;
        std::array<Tear, 2> tears;
        int frame = 0;
        int lag = 0;
        int unknownPrograms = 0;
        std::uint32_t firstScreen = 0;  // in screens_
        std::uint32_t refusal = 0;      // in refusals_, 0 for none
        std::uint32_t refresh = 0;      // in refreshes_
        std::uint32_t shutter = 0;      // in shutters_, 0 for none
        std::uint32_t screens = 0;
        std::uint16_t reference = 0;    // its index + 1, 0 for none (a reading has a few screens)
        std::uint8_t status = 0;        // its ReadingStatus
        std::uint8_t has = 0;           // LAG | ...; tear k when FIRST_TEAR << k, untorn k FIRST_UNTORN << k
    };
    // `reading`'s own parts, its shared ones held; its screens' own put at
    // `screensAt` in screens_ (in the place of those there), or after them.
    Frame split(const Reading& reading, std::optional<std::uint32_t> screensAt = std::nullopt);
    // In blocks, so that a long video's are never copied to grow.
    std::deque<Frame> frames_;
    std::deque<Screen> screens_;
    // A screen's shared parts (its outline, program, transform and status
    // lines), the others cleared; refusals, refreshes, shutter timings,
    // lattices' shapes and frame changes' splits (the first of refusals_,
    // shutters_ and splits_ unused: 0 stands for none). In blocks too: a
    // video whose screens move holds a part of them every frame.
    std::deque<ScreenResult> shared_;
    std::deque<Refusal> refusals_{Refusal{}};
    std::deque<RefreshReading> refreshes_;
    std::deque<ShutterTiming> shutters_{ShutterTiming{}};
    std::deque<Shape> shapes_;
    std::deque<Split> splits_{Split{}};
    std::deque<Measures> measures_{Measures{}};
    // How many frames use each of shutters_, so that one used by a single
    // frame is corrected in its place.
    std::deque<std::uint32_t> shutterUses_{0};
    bool keepMeasures_ = true;
    // The index in shutters_ of `shutter` for a frame, counted as used.
    std::uint32_t holdShutter(const std::optional<ShutterTiming>& shutter);
    void releaseShutter(std::uint32_t index);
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
    Readings readings;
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
