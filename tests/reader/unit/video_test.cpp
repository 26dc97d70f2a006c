// The video module (video.so, loaded here by its path in the build tree):
// its frames are the pixels OpenCV's video I/O gives for the same file,
// whether converted whole, only in the rows that are read, or in the
// blocks round the points sampled (Pixels), and as many.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "pixels.h"
#include "video.h"

namespace {

// The module's entry point, from the module built beside the tests.
QuorvaneOpenVideo moduleEntry() {
    static void* handle = dlopen(READER_VIDEO_MODULE, RTLD_NOW | RTLD_LOCAL);
    return handle == nullptr ? nullptr
                             : reinterpret_cast<QuorvaneOpenVideo>(dlsym(handle, QUORVANE_OPEN_VIDEO_SYMBOL));
}

// Sets the display matrix of an MP4's video track (its tkhd box) to a
// quarter turn (clockwise, to be shown upright), as a phone held upright
// writes it; false when there is no such box.
bool turnQuarter(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t box = bytes.find("tkhd");
    if (box == std::string::npos) {
        return false;
    }
    // After the box's type: version and flags, four times, the track's id,
    // a reserved word, the duration, 8 reserved bytes, layer, group, volume
    // and 2 reserved bytes; then the matrix, nine 32-bit numbers (16.16,
    // but for the last column's 2.30).
    constexpr std::size_t MATRIX = 44;
    constexpr std::uint32_t ONE = 0x10000;
    const std::array<std::uint32_t, 9> matrix{0, ONE, 0, static_cast<std::uint32_t>(-static_cast<std::int64_t>(ONE)), 0,
                                              0, 0, 0, 0x40000000};
    file.seekp(static_cast<std::streamoff>(box + MATRIX));
    for (const std::uint32_t v : matrix) {
        const std::array<char, 4> big{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                                      static_cast<char>(v >> 8), static_cast<char>(v)};
        file.write(big.data(), big.size());
    }
    return static_cast<bool>(file);
}

// A video that ffmpeg makes of its test picture, moving, in a temporary file.
class MadeVideo {
public:
    MadeVideo(const std::string& name, const std::string& options, bool turned) {
        path_ = ::testing::TempDir() + "reader-video-" + std::to_string(getpid()) + "-" + name;
        const std::string command = "ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" + options +
                                    " '" + path_ + "'";
        made_ = std::system(command.c_str()) == 0 && (!turned || turnQuarter(path_));
    }
    ~MadeVideo() { std::remove(path_.c_str()); }
    MadeVideo(const MadeVideo&) = delete;
    MadeVideo& operator=(const MadeVideo&) = delete;
    const std::string& path() const { return path_; }
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

TEST(Video, FramesAreOpenCvsWholeByRowsOrInRegions) {
    const QuorvaneOpenVideo open = moduleEntry();
    ASSERT_NE(open, nullptr) << dlerror();
    struct Case {
        const char* name;
        const char* options;  // ffmpeg's, after the test picture's size
        bool turned;          // a quarter turn in its display matrix
    };
    const std::vector<Case> cases{
        // 1080 rows: H.264 codes 1088, of which the frame shows the first.
        {"h264.mp4", "1920x1080:rate=30:duration=0.3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", false},
        // Full range (a phone's), which swscale takes for another format.
        {"jpeg.mov", "640x360:rate=30:duration=0.3 -c:v mjpeg -pix_fmt yuvj420p", false},
        {"hevc.mp4", "1280x720:rate=30:duration=0.3 -c:v libx265 -preset ultrafast -x265-params log-level=error "
                     "-pix_fmt yuv420p",
         false},
        // Chroma in every row.
        {"422.mkv", "640x360:rate=30:duration=0.3 -c:v libx264 -preset ultrafast -pix_fmt yuv422p", false},
        // Standing upright by the container's display matrix: turned whole.
        {"turned.mp4", "320x240:rate=30:duration=0.3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", true},
    };
    for (const Case& c : cases) {
        const MadeVideo video(c.name, c.options, c.turned);
        ASSERT_TRUE(video.made()) << c.name;
        cv::VideoCapture capture(video.path(), cv::CAP_FFMPEG);
        ASSERT_TRUE(capture.isOpened()) << c.name;
        const std::unique_ptr<quorvane::VideoFrames> frames(open(video.path().c_str(), 2));
        ASSERT_NE(frames, nullptr) << c.name;
        EXPECT_EQ(frames->width, static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH))) << c.name;
        EXPECT_EQ(frames->height, static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))) << c.name;
        EXPECT_DOUBLE_EQ(frames->fps, capture.get(cv::CAP_PROP_FPS)) << c.name;
        EXPECT_EQ(frames->width < frames->height, c.turned) << c.name;
        int count = 0;
        cv::Mat expected;
        cv::Mat whole;
        cv::Mat byRows;
        double seconds = 0;
        while (capture.read(expected)) {
            ASSERT_TRUE(frames->next(seconds)) << c.name << " frame " << count;
            EXPECT_NEAR(seconds, count / 30.0, 1e-3) << c.name << " frame " << count;
            frames->convertRows(whole, 0, frames->height);
            EXPECT_EQ(cv::norm(whole, expected, cv::NORM_INF), 0) << c.name << " frame " << count;
            // An odd span, the rows a reading would ask for, and another
            // below it into the same picture.
            const int top = frames->height / 3 + 1;
            const int bottom = frames->height / 2 + 1;
            byRows = cv::Mat::zeros(frames->height, frames->width, CV_8UC3);
            frames->convertRows(byRows, top, bottom);
            frames->convertRows(byRows, bottom + 5, frames->height);
            for (const cv::Range rows : {cv::Range(top, bottom), cv::Range(bottom + 5, frames->height)}) {
                EXPECT_EQ(cv::norm(byRows.rowRange(rows), expected.rowRange(rows), cv::NORM_INF), 0)
                    << c.name << " frame " << count << " rows " << rows.start << "-" << rows.end;
            }
            // Regions as the tears and heights sample them, through the
            // blocks Pixels converts: odd corners, one across the right
            // edge and the bottom, one inside the rows converted above.
            cv::Mat sampled = cv::Mat::zeros(frames->height, frames->width, CV_8UC3);
            frames->convertRows(sampled, top, bottom);
            quorvane::Pixels pixels(sampled, cv::Size(frames->width, frames->height),
                                    [&](cv::Mat& bgr, cv::Rect region) { frames->convertRegion(bgr, region); });
            pixels.rowsConverted(top, bottom);
            const int w = frames->width;
            const int h = frames->height;
            const std::vector<cv::Rect> regions{{w / 5 + 1, h / 7 + 3, 37, 11},
                                                {w - 21, h - 9, 21, 9},
                                                {3, top + 1, w / 2, 5},
                                                {w / 2 - 1, 1, 2, 2}};
            for (const cv::Rect& region : regions) {
                const cv::Mat& got = pixels.region(region);
                EXPECT_EQ(cv::norm(got(region), expected(region), cv::NORM_INF), 0)
                    << c.name << " frame " << count << " region " << region;
            }
            ++count;
        }
        EXPECT_FALSE(frames->next(seconds)) << c.name;
        EXPECT_EQ(count, 9) << c.name;
    }
}

TEST(Video, AFileThatIsNoVideoIsNotOpened) {
    const QuorvaneOpenVideo open = moduleEntry();
    ASSERT_NE(open, nullptr) << dlerror();
    const std::string path = ::testing::TempDir() + "reader-video-" + std::to_string(getpid()) + "-none.mp4";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a video at all", f);
    std::fclose(f);
    EXPECT_EQ(open(path.c_str(), 2), nullptr);
    std::remove(path.c_str());
}

}  // namespace
