// Telling a file's kind from its bytes, and refusing bad files before
// decoding them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "files.h"
#include "input.h"

namespace {

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(Sniff, KnowsTheKindFromTheFirstBytes) {
    struct Case {
        std::string head;
        quorvane::FileKind kind;
        const char* name;
    };
    const std::vector<Case> cases{
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), quorvane::FileKind::Photo, "JPEG"},
        {"\x89PNG\r\n\x1A\n....", quorvane::FileKind::Photo, "PNG"},
        {"GIF89a......", quorvane::FileKind::Photo, "GIF"},
        {std::string("BM") + std::string(30, '\0'), quorvane::FileKind::Photo, "BMP"},
        {std::string("II*\0", 4), quorvane::FileKind::Photo, "TIFF"},
        {"RIFF\x10\x20\x30\x40WEBPVP8 ", quorvane::FileKind::Photo, "WebP"},
        {std::string("\0\0\0\x20" "ftypisom", 12), quorvane::FileKind::Video, "MP4/MOV"},
        {std::string("\0\0\0\x14" "ftypqt  ", 12), quorvane::FileKind::Video, "MP4/MOV"},
        {"\x1A\x45\xDF\xA3....", quorvane::FileKind::Video, "Matroska/WebM"},
        {"RIFF\x10\x20\x30\x40" "AVI LIST", quorvane::FileKind::Video, "AVI"},
        {"Hello, this is text", quorvane::FileKind::Unknown, "unknown"},
        {"", quorvane::FileKind::Unknown, "unknown"},
    };
    for (const Case& c : cases) {
        const quorvane::Sniffed s = quorvane::sniff(bytes(c.head));
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_STREQ(s.name, c.name);
    }
}

TEST(Header, ReadsTheDeclaredSizeOfJpegAndPng) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(7, 13, CV_8UC3, cv::Scalar(1, 2, 3)), png);
    const quorvane::DeclaredSize p = quorvane::declaredSize(png, quorvane::ImageFormat::Png);
    EXPECT_EQ(p.width, 13);
    EXPECT_EQ(p.height, 7);
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(9, 21, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
    const quorvane::DeclaredSize j = quorvane::declaredSize(jpeg, quorvane::ImageFormat::Jpeg);
    EXPECT_EQ(j.width, 21);
    EXPECT_EQ(j.height, 9);
    for (const char* extension : {".tiff", ".webp"}) {
        std::vector<std::uint8_t> encoded;
        cv::imencode(extension, cv::Mat(11, 17, CV_8UC3, cv::Scalar(1, 2, 3)), encoded);
        const quorvane::DeclaredSize size = quorvane::declaredSize(encoded, quorvane::sniff(encoded).format);
        EXPECT_EQ(size.width, 17) << extension;
        EXPECT_EQ(size.height, 11) << extension;
    }
    EXPECT_TRUE(quorvane::looksComplete(jpeg, quorvane::ImageFormat::Jpeg));
    jpeg.resize(jpeg.size() / 2);
    EXPECT_FALSE(quorvane::looksComplete(jpeg, quorvane::ImageFormat::Jpeg));
    png.resize(png.size() - 4);
    EXPECT_FALSE(quorvane::looksComplete(png, quorvane::ImageFormat::Png));
}

class TempFile {
public:
    explicit TempFile(const std::vector<std::uint8_t>& content) {
        path_ = ::testing::TempDir() + "reader-input-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(Files, AHugeDeclaredSizeIsRefusedBeforeDecoding) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)), png);
    // IHDR's width and height: 100000 x 100000.
    for (const std::size_t at : {16U, 20U}) {
        png[at] = 0x00;
        png[at + 1] = 0x01;
        png[at + 2] = 0x86;
        png[at + 3] = 0xA0;
    }
    const TempFile file(png);
    const quorvane::FileResult r = quorvane::read(file.path(), quorvane::Settings{});
    EXPECT_EQ(r.kind, "photo");
    EXPECT_NE(r.error.find("100000x100000"), std::string::npos) << r.error;
    EXPECT_TRUE(r.readings.empty());
}

TEST(Files, EachBadFileGetsItsOwnMessage) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(9, 9, 9)), jpeg);
    std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    std::vector<std::uint8_t> corrupt = jpeg;
    // Its tables and frame header overwritten; the signature and the end
    // marker left.
    std::fill(corrupt.begin() + 4, corrupt.begin() + 300, 0x00);
    struct Case {
        std::vector<std::uint8_t> content;
        const char* message;
    };
    const std::vector<Case> cases{
        {{}, "the file is empty"},
        {bytes("just some text\n"), "not a picture or video this program reads"},
        {truncated, "the JPEG file is truncated"},
        {corrupt, "the JPEG data cannot be decoded"},
        {jpeg, "no screen showing the pattern was found in the picture"},
    };
    for (const Case& c : cases) {
        const TempFile file(c.content);
        const quorvane::FileResult r = quorvane::read(file.path(), quorvane::Settings{});
        EXPECT_EQ(r.error, c.message);
        EXPECT_TRUE(r.summary.lags.empty());
        EXPECT_EQ(r.summary.discarded(), 1);
    }
    EXPECT_EQ(quorvane::read("/nonexistent/x.jpg", quorvane::Settings{}).error, "cannot open the file");
}

}  // namespace
