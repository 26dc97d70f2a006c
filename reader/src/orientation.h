// Which way up a photo stands. A phone held sideways or upside down whose
// orientation tag is missing or wrong gives a picture turned by a quarter
// or a half: no screen reads in it, or, turned by a half, the screens read
// mirrored (slot s as slot 59 - s). The status text in every program's
// top-left corner tells the two halves apart.
#pragma once

#include <opencv2/core.hpp>

#include "profiles.h"
#include "quorvane/read.h"
#include "reading.h"

namespace quorvane {

enum class Upright { Yes, UpsideDown, Unknown };

// Whether the screen mapped by `toPicture` (screen pixels -> picture)
// shows the status text in its top-left corner (Yes) or in its bottom-right
// one (UpsideDown); Unknown when neither clearly holds more of it.
Upright screenUpright(const cv::Mat& bgr, const cv::Matx33d& toPicture, const Profile& p);

// A photo's reading, and the quarter turns clockwise (0 to 3) the picture
// was turned to read it.
struct TurnedReading {
    Reading reading;
    int quarters = 0;
    cv::Mat picture;  // the picture turned, when it was
};

// Reads the photo as it stands; only when no screen is found that way, or
// a screen found stands upside down, reads it turned by a half and by a
// quarter either way, and keeps the first turn in which a screen is found
// standing upright. When no turn does better, the reading as it stands.
TurnedReading readAnyWayUp(const cv::Mat& picture, const Settings& settings);

// `picture` turned clockwise by `quarters` quarter turns (0 to 3).
cv::Mat turned(const cv::Mat& picture, int quarters);

}  // namespace quorvane
