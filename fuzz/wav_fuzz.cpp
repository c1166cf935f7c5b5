// Fuzz target for the WAV loader: any bytes, as a memory file. Loading must end in a result code; a
// loaded sound has data of its reported length and is released again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "selk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = INITGENERALFILESYS(0) == 0;
    if (!ready || size == 0 || size > (4u << 20)) return 0;
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:fuzz.wav", data, uint32_t(size));
    if (!s) return 0;
    WezInstrument* ins = nullptr;
    uint32_t rate = 0;
    int32_t r = LOADWAV("MEMORY:fuzz.wav", &ins, &rate);
    if (r < 0 || r > 5 || (r == 0) != (ins != nullptr)) std::abort();
    if (ins) {
        if (!ins->sample || ins->length == 0 || ins->length > size) std::abort();
        // Touch every byte so that a block shorter than its length shows under the sanitizer.
        volatile uint32_t sum = 0;
        for (uint32_t i = 0; i < ins->length; ++i) sum = sum + ins->sample[i];
        if (FREEWAV(&ins) != 0 || ins) std::abort();
    }
    CLOSEMEMORYFILE(s);
    return 0;
}
