// Telling a file's kind from its bytes, and refusing bad files before
// decoding them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "files.h"
#include "input.h"
#include "workers.h"

namespace {

// Copies the string's full length, so zero bytes inside it survive, provided the string itself was
// built with an explicit length.
std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(Sniff, KnowsTheKindFromTheFirstBytes) {
    struct Case {
        std::string head;
        quorvane::FileKind kind;
        const char* name;
    };
    // Heads that contain a zero byte are given their length, because a string built from a bare
    // literal would end at the first zero. The literals are split before "ftyp" and "AVI" because
    // a hex escape takes in every hex digit that follows: \x18f would be read as one number. Two
    // containers need more than their first bytes: the brand after "ftyp" tells HEIF from MP4/MOV,
    // and the word at byte 8 of a RIFF file tells WebP from AVI.
    const std::vector<Case> cases{
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), quorvane::FileKind::Photo, "JPEG"},
        {"\x89PNG\r\n\x1A\n....", quorvane::FileKind::Photo, "PNG"},
        {"GIF89a......", quorvane::FileKind::Photo, "GIF"},
        {std::string("BM") + std::string(30, '\0'), quorvane::FileKind::Photo, "BMP"},
        {std::string("II*\0", 4), quorvane::FileKind::Photo, "TIFF"},
        {"RIFF\x10\x20\x30\x40WEBPVP8 ", quorvane::FileKind::Photo, "WebP"},
        {std::string("\0\0\0\x18" "ftypheic", 12), quorvane::FileKind::Photo, "HEIF"},
        {std::string("\0\0\0\x18" "ftypmif1", 12), quorvane::FileKind::Photo, "HEIF"},
        {std::string("\0\0\0\x1C" "ftypavif", 12), quorvane::FileKind::Photo, "HEIF"},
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
    // cv::Mat takes rows first, so this is 13 wide and 7 high. The sides differ in every picture
    // here so that a swapped width and height would fail.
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
        // The format comes from sniff here, so this loop also checks that sniff and declaredSize
        // agree on it.
        const quorvane::DeclaredSize size = quorvane::declaredSize(encoded, quorvane::sniff(encoded).format);
        EXPECT_EQ(size.width, 17) << extension;
        EXPECT_EQ(size.height, 11) << extension;
    }
    EXPECT_TRUE(quorvane::looksComplete(jpeg, quorvane::ImageFormat::Jpeg));
    // Cutting the file in half takes away the end marker, which a complete JPEG must have.
    jpeg.resize(jpeg.size() / 2);
    EXPECT_FALSE(quorvane::looksComplete(jpeg, quorvane::ImageFormat::Jpeg));
    // A PNG ends with its IEND chunk, whose last four bytes are the checksum. Without them the
    // chunk's name is still present, but the chunk is not whole.
    png.resize(png.size() - 4);
    EXPECT_FALSE(quorvane::looksComplete(png, quorvane::ImageFormat::Png));
}

// Puts bytes on disk for as long as the object lives, for the tests that go through quorvane::read
// with a path. The name depends only on the running test, so two objects alive at once in one test
// would share a file; the loops below make one per pass, and it is removed before the next is
// written.
class TempFile {
public:
    explicit TempFile(const std::vector<std::uint8_t>& content) {
        path_ = ::testing::TempDir() + "reader-input-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The stream is local to the constructor, so it is flushed and closed before a test can
        // open the path. Empty content still creates a file, of zero bytes, which the empty-file
        // case relies on.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // A copy would remove the same file a second time, possibly while the first object still needs
    // it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A picture with a photo's detail: a gradient, noise and sharp edges, of
// a size that is no multiple of JPEG's blocks.
cv::Mat photoLike(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blue rises from left to right and green from top to bottom, both staying below 255.
            // Red alternates between 40 and 220 in diagonal stripes 32 pixels wide, which gives
            // the sharp edges.
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(x * 255 / width),
                                                    static_cast<std::uint8_t>(y * 255 / height),
                                                    static_cast<std::uint8_t>((x + y) % 64 < 32 ? 40 : 220));
        }
    }
    cv::Mat noise(picture.size(), CV_8UC3);
    // The upper bound is exclusive, so the noise is 0 to 39; added to 220 it can pass 255, where
    // the sum saturates. The generator is not reseeded, so two calls give different pictures. The
    // tests compare decodings of the same bytes, so this does not matter to them.
    cv::randu(noise, 0, 40);
    picture += noise;
    return picture;
}

// In `parameters` each flag is followed by its value, as imencode expects; an empty list leaves
// OpenCV's defaults.
std::vector<std::uint8_t> encoded(const cv::Mat& picture, const std::vector<int>& parameters = {}) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", picture, jpeg, parameters);
    return jpeg;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type come first because cv::norm throws on pictures that differ in them. NORM_INF
    // is the largest difference in any channel, so zero means that every value is equal, with no
    // tolerance for rounding.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Jpeg, DecodesToTheSamePixelsAsOpenCV) {
    const cv::Mat picture = photoLike(203, 117);
    cv::Mat gray;
    // Gives a JPEG with one component. IMREAD_COLOR still returns three channels for it and
    // samePixels compares types, so decodeJpeg has to do the same.
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
    };
    const std::vector<Case> cases{
        {"4:2:0", encoded(picture, {cv::IMWRITE_JPEG_QUALITY, 90})},
        {"optimised tables", encoded(picture, {cv::IMWRITE_JPEG_OPTIMIZE, 1})},
        {"progressive", encoded(picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart intervals", encoded(picture, {cv::IMWRITE_JPEG_RST_INTERVAL, 3})},
        {"grey", encoded(gray)},
    };
    // libjpeg's DCT scaling against OpenCV's reduced reads, which use it.
    const std::vector<std::pair<int, int>> scales{
        {1, cv::IMREAD_COLOR}, {2, cv::IMREAD_REDUCED_COLOR_2}, {4, cv::IMREAD_REDUCED_COLOR_4},
        {8, cv::IMREAD_REDUCED_COLOR_8}};
    for (const Case& c : cases) {
        // libjpeg rounds a scaled size up: at 1/8, 203x117 becomes 26x15. A decoder that rounded
        // down would fail on the size alone.
        for (const auto& [scale, flag] : scales) {
            std::string error;
            const cv::Mat ours = quorvane::decodeJpeg(c.jpeg, error, scale);
            EXPECT_TRUE(error.empty()) << c.name << ": " << error;
            EXPECT_TRUE(samePixels(ours, cv::imdecode(c.jpeg, flag))) << c.name << " at 1/" << scale;
        }
    }
}

// A tall picture is decoded in two parts at once when a core is lent: the
// rows where the parts meet take the colour upsampled from the rows above,
// as one decoding gives them.
TEST(Jpeg, DecodesInTwoPartsAtOnceToTheSamePixels) {
    // Neither side is a multiple of the 16-pixel blocks of 4:2:0: 1501 rows are 93 block rows and
    // 13 rows over, so the last block row is only partly shown.
    const cv::Mat picture = photoLike(331, 1501);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
        {"4:2:0", encoded(picture, {cv::IMWRITE_JPEG_QUALITY, 90})},
        {"optimised tables", encoded(picture, {cv::IMWRITE_JPEG_OPTIMIZE, 1})},
        {"restart intervals", encoded(picture, {cv::IMWRITE_JPEG_RST_INTERVAL, 5})},
        {"progressive", encoded(picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
    };
    // The core is lent before `borrowing` is made, and the inner scope ends the borrowing before
    // the loan is taken back.
    quorvane::lendCores(1);
    {
        const quorvane::BorrowingCores borrowing;
        for (const auto& [name, jpeg] : cases) {
            std::string error;
            const cv::Mat ours = quorvane::decodeJpeg(jpeg, error);
            EXPECT_TRUE(error.empty()) << name << ": " << error;
            EXPECT_TRUE(samePixels(ours, cv::imdecode(jpeg, cv::IMREAD_COLOR))) << name;
        }
    }
    // Balances the loan above for the tests that follow in this process. The loop uses EXPECT and
    // not ASSERT, so a mismatch cannot return early and skip this call.
    quorvane::lendCores(-1);
}

// `jpeg` with an APP1 EXIF segment after its JFIF one that holds only the
// orientation tag, in the byte order given ("MM" or "II").
std::vector<std::uint8_t> withOrientation(const std::vector<std::uint8_t>& jpeg, int orientation, bool little) {
    // Each field's bytes, most significant first; reversed for "II".
    const std::vector<std::vector<std::uint8_t>> fields{
        {'M', 'M'}, {0, 42}, {0, 0, 0, 8},                      // the header: the directory at 8
        {0, 1},                                                 // one entry:
        {0x01, 0x12}, {0, 3}, {0, 0, 0, 1},                     // orientation, one SHORT,
        {0, static_cast<std::uint8_t>(orientation)}, {0, 0},    // its value, padded
        {0, 0, 0, 0},                                           // no next directory
    };
    std::vector<std::uint8_t> tiff;
    // Taken by value, since the reversal changes the field. Each field is reversed alone, so their
    // order stays: for orientation 6 the value {0, 6} becomes {6, 0}, and its padding still
    // follows it.
    for (std::vector<std::uint8_t> f : fields) {
        if (little) {
            std::reverse(f.begin(), f.end());
        }
        tiff.insert(tiff.end(), f.begin(), f.end());
    }
    if (little) {
        // "MM" reads the same reversed, so the byte order mark has to be set by hand.
        tiff[0] = tiff[1] = 'I';
    }
    // The six-byte "Exif" identifier stands before the TIFF header, and the directory's offset of
    // 8 counts from that header, not from the identifier.
    std::vector<std::uint8_t> body = bytes(std::string("Exif\0\0", 6));
    body.insert(body.end(), tiff.begin(), tiff.end());
    // The segment's length is at bytes 4 and 5, after the start marker and the segment's own
    // marker, and counts itself but not the marker. A length of 16 gives 4 + 16 = 20. This holds
    // only for a JPEG whose first segment directly follows the start marker, as the encoder writes
    // it.
    const std::size_t jfifEnd = 4 + (std::size_t{jpeg[4]} << 8U) + jpeg[5];
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(jfifEnd));
    out.push_back(0xFF);
    out.push_back(0xE1);
    // The length includes its own two bytes: 6 for the identifier and 26 of TIFF give 34, stored
    // as 0x00 0x22. JPEG lengths are big-endian, whichever byte order the TIFF part uses.
    out.push_back(static_cast<std::uint8_t>((body.size() + 2) >> 8U));
    out.push_back(static_cast<std::uint8_t>((body.size() + 2) & 0xFFU));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + static_cast<long>(jfifEnd), jpeg.end());
    return out;
}

TEST(Jpeg, StandsEachExifOrientationUpright) {
    // Stored 64x32: its top-left block red, its top-right one blue, the
    // rest grey.
    cv::Mat stored(32, 64, CV_8UC3, cv::Scalar(128, 128, 128));
    // Colours are in BGR order, so this is red and the next is blue. Both blocks lie on the
    // 16-pixel grid, so halved colour resolution does not mix them with the grey inside one block.
    stored(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar(0, 0, 255));
    stored(cv::Rect(48, 0, 16, 16)).setTo(cv::Scalar(255, 0, 0));
    const std::vector<std::uint8_t> jpeg = encoded(stored, {cv::IMWRITE_JPEG_QUALITY, 95});
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    struct Case {
        int orientation;
        Corner red;   // where the stored top-left corner stands
        Corner blue;  // and the stored top-right one
    };
    // EXIF's meaning of each: where the stored first row and first column
    // stand in the picture as seen.
    const std::vector<Case> cases{
        {1, TopLeft, TopRight},      {2, TopRight, TopLeft},      {3, BottomRight, BottomLeft},
        {4, BottomLeft, BottomRight}, {5, TopLeft, BottomLeft},   {6, TopRight, BottomRight},
        {7, BottomRight, TopRight},  {8, BottomLeft, TopLeft},
    };
    auto colourAt = [](const cv::Mat& m, Corner c) {
        constexpr int IN = 5;  // pixels in from the corner, inside its block
        // For orientation 6 the upright picture is 32x64 and red belongs at the top right: x = 32
        // - 1 - 5 = 26, y = 5.
        const int x = c == TopRight || c == BottomRight ? m.cols - 1 - IN : IN;
        const int y = c == BottomLeft || c == BottomRight ? m.rows - 1 - IN : IN;
        return m.at<cv::Vec3b>(y, x);
    };
    // The limits leave room for JPEG's losses, while the grey of 128 fails both tests.
    auto isRed = [](cv::Vec3b p) { return p[2] > 200 && p[0] < 60; };
    auto isBlue = [](cv::Vec3b p) { return p[0] > 200 && p[2] < 60; };
    for (const Case& c : cases) {
        for (const bool little : {false, true}) {
            const std::vector<std::uint8_t> file = withOrientation(jpeg, c.orientation, little);
            EXPECT_EQ(quorvane::exifOrientation(file), c.orientation);
            std::string error;
            const cv::Mat upright = quorvane::decodeJpeg(file, error);
            // An ASSERT, because colourAt would read outside an empty picture.
            ASSERT_FALSE(upright.empty()) << error;
            // Orientations 5 to 8 exchange rows and columns, so the stored 64x32 stands 32x64.
            const bool turned = c.orientation >= 5;
            EXPECT_EQ(upright.cols, turned ? 32 : 64) << c.orientation;
            EXPECT_TRUE(isRed(colourAt(upright, c.red))) << c.orientation << ": " << colourAt(upright, c.red);
            EXPECT_TRUE(isBlue(colourAt(upright, c.blue))) << c.orientation << ": " << colourAt(upright, c.blue);
            // imdecode applies the EXIF orientation itself with this flag, so it serves as a
            // second opinion on every pixel, not only on the two corners.
            EXPECT_TRUE(samePixels(upright, cv::imdecode(file, cv::IMREAD_COLOR))) << c.orientation;
        }
    }
    // Without an EXIF segment, or with a value outside 1 to 8, the picture counts as upright.
    EXPECT_EQ(quorvane::exifOrientation(jpeg), 1);
    EXPECT_EQ(quorvane::exifOrientation(withOrientation(jpeg, 9, false)), 1);
}

TEST(Jpeg, DecodesARegionAloneToTheWholePicturesPixels) {
    const cv::Mat picture = photoLike(203, 117);
    const std::vector<std::uint8_t> plain = encoded(picture, {cv::IMWRITE_JPEG_QUALITY, 90});
    const std::vector<std::uint8_t> progressive = encoded(picture, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    for (const auto* jpeg : {&plain, &progressive}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::vector<std::uint8_t> file = withOrientation(*jpeg, orientation, false);
            std::string error;
            const cv::Mat whole = quorvane::decodeJpeg(file, error);
            ASSERT_FALSE(whole.empty()) << error;
            // Inside, at odd places and sizes; at each edge; the whole.
            const std::vector<cv::Rect> regions{
                {37, 21, 29, 33}, {1, 1, 9, 7}, {0, 0, 40, 16}, {whole.cols - 23, whole.rows - 17, 23, 17},
                {0, 50, whole.cols, 3}, {60, 0, 1, whole.rows}, {0, 0, whole.cols, whole.rows}};
            // Regions are in the upright picture's coordinates, since each is compared with a cut
            // from the turned whole. The fixed ones fit both 203x117 and 117x203. Equality up to a
            // region's border is strict: upsampled colour there can depend on samples outside the
            // region.
            for (const cv::Rect& r : regions) {
                const cv::Mat part = quorvane::decodeJpegRegion(file, r, error);
                EXPECT_TRUE(samePixels(part, whole(r)))
                    << "orientation " << orientation << ", " << r << (jpeg == &plain ? "" : ", progressive");
            }
        }
    }
}

TEST(Jpeg, ABrokenOneGivesAnErrorAndPrintsNothing) {
    const std::vector<std::uint8_t> jpeg = encoded(photoLike(96, 64));
    std::vector<std::uint8_t> noTables = jpeg;
    // The first four bytes stay, so the data still begins like a JPEG, but the headers and tables
    // that follow are lost.
    std::fill(noTables.begin() + 4, noTables.begin() + 300, 0x00);
    // Its entropy-coded data scrambled, markers kept: libjpeg warns and
    // decodes what it can.
    std::vector<std::uint8_t> scrambled = jpeg;
    const std::size_t scan = std::search(jpeg.begin(), jpeg.end(), std::begin("\xFF\xDA"), std::end("\xFF\xDA") - 1) -
                             jpeg.begin();
    // Starts beyond the scan header, which takes 14 bytes for three components, and stops 20 bytes
    // before the end, so the end marker survives.
    for (std::size_t i = scan + 20; i + 20 < scrambled.size(); ++i) {
        // A byte of 0xFF and the one after it are left alone, so existing markers and stuffed
        // zeros keep their meaning. The limit of 0xFE keeps new ones from arising: 0xFE itself
        // maps to 1791 % 256 = 255, which would start a marker.
        if (jpeg[i] != 0xFF && jpeg[i - 1] != 0xFF) {
            scrambled[i] = static_cast<std::uint8_t>(std::min((jpeg[i] * 7 + 13) % 256, 0xFE));
        }
    }
    // decodeJpeg accepts this half file and returns a picture; refusing a truncated JPEG is left
    // to quorvane::read, as EachBadFileGetsItsOwnMessage shows.
    const std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"no tables", noTables, false},
        {"scrambled", scrambled, true},
        {"truncated", truncated, true},
        {"the signature alone", {0xFF, 0xD8}, false},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        std::string error;
        const cv::Mat decoded = quorvane::decodeJpeg(c.data, error);
        // libjpeg's default handlers print to stderr, so this shows that they are not in use, even
        // for data that only causes warnings. Fetching the text also ends the capture, which must
        // happen before the next pass starts another.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(decoded.empty(), !c.decodes) << c.name;
        // A picture and an error exclude each other: data that decodes with warnings leaves the
        // error empty.
        EXPECT_EQ(error.empty(), c.decodes) << c.name << ": " << error;
    }
}

TEST(Files, AHugeDeclaredSizeIsRefusedBeforeDecoding) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)), png);
    // IHDR's width and height: 100000 x 100000.
    for (const std::size_t at : {16U, 20U}) {
        // Width starts at byte 16, after the 8-byte signature and the chunk's length and name;
        // height follows at 20. 0x000186A0 is 65536 + 34304 + 160 = 100000. The chunk's checksum
        // is left as it was and no longer matches, so the expected message has to come from the
        // declared size, before a decoder looks at the chunk.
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
    // Each case gets one step further than the one before: there are bytes, they are a JPEG, its
    // end is present, it decodes, and then it shows no screen. A changed order of checks in
    // quorvane::read would show up as another case's message.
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
        // A bad file counts as exactly one discarded result, so that totals over several files add
        // up.
        EXPECT_EQ(r.summary.discarded(), 1);
    }
    EXPECT_EQ(quorvane::read("/nonexistent/x.jpg", quorvane::Settings{}).error, "cannot open the file");
}

// A stand-in for an MP4: its first box, ftyp, and some bytes.
std::vector<std::uint8_t> fakeVideo() {
    // The box's declared size, 0x18, is the 24 bytes given here, so the box itself is well formed
    // and the data is recognised as MP4.
    std::vector<std::uint8_t> v = bytes(std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24));
    // The filler makes no valid second box: its size and name would both be read from bytes of
    // 0x42.
    v.resize(1000, 0x42);
    return v;
}

// `jpeg` with an APP1 XMP segment after its start, and `tail` after it.
std::vector<std::uint8_t> withXmp(const std::vector<std::uint8_t>& jpeg, const std::string& xmp,
                                  const std::vector<std::uint8_t>& tail) {
    // The identifier is 28 characters and a closing zero, which the explicit length of 29 keeps.
    const std::string body = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    // The new segment goes directly after the two-byte start marker, ahead of the JFIF one, unlike
    // in withOrientation.
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    // Two bytes hold the length, so `xmp` must keep the body within 65533 bytes. With an empty
    // `xmp` the value is 29 + 2 = 31.
    out.push_back(static_cast<std::uint8_t>((body.size() + 2) >> 8U));
    out.push_back(static_cast<std::uint8_t>((body.size() + 2) & 0xFFU));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(MotionPhoto, FindsTheAppendedVideoAsEachPhoneMarksIt) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(9, 90, 200)), jpeg);
    const std::vector<std::uint8_t> video = fakeVideo();
    const std::string length = std::to_string(video.size());
    const std::string directory = "<Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" "
                                  "Item:Length=\"" + length + "\" Item:Padding=\"0\"/>";
    // The 16-byte marker stands before the video and is not part of it, so the expected length is
    // the video's alone.
    std::vector<std::uint8_t> samsung = bytes("MotionPhoto_Data");
    samsung.insert(samsung.end(), video.begin(), video.end());
    // The metadata still declares 1000 bytes while only 400 follow, so the result must give what
    // is there and say so in the note.
    const std::vector<std::uint8_t> half(video.begin(), video.begin() + 400);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::int64_t videoFromEnd;  // 0: none found; -1: no motion photo at all
        const char* note;           // in the note, or "" for none
    };
    const std::vector<Case> cases{
        {"the container directory", withXmp(jpeg, "GCamera:MotionPhoto=\"1\" " + directory, video),
         static_cast<std::int64_t>(video.size()), ""},
        {"MicroVideoOffset", withXmp(jpeg, "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" + length + "\"", video),
         static_cast<std::int64_t>(video.size()), ""},
        {"Samsung's marker", withXmp(jpeg, "", samsung), static_cast<std::int64_t>(video.size()), ""},
        {"a video right after the picture", withXmp(jpeg, "", video), static_cast<std::int64_t>(video.size()), ""},
        {"its video cut short", withXmp(jpeg, "GCamera:MotionPhoto=\"1\" " + directory, half), 400, "cut short"},
        {"its video missing", withXmp(jpeg, "GCamera:MotionPhoto=\"1\" " + directory, {}), 0, "missing"},
        {"a plain JPEG", jpeg, -1, ""},
    };
    for (const Case& c : cases) {
        // The end of the picture itself, where `tail` begins; for the plain JPEG it is the end of
        // the file. appendedVideo takes it as its starting point.
        const std::size_t end = quorvane::jpegEnd(c.file);
        ASSERT_GT(end, 0U) << c.name;
        const std::optional<quorvane::AppendedVideo> v = quorvane::appendedVideo(c.file, end);
        if (c.videoFromEnd < 0) {
            EXPECT_FALSE(v.has_value()) << c.name;
            EXPECT_EQ(end, c.file.size()) << c.name;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(v->length, c.videoFromEnd) << c.name;
        // A missing video still gives a result, with length 0 and a note, and its offset is not
        // checked. In the other cases the video reaches the end of the file, so the offset is the
        // file's size less the video's.
        if (c.videoFromEnd > 0) {
            EXPECT_EQ(v->offset, static_cast<std::int64_t>(c.file.size()) - c.videoFromEnd) << c.name;
        }
        // Searching for an empty text succeeds in any note, so the next line is what requires the
        // note to be empty in those cases.
        EXPECT_NE(v->note.find(c.note), std::string::npos) << c.name << ": " << v->note;
        EXPECT_EQ(v->note.empty(), *c.note == '\0') << c.name << ": " << v->note;
    }
}

TEST(MotionPhoto, APhotoWhoseVideoIsBrokenIsReadWithANote) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(9, 9, 9)), jpeg);
    // A video whose first box says MP4 and nothing after it does.
    const TempFile file(withXmp(jpeg, "", fakeVideo()));
    const quorvane::FileResult r = quorvane::read(file.path(), quorvane::Settings{});
    EXPECT_EQ(r.kind, "photo");
    ASSERT_EQ(r.readings.size(), 1U);  // the photo's, not "the JPEG file is truncated"
    // The file's own error speaks of the photo; the video's failure appears only in the note and
    // in its own entry below.
    EXPECT_EQ(r.error, "no screen showing the pattern was found in the picture");
    EXPECT_NE(r.note.find("the motion photo's video"), std::string::npos) << r.note;
    // An ASSERT, because the next line indexes the first entry.
    ASSERT_EQ(r.video.size(), 1U);
    EXPECT_FALSE(r.video[0].error.empty());
}

TEST(Heif, AFileThatCannotBeDecodedSaysSo) {
    // The ftyp of a HEIC, then nothing libheif can read.
    std::vector<std::uint8_t> heic = bytes(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
    // The ftyp box declares 24 bytes, so what follows is filler, not a readable box.
    heic.resize(200, 0x11);
    const TempFile file(heic);
    const quorvane::FileResult r = quorvane::read(file.path(), quorvane::Settings{});
    // Kind and format come from the first bytes, so they are filled in even though decoding fails.
    EXPECT_EQ(r.kind, "photo");
    EXPECT_EQ(r.format, "HEIF");
    // (libheif's own words with the program; here, beside a test binary
    // that has no module folder, why the module is not there.)
    EXPECT_EQ(r.error.rfind("the HEIF photo cannot be decoded: ", 0), 0U) << r.error;
    // A photo that decodes but shows no screen keeps its one reading, as in the test above; one
    // that cannot be decoded has none.
    EXPECT_TRUE(r.readings.empty());
}

}  // namespace
