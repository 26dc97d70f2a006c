// The --debug files of a photo: every outline the search for screens found
// in it, and what became of each one: read, or why not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane/read.h"

namespace quorvane {

// One outline found.
struct Candidate {
    Quad corners{};          // picture pixels
    bool kept = false;       // one of the reading's screens
    ScreenStatus status = ScreenStatus::NoRuler;
    // Why it gives no lag: its own refusal, or, for a screen read in a
    // reading that is not used, the reading's; none for a screen whose
    // lag is used, nor for an outline with no ruler in it.
    std::optional<Refusal> refusal;
};

// The reading's screens and, after them, the other outlines that the search
// found in the photo, each as it was read, to say why it was left out.
std::vector<Candidate> candidates(const cv::Mat& bgr, const Reading& reading);

// Writes stem.jpg (the photo scaled down, every candidate outlined and
// labelled) and stem.json (the candidates with their reasons and figures)
// for a photo; nothing for another input. Empty, or why it could not be
// written.
std::string writeDebug(const FileResult& result, const cv::Mat& photo, const std::string& stem);

}  // namespace quorvane
