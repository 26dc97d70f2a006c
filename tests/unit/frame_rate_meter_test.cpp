/*
 * Feeds frame times in milliseconds to a FrameRateMeter and checks when it takes a sample and what
 * rate results. Each countFrame call adds one frame and returns true once more than 1000 ms have
 * passed since lastSampleTime; it then stores the average, clears the count and opens the next
 * window at that time. The clock is a signed 32-bit value that may wrap.
 */
#include "frame_rate_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The trailing underscore keeps these names apart from the macros of cstdint, which the
// preprocessor would replace.
constexpr std::int32_t INT32_MAX_ = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_ = std::numeric_limits<std::int32_t>::min();

}  // namespace

TEST(FrameRateMeter, FirstSampleAfterSixtyOneFramesIn1001Ms) {
    FrameRateMeter m{0, 0, 0.0f};
    for (int frame = 1; frame <= 60; ++frame) {
        ASSERT_FALSE(countFrame(m, frame * 16)) << "frame " << frame;
    }
    EXPECT_EQ(m.frameCount, 60);
    EXPECT_EQ(m.averageFps, 0.0f);
    ASSERT_TRUE(countFrame(m, 1001));
    EXPECT_EQ(m.averageFps, static_cast<float>(61 * 1000.0 / 1001.0));
    EXPECT_EQ(m.frameCount, 0);
    EXPECT_EQ(m.lastSampleTime, 1001);
}

// The limit is strict, but the frame at 1000 ms still counts, so the sample at 1001 ms covers two
// frames.
TEST(FrameRateMeter, ExactlyOneSecondTakesNoSample) {
    FrameRateMeter m{0, 0, 0.0f};
    EXPECT_FALSE(countFrame(m, 1000));
    EXPECT_EQ(m.frameCount, 1);
    EXPECT_TRUE(countFrame(m, 1001));
    EXPECT_EQ(m.averageFps, static_cast<float>(2000.0 / 1001.0));
}

TEST(FrameRateMeter, SlowStartSamplesOneFrame) {
    FrameRateMeter m{0, 0, 0.0f};
    EXPECT_TRUE(countFrame(m, 1500));
    EXPECT_EQ(m.averageFps, static_cast<float>(1000.0 / 1500.0));
}

TEST(FrameRateMeter, NextWindowCountsFromTheFrameAfterTheSample) {
    FrameRateMeter m{0, 0, 0.0f};
    ASSERT_TRUE(countFrame(m, 1500));
    // These 29 frames end at 2370 ms, within the window opened at 1500; the one at 2600 is the
    // 30th, 1100 ms in.
    for (int frame = 1; frame < 30; ++frame) {
        ASSERT_FALSE(countFrame(m, 1500 + frame * 30));
    }
    EXPECT_EQ(m.averageFps, static_cast<float>(1000.0 / 1500.0));  // unchanged between samples
    ASSERT_TRUE(countFrame(m, 2600));
    EXPECT_EQ(m.averageFps, static_cast<float>(30 * 1000.0 / 1100.0));
}

TEST(FrameRateMeter, ElapsedTimeAcrossTheClockWrap) {
    struct Case {
        std::int32_t earlier, now;
        std::uint32_t elapsed;
    };
    // From 500 below the maximum to 500 above the minimum is 500 steps, one for the wrap and 500
    // more: 1001.
    for (const Case& c : {Case{0, 1001, 1001}, Case{INT32_MAX_ - 500, INT32_MIN_ + 500, 1001},
                          Case{INT32_MAX_, INT32_MIN_, 1}, Case{-1, 1000, 1001},
                          Case{INT32_MIN_, INT32_MAX_, 0xFFFFFFFFu}}) {
        EXPECT_EQ(elapsedMillis(c.earlier, c.now), c.elapsed)
            << c.earlier << " -> " << c.now;
    }
}

TEST(FrameRateMeter, KeepsSamplingWhenTheClockWraps) {
    FrameRateMeter m{0, INT32_MAX_ - 400, 25.0f};
    // 59 frames 5 ms apart reach only 295 ms, short of the wrap at 401 ms.
    for (int frame = 1; frame < 60; ++frame) {
        ASSERT_FALSE(countFrame(m, INT32_MAX_ - 400 + frame * 5));
    }
    // 1100 ms after the last sample, on the far side of the wrap.
    ASSERT_TRUE(countFrame(m, INT32_MIN_ + 699));
    EXPECT_EQ(m.averageFps, static_cast<float>(60 * 1000.0 / 1100.0));
    EXPECT_EQ(m.lastSampleTime, INT32_MIN_ + 699);
}
