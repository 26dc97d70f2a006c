// The module that holds everything of the reader that needs OpenCV's video
// I/O (see video.h).
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "video.h"

namespace {

// Decodes in a thread of its own, a few frames ahead of the reading, so
// that decoding (and OpenCV's conversion to BGR) and reading overlap. The
// frames' buffers go round: each one the reader is done with is decoded
// into again.
class CaptureFrames final : public quorvane::VideoFrames {
public:
    CaptureFrames() = default;
    CaptureFrames(const CaptureFrames&) = delete;
    CaptureFrames& operator=(const CaptureFrames&) = delete;

    ~CaptureFrames() override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        space_.notify_all();
        if (decoder_.joinable()) {
            decoder_.join();
        }
    }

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
        decoder_ = std::thread([this] { decode(); });
        return true;
    }

    bool read(cv::Mat& frame) override {
        std::unique_lock<std::mutex> hold(lock_);
        // The caller's last frame, unless it keeps another reference to it.
        if (frame.u != nullptr && frame.u->refcount == 1) {
            spare_.push_back(frame);
        }
        frame.release();
        ready_.wait(hold, [this] { return !decoded_.empty() || ended_; });
        if (decoded_.empty()) {
            return false;
        }
        frame = std::move(decoded_.front());
        decoded_.pop_front();
        space_.notify_one();
        return true;
    }

private:
    void decode() {
        while (true) {
            cv::Mat frame;
            {
                std::unique_lock<std::mutex> hold(lock_);
                space_.wait(hold, [this] { return stop_ || decoded_.size() < AHEAD; });
                if (stop_) {
                    return;
                }
                if (!spare_.empty()) {
                    frame = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            bool got = false;
            try {
                got = capture_.read(frame) && !frame.empty();
            } catch (const cv::Exception&) {
                got = false;
            } catch (const std::bad_alloc&) {
                got = false;
            }
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (got) {
                    decoded_.push_back(std::move(frame));
                } else {
                    ended_ = true;
                }
            }
            ready_.notify_one();
            if (!got) {
                return;
            }
        }
    }

    // Frames decoded ahead: enough to even out the frames that take
    // longer, few enough to hold little (6 MB a 1080p frame).
    static constexpr std::size_t AHEAD = 3;

    cv::VideoCapture capture_;  // the decoder thread's alone once it runs
    std::thread decoder_;
    std::mutex lock_;  // guards what follows
    std::condition_variable ready_;  // a frame decoded, or the end
    std::condition_variable space_;  // room for one more, or stop
    std::deque<cv::Mat> decoded_;
    std::vector<cv::Mat> spare_;
    bool ended_ = false;
    bool stop_ = false;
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
    } catch (const std::exception&) {  // OpenCV's, memory, or no thread to decode in
        return nullptr;
    }
}
