#include "report.h"

#include <array>
#include <cstdio>

namespace quorvane {
namespace {

// Formats numbers, each passed as a double for the pattern's %f or %g.
template <typename... Numbers>
std::string format(const char* pattern, Numbers... numbers) {
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(), pattern, static_cast<double>(numbers)...);
    return text.data();
}

std::string reasons(const Summary& summary) {
    std::string out;
    for (const auto& entry : summary.leftOut) {
        out += (out.empty() ? "" : ", ") + entry.first + " " + std::to_string(entry.second);
    }
    return out;
}

}  // namespace

std::string counted(long long n, const std::string& unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string describeScreen(const ScreenResult& s) {
    const std::string program =
        s.profile ? programName(s) : std::string("?");
    if (s.status == ScreenStatus::Ok) {
        return program + " slot " + std::to_string(s.slot.slot);
    }
    if (s.status == ScreenStatus::FrameChange) {
        return program + " frame change " + std::to_string(s.slot.slot) + "/" +
               std::to_string(s.slot.otherSlot) +
               format(" (%.2f/%.2f)", s.slot.weight, 1 - s.slot.weight);
    }
    return program + " " + statusText(s.status);
}

std::string describeReading(const Reading& r, double refreshHz) {
    if (r.lag) {
        return "lag " + counted(*r.lag, "frame") + format(" (%.1f ms)", *r.lag * 1000.0 / refreshHz);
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

void writeSummaryText(std::ostream& out, const Summary& summary, double refreshHz) {
    out << "  readings used: " << summary.used() << ", left out: " << summary.discarded();
    if (summary.discarded() > 0) {
        out << " (" << reasons(summary) << ")";
    }
    out << '\n';
    if (summary.lags.empty()) {
        out << "  no usable reading\n";
        return;
    }
    const Statistics s = describe(summary.lags);
    const double ms = 1000.0 / refreshHz;
    out << "               median    mean   stdev     min     max   95% CI of the mean\n";
    // One reading has no spread to show.
    const bool spread = s.hasSpread();
    out << format("  frames     %8.2f%8.3f", s.median, s.mean)
        << (spread ? format("%8.3f", s.stdev) : std::string("       -"))
        << format("%8.0f%8.0f   ", s.min, s.max)
        << (spread ? format("%.3f to %.3f\n", s.ciLow, s.ciHigh) : std::string("- (one reading)\n"));
    out << format("  ms         %8.1f%8.2f", s.median * ms, s.mean * ms)
        << (spread ? format("%8.2f", s.stdev * ms) : std::string("       -"))
        << format("%8.1f%8.1f   ", s.min * ms, s.max * ms)
        << (spread ? format("%.2f to %.2f\n", s.ciLow * ms, s.ciHigh * ms)
                   : std::string("- (one reading)\n"));
    out << "  lag in frames, readings:\n";
    for (const std::string& line : histogram(summary.lags)) {
        out << "  " << line << '\n';
    }
}

namespace {

// A motion photo's video, read, and the note on what was not.
void writeMotionVideo(std::ostream& out, const FileResult& file, double refreshHz) {
    for (const FileResult& video : file.video) {
        if (video.error.empty()) {
            out << "  its motion video: " << counted(static_cast<long long>(video.readings.size()), "frame")
                << format(" at %.3g fps", video.fps) << '\n';
            writeSummaryText(out, video.summary, refreshHz);
        }
    }
    if (!file.note.empty()) {
        out << "  note: " << file.note << '\n';
    }
}

}  // namespace

void writeTable(std::ostream& out, const std::vector<FileResult>& files, const Summary& total,
                double refreshHz) {
    for (const FileResult& file : files) {
        out << file.path << " (" << file.kind << "): ";
        if (file.kind == "photo" && file.readings.size() == 1) {
            const Reading& r = file.readings.front();
            out << describeReading(r, refreshHz);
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
            writeMotionVideo(out, file, refreshHz);
        } else if (!file.error.empty()) {
            out << "error: " << file.error << '\n';
        } else {
            out << counted(static_cast<long long>(file.readings.size()), "frame")
                << format(" at %.3g fps", file.fps) << '\n';
            writeSummaryText(out, file.summary, refreshHz);
        }
    }
    out << "Summary over " << counted(static_cast<long long>(files.size()), "file") << ":\n";
    writeSummaryText(out, total, refreshHz);
}

}  // namespace quorvane
