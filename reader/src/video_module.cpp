// The module that holds everything of the reader that needs FFmpeg's
// libraries (see video.h): one pass of the demuxer, frames decoded in a
// thread of their own, converted to BGR only where they are read.
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include "video.h"

namespace {

// Frames decoded ahead of the reading: enough to keep the decoder busy
// while a frame is read, few enough to hold little memory (a 1080p frame
// is 3 MB).
constexpr std::size_t QUEUED_FRAMES = 4;

// A frame whose conversion is rows apart: one row of chroma for two of
// luma (4:2:0) or one for one (4:2:2), each row converted on its own
// (swscale's unscaled path, which OpenCV's conversion takes for these).
bool convertsByRows(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P;
}

// A conversion starts on a row holding chroma of its own, and covers
// whole pairs of rows (swscale's unscaled path converts two at a time).
constexpr int ROW_PAIR = 2;

// A region's columns start and end on a multiple of this: its chroma's
// own column, and whole groups of the pixels swscale converts at once.
constexpr int REGION_COLUMNS = 8;

// Degrees clockwise by which the frames are turned, from the container's
// display matrix, as OpenCV's video I/O turned them: its angle
// counterclockwise, taken for clockwise (a phone's upright video comes out
// upside down or sideways, and is read so, as it was before); 0, 90, 180
// or 270, or another angle that is not applied.
int rotation(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) {
        return 0;
    }
    constexpr int TURN = 360;
    int angle = static_cast<int>(std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))));
    if (angle < 0) {
        angle += TURN;
    }
    return angle;
}

class DecodedFrames final : public quorvane::VideoFrames {
public:
    DecodedFrames() = default;
    DecodedFrames(const DecodedFrames&) = delete;
    DecodedFrames& operator=(const DecodedFrames&) = delete;

    ~DecodedFrames() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (decoding_.joinable()) {
            decoding_.join();
        }
        for (Decoded& d : queue_) {
            av_frame_free(&d.frame);
        }
        av_frame_free(&current_);
        for (Scaler& scaler : rowsScalers_) {
            sws_freeContext(scaler.context);
        }
        for (Scaler& scaler : regionScalers_) {
            sws_freeContext(scaler.context);
        }
        sws_freeContext(wholeScaler_.context);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

    // False when the video cannot be opened.
    bool open(const char* path, int threads) {
        // Errors only, as OpenCV's video I/O had it: no warning per frame
        // of a full-range video's pixel format.
        av_log_set_level(AV_LOG_ERROR);
        if (avformat_open_input(&format_, path, nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format_, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream_ < 0 || decoder == nullptr) {
            return false;
        }
        AVStream* stream = format_->streams[stream_];
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
            return false;
        }
        codec_->thread_count = std::max(1, threads);
        codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(codec_, decoder, nullptr) < 0) {
            return false;
        }
        current_ = av_frame_alloc();
        if (current_ == nullptr) {
            return false;
        }
        base_ = av_q2d(stream->time_base);
        // As OpenCV's video I/O declares them.
        fps = av_q2d(av_guess_frame_rate(format_, stream, nullptr));
        if (fps <= 0 && base_ > 0) {
            fps = 1.0 / base_;
        }
        frameCount = stream->nb_frames;
        if (frameCount == 0 && format_->duration != AV_NOPTS_VALUE) {
            frameCount = std::lround(static_cast<double>(format_->duration) / AV_TIME_BASE * fps);
        }
        rotation_ = rotation(stream);
        constexpr int QUARTER = 90;
        const bool sideways = rotation_ == QUARTER || rotation_ == 3 * QUARTER;
        width = sideways ? codec_->height : codec_->width;
        height = sideways ? codec_->width : codec_->height;
        decoding_ = std::thread([this] { decodeAll(); });
        return true;
    }

    bool next(double& seconds) override {
        av_frame_unref(current_);
        converted_ = cv::Range(0, 0);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
        if (queue_.empty()) {
            return false;
        }
        Decoded d = queue_.front();
        queue_.pop_front();
        lock.unlock();
        changed_.notify_all();
        av_frame_move_ref(current_, d.frame);
        av_frame_free(&d.frame);
        coded_ = d.coded;
        const std::int64_t pts = current_->pts != AV_NOPTS_VALUE ? current_->pts : current_->best_effort_timestamp;
        seconds = pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * base_ : -1.0;
        return true;
    }

    void convertRows(cv::Mat& bgr, int top, int bottom) override {
        if (current_->data[0] == nullptr) {
            return;
        }
        if (bgr.rows != height || bgr.cols != width || bgr.type() != CV_8UC3) {
            bgr.create(height, width, CV_8UC3);
        }
        const bool partly = byRows();
        if (!partly) {
            top = 0;
            bottom = height;
        }
        top = std::clamp(top / ROW_PAIR * ROW_PAIR, 0, height);
        bottom = std::clamp((bottom + ROW_PAIR - 1) / ROW_PAIR * ROW_PAIR, top, height);
        if (bgr.data == convertedInto_ && top >= converted_.start && bottom <= converted_.end) {
            return;
        }
        if (!partly) {
            convertWhole(bgr);
        } else {
            convert(rowsScaler(bottom - top), bgr.ptr(top), static_cast<int>(bgr.step), width, top, bottom - top);
        }
        converted_ = cv::Range(top, bottom);
        convertedInto_ = bgr.data;
    }

    void convertRegion(cv::Mat& bgr, cv::Rect region) override {
        region &= cv::Rect(0, 0, width, height);
        if (region.empty() || current_->data[0] == nullptr) {
            return;
        }
        const int top = region.y / ROW_PAIR * ROW_PAIR;
        const int bottom = std::min(height, (region.br().y + ROW_PAIR - 1) / ROW_PAIR * ROW_PAIR);
        const int left = region.x / REGION_COLUMNS * REGION_COLUMNS;
        const int right = left + (region.br().x - left + REGION_COLUMNS - 1) / REGION_COLUMNS * REGION_COLUMNS;
        const bool done = bgr.data == convertedInto_ && top >= converted_.start && bottom <= converted_.end;
        if (done) {
            return;
        }
        // A region at the frame's right edge is converted in whole rows,
        // as swscale converts the coded width there.
        if (!byRows() || right > width || bgr.rows != height || bgr.cols != width || bgr.type() != CV_8UC3) {
            convertRows(bgr, top, bottom);
            return;
        }
        const int rows = bottom - top;
        const int columns = right - left;
        Scaler& scaler = regionScaler(rows, columns);
        if (scaler.context == nullptr) {
            scaler.context = sws_getContext(columns, rows, static_cast<AVPixelFormat>(current_->format), columns, rows,
                                            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        }
        if (scaler.context == nullptr) {
            throw std::bad_alloc();
        }
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(current_->format));
        std::array<const uint8_t*, AV_NUM_DATA_POINTERS> planes{};
        for (std::size_t i = 0; i < planes.size() && current_->data[i] != nullptr; ++i) {
            const bool chroma = i == 1 || i == 2;
            const int down = chroma ? format->log2_chroma_h : 0;
            const int across = chroma ? format->log2_chroma_w : 0;
            planes[i] = current_->data[i] + static_cast<std::ptrdiff_t>(top >> down) * current_->linesize[i] +
                        (left >> across);
        }
        std::array<uint8_t*, 1> to{bgr.ptr(top) + static_cast<std::ptrdiff_t>(left) * 3};
        std::array<int, 1> steps{static_cast<int>(bgr.step)};
        sws_scale(scaler.context, planes.data(), current_->linesize, 0, rows, to.data(), steps.data());
    }

private:
    // Whether the frame's conversion goes by rows (convertsByRows), and
    // its columns too: each pixel's colour from its own luma and chroma.
    bool byRows() const {
        return rotation_ == 0 && convertsByRows(current_->format) && coded_.height % ROW_PAIR == 0 &&
               current_->width == width && current_->height == height;
    }

    // A conversion of so many rows of a format.
    struct Scaler {
        SwsContext* context = nullptr;
        int rows = 0;
        int columns = 0;
        int format = AV_PIX_FMT_NONE;
        long lastUse = 0;
    };

    // The conversion of so many rows, kept for the few counts a frame's
    // readings ask for (a strip across a band, the screens' rows): a
    // context is made for a count met anew, in the place of the one least
    // recently used.
    Scaler& rowsScaler(int rows) {
        ++uses_;
        Scaler* pick = &rowsScalers_.front();
        for (Scaler& scaler : rowsScalers_) {
            if (scaler.rows == rows && scaler.columns == coded_.width && scaler.format == current_->format) {
                pick = &scaler;
                break;
            }
            if (scaler.lastUse < pick->lastUse) {
                pick = &scaler;
            }
        }
        pick->lastUse = uses_;
        return *pick;
    }

    // The conversion of a region of so many rows and columns, kept for
    // the few sizes the readers' regions come in (the least recently used
    // made again for a size met anew).
    Scaler& regionScaler(int rows, int columns) {
        ++uses_;
        Scaler* pick = &regionScalers_.front();
        for (Scaler& scaler : regionScalers_) {
            if (scaler.rows == rows && scaler.columns == columns && scaler.format == current_->format) {
                pick = &scaler;
                pick->lastUse = uses_;
                return *pick;
            }
            if (scaler.lastUse < pick->lastUse) {
                pick = &scaler;
            }
        }
        sws_freeContext(pick->context);
        pick->context = nullptr;
        pick->rows = rows;
        pick->columns = columns;
        pick->format = current_->format;
        pick->lastUse = uses_;
        return *pick;
    }

    // Rows [top, top + rows) of the frame, converted as OpenCV's video I/O
    // converts (swscale's bicubic conversion from the frame's own format to
    // BGR, its default colours), into `out`, `columns` wide, by `scaler`.
    void convert(Scaler& scaler, uint8_t* out, int step, int columns, int top, int rows) {
        // Made again only when the rows or the format change (swscale's own
        // cache makes a full-range format's context again every time).
        if (scaler.context == nullptr || scaler.rows != rows || scaler.columns != coded_.width ||
            scaler.format != current_->format) {
            sws_freeContext(scaler.context);
            scaler.context = sws_getContext(coded_.width, rows, static_cast<AVPixelFormat>(current_->format),
                                            coded_.width, rows, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                            nullptr);
            scaler.rows = rows;
            scaler.columns = coded_.width;
            scaler.format = current_->format;
        }
        if (scaler.context == nullptr) {
            throw std::bad_alloc();
        }
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(current_->format));
        std::array<const uint8_t*, AV_NUM_DATA_POINTERS> planes{};
        for (std::size_t i = 0; i < planes.size() && current_->data[i] != nullptr; ++i) {
            const int shift = i == 1 || i == 2 ? format->log2_chroma_h : 0;
            planes[i] = current_->data[i] + static_cast<std::ptrdiff_t>(top >> shift) * current_->linesize[i];
        }
        // swscale writes whole coded rows: into a row of our own when the
        // coded width is wider than the frame.
        if (coded_.width > columns) {
            wide_.create(rows, coded_.width, CV_8UC3);
            std::array<uint8_t*, 1> to{wide_.ptr()};
            std::array<int, 1> steps{static_cast<int>(wide_.step)};
            sws_scale(scaler.context, planes.data(), current_->linesize, 0, rows, to.data(), steps.data());
            cv::Mat into(rows, columns, CV_8UC3, out, static_cast<std::size_t>(step));
            wide_.colRange(0, columns).copyTo(into);
            return;
        }
        std::array<uint8_t*, 1> to{out};
        std::array<int, 1> steps{step};
        sws_scale(scaler.context, planes.data(), current_->linesize, 0, rows, to.data(), steps.data());
    }

    // The whole frame, converted as OpenCV's video I/O does (its coded
    // rows included) and turned as the container says.
    void convertWhole(cv::Mat& bgr) {
        whole_.create(coded_.height, coded_.width, CV_8UC3);
        convert(wholeScaler_, whole_.ptr(), static_cast<int>(whole_.step), coded_.width, 0, coded_.height);
        const cv::Mat frame = whole_(cv::Rect(0, 0, std::min(current_->width, coded_.width),
                                              std::min(current_->height, coded_.height)));
        constexpr int QUARTER = 90;
        switch (rotation_) {
        case QUARTER:
            cv::rotate(frame, bgr, cv::ROTATE_90_CLOCKWISE);
            break;
        case 2 * QUARTER:
            cv::rotate(frame, bgr, cv::ROTATE_180);
            break;
        case 3 * QUARTER:
            cv::rotate(frame, bgr, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            frame.copyTo(bgr);
        }
    }

    // The decoding thread: every packet of the video stream, in the order
    // stored, and the frames the decoder still holds at the end, queued.
    void decodeAll() {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool going = packet != nullptr && frame != nullptr;
        while (going) {
            const bool more = av_read_frame(format_, packet) >= 0;
            if (more && packet->stream_index != stream_) {
                av_packet_unref(packet);
                continue;
            }
            // A packet the decoder refuses (broken data) is left out, as
            // OpenCV's video I/O leaves it out; the end drains the decoder.
            avcodec_send_packet(codec_, more ? packet : nullptr);
            av_packet_unref(packet);
            while (going && avcodec_receive_frame(codec_, frame) >= 0) {
                going = queue(frame, cv::Size(codec_->coded_width, codec_->coded_height));
            }
            going = going && more;
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    // Hands a decoded frame over, waiting while the queue is full; false
    // when the reading has stopped.
    bool queue(AVFrame* frame, cv::Size coded) {
        AVFrame* held = av_frame_alloc();
        if (held == nullptr) {
            return false;
        }
        av_frame_move_ref(held, frame);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < QUEUED_FRAMES || stopping_; });
        if (stopping_) {
            av_frame_free(&held);
            return false;
        }
        queue_.push_back({held, coded});
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    // For rows read: a tracked screen's strip and the screens' rows each
    // keep theirs while they stay the same height.
    static constexpr std::size_t ROW_SCALERS = 4;
    std::array<Scaler, ROW_SCALERS> rowsScalers_;
    // For regions: a few widths and heights of the readers' blocks.
    static constexpr std::size_t REGION_SCALERS = 8;
    std::array<Scaler, REGION_SCALERS> regionScalers_;
    long uses_ = 0;
    Scaler wholeScaler_;  // for whole frames
    int stream_ = -1;
    double base_ = 0;       // seconds per time stamp unit
    int rotation_ = 0;      // degrees clockwise (rotation)
    AVFrame* current_ = nullptr;  // the frame next went on to
    cv::Size coded_;        // its coded size (Decoded)
    cv::Range converted_;   // rows of it converted
    const uchar* convertedInto_ = nullptr;  // the picture they were converted into
    cv::Mat whole_;         // a whole frame as converted, before it is turned
    cv::Mat wide_;          // rows as converted, coded width

    std::thread decoding_;
    std::mutex mutex_;
    std::condition_variable changed_;  // the queue, ended_ or stopping_
    // A frame decoded, and the decoder's coded size when it gave it: the
    // rows and columns its planes hold, of which the frame shows the first.
    struct Decoded {
        AVFrame* frame;
        cv::Size coded;
    };
    std::deque<Decoded> queue_;
    bool ended_ = false;     // nothing more will be queued
    bool stopping_ = false;  // the reading has stopped
};

}  // namespace

extern "C" __attribute__((visibility("default"))) quorvane::VideoFrames* quorvane_read_open_video(
    const char* path, int threads) {
    try {
        auto frames = std::make_unique<DecodedFrames>();
        if (!frames->open(path, threads)) {
            return nullptr;
        }
        return frames.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;
    }
}
