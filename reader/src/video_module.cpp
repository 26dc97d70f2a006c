// The module that holds everything of the reader that needs OpenCV's video
// I/O (see video.h).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include <opencv2/videoio.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "video.h"

namespace {

// Every frame's presentation time in seconds, in the order shown (the
// order OpenCV decodes them in), from FFmpeg's demuxer: the packets' own
// stamps, without decoding. OpenCV's CAP_PROP_POS_MSEC is not that: in a
// video whose rate changes it goes on at the rate of the frames before.
// Empty when the stamps cannot be had.
std::vector<double> presentationTimes(const char* path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path, nullptr, nullptr) < 0) {
        return {};
    }
    std::vector<double> times;
    const int stream = avformat_find_stream_info(context, nullptr) < 0
                           ? -1
                           : av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = stream < 0 ? nullptr : av_packet_alloc();
    if (packet != nullptr) {
        const double base = av_q2d(context->streams[stream]->time_base);
        std::vector<std::int64_t> stamps;
        while (av_read_frame(context, packet) >= 0) {
            // A packet an edit list cuts off is decoded but not shown.
            if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE &&
                (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
                stamps.push_back(packet->pts);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        std::sort(stamps.begin(), stamps.end());
        times.reserve(stamps.size());
        std::transform(stamps.begin(), stamps.end(), std::back_inserter(times),
                       [base](std::int64_t pts) { return static_cast<double>(pts) * base; });
    }
    avformat_close_input(&context);
    return times;
}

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
        times_ = presentationTimes(path);
        return true;
    }

    bool read(cv::Mat& frame, double& seconds) override {
        try {
            if (!capture_.read(frame)) {
                return false;
            }
        } catch (const cv::Exception&) {
            return false;
        }
        seconds = next_ < times_.size() ? times_[next_] : -1.0;
        ++next_;
        return true;
    }

private:
    cv::VideoCapture capture_;
    std::vector<double> times_;  // presentationTimes
    std::size_t next_ = 0;       // the next frame's index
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
