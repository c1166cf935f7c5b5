// Fuzz target for the converter: any bytes that load as a foreign module through the converter's
// importer variant are written as AMF and read back. The read-back must load and hold the same module,
// with samples beyond 65535 bytes cut as the writer cuts them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "amf_writer.h"
#include "files/files_internal.h"
#include "loaders/load.h"
#include "loaders/track.h"
#include "selk.h"

namespace {

void check(bool ok) {
    // Aborts rather than returning an error, so the fuzzer records the input as a crash; unlike
    // assert, it still works under NDEBUG.
    if (!ok) std::abort();
}

bool sameEvents(const RuxTrack* a, const RuxTrack* b) {
    // Two null tracks match, but a null track and an empty one do not.
    if (!a || !b) return a == b;
    uint16_t n = selk::trackEventCount(a);
    // Events take 3 bytes each; equal counts keep memcmp inside both tracks.
    return n == selk::trackEventCount(b) &&
           std::memcmp(selk::trackEvents(a), selk::trackEvents(b), 3u * n) == 0;
}

// c is the imported module and b the read-back. The counts are compared before the loops, because
// c's counts also index b's arrays.
void compare(const RuxModule& c, const RuxModule& b) {
    check(std::memcmp(c.name, b.name, 32) == 0 && c.channelCount == b.channelCount);
    check(std::memcmp(c.channelPanning, b.channelPanning, 32) == 0);
    check(c.tempo == b.tempo && c.speed == b.speed && c.trackCount == b.trackCount);
    check(c.patternCount == b.patternCount && c.instrumentCount == b.instrumentCount);
    for (unsigned p = 0; p < c.patternCount; ++p) {
        check(c.patterns[p].rows == b.patterns[p].rows);
        for (unsigned ch = 0; ch < c.channelCount; ++ch) {
            // c names its tracks by number, with 0 for none, while b holds pointers.
            uint16_t n = c.patterns[p].trackNo[ch];
            check(sameEvents(n ? c.tracks[n] : nullptr, b.patterns[p].tracks[ch]));
        }
    }
    for (unsigned i = 0; i < c.instrumentCount; ++i) {
        const RuxInstrument& ci = c.instruments[i];
        const RuxInstrument& bi = b.instruments[i];
        // A null sample counts as length 0 whatever ci.length says; with the 65535 limit, 70000
        // bytes become 65535.
        uint32_t length = ci.sample ? (ci.length < kAmfMaxSampleLength ? ci.length : kAmfMaxSampleLength) : 0;
        check(bi.length == length && (bi.sample != nullptr) == (length > 0));
        // Loops are tested for valid bounds only, not against ci's loop.
        check(bi.loopEnd <= bi.length && (bi.loopEnd == 0 || bi.loopStart < bi.loopEnd));
        if (length) check(std::memcmp(ci.sample, bi.sample, length) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = INITGENERALFILESYS(0) == 0;
    if (!ready || size == 0 || size > (1u << 20)) return 0;
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:convert", data, uint32_t(size));
    if (!s) return 0;
    RuxModule m{};
    GenFileHandle h = OPENFILE("MEMORY:convert", GENFILE_READ);
    int type = ruxDetectFormat(h, &m);
    // Stays nonzero when no import is tried, which skips the round trip.
    int result = -3;
    if (type != RUX_TYPE_NONE && type != RUX_TYPE_AMF) {
        selk::loaders::ImportOptions o;
        o.flags = RUX_OPT_COMPACT;
        o.converter = true;
        result = selk::loaders::ruxImport(h, &m, o);
    }
    CLOSEFILE(h);
    CLOSEMEMORYFILE(s);
    if (result == 0) {
        char* buf = nullptr;
        size_t len = 0;
        std::FILE* f = open_memstream(&buf, &len);
        check(f && modconv::writeAMFStream(f, m));
        // fclose completes buf and len, so neither may be read earlier.
        check(std::fclose(f) == 0);
        GenStream* back = CREATEMEMORYFILEFROMBUFFER("MEMORY:back", buf, uint32_t(len));
        RuxModule* r = nullptr;
        check(back && RUXLOADMODULE("MEMORY:back", 0, &r) == 0);
        compare(m, *r);
        RUXFREEMODULE(r);
        // r itself is a separate allocation, whereas m lives on the stack.
        MEMFREE(r);
        CLOSEMEMORYFILE(back);
        std::free(buf);
    }
    // Also reached when the import failed or was skipped; m started zeroed.
    RUXFREEMODULE(&m);
    return 0;
}
