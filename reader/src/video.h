// A video's frames, decoded by OpenCV's video I/O with FFmpeg.
//
// The video I/O library brings in FFmpeg, GStreamer and a hundred other
// libraries, and loading them costs some 65 ms at every start of the
// program. So it is linked only into a small module beside the program
// (video.so, in lib/quorvane-read/ of the installed tree), which the program
// loads the first time it meets a video; a run on photos never loads it.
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

    // The next frame, and its time stamp in seconds (the container's, for
    // its own frame: phones record variable frame rates, so a frame's index
    // over the frame rate is not its time); false at the end or when it
    // cannot be decoded. The stamp is negative when the container has none.
    virtual bool read(cv::Mat& frame, double& seconds) = 0;

    // As the container declares them.
    int width = 0;
    int height = 0;
    double fps = 0;
    long frameCount = 0;
};

// Opens a video; null when it cannot be opened, or when the module cannot be
// loaded, with `moduleError` saying why in that case.
std::unique_ptr<VideoFrames> openVideo(const std::string& path, std::string& moduleError);

}  // namespace quorvane

// The module's one entry point: a new VideoFrames, or null when the video
// cannot be opened. Never throws.
extern "C" {
using QuorvaneOpenVideo = quorvane::VideoFrames* (*)(const char* path);
}
#define QUORVANE_OPEN_VIDEO_SYMBOL "quorvane_read_open_video"
