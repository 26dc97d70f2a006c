/*
 * Walks the results of a run and writes them as one JSON document straight to the stream, with no
 * tree built in memory. writeJson goes through the files, each file through its readings and each
 * reading through its screens; one summary follows a file's readings and another the list of
 * files. The functions keep no state between calls, so the punctuation depends on their order: a
 * helper that adds a field to an open object starts with the comma, and its caller must already
 * have written a field and must close the brace later. Measured values are formatted by number,
 * which turns what JSON cannot express into null, and text goes through writeJsonString for
 * escaping.
 */
#include "json.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "heights.h"
#include "report.h"

namespace quorvane {
namespace {

// A number as JSON has it: shortest round trip, null for NaN or infinity.
std::string number(double v) {
    // Tested first because snprintf would print "nan" or "inf", which no JSON parser has to
    // accept.
    if (!std::isfinite(v)) {
        return "null";
    }
    // Whole values take the integer path to keep all their digits: 1234567 would leave the %.6g
    // below as 1.23457e+06. The bound keeps the cast within long long, and the cast also turns a
    // negative zero, left by rounding a tiny negative value, into 0.
    if (v == std::floor(v) && std::abs(v) < 1e15) {
        return std::to_string(static_cast<long long>(v));
    }
    std::array<char, 32> text{};
    // Six significant digits, whatever the caller rounded to: 12.34567 becomes 12.3457. The
    // longest result, with sign and exponent, fits well within the 32 characters.
    std::snprintf(text.data(), text.size(), "%.6g", v);
    return text.data();
}

std::string maybe(const std::optional<double>& v) {
    return v ? number(*v) : "null";
}

void writeScreen(std::ostream& out, const ScreenResult& s) {
    // The slot value is printed only for a status that barRead accepts; for the others it is null
    // whatever s.slot holds, and the status and reason tell why.
    const bool shown = barRead(s.status);
    out << "{\"slot\":" << (shown ? number(s.slot.slotValue) : "null") << ",\"status\":";
    writeJsonString(out, statusText(s.status));
    writeRefusal(out, s.refusal);
    out << ",\"corners\":";
    writeCorners(out, s.corners);
    out << ",\"program\":";
    if (s.profile) {
        writeJsonString(out, programName(s));
    } else {
        out << "null";
    }
    // What its status lines say: the settings line that names its program
    // and the frame rate, each null when not legible.
    out << ",\"settings\":";
    if (s.text.program) {
        writeJsonString(out, builtProgram(*s.text.program).settingsLine);
    } else {
        out << "null";
    }
    out << ",\"fps\":" << (s.text.fps ? number(*s.text.fps) : "null");
    // Only a frame change has two slots to report. The second weight is the complement of the
    // first, each rounded to thousandths: 0.7304 gives 0.73 and 0.27.
    if (s.status == ScreenStatus::FrameChange) {
        out << ",\"slots\":[" << s.slot.slot << ',' << s.slot.otherSlot << "],\"weights\":["
            << number(std::round(s.slot.weight * 1000) / 1000) << ','
            << number(std::round((1 - s.slot.weight) * 1000) / 1000) << ']';
    }
    out << '}';
}

// When the camera saw the two screens (ShutterTiming), rounded to what
// the model holds.
void writeShutter(std::ostream& out, const ShutterTiming& t) {
    // `unit` is the number of steps in one, not the step itself: with 10, 123.46 becomes 1234.6,
    // rounds to 1235 and is written as 123.5.
    const auto rounded = [](double v, double unit) { return number(std::round(v * unit) / unit); };
    constexpr double ROW = 10;        // tenths of a row
    constexpr double FRAME = 1000;    // thousandths of a frame
    out << ",\"shutter\":{\"rows\":[" << rounded(t.referenceRow, ROW) << ',' << rounded(t.otherRow, ROW)
        << "],\"rows_apart\":" << rounded(t.rowsApart, FRAME) << ",\"readout_ms\":"
        << (t.readoutMs ? rounded(*t.readoutMs, FRAME) : "null")
        << ",\"readout_estimated\":" << (t.readoutEstimated ? "true" : "false")
        << ",\"correction_frames\":" << rounded(t.correction, FRAME)
        << ",\"possible_error_frames\":" << rounded(t.possibleError, FRAME) << '}';
}

// The readout a video's tears gave (ReadoutEstimate).
void writeReadout(std::ostream& out, const ReadoutEstimate& e) {
    const auto rounded = [](double v, double unit) { return number(std::round(v * unit) / unit); };
    constexpr double MICROSECOND = 1000;  // thousandths of a ms
    constexpr double HERTZ = 1000;
    // Three answers: unset is a bare null, the others are strings. The quotes are therefore part
    // of the returned text, and the result must not go through writeJsonString.
    const auto kind = [](const std::optional<bool>& scans) {
        return !scans ? std::string("null") : *scans ? std::string("\"scans\"") : std::string("\"whole-frame\"");
    };
    out << ",\"readout_estimate\":{\"readout_ms\":" << rounded(e.ms, MICROSECOND)
        << ",\"uncertainty_ms\":" << rounded(e.uncertaintyMs, MICROSECOND) << ",\"tears\":" << e.tears
        << ",\"reference_display\":" << kind(e.referenceScans) << ",\"other_display\":" << kind(e.otherScans)
        << ",\"display_hz\":" << rounded(e.displayHz, HERTZ) << '}';
}

// Writes one reading as a complete object. The lag, its milliseconds and the reference are there
// in each reading, null when unknown, while the weighted lag, shutter and heights keys are left
// out when there is nothing to say. `file` serves only to tell whether a time belongs here, which
// a photo does not have.
void writeReading(std::ostream& out, const Reading& r, const FileResult& file) {
    out << "{\"frame\":" << r.frame;
    if (file.kind == "video") {
        out << ",\"time\":" << number(std::round(r.time * 1e5) / 1e5);
    }
    out << ",\"status\":";
    writeJsonString(out, statusText(r));
    writeRefusal(out, r.refusal);
    out << ",\"screens\":[";
    for (std::size_t i = 0; i < r.screens.size(); ++i) {
        out << (i > 0 ? "," : "");
        writeScreen(out, r.screens[i]);
    }
    out << "],\"lag_frames\":" << (r.lag ? std::to_string(*r.lag) : "null");
    // lagMs is called only when there is a lag. The result is kept to hundredths: 16.6667 becomes
    // 16.67.
    out << ",\"lag_ms\":"
        << (r.lag ? number(std::round(lagMs(r) * 100) / 100) : "null");
    out << ",\"reference\":" << (r.reference ? std::to_string(*r.reference) : "null");
    if (r.weightedLag) {
        out << ",\"weighted_lag_frames\":" << maybe(std::round(*r.weightedLag * 1000) / 1000);
    }
    if (r.shutter) {
        writeShutter(out, *r.shutter);
    }
    if (r.heights) {
        constexpr double FRAME = 1000;  // thousandths of a frame
        out << ",\"heights_lag_frames\":[";
        const std::array<double, 3> lags = heightLags(r);
        for (std::size_t h = 0; h < lags.size(); ++h) {
            out << (h > 0 ? "," : "") << number(std::round(lags[h] * FRAME) / FRAME);
        }
        out << ']';
    }
    out << ",\"refresh_hz\":" << number(r.refresh.hz) << ",\"refresh_from\":";
    writeJsonString(out, refreshSourceName(r.refresh.from));
    out << ",\"program\":";
    if (r.refresh.program) {
        writeJsonString(out, builtProgram(*r.refresh.program).name);
    } else {
        out << "null";
    }
    out << ",\"fps_off\":[";
    for (std::size_t i = 0; i < r.refresh.fpsOff.size(); ++i) {
        out << (i > 0 ? "," : "") << number(r.refresh.fpsOff[i]);
    }
    out << "],\"fps_not_measured\":" << (r.refresh.fpsNotMeasured ? "true" : "false");
    out << ",\"near_half_wrap\":" << (r.refresh.nearHalfWrap ? "true" : "false") << ",\"warnings\":[";
    const std::vector<std::string> warnings = describeWarnings(r);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        out << (i > 0 ? "," : "");
        writeJsonString(out, warnings[i]);
    }
    out << ']';
    out << '}';
}

// The lags at the top, middle and bottom (HeightsSummary), or null.
void writeHeights(std::ostream& out, const Summary& summary) {
    // The caller has already written the key, so each path here must write exactly one value, if
    // only null.
    const std::optional<HeightsSummary> heights = summariseHeights(summary);
    if (!heights) {
        out << "null";
        return;
    }
    auto value = [](double v) { return number(std::round(v * 10000) / 10000); };
    // Too few readings for a spread give null in place of the pair, so a mean can stand beside a
    // null interval.
    auto interval = [&](const Statistics& s) {
        return s.hasSpread() ? '[' + value(s.ciLow) + ',' + value(s.ciHigh) + ']' : std::string("null");
    };
    out << "{\"rows\":[";
    // This loop and the two after it run over the same indices, so entry h of the rows, the means
    // and the intervals describes the same height. The lags must hold an entry for each of
    // HEIGHTS.
    for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
        out << (h > 0 ? "," : "") << number(HEIGHTS[h]);
    }
    out << "],\"lag_frames_mean\":[";
    for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
        out << (h > 0 ? "," : "") << value(heights->lags[h].mean);
    }
    out << "],\"lag_frames_ci95\":[";
    for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
        out << (h > 0 ? "," : "") << interval(heights->lags[h]);
    }
    out << "],\"scan_frames\":" << value(heights->scan.mean) << ",\"scan_frames_ci95\":" << interval(heights->scan)
        << ",\"scan_possible_error_frames\":" << value(heights->possibleError) << ",\"display\":";
    writeJsonString(out, displayScanName(heights->display));
    out << ",\"beyond_band\":" << value(heights->beyondBand) << ",\"used\":" << heights->scan.count << '}';
}

void writeSummary(std::ostream& out, const Summary& summary) {
    const Statistics s = summary.statistics();
    // Each reading in milliseconds at its own refresh.
    const Statistics m = summary.statisticsMs();
    // With no reading counted the statistics are written as null, so that a zero always means a
    // measured zero.
    const bool any = s.count > 0;
    // Taken from the frames' statistics but also decides for the milliseconds below, so both must
    // be made from the same readings.
    const bool spread = s.hasSpread();
    auto value = [&](double v) { return any ? number(std::round(v * 10000) / 10000) : "null"; };
    auto spreadValue = [&](double v) { return spread ? value(v) : "null"; };
    out << "{\"lag_frames_mean\":" << value(s.mean) << ",\"lag_frames_median\":" << value(s.median)
        << ",\"lag_frames_stdev\":" << spreadValue(s.stdev) << ",\"lag_frames_min\":" << value(s.min)
        << ",\"lag_frames_max\":" << value(s.max) << ",\"lag_frames_ci95\":";
    if (spread) {
        out << '[' << value(s.ciLow) << ',' << value(s.ciHigh) << ']';
    } else {
        out << "null";
    }
    out << ",\"lag_ms_mean\":" << value(m.mean) << ",\"lag_ms_median\":" << value(m.median)
        << ",\"lag_ms_stdev\":" << spreadValue(m.stdev) << ",\"lag_ms_min\":" << value(m.min)
        << ",\"lag_ms_max\":" << value(m.max) << ",\"lag_ms_ci95\":";
    if (spread) {
        out << '[' << value(m.ciLow) << ',' << value(m.ciHigh) << ']';
    } else {
        out << "null";
    }
    constexpr double FRAME = 1000;  // thousandths of a frame
    // Written without the test for readings that the statistics above go through; only a value
    // that is not finite becomes null here.
    out << ",\"shutter_possible_error_frames\":[" << number(std::round(summary.shutterLow * FRAME) / FRAME) << ','
        << number(std::round(summary.shutterHigh * FRAME) / FRAME) << ']';
    out << ",\"heights\":";
    writeHeights(out, summary);
    out << ",\"used\":" << summary.used() << ",\"discarded\":" << summary.discarded()
        << ",\"discarded_by_reason\":{";
    // An empty map leaves an empty object, not null, so the key can be read without a test.
    bool first = true;
    for (const auto& entry : summary.leftOut) {
        out << (first ? "" : ",");
        writeJsonString(out, entry.first);
        out << ':' << entry.second;
        first = false;
    }
    // The first brace closes the reasons, the second the summary.
    out << "}}";
}

}  // namespace

void writeCorners(std::ostream& out, const Quad& q) {
    out << '[';
    // Four corners are written in the order the outline holds them, each coordinate to a tenth:
    // 812.46 becomes 812.5.
    for (std::size_t i = 0; i < 4; ++i) {
        out << (i > 0 ? "," : "") << '[' << number(std::round(q[i].x * 10) / 10) << ','
            << number(std::round(q[i].y * 10) / 10) << ']';
    }
    out << ']';
}

// The reason's name and, when there are any, its figures.
void writeRefusal(std::ostream& out, const std::optional<Refusal>& refusal) {
    // Starts with a comma, so it must follow another field. The reason is null without a refusal,
    // and then no figures follow.
    out << ",\"reason\":";
    if (!refusal) {
        out << "null";
        return;
    }
    writeJsonString(out, reasonName(refusal->reason));
    std::string fields;
    // Gathered in a string first, because whether the figures key is written at all depends on
    // there being one. The names go in unescaped and so must hold no quote, backslash or control
    // character.
    for (const Figure& f : quorvane::figures(*refusal)) {
        fields += (fields.empty() ? "\"" : ",\"") + std::string(f.name) + "\":" + number(f.value);
    }
    if (!fields.empty()) {
        out << ",\"figures\":{" << fields << '}';
    }
}

void writeJsonString(std::ostream& out, const std::string& text) {
    out << '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character below. As unsigned it is 195 and is copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c == '\n') {
            out << "\\n";
        } else if (c == '\t') {
            out << "\\t";
        } else if (u < 0x20) {
            // The remaining control characters, carriage return among them, take the six-character
            // form, 0x1B ending in 001b; with the terminating null that is 7 of the 8 bytes.
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", u);
            out << escape.data();
        } else {
            out << c;
        }
    }
    out << '"';
}

namespace {

// A file's fields, up to its summary.
void writeFileFields(std::ostream& out, const FileResult& file) {
    // Leaves the object open after the summary, so that writeFile can still add a motion photo's
    // video; whoever calls this writes the closing brace. Size, frame rate, turn, note and readout
    // appear only when they apply.
    out << "{\"file\":";
    writeJsonString(out, file.path);
    out << ",\"kind\":";
    writeJsonString(out, file.kind);
    out << ",\"error\":";
    if (file.error.empty()) {
        out << "null";
    } else {
        writeJsonString(out, file.error);
    }
    if (file.width > 0) {
        out << ",\"width\":" << file.width << ",\"height\":" << file.height;
    }
    if (file.kind == "video") {
        out << ",\"fps\":" << number(file.fps);
    }
    if (file.turned != 0) {
        out << ",\"turned_degrees\":" << file.turned;
    }
    if (!file.note.empty()) {
        out << ",\"note\":";
        writeJsonString(out, file.note);
    }
    if (file.readout) {
        writeReadout(out, *file.readout);
    }
    out << ",\"readings\":[";
    for (std::size_t i = 0; i < file.readings.size(); ++i) {
        out << (i > 0 ? ",\n " : "\n ");
        writeReading(out, file.readings[i], file);
    }
    out << "],\n\"summary\":";
    writeSummary(out, file.summary);
}

// A file, and a motion photo's video as a file of its own inside it.
void writeFile(std::ostream& out, const FileResult& file) {
    writeFileFields(out, file);
    // The video's object gets its fields from writeFileFields and not from writeFile, so the
    // nesting stops at one level.
    for (const FileResult& video : file.video) {
        out << ",\n\"motion_video\":";
        writeFileFields(out, video);
        out << '}';
    }
    out << '}';
}

}  // namespace

// `total` is written as given, not worked out from `files`, so the caller must have added each
// file's summary to it. `refreshHz` is the rate from the settings; each reading carries the one
// used for it. Failed writes are not reported here: the caller has to flush the stream and test it
// afterwards, as run does.
void writeJson(std::ostream& out, const std::vector<FileResult>& files, const Summary& total,
               double refreshHz) {
    out << "{\"refresh_hz\":" << number(refreshHz) << ",\n\"files\":[";
    for (std::size_t f = 0; f < files.size(); ++f) {
        out << (f > 0 ? ",\n" : "\n");
        writeFile(out, files[f]);
    }
    out << "],\n\"summary\":";
    writeSummary(out, total);
    out << "}\n";
}

}  // namespace quorvane
