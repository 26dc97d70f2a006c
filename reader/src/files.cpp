#include "files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "heights.h"
#include "input.h"
#include "orientation.h"
#include "profiles.h"
#include "text.h"
#include "timing.h"
#include "video.h"
#include "workers.h"

namespace quorvane {
namespace {

// How often, in frames, a video's progress is reported.
constexpr long PROGRESS_EVERY = 60;

// The reason a file that gives no reading at all is counted under.
const char* const FILE_ERROR = "file error";

bool trackable(const ScreenResult& s) {
    return barRead(s.status) || s.status == ScreenStatus::NoBar;
}

// A frame as the steps take it: 8-bit BGR.
cv::Mat asBgr(const cv::Mat& picture) {
    if (picture.type() == CV_8UC3) {
        return picture;
    }
    cv::Mat converted;
    if (picture.channels() == 1) {
        cv::cvtColor(picture, converted, cv::COLOR_GRAY2BGR);
    } else if (picture.channels() == 4) {
        cv::cvtColor(picture, converted, cv::COLOR_BGRA2BGR);
    } else {
        picture.convertTo(converted, CV_8U);
    }
    return converted;
}

// The reason a video's frame is left out of a mean taken from its tears.
const char* const NOT_TORN = "no tear on both screens";

// Each frame's lag from its tears (correcting each reading for the
// estimated readout when none is given), and what the mean needs of them.
struct TornLags {
    std::vector<std::optional<double>> lags;
    std::size_t count = 0;    // frames with one
    std::size_t withLag = 0;  // frames with a lag read
    double rowsApart = 0;     // summed over the frames with one
};

// The readout of a video's reading in refresh periods: --readout's, or the estimate's.
double readoutPeriods(const Reading& reading, const Settings& settings, const ReadoutEstimate& estimate) {
    constexpr double MS = 1000.0;
    return settings.readoutMs ? *settings.readoutMs * reading.refresh.hz / MS : std::max(0.0, estimate.periods);
}

TornLags tornLags(FileResult& result, const Settings& settings, const ReadoutEstimate& estimate) {
    const cv::Size size(result.width, result.height);
    TornLags out;
    out.lags.resize(result.readings.size());
    for (std::size_t i = 0; i < result.readings.size(); ++i) {
        Reading reading = result.readings[i];
        if (!settings.readoutMs) {
            applyShutter(reading, settings, size, 0, longestReadout(result.fps), &estimate);
            result.readings.setShutter(i, reading.shutter);  // all that applyShutter changes
        }
        out.lags[i] = tornLag(reading, estimate, readoutPeriods(reading, settings, estimate));
        if (out.lags[i]) {
            ++out.count;
            out.rowsApart += reading.shutter ? reading.shutter->rowsApart : 0.0;
        }
        out.withLag += seriesLag(reading) ? 1 : 0;
    }
    // The tears' lags do not depend on the phase: one far from their
    // median is a tear misread (a bar off its column, a slot mistaken).
    std::vector<double> values;
    for (const std::optional<double>& lag : out.lags) {
        if (lag) {
            values.push_back(*lag);
        }
    }
    if (values.empty()) {
        return out;
    }
    const double middle = describe(values).median;
    std::vector<double> deviations;
    std::transform(values.begin(), values.end(), std::back_inserter(deviations),
                   [&](double v) { return std::abs(v - middle); });
    constexpr double MAD_TO_SIGMA = 1.4826;
    constexpr double OUTLIER = 4.0;       // spreads
    constexpr double MIN_DEVIATION = 0.1;  // frames: what a tear's row is read to
    const double limit = std::max(MIN_DEVIATION, OUTLIER * MAD_TO_SIGMA * describe(deviations).median);
    for (std::size_t i = 0; i < out.lags.size(); ++i) {
        if (out.lags[i] && std::abs(*out.lags[i] - middle) > limit) {
            out.lags[i].reset();
            --out.count;
            out.rowsApart -= result.readings[i].shutter ? result.readings[i].shutter->rowsApart : 0.0;
        }
    }
    return out;
}

// The readout a video's tears give; without --readout and too few tears,
// the one its heights give when the screen measured changes at once.
std::optional<ReadoutEstimate> videoReadout(const FileResult& result, const Settings& settings) {
    std::optional<ReadoutEstimate> estimate = estimateReadout(result.readings, cv::Size(result.width, result.height));
    if (settings.readoutMs || (estimate && estimate->known)) {
        return estimate;
    }
    std::optional<ReadoutEstimate> heights = readoutFromHeights(result.readings, result.fps);
    if (!heights || !heights->known) {
        return estimate;
    }
    if (estimate) {
        heights->referenceScans = estimate->referenceScans;
    }
    return heights;
}

// The reason a video's frame is left out of a mean taken from its bounds.
const char* const NOT_BOUNDED = "its phase not placed by the tears";

// Whether a video's camera held one phase of the refresh all along: at
// the refresh or a divisor of it, its clock so near the display's that
// the phase moved by less than HELD over the video (the refresh the tears
// fitted, in the camera's clock, against its frames' count). A faster
// camera sees a few phases in turn, a drifting one sweeps them: their
// whole frames average out.
bool phaseHeld(const FileResult& result, const ReadoutEstimate& estimate) {
    constexpr double HELD = 0.1;  // refresh periods
    if (result.readings.size() < 2 || estimate.displayHz <= 0) {
        return false;
    }
    const double span = result.readings.back().time - result.readings.front().time;
    const auto frames = static_cast<double>(result.readings.size() - 1);
    if (span <= 0) {
        return false;
    }
    const double periods = estimate.displayHz * span;  // refreshes over the video
    const double perFrame = std::round(periods / frames);
    return perFrame >= 1 && std::abs(periods - perFrame * frames) < HELD;
}

// The exposure, as a video's tears blur their change (the median of its
// frames'); none without a tear.
std::optional<double> videoExposure(const FileResult& result, const Settings& settings,
                                    const ReadoutEstimate& estimate) {
    const cv::Size size(result.width, result.height);
    std::vector<double> exposures;
    for (const Reading& reading : result.readings) {
        if (const std::optional<double> e =
                tearExposure(reading, estimate, readoutPeriods(reading, settings, estimate), size)) {
            exposures.push_back(*e);
        }
    }
    return exposures.empty() ? std::nullopt : std::optional<double>(describe(exposures).median);
}

// A video whose camera held one phase of the refresh (phaseHeld: its
// tears stand on one screen at most, if any): each frame's lag lies
// within the bounds its tears, or a screen's lack of one, give it
// (boundedLag), and the mean is their middles', known to their half width
// (a uniform spread's standard error, every frame sharing it) beside the
// readout's error. False, the summary as it is, when the camera swept
// the phase (the whole frames' rounding averages out) or too few frames
// have bounds.
bool boundSeries(FileResult& result, const Settings& settings, const ReadoutEstimate& estimate) {
    if (!phaseHeld(result, estimate)) {
        return false;
    }
    // Without a tear, how far a change blurs is not known, nor where a
    // tear would surely show.
    const std::optional<double> exposure = videoExposure(result, settings, estimate);
    if (!exposure) {
        return false;
    }
    const cv::Size size(result.width, result.height);
    constexpr double MS = 1000.0;
    std::vector<std::optional<LagBounds>> bounds(result.readings.size());
    std::size_t withLag = 0;
    std::size_t bounded = 0;
    for (std::size_t i = 0; i < result.readings.size(); ++i) {
        const Reading reading = result.readings[i];
        if (seriesLag(reading)) {
            ++withLag;
            bounds[i] = boundedLag(reading, estimate, readoutPeriods(reading, settings, estimate), *exposure, size);
            bounded += bounds[i] ? 1 : 0;
        }
    }
    // The bounds must hold most of the frames.
    constexpr std::size_t MIN_BOUNDED = 40;
    constexpr std::size_t BOUNDED_SHARE = 2;  // one in
    if (bounded < MIN_BOUNDED || bounded * BOUNDED_SHARE < withLag) {
        return false;
    }
    Summary summary;
    summary.series = true;
    summary.wholeFrames = false;
    double rowsApart = 0;
    double halfWidths = 0;
    for (std::size_t i = 0; i < result.readings.size(); ++i) {
        const Reading& reading = result.readings[i];
        if (bounds[i]) {
            const double lag = (bounds[i]->low + bounds[i]->high) / 2;
            summary.lags.push_back(lag);
            summary.lagsMs.push_back(lag * MS / reading.refresh.hz);
            summary.times.push_back(static_cast<float>(reading.time));
            rowsApart += reading.shutter ? reading.shutter->rowsApart : 0.0;
            halfWidths += (bounds[i]->high - bounds[i]->low) / 2;
        } else {
            ++summary.leftOut[seriesLag(reading) ? NOT_BOUNDED : statusText(reading)];
        }
    }
    const auto n = static_cast<double>(summary.lags.size());
    const double readoutError = settings.readoutMs ? 0.0 : std::abs(rowsApart / n) * estimate.uncertaintyPeriods;
    summary.commonError = std::hypot(readoutError, halfWidths / n / std::sqrt(3.0));
    result.summary = std::move(summary);
    return true;
}

// A video's readings put together once all are read: the readout they
// give (videoReadout; without --readout, every reading is corrected for
// it), and, when most frames show a tear on both screens, the mean taken
// from the tears' lags, which do not depend on the phases the camera
// caught.
void finishSeries(FileResult& result, const Settings& settings) {
    const std::optional<ReadoutEstimate> estimate = videoReadout(result, settings);
    if (!estimate) {
        return;
    }
    if (!settings.readoutMs && estimate->known) {
        result.readout = estimate;
    } else if (!settings.readoutMs) {
        return;  // the possible error stands
    }
    const TornLags torn = tornLags(result, settings, *estimate);
    const std::size_t tornCount = torn.count;
    const std::size_t withLag = torn.withLag;
    const double rowsApart = torn.rowsApart;
    // The tears' mean needs this many frames, and this share of those with a lag.
    constexpr std::size_t MIN_TORN = 40;
    constexpr std::size_t TORN_SHARE = 4;  // one in
    const bool fromTears = tornCount >= MIN_TORN && tornCount * TORN_SHARE >= withLag;
    if (!fromTears && boundSeries(result, settings, *estimate)) {
        return;
    }
    Summary summary;
    summary.series = true;
    double rowsCounted = 0;  // of the readings counted when not from the tears
    for (std::size_t i = 0; i < result.readings.size(); ++i) {
        const Reading& reading = result.readings[i];
        if (!fromTears) {
            count(summary, reading);
            rowsCounted += seriesLag(reading) && reading.shutter ? reading.shutter->rowsApart : 0.0;
        } else if (torn.lags[i]) {
            summary.wholeFrames = false;  // read to fractions of a frame
            summary.lags.push_back(*torn.lags[i]);
            summary.lagsMs.push_back(*torn.lags[i] * 1000.0 / reading.refresh.hz);
            summary.times.push_back(static_cast<float>(reading.time));
        } else {
            ++summary.leftOut[seriesLag(reading) ? NOT_TORN : statusText(reading)];
        }
    }
    // Every lag shares the estimated readout's error, in proportion to
    // how far apart the screens stand.
    if (!settings.readoutMs && !summary.lags.empty()) {
        const double rows = fromTears ? rowsApart : rowsCounted;
        summary.commonError = std::abs(rows / static_cast<double>(summary.lags.size())) * estimate->uncertaintyPeriods;
    }
    result.summary = std::move(summary);
}

// A video file's frames, each timed by its own time stamp from the
// container's, counted from the first frame's. A frame whose stamp is
// missing or not after the one before is timed one frame interval (at the
// declared rate) after that one. Each frame's pixels are converted where
// they are read (next gives only its time; rows converts them), or whole
// (as a FrameSource).
class VideoSource : public FrameSource {
public:
    explicit VideoSource(VideoFrames& video) : video_(video) {}
    bool next(Frame& frame) override {
        if (!nextTime(frame.time)) {
            return false;
        }
        frame.picture = cv::Mat();
        video_.convertRows(frame.picture, 0, video_.height);
        return true;
    }
    long frameCount() const override { return video_.frameCount; }

    // Goes on to the next frame, without its pixels.
    bool nextTime(double& time) {
        double stamp = -1;
        if (!video_.next(stamp)) {
            return false;
        }
        const double interval = video_.fps > 0 ? 1.0 / video_.fps : 0.0;
        if (!started_) {
            first_ = std::max(stamp, 0.0);
            time = 0;
            started_ = true;
        } else {
            const double since = stamp - first_;
            time = stamp >= 0 && since > last_ ? since : last_ + interval;
        }
        last_ = time;
        return true;
    }
    // Rows [top, bottom) of that frame into `bgr` (VideoFrames::convertRows).
    void rows(cv::Mat& bgr, int top, int bottom) { video_.convertRows(bgr, top, bottom); }
    // A region of it (VideoFrames::convertRegion).
    void region(cv::Mat& bgr, cv::Rect region) { video_.convertRegion(bgr, region); }

private:
    VideoFrames& video_;
    bool started_ = false;
    double first_ = 0;  // the first frame's stamp
    double last_ = 0;   // the time given to the frame before
};

// Reads every frame of `frames` (of `video`, when it is a video file's:
// each frame's pixels converted only where they are read) into the
// result's readings and counts, which finishFrames then completes; the
// number of frames read.
long readFrames(FileResult& result, FrameSource& frames, const Settings& settings,
                const Progress& progress, VideoSource* video = nullptr) {
    const long total = frames.frameCount();
    result.summary.series = true;
    result.readings.keepMeasures(false);
    ScreenTracker tracker;
    Frame frame;
    long index = 0;
    while (video != nullptr ? video->nextTime(frame.time) : frames.next(frame) && !frame.picture.empty()) {
        const cv::Mat bgr = video != nullptr ? frame.picture : asBgr(frame.picture);
        const cv::Size size = video != nullptr ? cv::Size(result.width, result.height) : bgr.size();
        if (result.width == 0) {
            result.width = size.width;
            result.height = size.height;
        }
        // A video's frame is made where it is first converted.
        Pixels pixels = video != nullptr ? Pixels(frame.picture, size,
                                                  [&](cv::Mat& to, cv::Rect region) { video->region(to, region); })
                                         : Pixels(bgr);
        const RegionOfFrame convert = [&](cv::Rect region) {
            if (region == cv::Rect(cv::Point(0, 0), size)) {
                video->rows(frame.picture, 0, size.height);
                pixels.rowsConverted(0, size.height);
            } else {
                // A piece of a followed screen's strip, in one conversion
                // (not in pixels' blocks, which would take more rows round
                // it).
                video->region(frame.picture, region);
            }
        };
        Reading reading = video != nullptr ? tracker.read(frame.picture, size, convert, settings.reference)
                                           : tracker.read(bgr, settings.reference);
        applyRefresh(reading, settings);
        applyShutter(reading, settings, size, 0, longestReadout(result.fps));
        if (reading.reference && reading.screens.size() == SCREENS) {
            // The tears and the heights look up and down the screens: a
            // video's frame converted where they sample it.
            // (the other screen's columns at its heights found once for both)
            const ScreenResult& other = reading.screens[1 - *reading.reference];
            const ColumnsAtHeights otherColumns = columnsAtHeights(pixels, other);
            const TearSearch referenceTear = searchTear(pixels, reading.screens[*reading.reference]);
            const TearSearch otherTear = searchTear(pixels, other, otherColumns);
            reading.tears = {referenceTear.tear, otherTear.tear};
            reading.untorn = {referenceTear.untorn, otherTear.untorn};
            applyHeights(reading, pixels, longestReadout(result.fps), &otherColumns);
        }
        reading.frame = static_cast<int>(index);
        reading.time = frame.time;
        count(result.summary, reading);
        result.readings.push_back(reading);
        ++index;
        if (progress && index % PROGRESS_EVERY == 0) {
            progress(index, total);
        }
    }
    return index;
}

// A series read by readFrames finished: its readout estimated, its
// readings corrected for it, its summary made.
void finishFrames(FileResult& result, const Settings& settings) {
    finishSeries(result, settings);
    // (the refresh fitted to the tears: the heights' readout takes the one read)
    const bool tearsFitted = result.readout && result.readout->tears > 0 && result.readout->heightsReadings == 0;
    result.summary.phaseUnevenness = phaseUnevenness(result.readings, tearsFitted ? result.readout->displayHz : 0.0);
    // With the readout each reading was corrected for in the end.
    for (const Reading& reading : result.readings) {
        countHeights(result.summary, reading);
    }
}

// Runs one step of reading `result`, turning what OpenCV or the memory
// throws into its error.
void guarded(FileResult& result, const std::function<void()>& step) {
    try {
        step();
    } catch (const cv::Exception& e) {
        // One line, as every message of a file is: OpenCV's own spans several.
        std::string what = e.what();
        std::replace(what.begin(), what.end(), '\n', ' ');
        result.error = "OpenCV could not read it: " + what;
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to read it";
    }
    if (!result.error.empty() && result.readings.empty()) {
        ++result.summary.leftOut[FILE_ERROR];
    }
}

// Reads the video at `source` (a path, or FFmpeg's name of part of a file)
// into `result`.
void readVideo(FileResult& result, const std::string& source, const Settings& settings,
               const Progress& progress) {
    std::string moduleError;
    std::unique_ptr<VideoFrames> capture =
        openVideo(source, static_cast<int>(decoderThreads(settings.filesAtOnce)), moduleError);
    if (!capture) {
        result.error = "the " + result.format + " video cannot be opened";
        if (!moduleError.empty()) {
            result.error += ": " + moduleError;
        }
        return;
    }
    result.width = capture->width;
    result.height = capture->height;
    result.fps = capture->fps;
    if (static_cast<std::int64_t>(result.width) * result.height > MAX_PIXELS) {
        result.error = "the video declares " + std::to_string(result.width) + "x" +
                       std::to_string(result.height) + " pixels, more than the 120 megapixels read";
        return;
    }
    VideoSource frames(*capture);
    const long framesRead = readFrames(result, frames, settings, progress, &frames);
    // The decoder's buffers given back first: a long video's finishing
    // takes its memory in their place, not on top of them.
    capture.reset();
    finishFrames(result, settings);
    if (framesRead == 0) {
        result.error = "no frame of the video could be decoded";
    }
}

// FFmpeg's name for the bytes of `path` from `offset` to its end: its
// subfile protocol reads them in place, without a copy (the path named as
// a file, so that a colon in it names no protocol).
std::string partOfFile(const std::string& path, std::int64_t offset) {
    return "subfile,,start," + std::to_string(offset) + ",end,0,,:file:" + path;
}

// A motion photo's video, read as a video beside its photo: a video that
// is missing, cut short or broken leaves the photo's reading as it is, and
// says so in the note.
void readMotionVideo(FileResult& result, const AppendedVideo& appended, const Settings& settings,
                     const Progress& progress) {
    result.note = appended.note;
    if (appended.length == 0) {
        return;
    }
    FileResult video;
    video.path = result.path;
    video.kind = "video";
    video.format = "MP4/MOV";
    readVideo(video, partOfFile(result.path, appended.offset), settings, progress);
    if (!video.error.empty()) {
        result.note = (result.note.empty() ? "the motion photo's video: " : result.note + "; ") + video.error;
    }
    result.summary.add(video.summary);
    result.video.push_back(std::move(video));
}

void readPhoto(FileResult& result, const Sniffed& sniffed, const Settings& settings, const Progress& progress,
               cv::Mat* keep) {
    // The photo's own steps may take the cores no other file's reading
    // uses, unless it is small enough to be read in less time than
    // threads take to start; its motion video's frames keep to their own
    // threads.
    constexpr std::size_t SHARED_PIXELS = 1'000'000;
    std::optional<BorrowingCores> borrowing(std::in_place);
    Photo photo = loadPhoto(result.path, sniffed);
    if (!photo.error.empty()) {
        result.error = photo.error;
        return;
    }
    if (photo.image.total() < SHARED_PIXELS) {
        borrowing.reset();
    }
    TurnedReading turn = readAnyWayUp(photo.image, settings);
    borrowing.reset();
    applyShutter(turn.reading, settings, photo.image.size(), turn.quarters);
    constexpr int QUARTER = 90;  // degrees
    result.turned = turn.quarters * QUARTER;
    if (turn.quarters != 0) {
        photo.image = std::move(turn.picture);
    }
    result.width = photo.image.cols;
    result.height = photo.image.rows;
    if (turn.reading.screens.empty()) {
        result.error = "no screen showing the pattern was found in the picture";
    }
    count(result.summary, turn.reading);
    result.readings.push_back(turn.reading);
    if (photo.video) {
        readMotionVideo(result, *photo.video, settings, progress);
    }
    if (keep != nullptr) {
        *keep = std::move(photo.image);
    }
}

}  // namespace

void applyRefresh(Reading& reading, const Settings& settings) {
    std::vector<StatusReading> lines;
    std::transform(reading.screens.begin(), reading.screens.end(), std::back_inserter(lines),
                   [](const ScreenResult& s) { return s.text; });
    reading.refresh = decideRefresh(lines, settings.refreshHz);
    // Screens whose settings lines name two programs (60 and 120 Hz) run
    // two clocks, as screens of two sizes do.
    if (reading.refresh.conflict && reading.reference) {
        reading.status = ReadingStatus::DifferentPrograms;
        reading.refusal = refusalFor(Reason::DifferentPrograms);
        reading.lag.reset();
        reading.weightedLag.reset();
        reading.reference.reset();
    }
    reading.refresh.nearHalfWrap =
        settings.reference == Reference::Leading && reading.lag && *reading.lag >= NEAR_HALF_WRAP;
}

Reading read(const cv::Mat& picture, const Settings& settings) {
    Reading reading;
    reading.screens = findAndReadScreens(picture, BandRows::Whole, &reading.unknownPrograms);
    decideReading(reading, settings.reference);
    applyRefresh(reading, settings);
    applyShutter(reading, settings, picture.size(), 0);
    return reading;
}

std::vector<ScreenResult> outlinesLeftOut(const cv::Mat& picture) {
    std::vector<ScreenResult> others;
    findAndReadScreens(picture, BandRows::Whole, nullptr, &others);
    return others;
}

FileResult read(FrameSource& frames, const Settings& settings, const Progress& progress) {
    FileResult result;
    result.kind = "video";
    guarded(result, [&] {
        const long framesRead = readFrames(result, frames, settings, progress);
        finishFrames(result, settings);
        if (framesRead == 0) {
            result.error = "no frame came from the source";
        }
    });
    return result;
}

double correctedLag(const Reading& reading) {
    if (!reading.lag) {
        return 0.0;
    }
    return *reading.lag + (reading.shutter ? reading.shutter->correction : 0.0);
}

double lagMs(const Reading& reading) {
    return correctedLag(reading) * 1000.0 / reading.refresh.hz;
}

std::optional<double> seriesLag(const Reading& reading) {
    if (reading.lag) {
        return correctedLag(reading);
    }
    if (!reading.weightedLag) {
        return std::nullopt;
    }
    // A change between lag 0 and 1 weighs in below 0 as the wrap's top.
    const double weighted = *reading.weightedLag > SLOTS - 1 ? *reading.weightedLag - SLOTS : *reading.weightedLag;
    return weighted + (reading.shutter ? reading.shutter->correction : 0.0);
}

void count(Summary& summary, const Reading& reading) {
    // A video's frame changes count with their weighted lags: leaving them
    // out would make the mean depend on the phases the camera caught.
    const std::optional<double> lag =
        summary.series ? seriesLag(reading) : reading.lag ? std::optional<double>(correctedLag(reading)) : std::nullopt;
    if (lag) {
        // A video's frame change weighs one screen's phase in; the other's
        // frame is still a whole one.
        summary.wholeFrames = summary.wholeFrames && (reading.lag || summary.series);
        summary.lags.push_back(*lag);
        summary.lagsMs.push_back(*lag * 1000.0 / reading.refresh.hz);
        if (summary.series) {
            summary.times.push_back(static_cast<float>(reading.time));
        } else {
            summary.single.push_back(summary.lags.back());
            summary.singleMs.push_back(summary.lagsMs.back());
        }
        if (reading.shutter) {
            summary.shutterHigh = std::max(summary.shutterHigh, reading.shutter->possibleError);
            summary.shutterLow = std::min(summary.shutterLow, reading.shutter->possibleError);
        }
    } else {
        ++summary.leftOut[statusText(reading)];
    }
}

Reading ScreenTracker::read(const cv::Mat& bgr, Reference reference) {
    return read(bgr, bgr.size(), {}, reference);
}

Reading ScreenTracker::read(const cv::Mat& bgr, cv::Size size, const RegionOfFrame& convert, Reference reference) {
    Reading reading;
    bool held = tracked_.size() == SCREENS;
    const cv::Rect whole(cv::Point(0, 0), size);
    if (held && convert) {
        // Each screen's strip across its band alone, piece by piece: the
        // screens stand side by side or one above the other, and the rows
        // between or beside their strips, or above and below a tilted
        // strip's pieces, are not read.
        for (const ScreenResult& before : tracked_) {
            const std::vector<cv::Rect> regions =
                before.profile ? regionsRead(before.corners, *before.profile, BandRows::Middle, size)
                               : std::vector<cv::Rect>{whole};
            std::for_each(regions.begin(), regions.end(), convert);
        }
    }
    if (held) {
        for (const ScreenResult& before : tracked_) {
            ScreenResult now =
                readScreen(bgr, before.corners, before.profile, &before.lattice, BandRows::Middle);
            if (!trackable(now)) {
                held = false;
                break;
            }
            now.text = before.text;  // read when the screen was found
            reading.screens.push_back(now);
        }
    }
    if (held) {
        tracked_ = reading.screens;
    } else {
        if (convert) {
            convert(whole);
        }
        reading.screens = findAndReadScreens(bgr, BandRows::Middle, &reading.unknownPrograms);
        tracked_ = reading.screens;
    }
    decideReading(reading, reference);
    return reading;
}

FileResult read(const std::string& path, const Settings& settings, const Progress& progress,
                cv::Mat* photo) {
    FileResult result;
    result.path = path;
    std::string error;
    const std::vector<std::uint8_t> head = readHead(path, HEAD_BYTES, error);
    if (error.empty() && head.empty()) {
        error = "the file is empty";
    }
    if (!error.empty()) {
        result.error = error;
        ++result.summary.leftOut[FILE_ERROR];
        return result;
    }
    const Sniffed sniffed = sniff(head);
    result.format = sniffed.name;
    guarded(result, [&] {
        if (sniffed.kind == FileKind::Photo) {
            result.kind = "photo";
            readPhoto(result, sniffed, settings, progress, photo);
        } else if (sniffed.kind == FileKind::Video) {
            result.kind = "video";
            readVideo(result, result.path, settings, progress);
        } else {
            result.error = "not a picture or video this program reads";
        }
    });
    return result;
}

std::vector<std::string> picturesIn(const std::string& dir, std::string& error) {
    std::error_code failure;
    std::filesystem::directory_iterator entry(dir, failure);
    std::vector<std::string> names;
    for (; !failure && entry != std::filesystem::directory_iterator(); entry.increment(failure)) {
        std::error_code typeFailure;
        if (!entry->is_regular_file(typeFailure)) {
            continue;
        }
        const std::string name = entry->path().filename().string();
        std::string headError;
        const std::vector<std::uint8_t> head = readHead(entry->path().string(), HEAD_BYTES, headError);
        if (!headError.empty() || sniff(head).kind != FileKind::Unknown) {
            names.push_back(name);
        }
    }
    if (failure) {
        error = "cannot list the directory: " + failure.message();
        return {};
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (std::string& name : names) {
        name.insert(0, prefix);
    }
    return names;
}

std::vector<Input> expandDirectories(const std::vector<std::string>& arguments) {
    std::vector<Input> inputs;
    for (const std::string& argument : arguments) {
        std::error_code failure;
        if (!std::filesystem::is_directory(argument, failure)) {
            inputs.push_back({argument, ""});
            continue;
        }
        std::string error;
        const std::vector<std::string> found = picturesIn(argument, error);
        if (error.empty() && found.empty()) {
            error = std::filesystem::is_empty(argument, failure)
                        ? "the directory is empty"
                        : "no photo or video directly in the directory";
        }
        if (!error.empty()) {
            inputs.push_back({argument, error});
        }
        std::transform(found.begin(), found.end(), std::back_inserter(inputs),
                       [](const std::string& path) { return Input{path, ""}; });
    }
    return inputs;
}

FileResult refusedDirectory(const Input& input) {
    FileResult result;
    result.path = input.path;
    result.kind = "directory";
    result.error = input.error;
    ++result.summary.leftOut[FILE_ERROR];
    return result;
}

}  // namespace quorvane
