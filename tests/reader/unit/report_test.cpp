// The table's wording of counts: one of a unit is singular.
#include <gtest/gtest.h>

#include <sstream>

#include "report.h"

namespace {

// Only exactly 1 is singular: 11 ends in a one and -1 has a size of one, yet both take the plural.
TEST(Counted, OneIsSingularEveryOtherCountPlural) {
    struct Case {
        long long n;
        const char* unit;
        const char* text;
    };
    const std::vector<Case> cases{
        {0, "frame", "0 frames"}, {1, "frame", "1 frame"},   {2, "frame", "2 frames"},
        {1, "file", "1 file"},    {11, "file", "11 files"},  {-1, "frame", "-1 frames"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quorvane::counted(c.n, c.unit), c.text);
    }
}

// The refresh is left at its defaults, which the expected text gives as 60 Hz: one frame is 1000 /
// 60 = 16.7 ms, two are 33.3 ms.
TEST(Counted, TheTableSaysOneFrameAndOneFile) {
    quorvane::Reading reading;
    reading.status = quorvane::ReadingStatus::Ok;
    reading.lag = 1;
    EXPECT_EQ(quorvane::describeReading(reading), "lag 1 frame (16.7 ms at 60 Hz, from the --refresh option)");
    reading.lag = 2;
    EXPECT_EQ(quorvane::describeReading(reading), "lag 2 frames (33.3 ms at 60 Hz, from the --refresh option)");

    quorvane::FileResult video;
    video.path = "one.mp4";
    video.kind = "video";
    video.fps = 30;
    // The reading still has a lag of 2, so the "1 frame" expected below comes from the number of
    // readings, not from the lag.
    video.readings.push_back(reading);
    std::ostringstream out;
    quorvane::writeTable(out, {video}, video.summary);
    EXPECT_NE(out.str().find("one.mp4 (video): 1 frame at 30 fps\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Summary over 1 file:\n"), std::string::npos) << out.str();
}

}  // namespace
