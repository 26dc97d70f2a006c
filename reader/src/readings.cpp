// Readings (quorvane/read.h): each reading split into its own parts, held
// a frame at a time, and the parts it shares with the readings before,
// held once.
#include <algorithm>
#include <cmath>

#include "quorvane/read.h"

namespace quorvane {
namespace {

// Each part of a reading is held here, field by field: a field added to
// one of these must be held too (Readings' Frame and Screen, or the
// comparisons below), which these sizes recall (on 64-bit builds).
constexpr bool WIDE = sizeof(void*) == 8;
// The sizes notice only a field that makes the struct larger: one that fits into its padding
// leaves sizeof as it was and must be looked for by hand. Where pointers are not eight bytes, WIDE
// is false and the check passes unseen.
static_assert(!WIDE || sizeof(Reading) == 432, "a field of Reading: hold it in Readings");
static_assert(!WIDE || sizeof(ScreenResult) == 416, "a field of ScreenResult: hold it in Readings");
static_assert(!WIDE || sizeof(Refusal) == 96, "a field of Refusal: compare it in sameRefusal");
static_assert(!WIDE || sizeof(RefreshReading) == 72, "a field of RefreshReading: compare it in sameRefresh");
static_assert(!WIDE || sizeof(ShutterTiming) == 64, "a field of ShutterTiming: compare it in sameShutter");
static_assert(!WIDE || sizeof(StatusReading) == 96, "a field of StatusReading: compare it in sameShared");
static_assert(!WIDE || sizeof(Lattice) == 56, "a field of Lattice: hold it in Readings' Screen or Shape");
static_assert(!WIDE || sizeof(SlotReading) == 32, "a field of SlotReading: hold it in Readings' Screen or Split");
static_assert(!WIDE || sizeof(HeightLags) == 28, "a field of HeightLags: it is held whole in Readings' Frame");
static_assert(!WIDE || sizeof(Tear) == 16, "a field of Tear: it is held whole in Readings' Frame");

// Shared parts are looked for among the last few held: those of the
// frames just before, and of the other screen.
constexpr std::size_t LOOK_BACK = 8;

// Equality is exact, with no tolerance, because the entry found is later given back in place of
// the one passed in: two refusals that differ in one field must stay two entries. The same holds
// for the comparisons below.
bool sameRefusal(const Refusal& a, const Refusal& b) {
    return a.reason == b.reason && a.screens == b.screens && a.screenWidth == b.screenWidth &&
           a.slotWidth == b.slotWidth && a.contrast == b.contrast && a.linesFound == b.linesFound &&
           a.linesExpected == b.linesExpected && a.scale == b.scale;
}

bool sameRefresh(const RefreshReading& a, const RefreshReading& b) {
    return a.hz == b.hz && a.from == b.from && a.program == b.program && a.conflict == b.conflict &&
           a.fpsOff == b.fpsOff && a.fpsNotMeasured == b.fpsNotMeasured && a.nearHalfWrap == b.nearHalfWrap;
}

bool sameShutter(const ShutterTiming& a, const ShutterTiming& b) {
    return a.referenceRow == b.referenceRow && a.otherRow == b.otherRow && a.rowsApart == b.rowsApart &&
           a.readoutMs == b.readoutMs && a.readoutEstimated == b.readoutEstimated && a.correction == b.correction &&
           a.possibleError == b.possibleError;
}

// The parts of a screen held in Readings' shared_.
bool sameShared(const ScreenResult& a, const ScreenResult& b) {
    // Lattice, slot, status and refusal are left out, since each screen holds those itself and
    // operator[] puts them back. A field that is neither compared here nor held in Screen would
    // come back with another frame's value.
    return a.corners == b.corners && a.profile == b.profile && a.toPicture == b.toPicture &&
           a.text.found == b.text.found && a.text.program == b.text.program && a.text.fps == b.text.fps &&
           a.text.fpsText == b.text.fpsText && a.text.settingsMargin == b.text.settingsMargin &&
           a.text.fpsMargin == b.text.fpsMargin && a.text.sharpness == b.text.sharpness;
}

// The index of `part` in `held` from `first` on, among the last few, added
// when it is not there.
template <typename T, typename Same>
std::uint32_t held(std::deque<T>& all, const T& part, Same same, std::size_t first = 0) {
    // The size is tested before the subtraction because it is unsigned and would wrap on a short
    // list. With 20 entries the search covers 19 down to 12; with 5 entries and first = 1 it
    // covers 4 down to 1.
    const std::size_t from = std::max(first, all.size() > LOOK_BACK ? all.size() - LOOK_BACK : 0);
    for (std::size_t i = all.size(); i > from; --i) {
        if (same(all[i - 1], part)) {
            return static_cast<std::uint32_t>(i - 1);
        }
    }
    // An equal part further back than the search reaches is added again, so equal parts can have
    // different indices, and an index says nothing about equality. Callers that read 0 as "none"
    // pass first = 1 and need an entry already standing at 0, or the first part added would get
    // that index.
    all.push_back(part);
    return static_cast<std::uint32_t>(all.size() - 1);
}

}  // namespace

std::uint32_t Readings::holdShutter(const std::optional<ShutterTiming>& shutter) {
    if (!shutter) {
        return 0;
    }
    const std::uint32_t at = held(shutters_, *shutter, sameShutter, 1);
    // An index equal to the count list's size means the timing was just appended, so its count
    // starts here. This works only while shutters_ and shutterUses_ have the same length.
    if (at == shutterUses_.size()) {
        shutterUses_.push_back(0);
    }
    ++shutterUses_[at];
    return at;
}

// Only the count goes down: the timing stays in shutters_, so the other frames' indices remain
// valid and a later search can still find it.
void Readings::releaseShutter(std::uint32_t index) {
    if (index != 0) {
        --shutterUses_[index];
    }
}

void Readings::setShutter(std::size_t index, const std::optional<ShutterTiming>& shutter) {
    Frame& f = frames_[index];
    // A timing of this frame alone is corrected where it is: a video whose
    // screens move has one a frame, which the readout estimated at its end
    // corrects.
    if (shutter && f.shutter != 0 && shutterUses_[f.shutter] == 1) {
        shutters_[f.shutter] = *shutter;
        return;
    }
    releaseShutter(f.shutter);
    f.shutter = holdShutter(shutter);
}

void Readings::push_back(const Reading& reading) {
    frames_.push_back(split(reading));
}

void Readings::set(std::size_t index, const Reading& reading) {
    // Its screens take the place of those held when they are as many.
    Frame& f = frames_[index];
    // This must come before the split, which replaces f.shutter and counts the new timing. Without
    // it the old count would stay too high, and setShutter would take a timing of one frame for a
    // shared one.
    releaseShutter(f.shutter);
    if (reading.screens.size() == f.screens) {
        f = split(reading, f.firstScreen);
    } else {
        // A different number of screens gets a new run at the end of screens_, because a longer
        // one written in place would run over the screens of the next frame.
        f = split(reading);
    }
}

Readings::Frame Readings::split(const Reading& reading, std::optional<std::uint32_t> screensAt) {
    Frame f;
    f.time = reading.time;
    f.frame = reading.frame;
    f.status = static_cast<std::uint8_t>(reading.status);
    f.has = static_cast<std::uint8_t>((reading.stacked ? Frame::STACKED : 0) | (reading.lag ? Frame::LAG : 0) |
                                      (reading.weightedLag ? Frame::WEIGHTED_LAG : 0) |
                                      (reading.heights ? Frame::HEIGHTS : 0));
    f.lag = reading.lag.value_or(0);
    // Stored one higher so that 0 can mean none: reference 0 is held as 1, and operator[] takes
    // the 1 off again. The largest index that fits is 65534.
    f.reference = reading.reference ? static_cast<std::uint16_t>(*reading.reference + 1) : 0;
    f.weightedLag = reading.weightedLag.value_or(0.0);
    f.unknownPrograms = reading.unknownPrograms;
    f.heights = reading.heights.value_or(HeightLags{});
    for (std::size_t k = 0; k < reading.tears.size(); ++k) {
        if (reading.tears[k]) {
            f.tears[k] = *reading.tears[k];
            f.has = static_cast<std::uint8_t>(f.has | (Frame::FIRST_TEAR << k));
        }
        if (reading.untorn[k]) {
            f.has = static_cast<std::uint8_t>(f.has | (Frame::FIRST_UNTORN << k));
        }
    }
    f.refusal = reading.refusal ? held(refusals_, *reading.refusal, sameRefusal, 1) : 0;
    // Each reading has a refresh, so index 0 is an ordinary entry here and the search may start
    // from it.
    f.refresh = held(refreshes_, reading.refresh, sameRefresh);
    f.shutter = holdShutter(reading.shutter);
    f.firstScreen = screensAt.value_or(static_cast<std::uint32_t>(screens_.size()));
    f.screens = static_cast<std::uint32_t>(reading.screens.size());
    std::uint32_t at = f.firstScreen;
    for (const ScreenResult& s : reading.screens) {
        Screen own;
        if (keepMeasures_) {
            // Measures are appended for each screen without a search, unlike the shape below,
            // which is looked up among the last held.
            measures_.push_back(Measures{s.lattice.offset, s.lattice.spacing, s.lattice.contrast, s.lattice.noise,
                                         s.slot.barContrast});
            own.measures = static_cast<std::uint32_t>(measures_.size() - 1);
        }
        own.shape = held(shapes_,
                         Shape{s.lattice.bend2, s.lattice.bend3, s.lattice.linesFound, s.lattice.endsFound,
                               s.lattice.firstFaded, s.lattice.found},
                         [](const Shape& a, const Shape& b) { return a == b; });
        own.slot = static_cast<std::int16_t>(s.slot.slot);
        own.otherSlot = static_cast<std::int16_t>(s.slot.otherSlot);
        // The usual slot needs no Split: slot 7 with weight 1 and value 7.0 gets index 0, while
        // value 7.4 is held. The sign is compared too because -0.0 == 0.0, and rebuilding the
        // value from slot 0 would lose the minus.
        const bool plain = s.slot.weight == 1.0 && s.slot.slotValue == static_cast<double>(s.slot.slot) &&
                           std::signbit(s.slot.slotValue) == (s.slot.slot < 0);
        own.split = plain ? 0
                          : held(splits_, Split{s.slot.weight, s.slot.slotValue},
                                 [](const Split& a, const Split& b) { return a == b; }, 1);
        own.status = static_cast<std::uint8_t>(s.status);
        own.refusal = s.refusal ? held(refusals_, *s.refusal, sameRefusal, 1) : 0;
        ScreenResult shared = s;
        shared.lattice = Lattice{};
        shared.slot = SlotReading{};
        // operator[] sets a refusal only when the screen's index is not 0, so one left in the
        // shared part would turn up on screens that have none.
        shared.refusal.reset();
        own.shared = held(shared_, shared, sameShared);
        // When `screensAt` was given, this writes over the frame's former screens; otherwise `at`
        // starts at the end and each screen is appended. Either way a frame's screens lie side by
        // side, as operator[] reads them.
        if (at < screens_.size()) {
            screens_[at] = own;
        } else {
            screens_.push_back(own);
        }
        ++at;
    }
    return f;
}

// The reading is put together anew at each call and returned by value, so changes to it reach the
// held frames only through set or setShutter.
Reading Readings::operator[](std::size_t index) const {
    const Frame& f = frames_[index];
    Reading r;
    r.frame = f.frame;
    r.time = f.time;
    r.status = static_cast<ReadingStatus>(f.status);
    if (f.refusal != 0) {
        r.refusal = refusals_[f.refusal];
    }
    r.screens.reserve(f.screens);
    for (std::uint32_t i = 0; i < f.screens; ++i) {
        const Screen& own = screens_[f.firstScreen + i];
        // The copy carries the status of the screen that was first held with these parts, so the
        // status must be overwritten below along with lattice and slot.
        ScreenResult s = shared_[own.shared];
        const Shape& shape = shapes_[own.shape];
        const Measures& measures = measures_[own.measures];
        s.lattice.offset = measures.offset;
        s.lattice.spacing = measures.spacing;
        s.lattice.bend2 = shape.bend2;
        s.lattice.bend3 = shape.bend3;
        s.lattice.contrast = measures.contrast;
        s.lattice.noise = measures.noise;
        s.lattice.linesFound = shape.linesFound;
        s.lattice.endsFound = shape.endsFound;
        s.lattice.firstFaded = shape.firstFaded;
        s.lattice.found = shape.found;
        s.slot.slot = own.slot;
        s.slot.otherSlot = own.otherSlot;
        s.slot.barContrast = measures.barContrast;
        if (own.split != 0) {
            s.slot.weight = splits_[own.split].weight;
            s.slot.slotValue = splits_[own.split].slotValue;
        } else {
            s.slot.weight = 1.0;
            s.slot.slotValue = own.slot;
        }
        s.status = static_cast<ScreenStatus>(own.status);
        if (own.refusal != 0) {
            s.refusal = refusals_[own.refusal];
        }
        r.screens.push_back(std::move(s));
    }
    r.stacked = (f.has & Frame::STACKED) != 0;
    // The flag, not the value, tells whether there was a lag: a missing one is stored as 0, which
    // is also a possible lag.
    if ((f.has & Frame::LAG) != 0) {
        r.lag = f.lag;
    }
    if (f.reference != 0) {
        r.reference = static_cast<std::size_t>(f.reference - 1);
    }
    if ((f.has & Frame::WEIGHTED_LAG) != 0) {
        r.weightedLag = f.weightedLag;
    }
    r.unknownPrograms = f.unknownPrograms;
    if ((f.has & Frame::HEIGHTS) != 0) {
        r.heights = f.heights;
    }
    for (std::size_t k = 0; k < f.tears.size(); ++k) {
        if ((f.has & (Frame::FIRST_TEAR << k)) != 0) {
            r.tears[k] = f.tears[k];
        }
        r.untorn[k] = (f.has & (Frame::FIRST_UNTORN << k)) != 0;
    }
    r.refresh = refreshes_[f.refresh];
    if (f.shutter != 0) {
        r.shutter = shutters_[f.shutter];
    }
    return r;
}

}  // namespace quorvane
