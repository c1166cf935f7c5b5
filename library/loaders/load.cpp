// The loading core: format detection, the general and per-format loaders, validation of the finished
// record, the track fix-up and RUXFREEMODULE.
#include "loaders/load.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "engine/engine_internal.h"
#include "files/files_internal.h"
#include "loaders/track.h"

namespace selk::loaders {
namespace {

// Loads run one at a time: the interface promises serialised loads, and a program loads one module at
// a time anyway. (No importer keeps state between calls.)
std::mutex loadLock;

constexpr size_t kHeadSize = 1084;

// How much of a file an importer can ever read. MOD files carry no length of their own, and the MOD
// loader takes any file, so it reads no further than the largest MOD: 256 patterns of 32 channels and 31
// samples of 128 KB.
size_t readLimit(uint8_t type) {
    switch (type) {
        case RUX_TYPE_MOD:
        case RUX_TYPE_MOD15:
        case RUX_TYPE_FLT8:
            return 1084 + 256 * 32 * 256 + 31 * 131070;
        default:
            return SIZE_MAX;
    }
}

void takeName(RuxModule& m, const Reader& head, size_t offset, size_t n) {
    const uint8_t* p = head.peek(offset, n);
    for (size_t i = 0; i < 32; ++i) m.name[i] = (p && i < n) ? char(p[i]) : 0;
    if (n < 32) m.name[n] = 0;
}

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The MOD tag at 1080: the channel count it gives, or 0 when it is no tag. Channel characters that are
// not digits, and counts of 0, are no tag: the record holds 1 to 32 channels. Two-digit counts are
// clamped at 32.
int modTagChannels(const Reader& head, uint8_t& type) {
    const uint8_t* t = head.peek(1080, 4);
    if (!t) return 0;
    type = RUX_TYPE_MOD;
    if (head.matches(1080, "M.K.", 4) || head.matches(1080, "FLT4", 4) || head.matches(1080, "M!K!", 4))
        return 4;
    if (head.matches(1080, "FLT8", 4)) {
        type = RUX_TYPE_FLT8;
        return 8;
    }
    if (head.matches(1081, "CHN", 3)) return isDigit(t[0]) ? t[0] - '0' : 0;
    if (head.matches(1082, "CH", 2) && isDigit(t[0]) && isDigit(t[1])) {
        int n = (t[0] - '0') * 10 + (t[1] - '0');
        return n > 32 ? 32 : n;
    }
    return 0;
}

void setModChannels(RuxModule& m, const Reader& head, uint8_t type, int channels) {
    m.type = type;
    m.channelCount = uint8_t(channels);
    takeName(m, head, 0, 20);
    leftRightPannings(m);
}

// One detection rule per format, in the order they are tested. The order matters: FAR comes first
// because a FAR file may hold "SCRM" at 44, and the MOD tag comes last since any 1084-byte file has one
// there. A MOD whose name begins "if" is therefore taken for 669.
bool detectFAR(const Reader& h, RuxModule& m) {
    if (!h.matches(0, "FAR\xFE", 4)) return false;
    m.type = RUX_TYPE_FAR;
    return true;
}
bool detectMTM(const Reader& h, RuxModule& m) {
    if (!h.matches(0, "MTM", 3)) return false;
    m.type = RUX_TYPE_MTM;
    return true;
}
bool detectAMF(const Reader& h, RuxModule& m) {
    if (!h.matches(0, "AMF", 3)) return false;
    m.type = RUX_TYPE_AMF;
    takeName(m, h, 4, 20);
    const uint8_t* v = h.peek(3, 1);
    if (v && (*v == 1 || *v == 8)) {
        m.channelCount = 4;
        leftRightPannings(m);
    }
    return true;
}
bool detectS3M(const Reader& h, RuxModule& m) {
    if (!h.matches(44, "SCRM", 4)) return false;
    m.type = RUX_TYPE_S3M;
    takeName(m, h, 0, 28);
    return true;
}
bool detect669(const Reader& h, RuxModule& m) {
    if (!h.matches(0, "if", 2)) return false;
    m.type = RUX_TYPE_669;
    takeName(m, h, 2, 32);
    m.name[31] = 0;
    return true;
}
bool detectSTM(const Reader& h, RuxModule& m) {
    if (!h.matches(28, "\x1A\x02", 2)) return false;
    m.type = RUX_TYPE_STM;
    m.channelCount = 4;
    takeName(m, h, 0, 20);
    leftRightPannings(m);
    return true;
}
bool detectMOD(const Reader& h, RuxModule& m) {
    uint8_t type = 0;
    int channels = modTagChannels(h, type);
    if (channels == 0) return false;
    setModChannels(m, h, type, channels);
    return true;
}

using Rule = bool (*)(const Reader&, RuxModule&);
constexpr Rule kDetectionOrder[] = {detectFAR, detectMTM, detectAMF, detectS3M,
                                    detect669, detectSTM, detectMOD};

Importer importerOf(uint8_t type) {
    switch (type) {
        case RUX_TYPE_MOD:
        case RUX_TYPE_MOD15:
        case RUX_TYPE_FLT8:
            return importMOD;
        case RUX_TYPE_STM:
            return importSTM;
        case RUX_TYPE_AMF:
            return importAMF;
        case RUX_TYPE_S3M:
            return importS3M;
        case RUX_TYPE_669:
            return import669;
        case RUX_TYPE_MTM:
            return importMTM;
        case RUX_TYPE_FAR:
            return importFAR;
        default:
            return nullptr;
    }
}

// The per-format loaders' own magic tests. They set what detection sets, except where a loader reads
// more than detection does (FAR's name) or less (MTM leaves its name to the importer).
bool probeFAR(const Reader& h, RuxModule& m) {
    if (!detectFAR(h, m)) return false;
    takeName(m, h, 4, 32);
    m.name[31] = 0;
    return true;
}
// RUXLOADMOD reads any file as some MOD form: without a tag it is the untagged 15-instrument form.
bool probeMOD(const Reader& h, RuxModule& m) {
    if (!detectMOD(h, m)) {
        setModChannels(m, h, RUX_TYPE_MOD15, 4);
        m.type = RUX_TYPE_MOD15;
    }
    return true;
}

// Checks the finished record against what the engine and the writer rely on. Importers build their
// tracks through TrackBuilder, so a failure here is a loader fault or a lying AMF file: -3.
int validate(RuxModule& m) {
    if (m.channelCount < 1 || m.channelCount > 32) return RUX_LOAD_FORMAT;
    if (m.patternCount && !m.patterns) return RUX_LOAD_FORMAT;
    if (m.instrumentCount && !m.instruments) return RUX_LOAD_FORMAT;
    if (m.trackCount && !m.tracks) return RUX_LOAD_FORMAT;
    for (unsigned p = 0; p < m.patternCount; ++p) {
        RuxPattern& pat = m.patterns[p];
        for (unsigned c = 0; c < 32; ++c) {
            if (c >= m.channelCount || pat.trackNo[c] > m.trackCount) pat.trackNo[c] = 0;
        }
    }
    for (unsigned t = 1; t <= m.trackCount; ++t) {
        const RuxTrack* track = m.tracks[t];
        if (!track) continue;
        uint16_t n = trackEventCount(track);
        if (n == 0 || trackEvents(track)[3 * (n - 1)] != kEndRow) return RUX_LOAD_FORMAT;
    }
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument& ins = m.instruments[i];
        ins.sampleNumber = 0;
        if (ins.sample) normaliseLoop(ins);
    }
    return RUX_LOAD_OK;
}

int importWith(const Reader& file, RuxModule& m, const ImportOptions& o) {
    Importer imp = importerOf(m.type);
    if (!imp) return RUX_LOAD_FORMAT;
    Reader r = file;
    int res = imp(r, m, o);
    if (res >= 0 && r.failed()) res = RUX_LOAD_FILE;
    if (res >= 0) {
        int v = validate(m);
        if (v != 0) res = v;
    }
    if (res >= 0 && !o.converter) ruxFixTrackPointers(&m);
    if (res < 0) {
        // Importers may leave sample numbers behind on failure; only blocks may reach RUXFREEMODULE.
        for (unsigned i = 0; m.instruments && i < m.instrumentCount; ++i) m.instruments[i].sampleNumber = 0;
    }
    return res;
}

// How every loader ends: the file's length and the caller's reference on success, the record
// released on failure; the file is closed either way.
int finish(GenFileHandle h, RuxModule* m, int res, RuxModule** out) {
    if (res >= 0) {
        SEEKFILE(h, 0, 2);
        int32_t size = TELLFILE(h);
        m->fileSize = size < 0 ? 0 : uint32_t(size);
        *out = m;
    } else {
        RUXFREEMODULE(m);
        MEMFREE(m);
        *out = nullptr;
    }
    CLOSEFILE(h);
    return res;
}

int allocRecord(RuxModule** m) {
    void* p = nullptr;
    if (MEMALLOC(sizeof(RuxModule), &p) != MEM_OK) return RUX_LOAD_NOMEM;
    MEMSETVALUE(p, 0, sizeof(RuxModule));
    *m = static_cast<RuxModule*>(p);
    return RUX_LOAD_OK;
}

// The general loader (probe null: detection decides) and the per-format loaders (probe: that format's
// magic test, whose mismatch leaves the caller's reference as it was).
int load(const char* fileName, uint32_t options, RuxModule** out, Rule probe) {
    if (!out) return RUX_LOAD_FILE;
    std::lock_guard g(loadLock);
    RuxModule* m = nullptr;
    if (allocRecord(&m) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    GenFileHandle h = OPENFILE(fileName, GENFILE_READ);
    if (h < 0) {
        MEMFREE(m);
        return RUX_LOAD_FILE;
    }
    // Detection needs only the head of the file; the whole file is read once its format is known, so
    // that a large file of another kind is never read into memory.
    FileBytes head;
    int res = head.load(h, kHeadSize);
    if (res != RUX_LOAD_OK) return finish(h, m, res, out);
    if (probe) {
        if (!probe(head.reader(), *m)) {
            CLOSEFILE(h);
            MEMFREE(m);
            return RUX_LOAD_FORMAT;
        }
    } else if (detectFormat(head.reader(), *m) == 0) {
        return finish(h, m, RUX_LOAD_FORMAT, out);
    }
    FileBytes bytes;
    res = bytes.load(h, readLimit(m->type));
    if (res != RUX_LOAD_OK) return finish(h, m, res, out);
    Reader file = bytes.reader();
    ImportOptions o;
    o.flags = options;
    try {
        res = importWith(file, *m, o);
    } catch (const std::bad_alloc&) {
        res = RUX_LOAD_NOMEM;
    }
    return finish(h, m, res, out);
}

}  // namespace

int detectFormat(const Reader& head, RuxModule& m) {
    m.type = RUX_TYPE_NONE;
    for (Rule rule : kDetectionOrder) {
        if (rule(head, m)) return m.type;
    }
    return RUX_TYPE_NONE;
}

int ruxImport(GenFileHandle h, RuxModule* m, const ImportOptions& options) {
    if (!m) return RUX_LOAD_NOMEM;
    FileBytes bytes;
    int res = bytes.load(h, readLimit(m->type));
    if (res != RUX_LOAD_OK) return res;
    try {
        return importWith(bytes.reader(), *m, options);
    } catch (const std::bad_alloc&) {
        return RUX_LOAD_NOMEM;
    }
}

}  // namespace selk::loaders

using namespace selk::loaders;
using selk::FileBytes;

namespace {

// Releases the blocks block(0..n-1) once each: several entries may share one.
template <class Block>
void freeDistinct(unsigned n, Block block) {
    std::unordered_set<void*> distinct;
    try {
        for (unsigned i = 0; i < n; ++i) distinct.insert(block(i));
    } catch (const std::bad_alloc&) {
        // No memory for the set: compare each entry with the earlier ones instead.
        for (unsigned i = 0; i < n; ++i) {
            void* p = block(i);
            bool earlier = false;
            for (unsigned j = 0; j < i && !earlier; ++j) earlier = block(j) == p;
            if (p && !earlier) MEMFREE(p);
        }
        return;
    }
    for (void* p : distinct) MEMFREE(p);
}

}  // namespace

int ruxDetectFormat(GenFileHandle handle, RuxModule* module) {
    FileBytes head;
    if (!module || head.load(handle, kHeadSize) != RUX_LOAD_OK) return RUX_TYPE_NONE;
    return detectFormat(head.reader(), *module);
}

void ruxFixTrackPointers(RuxModule* m) {
    for (unsigned p = 0; p < m->patternCount; ++p) {
        RuxPattern& pat = m->patterns[p];
        for (unsigned c = 0; c < m->channelCount && c < 32; ++c) {
            uint16_t n = pat.trackNo[c];
            bool valid = n >= 1 && n <= m->trackCount;
            pat.tracks[c] = valid ? m->tracks[n] : nullptr;
            if (!valid) pat.trackNo[c] = 0;
        }
    }
}

extern "C" {

int32_t RUXLOADMODULE(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, nullptr);
}
int32_t RUXLOAD669(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, detect669);
}
int32_t RUXLOADAMF(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, detectAMF);
}
int32_t RUXLOADFAR(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, probeFAR);
}
int32_t RUXLOADMOD(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, probeMOD);
}
int32_t RUXLOADMTM(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, detectMTM);
}
int32_t RUXLOADSTM(const char* fileName, uint32_t options, RuxModule** module) {
    return load(fileName, options, module, detectSTM);
}

void RUXFREEMODULE(RuxModule* m) {
    if (!m || m->type == RUX_TYPE_NONE) return;
    // Nothing may read the module once it is gone: the engine stops it when it plays it (the stop
    // callback may free it itself, which leaves the record empty), and the device lets go of its
    // samples, which voices may still play when another play request replaced this module unstopped.
    selk::engine::releaseModule(*m);
    if (m->type == RUX_TYPE_NONE) return;
    for (unsigned i = 0; m->instruments && i < m->instrumentCount; ++i)
        if (m->instruments[i].sample)
            WEZUNLOADSAMPLE(0, reinterpret_cast<uintptr_t>(m->instruments[i].sample));
    MEMFREE(m->patterns);
    if (m->instruments) {
        freeDistinct(m->instrumentCount, [m](unsigned i) -> void* { return m->instruments[i].sample; });
        MEMFREE(m->instruments);
    }
    if (m->tracks) {
        freeDistinct(m->trackCount, [m](unsigned i) -> void* { return m->tracks[i + 1]; });
        MEMFREE(m->tracks);
    }
    // An empty record: a second call frees nothing, and a play request refuses it.
    m->type = RUX_TYPE_NONE;
    m->patterns = nullptr;
    m->instruments = nullptr;
    m->tracks = nullptr;
    m->patternCount = 0;
    m->instrumentCount = 0;
    m->trackCount = 0;
}

}  // extern "C"
