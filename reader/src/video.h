// A video's frames, decoded by FFmpeg's libraries (libavformat, libavcodec,
// libswscale).
//
// Those libraries bring in a hundred others, and loading them costs some
// 65 ms at every start of the program. So they are linked only into a small
// module beside the program (video.so, in lib/quorvane-read/ of the
// installed tree), which the program loads the first time it meets a
// video; a run on photos never loads it.
//
// A frame is decoded in a thread of its own, ahead of the reading, and
// handed over undecoded into colour: the reading converts only the rows
// it looks at (convertRows), which for a screen followed from frame to
// frame is a strip across its ruler band, and the regions round the
// points it samples away from it (convertRegion: the tears, the heights).
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace quorvane {

class VideoFrames {
public:
    VideoFrames() = default;
    VideoFrames(const VideoFrames&) = delete;
    VideoFrames& operator=(const VideoFrames&) = delete;
    virtual ~VideoFrames() = default;

    // Goes on to the next frame, and gives its time stamp in seconds (the
    // container's, for its own frame: phones record variable frame rates,
    // so a frame's index over the frame rate is not its time); false at
    // the end or when it cannot be decoded. The stamp is negative when the
    // container has none. Its pixels are had with convertRows.
    virtual bool next(double& seconds) = 0;

    // Rows [top, bottom) of the frame that next went on to, as 8-bit BGR
    // into `bgr`, which is made width x height when it is not; its other
    // rows are left as they were, but for a row either side that shares
    // their chroma. The pixels are those OpenCV's video I/O gave for the
    // whole frame (the same conversion, the container's rotation applied);
    // a rotated frame, or one of another chroma layout than 4:2:0 or
    // 4:2:2, is converted whole. Rows already converted into `bgr` for
    // this frame are not converted again.
    virtual void convertRows(cv::Mat& bgr, int top, int bottom) = 0;

    // The pixels of `region` of that frame, and those round it that share
    // its chroma, into `bgr` as convertRows puts them (the same values):
    // a frame whose conversion goes by rows has only the columns asked for
    // converted, from its decoded planes; any other is converted as
    // convertRows converts it.
    virtual void convertRegion(cv::Mat& bgr, cv::Rect region) = 0;

    // As the container declares them (width and height of the frames as
    // rotated).
    int width = 0;
    int height = 0;
    double fps = 0;
    long frameCount = 0;
};

// Opens a video, decoded with `threads` threads; null when it cannot be
// opened, or when the module cannot be loaded, with `moduleError` saying
// why in that case.
std::unique_ptr<VideoFrames> openVideo(const std::string& path, int threads, std::string& moduleError);

}  // namespace quorvane

// The module's one entry point: a new VideoFrames decoding with `threads`
// threads, or null when the video cannot be opened. Never throws.
extern "C" {
using QuorvaneOpenVideo = quorvane::VideoFrames* (*)(const char* path, int threads);
}
#define QUORVANE_OPEN_VIDEO_SYMBOL "quorvane_read_open_video"
