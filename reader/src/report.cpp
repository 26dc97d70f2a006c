/*
 * Turns finished readings and summaries into the text of the results table. The describe functions
 * return pieces of a sentence, and the write functions put whole lines on the stream they are
 * given. For a photo, writeTable joins describeReading, which adds the warnings and the rolling
 * shutter to describeLag's text, with describeScreen for each screen. For a video it prints the
 * frame count, any readout estimate and the file's own summary block. An empty string from a
 * describe function means there is nothing worth saying, so callers test for it before they add a
 * separator. No state is kept between calls.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "heights.h"
#include "profiles.h"

namespace quorvane {
namespace {

// Formats numbers, each passed as a double for the pattern's %f or %g.
template <typename... Numbers>
std::string format(const char* pattern, Numbers... numbers) {
    // The buffer holds 159 characters and the ending zero. snprintf cuts anything longer instead
    // of writing past the end, so a long sentence has to be joined from several calls or from
    // plain strings.
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(), pattern, static_cast<double>(numbers)...);
    return text.data();
}

// Lists the reasons for left-out readings with their counts, in the container's order: entries
// ("a", 2) and ("b", 1) give "a 2, b 1".
std::string reasons(const Summary& summary) {
    std::string out;
    for (const auto& entry : summary.leftOut) {
        out += (out.empty() ? "" : ", ") + entry.first + " " + std::to_string(entry.second);
    }
    return out;
}

// A possible error or correction below this many frames is not mentioned:
// finer than the summary's figures carry it.
constexpr double SHUTTER_SHOWN = 0.01;

}  // namespace

// Expects low <= 0 <= high. A side under SHUTTER_SHOWN is dropped from the wording: (0, 0.4) gives
// "up to 0.40 frame more", (-0.2, 0.005) gives "up to 0.20 frame less", and (-0.2, 0.3) gives
// "from 0.20 frame less to 0.30 more".
std::string describeShutterError(double low, double high) {
    if (high < SHUTTER_SHOWN && -low < SHUTTER_SHOWN) {
        return "";
    }
    const std::string range = -low < SHUTTER_SHOWN  ? format("up to %.2f frame more", high)
                              : high < SHUTTER_SHOWN ? format("up to %.2f frame less", -low)
                                                     : format("from %.2f frame less to ", -low) +
                                                           format("%.2f more", high);
    return range + " than read because the screens stand at different heights (the camera reads its rows one after "
                   "the other): put them side by side, or give --readout";
}

// With a known readout the correction is always reported, even one of +0.00. Without one, only a
// possible error large enough to show is mentioned.
std::string describeShutter(const Reading& r) {
    if (!r.shutter) {
        return "";
    }
    const ShutterTiming& t = *r.shutter;
    if (t.readoutMs) {
        // The pattern depends on where the readout came from: an estimate is shown to two
        // decimals, a given value as %g prints it, so 20 stays "20".
        return format("rolling shutter: %+.2f frame", t.correction) +
               format(t.readoutEstimated ? " corrected (readout %.2f ms as estimated, " : " corrected (readout %g ms, ",
                      *t.readoutMs) +
               format("screens %.2f of the picture's height apart)", t.rowsApart);
    }
    // The possible error carries a sign, and clamping it at 0 from both sides makes a range with
    // one side empty: -0.3 becomes (-0.3, 0) and reads "up to 0.30 frame less".
    const std::string error = describeShutterError(std::min(t.possibleError, 0.0), std::max(t.possibleError, 0.0));
    return error.empty() ? "" : "rolling shutter: the lag may be " + error;
}

std::string describeReadout(const ReadoutEstimate& e) {
    // Three answers, not two: an empty optional is "-" for undecided, which must be tested before
    // the value is read.
    const auto kind = [](const std::optional<bool>& scans) {
        return !scans ? std::string("-") : *scans ? std::string("scans") : std::string("changes at once");
    };
    return format("  rolling shutter: readout %.2f", e.ms) + format(" +- %.2f ms (standard error) estimated from ", e.uncertaintyMs) +
           std::to_string(e.tears) + " tears (reference display " + kind(e.referenceScans) + ", other " +
           kind(e.otherScans) + "), every lag corrected for it";
}

// Only exactly 1 is singular, so 0 takes the plural. The plural is a bare "s", so the unit must be
// a word that forms it that way.
std::string counted(long long n, const std::string& unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// Builds the text from the left: the program or "?", then what its status lines say in brackets,
// then the slot, the two slots of a frame change, or the status in words.
std::string describeScreen(const ScreenResult& s) {
    std::string program = s.profile ? programName(s) : std::string("?");
    // What its status lines say, when they are legible.
    std::string lines;
    if (s.text.program) {
        lines = format("%.0f Hz", builtProgram(*s.text.program).refreshHz);
    }
    if (s.text.fps) {
        // A rate of exactly 0 means the program has not measured yet. Otherwise the rate is
        // printed from its text, not reformatted from the number.
        lines += (lines.empty() ? "" : ", ") + (*s.text.fps == 0 ? "FPS not measured yet" : s.text.fpsText + " FPS");
    }
    if (!lines.empty()) {
        program += " (" + lines + ")";
    }
    if (s.status == ScreenStatus::Ok) {
        return program + " slot " + std::to_string(s.slot.slot);
    }
    if (s.status == ScreenStatus::FrameChange) {
        // The weight is the first slot's share and the rest belongs to the other: slots 14 and 15
        // with weight 0.7 give "14/15 (0.70/0.30)".
        return program + " frame change " + std::to_string(s.slot.slot) + "/" +
               std::to_string(s.slot.otherSlot) +
               format(" (%.2f/%.2f)", s.slot.weight, 1 - s.slot.weight);
    }
    return program + " " + statusText(s.status);
}

std::string describeRefresh(const Reading& r) {
    return format("%g Hz, from the ", r.refresh.hz) + refreshSourceName(r.refresh.from) +
           (r.refresh.from == RefreshSource::SettingsLine ? "" : " option");
}

std::vector<std::string> describeWarnings(const Reading& r, bool brief) {
    // One warning for the two screens of one program showing one rate.
    std::vector<double> rates = r.refresh.fpsOff;
    // std::unique drops only equal neighbours, so the rates must be sorted first. The comparison
    // is exact: 59.50 and 59.51 stay two warnings.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    std::vector<std::string> out(rates.size());
    // std::transform writes into elements that already exist, which is why the vector was made
    // with one string per rate. Later warnings are appended after these.
    std::transform(rates.begin(), rates.end(), out.begin(), [&](double fps) {
        return brief ? format("%.2f FPS, more than 1%% off ", fps) + format("%g Hz: no latency", r.refresh.hz)
                     : format("a screen shows %.2f FPS, more than 1%% off ", fps) +
                           format("%g Hz: frames were missed or the swaps are not synchronised, and the "
                                  "lag is no latency",
                                  r.refresh.hz);
    });
    if (r.refresh.fpsNotMeasured) {
        out.push_back(brief ? "frame rate not measured yet"
                            : "a screen shows Average FPS 0.00: its program is in its first second and has not "
                              "measured the frame rate yet, so it is not checked; take the picture again later");
    }
    // The lag is dereferenced below, so the flag alone is not enough.
    if (r.refresh.nearHalfWrap && r.lag) {
        const double half = SLOTS / 2.0;
        // Frames become milliseconds at 1000 / Hz each, so at 60 Hz a frame adds about 16.7 ms.
        const std::string limit = format("%.0f frames (", half) + format("%.0f ms at ", half * 1000.0 / r.refresh.hz) +
                                  format("%g Hz)", r.refresh.hz);
        // Slots count round in a circle, so swapping the reference turns a lag of L into SLOTS -
        // L. Near half the wrap those two are almost equal, and the size of the lag cannot tell
        // which screen is ahead.
        out.push_back(brief ? "near half the wrap, " + limit + ": check --reference"
                            : format("%.0f frames is near half the bar's wrap, ", *r.lag) + limit +
                                  format(": a lag of %.0f frames with the other screen as the reference reads "
                                         "the same; --reference says which is",
                                         SLOTS - *r.lag));
    }
    return out;
}

// The cases run from most to least certain, and the first that applies wins: a lag corrected for
// the readout, shown with the whole frames read, then a plain lag, then a frame change's weighted
// lag, then the status with advice when there was a refusal.
std::string describeLag(const Reading& r) {
    if (r.lag && r.shutter && r.shutter->readoutMs) {
        return format("lag %.2f frames", correctedLag(r)) + format(" (%.1f ms at ", lagMs(r)) + describeRefresh(r) +
               "; read " + counted(*r.lag, "frame") + ")";
    }
    if (r.lag) {
        return "lag " + counted(*r.lag, "frame") + format(" (%.1f ms at ", lagMs(r)) + describeRefresh(r) + ")";
    }
    if (r.weightedLag) {
        return format("frame change, left out (weighted lag %.2f frames)", *r.weightedLag);
    }
    std::string text = statusText(r) + ", left out";
    if (r.refusal) {
        text += std::string(": ") + advice(r.refusal->reason);
    }
    return text;
}

// Uses the long form of the warnings, as brief is left at its default of false.
std::string describeReading(const Reading& r) {
    std::string text = describeLag(r);
    for (const std::string& warning : describeWarnings(r)) {
        text += "; warning: " + warning;
    }
    const std::string shutter = describeShutter(r);
    if (!shutter.empty()) {
        text += "; " + shutter;
    }
    return text;
}

std::string describeScan(const HeightsSummary& heights) {
    const double scan = heights.scan.mean;
    switch (heights.display) {
    case DisplayScan::Scanning:
        return format("scanning: its bottom shows %.2f frame after its top (its whole height in %.2f frame)",
                      scan, heights.fullScan());
    case DisplayScan::WholeFrame:
        return format("whole-frame: its top and bottom change together (%+.2f frame apart)", scan);
    // Leaves the switch for the unclear wording below, which any other display kind gets.
    default:
        break;
    }
    std::string text = format("unclear: its bottom shows %+.2f frame after its top", scan);
    // The interval is printed only when there is a spread to base it on.
    if (heights.scan.hasSpread()) {
        text += format(" (95%% CI %+.2f to ", heights.scan.ciLow) + format("%+.2f)", heights.scan.ciHigh);
    }
    if (heights.possibleError >= SHUTTER_SHOWN) {
        text += format(", or up to %.2f frame more because the camera read the bottom later: give --readout",
                       heights.possibleError);
    }
    return text;
}

void writeHeightsText(std::ostream& out, const Summary& summary) {
    const std::optional<HeightsSummary> heights = summariseHeights(summary);
    if (!heights) {
        return;
    }
    // The names run parallel to HEIGHTS and the lags, by index. If HEIGHTS grew, the added places
    // would hold null pointers until named here.
    const std::array<const char*, HEIGHTS.size()> names{"top", "middle", "bottom"};
    out << "  lag at the screen's top, middle, bottom (frame changes too):";
    for (std::size_t h = 0; h < HEIGHTS.size(); ++h) {
        const Statistics& s = heights->lags[h];
        out << (h > 0 ? ";" : "") << ' ' << names[h] << format(" %.3f", s.mean);
        if (s.hasSpread()) {
            out << format(" (%.3f to ", s.ciLow) << format("%.3f)", s.ciHigh);
        }
    }
    out << format(", read up to %.2f screen heights beyond the ruler band\n", heights->beyondBand);
    out << "  the screen measured is " << describeScan(*heights) << '\n';
}

void writeSummaryText(std::ostream& out, const Summary& summary) {
    // The counts come before the early return, so a summary without a usable lag still says what
    // was left out and why.
    out << "  readings used: " << summary.used() << ", left out: " << summary.discarded();
    if (summary.discarded() > 0) {
        out << " (" << reasons(summary) << ")";
    }
    out << '\n';
    if (summary.lags.empty()) {
        out << "  no usable reading\n";
        return;
    }
    const Statistics s = summary.statistics();
    // Readings at different refresh rates add up in milliseconds.
    const Statistics m = summary.statisticsMs();
    // The columns are 8 wide after a 13-character label, and the number patterns and the "-"
    // placeholders below keep to that. Change them together or the table loses its alignment.
    out << "               median    mean   stdev     min     max   95% CI of the mean\n";
    // One reading has no spread to show.
    const bool spread = s.hasSpread();
    out << format("  frames     %8.2f%8.3f", s.median, s.mean)
        << (spread ? format("%8.3f", s.stdev) : std::string("       -"))
        << format("%8.2f%8.2f   ", s.min, s.max)
        << (spread ? format("%.3f to %.3f\n", s.ciLow, s.ciHigh) : std::string("- (one reading)\n"));
    // The spread flag taken from the frame statistics decides this row's placeholders too.
    out << format("  ms         %8.1f%8.2f", m.median, m.mean)
        << (spread ? format("%8.2f", m.stdev) : std::string("       -"))
        << format("%8.1f%8.1f   ", m.min, m.max)
        << (spread ? format("%.2f to %.2f\n", m.ciLow, m.ciHigh)
                   : std::string("- (one reading)\n"));
    const std::string shutter = describeShutterError(summary.shutterLow, summary.shutterHigh);
    if (!shutter.empty()) {
        out << "  rolling shutter: the lags may be " << shutter << '\n';
    }
    writeHeightsText(out, summary);
    out << "  lag in frames, readings:\n";
    for (const std::string& line : histogram(summary.lags)) {
        out << "  " << line << '\n';
    }
}

namespace {

// A motion photo's video, read, and the note on what was not.
void writeMotionVideo(std::ostream& out, const FileResult& file) {
    // A video with an error gets no lines here. The note below is printed whether or not a video
    // was read.
    for (const FileResult& video : file.video) {
        if (video.error.empty()) {
            out << "  its motion video: " << counted(static_cast<long long>(video.readings.size()), "frame")
                << format(" at %.3g fps", video.fps) << '\n';
            writeSummaryText(out, video.summary);
        }
    }
    if (!file.note.empty()) {
        out << "  note: " << file.note << '\n';
    }
}

}  // namespace

void writeTable(std::ostream& out, const std::vector<FileResult>& files, const Summary& total) {
    for (const FileResult& file : files) {
        out << file.path << " (" << file.kind << "): ";
        // Only a photo with exactly one reading gets the one-line form; the reading may still be a
        // refusal, which describeLag words. Files that do not fit go on to the error or
        // frame-count forms.
        if (file.kind == "photo" && file.readings.size() == 1) {
            const Reading& r = file.readings.front();
            out << describeReading(r);
            for (std::size_t i = 0; i < r.screens.size(); ++i) {
                out << (i == 0 ? "; " : " | ") << describeScreen(r.screens[i]);
                if (r.reference == i) {
                    out << " (reference)";
                }
            }
            if (file.turned != 0) {
                out << "; read turned " << file.turned << " degrees clockwise";
            }
            out << '\n';
            // Comes after the line break because the motion video writes whole lines of its own.
            writeMotionVideo(out, file);
        } else if (!file.error.empty()) {
            out << "error: " << file.error << '\n';
        } else {
            out << counted(static_cast<long long>(file.readings.size()), "frame")
                << format(" at %.3g fps", file.fps) << '\n';
            if (file.readout) {
                out << describeReadout(*file.readout) << '\n';
            }
            writeSummaryText(out, file.summary);
        }
    }
    // The closing block prints the total handed in by the caller; nothing is added up here.
    out << "Summary over " << counted(static_cast<long long>(files.size()), "file") << ":\n";
    writeSummaryText(out, total);
}

}  // namespace quorvane
