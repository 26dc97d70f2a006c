// A file's readings, held compactly (quorvane::Readings), come back the
// same as they were put in, whatever they share with the readings before.
#include <gtest/gtest.h>

#include "quorvane/read.h"

namespace {

using quorvane::Reading;
using quorvane::ScreenResult;

// Every field of two screens, each its own failure.
void expectSameScreen(const ScreenResult& a, const ScreenResult& b, const std::string& where) {
    // Floating-point values are compared with no tolerance, here and in expectSame, so a store
    // that rounds a number to save room fails.
    EXPECT_EQ(a.corners, b.corners) << where;
    EXPECT_EQ(a.profile, b.profile) << where;
    EXPECT_EQ(a.lattice.offset, b.lattice.offset) << where;
    EXPECT_EQ(a.lattice.spacing, b.lattice.spacing) << where;
    EXPECT_EQ(a.lattice.bend2, b.lattice.bend2) << where;
    EXPECT_EQ(a.lattice.bend3, b.lattice.bend3) << where;
    EXPECT_EQ(a.lattice.contrast, b.lattice.contrast) << where;
    EXPECT_EQ(a.lattice.noise, b.lattice.noise) << where;
    EXPECT_EQ(a.lattice.linesFound, b.lattice.linesFound) << where;
    EXPECT_EQ(a.lattice.endsFound, b.lattice.endsFound) << where;
    EXPECT_EQ(a.lattice.firstFaded, b.lattice.firstFaded) << where;
    EXPECT_EQ(a.lattice.found, b.lattice.found) << where;
    EXPECT_EQ(a.slot.slot, b.slot.slot) << where;
    EXPECT_EQ(a.slot.otherSlot, b.slot.otherSlot) << where;
    EXPECT_EQ(a.slot.weight, b.slot.weight) << where;
    EXPECT_EQ(a.slot.slotValue, b.slot.slotValue) << where;
    EXPECT_EQ(a.slot.barContrast, b.slot.barContrast) << where;
    EXPECT_EQ(a.status, b.status) << where;
    // An ASSERT rather than an EXPECT, since the block below reads both refusals. When it fails it
    // leaves this function only, and the caller goes on with its next check.
    ASSERT_EQ(a.refusal.has_value(), b.refusal.has_value()) << where;
    if (a.refusal) {
        EXPECT_EQ(a.refusal->reason, b.refusal->reason) << where;
        EXPECT_EQ(a.refusal->contrast, b.refusal->contrast) << where;
    }
    EXPECT_EQ(a.toPicture, b.toPicture) << where;
    EXPECT_EQ(a.text.program, b.text.program) << where;
    EXPECT_EQ(a.text.fps, b.text.fps) << where;
    EXPECT_EQ(a.text.fpsText, b.text.fpsText) << where;
}

// Checks a whole reading, handing each screen to expectSameScreen. The ASSERTs stand before
// whatever is indexed or dereferenced next; a failed one skips the remaining fields of this
// reading, but the calling test goes on to the next.
void expectSame(const Reading& a, const Reading& b, const std::string& where) {
    EXPECT_EQ(a.frame, b.frame) << where;
    EXPECT_EQ(a.time, b.time) << where;
    EXPECT_EQ(a.status, b.status) << where;
    ASSERT_EQ(a.refusal.has_value(), b.refusal.has_value()) << where;
    if (a.refusal) {
        EXPECT_EQ(a.refusal->reason, b.refusal->reason) << where;
        EXPECT_EQ(a.refusal->screens, b.refusal->screens) << where;
    }
    ASSERT_EQ(a.screens.size(), b.screens.size()) << where;
    for (std::size_t i = 0; i < a.screens.size(); ++i) {
        expectSameScreen(a.screens[i], b.screens[i], where + " screen " + std::to_string(i));
    }
    EXPECT_EQ(a.stacked, b.stacked) << where;
    EXPECT_EQ(a.lag, b.lag) << where;
    EXPECT_EQ(a.reference, b.reference) << where;
    EXPECT_EQ(a.weightedLag, b.weightedLag) << where;
    EXPECT_EQ(a.unknownPrograms, b.unknownPrograms) << where;
    EXPECT_EQ(a.refresh.hz, b.refresh.hz) << where;
    EXPECT_EQ(a.refresh.fpsOff, b.refresh.fpsOff) << where;
    EXPECT_EQ(a.refresh.nearHalfWrap, b.refresh.nearHalfWrap) << where;
    EXPECT_EQ(a.refresh.fpsNotMeasured, b.refresh.fpsNotMeasured) << where;
    ASSERT_EQ(a.shutter.has_value(), b.shutter.has_value()) << where;
    if (a.shutter) {
        EXPECT_EQ(a.shutter->referenceRow, b.shutter->referenceRow) << where;
        EXPECT_EQ(a.shutter->correction, b.shutter->correction) << where;
        EXPECT_EQ(a.shutter->readoutMs, b.shutter->readoutMs) << where;
        EXPECT_EQ(a.shutter->readoutEstimated, b.shutter->readoutEstimated) << where;
    }
    ASSERT_EQ(a.heights.has_value(), b.heights.has_value()) << where;
    if (a.heights) {
        EXPECT_EQ(a.heights->lags, b.heights->lags) << where;
        EXPECT_EQ(a.heights->rowsApart, b.heights->rowsApart) << where;
        EXPECT_EQ(a.heights->scanPossibleError, b.heights->scanPossibleError) << where;
    }
    // The index is part of what is checked: a tear given back under the other index fails, since
    // one side then has a value where the other has none.
    for (std::size_t k = 0; k < a.tears.size(); ++k) {
        ASSERT_EQ(a.tears[k].has_value(), b.tears[k].has_value()) << where << " tear " << k;
        if (a.tears[k]) {
            EXPECT_EQ(a.tears[k]->row, b.tears[k]->row) << where;
            EXPECT_EQ(a.tears[k]->pictureRow, b.tears[k]->pictureRow) << where;
            EXPECT_EQ(a.tears[k]->middleRow, b.tears[k]->middleRow) << where;
            EXPECT_EQ(a.tears[k]->newer, b.tears[k]->newer) << where;
            EXPECT_EQ(a.tears[k]->newerAbove, b.tears[k]->newerAbove) << where;
        }
    }
}

// A video's reading of frame `i`: two screens followed from frame to frame,
// the bar moving, now and then a frame change, a screen lost, a refusal.
Reading frameReading(int i) {
    // The changes below run on different periods, so that neighbouring readings share some parts
    // and differ in others. Everything follows from `i` alone, so a failing index can be built
    // again by itself.
    Reading r;
    r.frame = i;
    // Frames 3, 10, 17 and so on come 0.4 ms late (frame 3 at 0.0129 s, not 0.0125 s), so the time
    // cannot be worked out from the frame number at an even rate.
    r.time = i / 240.0 + (i % 7 == 3 ? 0.0004 : 0.0);
    for (int k = 0; k < 2; ++k) {
        ScreenResult s;
        // The outline moves once, as when the screens are found again.
        const float x = (i < 20 ? 40.0F : 41.5F) + 900.0F * static_cast<float>(k);
        s.corners = {cv::Point2f(x, 100), cv::Point2f(x + 800, 100), cv::Point2f(x + 800, 700),
                     cv::Point2f(x, 700)};
        s.profile = 2;
        // Moves by the same x as the corners, so it too changes at frame 20 and is otherwise the
        // same from frame to frame.
        s.toPicture = cv::Matx33d(1, 0, x, 0, 1, 100, 0, 0, 1);
        s.text.found = true;
        s.text.program = 2;
        s.text.fps = k == 0 ? 60.0 : 59.94;
        s.text.fpsText = k == 0 ? "60.00" : "59.94";
        s.lattice.found = true;
        // These four measures change with nearly every frame, unlike the outline and the text,
        // which neighbours have in common.
        s.lattice.offset = 13.5 + 0.01 * i;
        s.lattice.spacing = 26.6 - 0.001 * i;
        s.lattice.contrast = 40 + i % 5;
        s.lattice.noise = 1.5 + 0.01 * i;
        // The bends and what was found of the lines, now and then another.
        s.lattice.bend2 = 0.001 * (i / 9);
        // Integer division makes steps: this bend changes every 6 frames and bend2 every 9, so
        // mostly one changes without the other. Below frame 6 the product is -0.0, which compares
        // equal to 0.0.
        s.lattice.bend3 = -0.0002 * (i / 6);
        // Division and remainder go left to right: 31 lines for frames 0 to 7, 30 for 8 to 15,
        // then 31 again.
        s.lattice.linesFound = 31 - i / 8 % 2;
        s.lattice.endsFound = i / 5 % 2 == 0;
        s.lattice.firstFaded = i / 7 % 3 == 1;
        // The bar stays four frames on a slot, and the second screen is five slots on, which is
        // the lag of 5 given below. Up to frame 59 the slots reach 14 and 19, so the remainder
        // does not wrap them.
        s.slot.slot = (i / 4 + 5 * k) % 30;
        s.slot.slotValue = s.slot.slot;
        s.slot.barContrast = 12.0 + 0.1 * i;
        s.status = quorvane::ScreenStatus::Ok;
        // Only the second screen is caught between two slots. In frame 6 it has slot 6 with weight
        // 0.625 and slot 7 with the remaining 0.375, so its value is 6.375; less the first
        // screen's slot 1, that is the weighted lag of 5.375 set below.
        if (i % 5 == 1 && k == 1) {
            s.status = quorvane::ScreenStatus::FrameChange;
            s.slot.otherSlot = s.slot.slot + 1;
            s.slot.weight = 0.625;
            s.slot.slotValue = s.slot.slot + 0.375;
            s.refusal = quorvane::refusalFor(quorvane::Reason::FrameChange);
            // The contrast differs from refusal to refusal (9 in frame 6, 14 in frame 11), so two
            // refusals for the same reason still cannot stand in for each other.
            s.refusal->contrast = 3.0 + i;
        }
        r.screens.push_back(s);
    }
    // This comes before the frame change because frame 21 meets both conditions: its second screen
    // is dropped, and it counts as one screen only. The early return leaves the lag, shutter,
    // heights and tears unset.
    if (i % 11 == 10) {
        r.screens.pop_back();
        r.status = quorvane::ReadingStatus::OneScreen;
        r.refusal = quorvane::refusalFor(quorvane::Reason::OneScreen);
        r.refusal->screens = 1;
        return r;
    }
    // Returns before the shutter, heights and tears are filled in, so readings without them lie
    // between readings that have them.
    if (i % 5 == 1) {
        r.status = quorvane::ReadingStatus::FrameChange;
        r.weightedLag = 5.375;
        return r;
    }
    r.status = quorvane::ReadingStatus::Ok;
    r.lag = 5;
    r.reference = static_cast<std::size_t>(i % 2);
    r.refresh.hz = i < 30 ? 60 : 59.94;
    r.refresh.from = quorvane::RefreshSource::SettingsLine;
    r.refresh.program = 2;
    r.refresh.nearHalfWrap = i % 13 == 0;
    r.refresh.fpsNotMeasured = i % 19 == 4;
    if (i % 17 == 0) {
        r.refresh.fpsOff = {59.0};
    }
    quorvane::ShutterTiming t;
    // The row repeats every 4 frames and the correction every 3, so equal timings return after 12:
    // frames 0 and 12 both have row 400 and correction 0.01.
    t.referenceRow = 400 + i % 4;
    t.otherRow = 402;
    t.rowsApart = 0.002;
    t.correction = i % 3 == 0 ? 0.01 : 0.0;
    // The first frame to get a readout is 42, as 41 is a frame change and has already returned.
    if (i > 40) {
        t.readoutMs = 8.5;
    }
    r.shutter = t;
    // Two frames in three have heights, and the last lag grows with `i`, so no two of these are
    // equal.
    if (i % 3 != 2) {
        r.heights = quorvane::HeightLags{{4.9F, 5.0F, 5.1F + 0.01F * static_cast<float>(i)}, {-0.3F, 0.0F, 0.3F}, 0.02F};
    }
    // With the next condition this gives all four mixtures: both tears in frame 0, only this one
    // in frame 4, only the other in frame 3, neither in frame 2.
    if (i % 4 == 0) {
        r.tears[1] = quorvane::Tear{0.25F + 0.01F * static_cast<float>(i), 0.3F, 0.5F, 7, true};
    }
    if (i % 3 == 0) {
        r.tears[0] = quorvane::Tear{0.75F - 0.01F * static_cast<float>(i), 0.6F, 0.5F, 3, false};
    }
    return r;
}

// Everything is put in before anything is read back, so a later reading that disturbs an earlier
// one shows. Sixty frames take in the outline's move at 20, the refresh change at 30 and the
// readouts from 42.
TEST(Readings, GiveBackEachReadingAsItWasPutIn) {
    quorvane::Readings readings;
    std::vector<Reading> all;
    for (int i = 0; i < 60; ++i) {
        all.push_back(frameReading(i));
        readings.push_back(all.back());
    }
    // And a photo's reading with no screen at all.
    all.emplace_back();
    readings.push_back(all.back());
    ASSERT_EQ(readings.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expectSame(readings[i], all[i], "reading " + std::to_string(i));
    }
    // Counts what the iteration gives, so that one stopping early is caught by the check after the
    // loop.
    std::size_t i = 0;
    for (const Reading& r : readings) {
        EXPECT_EQ(r.frame, all[i++].frame);
    }
    EXPECT_EQ(i, all.size());
    expectSame(readings.front(), all.front(), "front");
    expectSame(readings.back(), all.back(), "back");
}

// A video's readings corrected once all are read (the readout its tears
// give): each put back in its place, the others as they were.
TEST(Readings, TakeAReadingPutInTheirPlace) {
    quorvane::Readings readings;
    std::vector<Reading> all;
    for (int i = 0; i < 30; ++i) {
        all.push_back(frameReading(i));
        readings.push_back(all.back());
    }
    for (std::size_t i = 0; i < all.size(); i += 3) {
        // Frames 6 and 21 have no shutter; they are still put back, unchanged, which must leave
        // them as they were.
        if (all[i].shutter) {
            all[i].shutter->readoutMs = 6.25;
            all[i].shutter->readoutEstimated = true;
            all[i].shutter->correction = 0.125;
        }
        if (i == 9) {
            all[i].screens.pop_back();  // fewer screens than held
        }
        readings.set(i, all[i]);
    }
    ASSERT_EQ(readings.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expectSame(readings[i], all[i], "reading " + std::to_string(i));
    }
}

// A video's readings corrected for the readout its tears give, a shutter
// timing at a time: each frame's is its own, whether it shares its timing
// with other frames or holds one alone, and whether it is given one, a
// second one, or none.
TEST(Readings, TakeAShutterTimingInTheirPlace) {
    quorvane::Readings readings;
    std::vector<Reading> all;
    for (int i = 0; i < 30; ++i) {
        all.push_back(frameReading(i));
        if (i >= 20 && all.back().shutter) {
            // Frames that share one timing.
            all.back().shutter->referenceRow = 500;
            all.back().shutter->correction = 0.0;
            all.back().shutter->readoutMs.reset();
        }
        readings.push_back(all.back());
    }
    // Changes the expected reading and the stored one alike. A frame without a timing, such as 6,
    // 10, 16 or 26, starts from a default one.
    const auto correct = [&](std::size_t i, double correction) {
        quorvane::ShutterTiming t = all[i].shutter.value_or(quorvane::ShutterTiming{});
        t.readoutMs = 6.25;
        t.readoutEstimated = true;
        t.correction = correction;
        all[i].shutter = t;
        readings.setShutter(i, t);
    };
    // Only even frames are corrected, each by its own amount (0.129 for frame 4). From 20 on the
    // timings were all equal, so the odd frames there must keep the old one.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        correct(i, 0.125 + 0.001 * static_cast<double>(i));
    }
    correct(4, 0.5);     // corrected again
    correct(10, 0.125);  // the one timing of 12 by now
    correct(10, 0.25);
    all[6].shutter.reset();
    readings.setShutter(6, std::nullopt);
    correct(6, 0.75);  // given one again
    all[8].shutter.reset();
    readings.setShutter(8, std::nullopt);
    ASSERT_EQ(readings.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expectSame(readings[i], all[i], "reading " + std::to_string(i));
        // expectSame does not compare these two fields, so they are checked here.
        if (all[i].shutter) {
            EXPECT_EQ(readings[i].shutter->otherRow, all[i].shutter->otherRow) << i;
            EXPECT_EQ(readings[i].shutter->rowsApart, all[i].shutter->rowsApart) << i;
        }
    }
}

// A video's frames keep no lattice measures and no bar contrast, which
// nothing reads once the frame is read; all else as it was put in. A
// photo's (the readings' first, until keepMeasures) keep them.
TEST(Readings, KeepNoMeasuresOfASeriesFrames) {
    quorvane::Readings readings;
    std::vector<Reading> all;
    all.push_back(frameReading(0));
    readings.push_back(all.back());
    // Called after the first reading is in, so that one must keep its measures while the following
    // ones lose theirs.
    readings.keepMeasures(false);
    for (int i = 1; i < 40; ++i) {
        all.push_back(frameReading(i));
        readings.push_back(all.back());
        // Zeroed only after the full reading was put in: the dropping has to be done by the store,
        // not by its input. The bends and the line counts are not zeroed, so they must come back.
        for (ScreenResult& s : all.back().screens) {
            s.lattice.offset = 0;
            s.lattice.spacing = 0;
            s.lattice.contrast = 0;
            s.lattice.noise = 0;
            s.slot.barContrast = 0;
        }
    }
    ASSERT_EQ(readings.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expectSame(readings[i], all[i], "reading " + std::to_string(i));
    }
    // Makes sure the first reading's spacing of 26.6 really is there, and that the comparison
    // above was not between zeros.
    EXPECT_NE(readings[0].screens[0].lattice.spacing, 0.0);
}

}  // namespace
