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

// Reads the photo as it stands, and turned only when that finds no screen
// the right way up: a screen found upside down is read turned by a half
// instead, and the half turn is tried when the screens found do not say
// which way up they stand (it is kept when a screen in it stands plainly
// upright); no screen found, but an outline standing on its side (taller
// than wide, looked for in a small copy), is read turned by a quarter
// clockwise, and when that finds a screen but none plainly upright, by a
// quarter the other way. A quarter turn is kept only when a screen in it
// stands plainly upright; else the reading as the photo stands. So a photo
// that stands upright costs one reading, one of no screen two at most.
TurnedReading readAnyWayUp(const cv::Mat& picture, const Settings& settings);

// `picture` turned clockwise by `quarters` quarter turns (0 to 3).
cv::Mat turned(const cv::Mat& picture, int quarters);

}  // namespace quorvane
