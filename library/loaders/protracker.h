// The effect translation of the ProTracker family: MOD and MTM cells carry the same note, instrument,
// effect and parameter, and their effects become the same commands but for a few E extensions.
#pragma once

#include <cstdint>

#include "loaders/common.h"

namespace selk::loaders {

// Where a format's effects depart from MOD's.
struct ProTrackerForm {
    // A new instrument given without a note plays the current note again.
    bool replayOnNewInstrument;
    // The E extension (high nibble of the parameter) that sets a sync mark.
    uint8_t syncExtension;
    // E8y sets a 16-step panning.
    bool panningExtension;
    // An EDy that delays no note (the row has none, or y is 0) is still passed on as a note delay.
    bool delayWithoutNote;
};

constexpr ProTrackerForm kModForm{true, 0x8, false, false};
constexpr ProTrackerForm kMtmForm{false, 0x0, true, true};

// One cell as its format decoded it.
struct ProTrackerCell {
    uint8_t note;    // the note command, 0 for none
    int instrument;  // 1-based and within the module's instruments, 0 for none
    uint8_t effect;
    uint8_t param;
};

// Adds the events of one cell on `row` to the track. `last` is the instrument the track set last (-1 for
// none) and follows the cell; with fSpeed, effect F sets the speed for every value.
void translateProTracker(const ProTrackerCell& cell, uint8_t row, const ProTrackerForm& form, bool fSpeed,
                         RuxModule& m, int& last, TrackBuilder& out);

}  // namespace selk::loaders
