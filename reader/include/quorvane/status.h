// What became of a screen and of a reading, and, when they are not read,
// why: the reason, with the figures behind it, and what the photographer
// can do about it.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane {

// A screen's own state. The words of statusText are those of the output.
enum class ScreenStatus {
    Ok,                  // "ok": one slot read
    FrameChange,         // "frame change": the bar in two neighbouring slots
    NoRuler,             // "no ruler": nothing like the ruler band
    UnknownProgram,      // "ruler band fits no known program"
    RulerLinesNotFound,  // "ruler lines not found"
    NoBar,               // "no bar"
    StrayBar,            // "bar in more than two slots"
};

// A reading's state: whether its lag is used, and when not, why.
enum class ReadingStatus {
    Ok,                 // "ok"
    FrameChange,        // "frame change"
    NoScreen,           // "no screen"
    OneScreen,          // "one screen"
    ManyScreens,        // "3 screens", "4 screens", ...
    UnreadableScreen,   // "unreadable screen"
    NotSideBySide,      // "screens are stacked, not side by side"
    NotStacked,         // "screens are side by side, not stacked"
    DifferentPrograms,  // "different programs"
};

// Why a screen or a reading gives no lag; reasonName gives its JSON name.
enum class Reason {
    NoScreen,            // no screen showing the pattern in the picture
    OneScreen,           // only one
    MoreThanTwoScreens,  // three or more
    UnknownProgram,      // a ruler band of no program (a stretched picture)
    TooSmall,            // the screen's slots too few pixels wide
    LowContrast,         // the ruler's lines too faint against the noise
    OutsidePicture,      // the screen cut by the picture's border
    RulerCutOff,         // the ruler's ends hidden (overscan)
    RulerBent,           // the lines found do not keep one spacing (blur, lens)
    BarNotFound,         // no bar standing out
    BarUnclear,          // a bar in more than two slots, or off the lines
    FrameChange,         // a screen caught changing frames
    DifferentPrograms,   // the screens show different programs
    WrongArrangement,    // --reference names a side the screens do not have
};

// A reason, and the figures it was judged from (those that apply).
struct Refusal {
    Reason reason = Reason::NoScreen;
    std::optional<int> screens;            // screens found
    std::optional<double> screenWidth;     // picture pixels
    std::optional<double> slotWidth;       // picture pixels per slot
    std::optional<double> contrast;        // lines' or bar's height over the noise
    std::optional<int> linesFound;
    std::optional<int> linesExpected;
    std::optional<double> scale;           // the ruler's spacing over the program's
};

// One of a refusal's figures, by its JSON name.
struct Figure {
    const char* name;
    double value;
};

// The figures of `refusal` that it has, in a fixed order.
std::vector<Figure> figures(const Refusal& refusal);

inline Refusal refusalFor(Reason reason) {
    Refusal r;
    r.reason = reason;
    return r;
}

const char* statusText(ScreenStatus status);
// `screens` is the count that ManyScreens names.
std::string statusText(ReadingStatus status, std::size_t screens);

// "too_small", ...
const char* reasonName(Reason reason);
// What to do about it: "get both screens into the picture", ...
const char* advice(Reason reason);

// Whether a screen's bar was read: one slot, or the two of a frame change.
inline bool barRead(ScreenStatus s) {
    return s == ScreenStatus::Ok || s == ScreenStatus::FrameChange;
}

// For the tests' messages.
inline std::ostream& operator<<(std::ostream& out, ScreenStatus s) {
    return out << statusText(s);
}
inline std::ostream& operator<<(std::ostream& out, ReadingStatus s) {
    return out << statusText(s, 3);
}
inline std::ostream& operator<<(std::ostream& out, Reason r) {
    return out << reasonName(r);
}

}  // namespace quorvane
