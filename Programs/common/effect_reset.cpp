// Puts the effects' shared state back as the library starts with it, for the tests and the benchmark,
// which run many cases in one process. Built into ORVDLL_static only.
#include <mutex>

#include "effect_state.h"

namespace orv::effects {

void resetState() {
    std::lock_guard<std::mutex> l(stateLock());
    reverbState() = ReverbState{};
    lowpassState() = LowpassState{};
}

}  // namespace orv::effects
