// A directory on the command line stands for the photos and videos in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// A directory of its own for the test, removed with everything in it; the
// process id keeps two runs at once (two build trees) out of each other's.
class TempDirectory {
public:
    TempDirectory() {
        path_ = ::testing::TempDir() + "reader-directory-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }

    std::string make(const std::string& name) const {
        const std::string path = path_ + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        return path;
    }
    void picture(const std::string& name, const std::string& extension = ".png") const {
        std::vector<std::uint8_t> encoded;
        cv::imencode(extension, cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 80, 120)), encoded);
        write(name, std::string(encoded.begin(), encoded.end()));
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(make(name), std::ios::binary) << content;
    }

private:
    std::string path_;
};

TEST(Directory, ListsItsPicturesAndVideosByContentInNameOrder) {
    const TempDirectory dir;
    dir.picture("a.jpg", ".jpg");
    dir.picture("Z.png");             // capitals before small letters
    dir.picture("photo.txt");         // a PNG, whatever its name
    dir.write("clip.mp4", std::string("\0\0\0\x20" "ftypisom", 12) + std::string(64, '\0'));
    dir.write("notes.jpg", "a text, whatever its name\n");
    dir.write("empty.jpg", "");
    dir.picture("album.jpg/inside.png");  // a subdirectory: not read
    fs::create_symlink(dir.path() + "/Z.png", dir.make("link.png"));
    fs::create_symlink(dir.path() + "/gone.png", dir.make("dangling.png"));

    std::string error;
    const std::vector<std::string> found = quorvane::picturesIn(dir.path(), error);
    EXPECT_EQ(error, "");
    const std::string d = dir.path() + "/";
    EXPECT_EQ(found, (std::vector<std::string>{d + "Z.png", d + "a.jpg", d + "clip.mp4",
                                               d + "link.png", d + "photo.txt"}));
    // A directory given with its slash: no double one in the names.
    EXPECT_EQ(quorvane::picturesIn(d, error).front(), d + "Z.png");

    EXPECT_TRUE(quorvane::picturesIn(dir.path() + "/missing", error).empty());
    EXPECT_EQ(error, "cannot list the directory: No such file or directory");
}

TEST(Directory, ExpandsEachDirectoryInPlaceAndRefusesOneWithoutPictures) {
    const TempDirectory dir;
    dir.picture("photos/2.png");
    dir.picture("photos/1.png");
    dir.write("texts/readme.txt", "nothing to read here\n");
    dir.picture("texts/deeper/3.png");
    fs::create_directories(dir.make("empty"));
    dir.picture("single.png");
    const std::string d = dir.path() + "/";

    const std::vector<quorvane::Input> inputs = quorvane::expandDirectories(
        {d + "single.png", d + "photos", d + "empty", d + "texts", d + "missing.jpg"});
    struct Want {
        std::string path;
        std::string error;
    };
    const std::vector<Want> want{
        {d + "single.png", ""},
        {d + "photos/1.png", ""},
        {d + "photos/2.png", ""},
        {d + "empty", "the directory is empty"},
        {d + "texts", "no photo or video directly in the directory"},
        // Not a directory: read as a file, which says what is wrong.
        {d + "missing.jpg", ""},
    };
    ASSERT_EQ(inputs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(inputs[i].path, want[i].path) << i;
        EXPECT_EQ(inputs[i].error, want[i].error) << i;
    }

    // Refused as an unreadable file is: no reading, one file error.
    const quorvane::FileResult refused = quorvane::refusedDirectory(inputs[3]);
    EXPECT_EQ(refused.kind, "directory");
    EXPECT_EQ(refused.error, "the directory is empty");
    EXPECT_EQ(refused.summary.used(), 0);
    EXPECT_EQ(refused.summary.leftOut.at("file error"), 1);
}

}  // namespace
