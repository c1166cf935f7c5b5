// Sound-effect presets for the mixer's output: reverbs built from delayed taps with feedback, and two
// gentle low-pass filters. A preset is a short text; activating it installs the matching processor as
// the mixer's post-processing procedure (or removes the procedure).
#ifndef ORV_EFFECT_H
#define ORV_EFFECT_H

#include <cstdint>

#include "orvdll_api.h"
#include "vqueue.h"

class ORVDLL_API Effect {
  public:
    // Parses a preset text such as "Room_reverb~R~35~5~20~20~-30~30~-20~40~40": a name (underscores
    // for spaces), a type letter (R reverb, F filter, either case) and up to 20 decimal integers, all
    // joined by '~'. Reverb percentages are turned into 1/256 units. The text is not changed.
    explicit Effect(const char* text);

    // Installs the effect on the mixer (channel 0), or removes the post-processing for type 0.
    // -1: a reverb with a tap count outside 1..8; -2: a reverb delay too long for 16384 samples at the
    // present rate (or no memory for the delay lines); the procedure installed before stays then.
    // Otherwise the result of WEZSETEFFECT.
    int32_t Activate();

    int32_t type;   // 0 no effect, 1 reverb, 3 low-pass filter
    char name[32];  // display name, at most 31 characters
    int32_t count;  // reverb: values after params[0]; filter: number of values
    // Reverb: params[0] feedback (1/256), then (delay ms, gain 1/256) pairs from params[1].
    // Filter: params[0] the kind (0 none, 1 low-pass, 2 soft low-pass). Values past `count` are unset.
    int32_t params[20];
};

// The built-in presets, filled by initeffects(). The Effect objects are never freed.
extern ORVDLL_API VQueue<Effect> effs;

// Appends the 11 built-in presets to effs, in their fixed order; each call appends them again.
ORVDLL_API void initeffects();
// The number of built-in presets: 11.
ORVDLL_API int32_t numbereffects();

#endif
