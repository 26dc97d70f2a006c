/*
 * Turns the reader's results into words and named numbers: a refusal's measurements become a list
 * of figures, and the status and reason codes become fixed strings. The functions stand alone:
 * none calls another or keeps state, so they may be called in any order. Each code lookup is a
 * switch without a default, followed by a fallback return for a value that no case names.
 */
#include "quorvane/status.h"

namespace quorvane {

// The figures come out in the order of the add() calls below, and a measurement the refusal does
// not hold leaves no entry, so the list may be empty and a place in it does not identify a figure:
// look it up by name.
std::vector<Figure> figures(const Refusal& r) {
    std::vector<Figure> found;
    const auto add = [&](const char* name, const auto& value) {
        // Tests whether the measurement is there, not whether it is nonzero: with linesFound
        // holding 0 and linesExpected 12, both are listed, as 0.0 and 12.0.
        if (value) {
            found.push_back({name, static_cast<double>(*value)});
        }
    };
    add("screens", r.screens);
    add("screen_width_px", r.screenWidth);
    add("slot_width_px", r.slotWidth);
    add("contrast", r.contrast);
    add("lines_found", r.linesFound);
    add("lines_expected", r.linesExpected);
    add("ruler_scale", r.scale);
    return found;
}

const char* statusText(ScreenStatus status) {
    switch (status) {
    case ScreenStatus::Ok:
        return "ok";
    case ScreenStatus::FrameChange:
        return "frame change";
    case ScreenStatus::NoRuler:
        return "no ruler";
    case ScreenStatus::UnknownProgram:
        return "ruler band fits no known program";
    case ScreenStatus::RulerLinesNotFound:
        return "ruler lines not found";
    case ScreenStatus::NoBar:
        return "no bar";
    case ScreenStatus::StrayBar:
        return "bar in more than two slots";
    }
    return "?";
}

// Returns a std::string, unlike the overload for a single screen, because the ManyScreens text is
// built at run time and a pointer into it would dangle.
std::string statusText(ReadingStatus status, std::size_t screens) {
    switch (status) {
    case ReadingStatus::Ok:
        return "ok";
    case ReadingStatus::FrameChange:
        return "frame change";
    case ReadingStatus::NoScreen:
        return "no screen";
    case ReadingStatus::OneScreen:
        return "one screen";
    case ReadingStatus::ManyScreens:
        // The one case that uses `screens`: 3 gives "3 screens".
        return std::to_string(screens) + " screens";
    case ReadingStatus::UnreadableScreen:
        return "unreadable screen";
    case ReadingStatus::NotSideBySide:
        return "screens are stacked, not side by side";
    case ReadingStatus::NotStacked:
        return "screens are side by side, not stacked";
    case ReadingStatus::DifferentPrograms:
        return "different programs";
    }
    return "?";
}

// Each reason has a name of its own, so NoScreen and OneScreen stay distinct here though advice()
// answers both alike.
const char* reasonName(Reason reason) {
    switch (reason) {
    case Reason::NoScreen:
        return "no_screen";
    case Reason::OneScreen:
        return "one_screen";
    case Reason::MoreThanTwoScreens:
        return "more_than_two_screens";
    case Reason::UnknownProgram:
        return "unknown_program";
    case Reason::TooSmall:
        return "too_small";
    case Reason::LowContrast:
        return "low_contrast";
    case Reason::OutsidePicture:
        return "outside_picture";
    case Reason::RulerCutOff:
        return "ruler_cut_off";
    case Reason::RulerBent:
        return "ruler_bent";
    case Reason::BarNotFound:
        return "bar_not_found";
    case Reason::BarUnclear:
        return "bar_unclear";
    case Reason::FrameChange:
        return "frame_change";
    case Reason::DifferentPrograms:
        return "different_programs";
    case Reason::WrongArrangement:
        return "wrong_arrangement";
    }
    return "?";
}

const char* advice(Reason reason) {
    switch (reason) {
    case Reason::NoScreen:
    case Reason::OneScreen:
        return "get both screens into the picture";
    case Reason::MoreThanTwoScreens:
        return "keep only the two screens in the picture";
    case Reason::UnknownProgram:
        return "show the pattern unstretched (1:1 pixels)";
    case Reason::TooSmall:
        return "screen too small: come closer or zoom";
    case Reason::LowContrast:
        return "darken the room, or brighten the screens";
    case Reason::OutsidePicture:
        return "keep both screens whole in the picture";
    case Reason::RulerCutOff:
        return "turn overscan off";
    case Reason::RulerBent:
        return "hold still, focus, and face the screens";
    case Reason::BarNotFound:
        return "check the pattern runs, and expose brighter";
    case Reason::BarUnclear:
        return "avoid reflections on the screens";
    case Reason::FrameChange:
        return "take another picture";
    case Reason::DifferentPrograms:
        return "run the same program on both screens";
    case Reason::WrongArrangement:
        return "name a side the screens have";
    }
    // Empty, where the other lookups give "?": a caller that prints the advice gets no text for a
    // value without a case.
    return "";
}

}  // namespace quorvane
