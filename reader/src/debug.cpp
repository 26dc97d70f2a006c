#include "debug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotate.h"
#include "json.h"

namespace quorvane {
namespace {

// The picture's longer side, at most.
constexpr int DEBUG_SIZE = 1200;
// Labels keep this many pixels off the outline's corner and the picture's
// edge.
constexpr int LABEL_INSET = 4;

// "one_screen (screens 1)", "too_small (slot_width_px 3.2)", "read", ...
std::string labelOf(const Candidate& c, std::size_t index) {
    std::string text = "#" + std::to_string(index + 1) + (c.kept ? " " : " left out: ");
    if (!c.refusal) {
        return text + (c.kept && barRead(c.status) ? "read" : statusText(c.status));
    }
    text += reasonName(c.refusal->reason);
    std::string shown;
    for (const Figure& f : quorvane::figures(*c.refusal)) {
        std::array<char, 48> s{};
        std::snprintf(s.data(), s.size(), "%s%s %.3g", shown.empty() ? "" : ", ", f.name, f.value);
        shown += s.data();
    }
    return shown.empty() ? text : text + " (" + shown + ")";
}

cv::Mat drawCandidates(const cv::Mat& photo, const Reading& reading, const std::vector<Candidate>& found) {
    const double scale = std::min(1.0, static_cast<double>(DEBUG_SIZE) / std::max(photo.cols, photo.rows));
    cv::Mat picture;
    cv::resize(photo, picture, cv::Size(), scale, scale, cv::INTER_AREA);
    // Text a picture 1600 pixels wide shows at the font's own size, and no
    // smaller than reads.
    constexpr double TEXT_WIDTH = 1600.0;
    constexpr double MIN_TEXT = 0.4;
    const double fontScale = std::max(MIN_TEXT, picture.cols / TEXT_WIDTH);
    const int thickness = textThickness(fontScale);
    const auto write = [&](const std::string& text, cv::Point at, const cv::Scalar& colour) {
        label(picture, text, at, fontScale, colour);
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Candidate& c = found[i];
        const cv::Scalar colour = !c.kept ? outlineLeftOut() : c.refusal ? outlineBad() : outlineOk();
        std::vector<cv::Point> outline(c.corners.size());
        std::transform(c.corners.begin(), c.corners.end(), outline.begin(), [&](const cv::Point2f& p) {
            return cv::Point(static_cast<int>(std::lround(p.x * scale)), static_cast<int>(std::lround(p.y * scale)));
        });
        cv::polylines(picture, outline, true, colour, thickness, cv::LINE_AA);
        // Inside the outline's top-left corner, a line of text below it.
        constexpr double LINE = 24.0;  // pixels of a line at the font's own size
        write(labelOf(c, i), outline[0] + cv::Point(LABEL_INSET, LABEL_INSET + static_cast<int>(LINE * fontScale)),
              colour);
    }
    std::string summary = "reading: " + statusText(reading);
    if (reading.refusal) {
        summary += std::string(", ") + reasonName(reading.refusal->reason);
    }
    write(summary, cv::Point(LABEL_INSET, picture.rows - LABEL_INSET), labelText());
    return picture;
}

void writeList(std::ostream& out, const FileResult& result, const std::vector<Candidate>& found) {
    const Reading& reading = result.readings.front();
    out << "{\"file\":";
    writeJsonString(out, result.path);
    out << ",\"status\":";
    writeJsonString(out, statusText(reading));
    writeRefusal(out, reading.refusal);
    out << ",\n\"candidates\":[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Candidate& c = found[i];
        out << (i > 0 ? ",\n" : "\n") << "{\"kept\":" << (c.kept ? "true" : "false") << ",\"status\":";
        writeJsonString(out, statusText(c.status));
        writeRefusal(out, c.refusal);
        out << ",\"corners\":";
        writeCorners(out, c.corners);
        out << '}';
    }
    out << "]}\n";
}

}  // namespace

std::vector<Candidate> candidates(const cv::Mat& bgr, const Reading& reading) {
    std::vector<Candidate> found;
    for (const ScreenResult& s : reading.screens) {
        Candidate c;
        c.corners = s.corners;
        c.kept = true;
        c.status = s.status;
        c.refusal = s.refusal ? s.refusal : reading.refusal;
        found.push_back(c);
    }
    // The search as the reading made it, for the outlines it left out.
    for (const ScreenResult& s : outlinesLeftOut(bgr)) {
        Candidate c;
        c.corners = s.corners;
        c.status = s.status;
        // An outline with no ruler in it is not a screen of the pattern;
        // its status says so, and no reason is made up for it.
        if (s.status != ScreenStatus::NoRuler) {
            c.refusal = s.refusal ? s.refusal : refusalFor(Reason::UnknownProgram);
        }
        found.push_back(c);
    }
    return found;
}

std::string writeDebug(const FileResult& result, const cv::Mat& photo, const std::string& stem) {
    if (result.kind != "photo" || photo.empty() || result.readings.size() != 1) {
        return "";
    }
    const std::vector<Candidate> found = candidates(photo, result.readings.front());
    const std::string list = stem + ".json";
    {
        std::ofstream out(list);
        writeList(out, result, found);
        out.flush();
        if (!out) {
            return "cannot write the debug list " + list;
        }
    }
    const std::string path = stem + ".jpg";
    constexpr int QUALITY = 90;
    return writePicture(path, drawCandidates(photo, result.readings.front(), found),
                        {cv::IMWRITE_JPEG_QUALITY, QUALITY})
               ? ""
               : "cannot write the debug picture " + path;
}

}  // namespace quorvane
