// Fuzz target for the module loaders: any bytes, as a memory file, through the general loader (with and
// without the compact option), the MOD, AMF and STM loaders and the per-format loader the file's
// magic selects. Loading must end in a result code; a module that loads must be detected again as the
// same format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/files_internal.h"
#include "loaders/load.h"
#include "selk.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void loadOnce(const char* name, int32_t (*loader)(const char*, uint32_t, RuxModule**), uint32_t options) {
    RuxModule* m = nullptr;
    int32_t r = loader(name, options, &m);
    check(r >= -3 && r <= 1);
    check((r >= 0) == (m != nullptr));
    if (!m) return;
    check(m->channelCount >= 1 && m->channelCount <= 32);
    if (loader == RUXLOADMODULE) {
        RuxModule probe{};
        GenFileHandle h = OPENFILE(name, GENFILE_READ);
        int type = ruxDetectFormat(h, &probe);
        CLOSEFILE(h);
        check(type == m->type);
    }
    RUXFREEMODULE(m);
    MEMFREE(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = INITGENERALFILESYS(0) == 0;
    if (!ready || size == 0 || size > (4u << 20)) return 0;
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:fuzz", data, uint32_t(size));
    if (!s) return 0;
    loadOnce("MEMORY:fuzz", RUXLOADMODULE, 0);
    loadOnce("MEMORY:fuzz", RUXLOADMODULE, RUX_OPT_COMPACT | RUX_OPT_FSPEED);
    loadOnce("MEMORY:fuzz", RUXLOADMOD, 0);
    loadOnce("MEMORY:fuzz", RUXLOADAMF, 0);
    loadOnce("MEMORY:fuzz", RUXLOADSTM, RUX_OPT_COMPACT);
    // The per-format loaders skip detection; each refuses other formats at once, so only the one whose
    // magic the input carries does real work.
    loadOnce("MEMORY:fuzz", RUXLOAD669, 0);
    loadOnce("MEMORY:fuzz", RUXLOADMTM, RUX_OPT_FSPEED);
    loadOnce("MEMORY:fuzz", RUXLOADFAR, RUX_OPT_COMPACT);
    CLOSEMEMORYFILE(s);
    return 0;
}
