// The module that holds everything of the reader that needs OpenCV's video
// I/O (see video.h).
#include <memory>
#include <new>

#include <opencv2/videoio.hpp>

#include "video.h"

namespace {

class CaptureFrames final : public quorvane::VideoFrames {
public:
    // False when the video cannot be opened.
    bool open(const char* path) {
        try {
            capture_.open(path, cv::CAP_FFMPEG);
        } catch (const cv::Exception&) {
            capture_.release();
        }
        if (!capture_.isOpened()) {
            return false;
        }
        width = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
        height = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
        fps = capture_.get(cv::CAP_PROP_FPS);
        frameCount = static_cast<long>(capture_.get(cv::CAP_PROP_FRAME_COUNT));
        return true;
    }

    bool read(cv::Mat& frame) override {
        try {
            return capture_.read(frame);
        } catch (const cv::Exception&) {
            return false;
        }
    }

private:
    cv::VideoCapture capture_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) quorvane::VideoFrames* quorvane_read_open_video(
    const char* path) {
    try {
        auto frames = std::make_unique<CaptureFrames>();
        if (!frames->open(path)) {
            return nullptr;
        }
        return frames.release();
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
