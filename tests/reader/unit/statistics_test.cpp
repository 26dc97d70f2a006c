// The summary's figures and the text histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "files.h"
#include "json.h"
#include "quorvane/statistics.h"

namespace {

TEST(Statistics, DescribesASmallSample) {
    const quorvane::Statistics s = quorvane::describe({2, 3, 2, 2, 3, 2});
    EXPECT_EQ(s.count, 6U);
    EXPECT_DOUBLE_EQ(s.median, 2.0);
    EXPECT_NEAR(s.mean, 14.0 / 6, 1e-12);
    EXPECT_NEAR(s.stdev, 0.5163977795, 1e-9);  // sample standard deviation
    EXPECT_DOUBLE_EQ(s.min, 2);
    EXPECT_DOUBLE_EQ(s.max, 3);
    // Student's t for 5 degrees of freedom, not the normal 1.96.
    EXPECT_NEAR(s.ciHigh - s.mean, 2.571 * 0.5163977795 / std::sqrt(6.0), 1e-6);
}

TEST(Statistics, MedianOfAnEvenCountIsTheMiddlePair) {
    EXPECT_DOUBLE_EQ(quorvane::describe({1, 2, 3, 4}).median, 2.5);
}

TEST(Statistics, OneValueHasNoSpreadAndNoneHasNothing) {
    const quorvane::Statistics one = quorvane::describe({4});
    EXPECT_FALSE(one.hasSpread());
    EXPECT_DOUBLE_EQ(one.mean, 4);
    EXPECT_TRUE(quorvane::describe({4, 4}).hasSpread());
    EXPECT_EQ(quorvane::describe({}).count, 0U);
}

// A video's readings repeat a slow drift: runs of frames share one error,
// so the interval counts the runs, not the frames; independent readings
// keep their own count.
TEST(Statistics, SeriesCountsTheRunsOfASlowDriftNotItsFrames) {
    std::vector<double> drifting;
    std::vector<double> alternating;
    constexpr int RUNS = 16;
    constexpr int RUN = 64;
    for (int run = 0; run < RUNS; ++run) {
        for (int i = 0; i < RUN; ++i) {
            drifting.push_back(run % 2 == 0 ? 2 : 3);
            alternating.push_back(i % 2 == 0 ? 2 : 3);
        }
    }
    const quorvane::Statistics slow = quorvane::describeSeries(drifting);
    EXPECT_NEAR(slow.mean, 2.5, 1e-12);
    EXPECT_LE(slow.effective, RUNS);
    const quorvane::Statistics iid = quorvane::describe(drifting);
    EXPECT_GT(slow.ciHigh - slow.ciLow, 4 * (iid.ciHigh - iid.ciLow));
    // Neighbours that differ say nothing against independence.
    EXPECT_DOUBLE_EQ(quorvane::describeSeries(alternating).effective, RUNS * RUN);
}

// Two videos read together: the one with the smaller uncertainty weighs
// more, however many frames the other has.
TEST(Statistics, SourcesAreWeightedByTheirUncertaintyNotTheirCount) {
    quorvane::Statistics sure;
    sure.count = 100;
    sure.mean = 2.0;
    sure.stdev = 0.1;
    sure.effective = 100;  // standard error 0.01
    quorvane::Statistics unsure = sure;
    unsure.count = 10000;
    unsure.mean = 3.0;
    unsure.stdev = 1.0;
    unsure.effective = 100;  // standard error 0.1
    const quorvane::Statistics both = quorvane::combine({sure, unsure});
    EXPECT_EQ(both.count, 10100U);
    EXPECT_NEAR(both.mean, (2.0 / 1e-4 + 3.0 / 1e-2) / (1 / 1e-4 + 1 / 1e-2), 1e-9);
    EXPECT_LT(both.ciHigh - both.ciLow, 2 * 1.99 * 0.01);
    EXPECT_GT(both.ciLow, 1.98);
}

TEST(Statistics, HistogramHasALinePerLagWithGapsShown) {
    const std::vector<std::string> lines = quorvane::histogram({2, 2, 2, 2, 4}, 8);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "   2 | ######## 4");
    EXPECT_EQ(lines[1], "   3 |  0");
    EXPECT_EQ(lines[2], "   4 | ## 1");
}

// Lags with fractions (a video's tears, weighted frame changes) within a
// few frames: tenths, so that 2.4 is not shown as 2.
TEST(Statistics, HistogramOfFractionsInTenths) {
    const std::vector<std::string> lines = quorvane::histogram({2.4, 2.4, 2.41, 2.6}, 6);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "   2.4 | ###### 3");
    EXPECT_EQ(lines[1], "   2.5 |  0");
    EXPECT_EQ(lines[2], "   2.6 | ## 1");
    // Far apart (a photo's 7 beside a video's 2.4): whole frames.
    EXPECT_EQ(quorvane::histogram({2.4, 7}, 4).size(), 6U);
}

TEST(Summary, CountsReasonsAndAddsUp) {
    quorvane::Summary a;
    a.lags = {2, 3};
    a.leftOut["frame change"] = 2;
    quorvane::Summary b;
    b.leftOut["frame change"] = 1;
    b.leftOut["one screen"] = 1;
    a.add(b);
    EXPECT_EQ(a.used(), 2);
    EXPECT_EQ(a.discarded(), 4);
    EXPECT_EQ(a.leftOut["frame change"], 3);
}

namespace {

// A video's series as a summary holds it: its lags, read in whole frames
// or to fractions, and the most its rolling shutter may be off.
quorvane::Summary series(std::vector<double> lags, bool wholeFrames, double low = 0, double high = 0) {
    quorvane::Summary s;
    s.series = true;
    s.lags = std::move(lags);
    s.lagsMs = s.lags;
    s.wholeFrames = wholeFrames;
    s.shutterLow = low;
    s.shutterHigh = high;
    return s;
}

std::vector<double> repeated(double value, std::size_t n) { return std::vector<double>(n, value); }

}  // namespace

// Readings that all agree, read in whole frames, did not sweep the phase:
// each is the difference of two screens' whole frames, so a video's mean
// is off by less than a frame either way, 0.78 of one at 95% (a motion
// photo's 18 frames all read 2, the truth 1.3: the reference shows the
// next frame a little before the other has changed). Read to fractions they keep their
// own interval; a rolling shutter's possible error without a readout
// widens it; no interval is narrower than the truth allows.
TEST(Summary, AnIntervalHoldsTheReadingsResolutionAndTheirPossibleError) {
    struct Case {
        const char* name;
        quorvane::Summary summary;
        double truth;
        double widest;  // the interval's width at most
    };
    constexpr int TIGHT = 64;
    std::vector<double> tight;
    tight.reserve(TIGHT);
    for (int i = 0; i < TIGHT; ++i) {
        tight.push_back(2.4 + (i % 2 == 0 ? 0.01 : -0.01));
    }
    const std::vector<Case> cases{
        {"all alike, whole frames", series(repeated(2, 18), true), 1.3, 1.6},
        {"all alike, fractions", series(repeated(2.4, 18), false), 2.4, 1e-9},
        {"tight fractions", series(tight, false), 2.4, 0.02},
        {"shutter's possible error", series(tight, false, -0.4, 0), 2.05, 0.42},
    };
    for (const Case& c : cases) {
        const quorvane::Statistics s = c.summary.statistics();
        EXPECT_LE(s.ciLow, c.truth) << c.name;
        EXPECT_GE(s.ciHigh, c.truth) << c.name;
        EXPECT_LE(s.ciHigh - s.ciLow, c.widest) << c.name;
    }
}

// Files put together: one whose readings all agree counts (by its
// resolution), as does a single photo; none is left out.
TEST(Summary, NoFileIsLeftOutWhenFilesArePutTogether) {
    constexpr int FRAMES = 256;
    constexpr int RUN = 32;  // frames of one phase
    std::vector<double> drifting;
    drifting.reserve(FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        drifting.push_back((i / RUN) % 2 == 0 ? 3 : 4);
    }
    quorvane::Summary photo;
    photo.lags = {1};
    photo.single = {1};
    photo.lagsMs = photo.single;
    photo.singleMs = photo.single;
    for (const quorvane::Summary& other : {series(repeated(2, 18), true), photo}) {
        quorvane::Summary total;
        total.add(series(drifting, true));
        const double alone = total.statistics().mean;
        total.add(other);
        const quorvane::Statistics both = total.statistics();
        EXPECT_LT(both.mean, alone - 0.05) << other.lags.front();
        EXPECT_GT(both.mean, other.lags.front()) << other.lags.front();
        EXPECT_LT(both.ciLow, both.ciHigh) << other.lags.front();
    }
}

// Whole frames whose phases' unevenness is known are off by up to it
// however they spread: alone, and put together with another file alike
// (each's mean weighed with that rounding, not its spread's only).
TEST(Summary, WholeFramesKeepTheirKnownRoundingWhenFilesArePutTogether) {
    constexpr int FRAMES = 1024;
    constexpr int RUN = 4;  // frames of one phase: a spread the rounding's
    constexpr double UNEVENNESS = 0.4;
    std::vector<double> drifting;
    drifting.reserve(FRAMES);
    for (int i = 0; i < FRAMES; ++i) {
        drifting.push_back((i / RUN) % 2 == 0 ? 3 : 4);
    }
    quorvane::Summary video = series(drifting, true);
    video.phaseUnevenness = UNEVENNESS;
    const quorvane::Statistics alone = video.statistics();
    EXPECT_GE(alone.ciHigh - alone.ciLow, 2 * UNEVENNESS - 1e-9);
    quorvane::Summary total;
    total.add(video);
    total.add(video);
    const quorvane::Statistics both = total.statistics();
    // (two sources alike: the rounding's standard error shrinks by sqrt 2)
    EXPECT_GE(both.ciHigh - both.ciLow, 2 * UNEVENNESS / std::sqrt(2.0) - 0.01);
}

TEST(Json, StringsAreEscaped) {
    std::ostringstream out;
    quorvane::writeJsonString(out, "a\"b\\c\n\x01");
    EXPECT_EQ(out.str(), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(Json, TheDocumentHasTheRequiredShape) {
    quorvane::FileResult file;
    file.path = "p.jpg";
    file.kind = "photo";
    quorvane::Reading r;
    r.status = quorvane::ReadingStatus::Ok;
    r.lag = 2;
    file.readings.push_back(r);
    quorvane::count(file.summary, r);
    std::ostringstream out;
    quorvane::writeJson(out, {file}, file.summary, 60);
    const std::string doc = out.str();
    for (const char* field :
         {"\"files\":[", "\"file\":\"p.jpg\"", "\"kind\":\"photo\"", "\"error\":null", "\"frame\":0",
          "\"status\":\"ok\"", "\"screens\":[]", "\"lag_frames\":2", "\"lag_frames_mean\":2",
          "\"lag_frames_median\":2", "\"lag_ms_mean\":33.3333", "\"used\":1", "\"refresh_hz\":60,\"refresh_from\":\"--refresh\"",
          "\"discarded\":0"}) {
        EXPECT_NE(doc.find(field), std::string::npos) << field;
    }
    // One reading: its spread is unknown, not 0.
    for (const char* field : {"\"lag_frames_stdev\":null", "\"lag_frames_ci95\":null",
                              "\"lag_ms_stdev\":null", "\"lag_ms_ci95\":null"}) {
        EXPECT_NE(doc.find(field), std::string::npos) << field;
    }
}

}  // namespace
