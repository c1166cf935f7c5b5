// MOD importer: the tagged 31-instrument forms (4 channels, "FLT8", "xCHN" and "xxCH") and the untagged
// 15-instrument form. Words in MOD files are big-endian; sample data are signed.
#include <algorithm>
#include <array>

#include "loaders/common.h"
#include "loaders/protracker.h"

namespace selk::loaders {
namespace {

constexpr int kRows = 64;
// A track may be shared with any track stored before it.
constexpr ShareWindow kShareWindow = ShareWindow::AllEarlier;
constexpr uint8_t kNoNote = 0;

// Periods of notes 36..95; a period between two entries gives the higher note.
constexpr std::array<uint16_t, 60> kNotePeriod = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 912, 856, 808, 762,
    720,  678,  640,  604,  570,  538,  508,  480,  453,  428,  404, 381, 360, 339, 320,
    302,  285,  269,  254,  240,  226,  214,  202,  190,  180,  170, 160, 151, 143, 135,
    127,  120,  113,  107,  101,  95,   90,   85,   80,   75,   71,  67,  63,  60,  56};

}  // namespace

uint8_t modPeriodToNote(uint16_t period) {
    if (period == 0) return kNoNote;
    for (size_t i = 0; i < kNotePeriod.size(); ++i) {
        if (kNotePeriod[i] <= period) return uint8_t(36 + i);
    }
    return 96;
}

namespace {

struct ModCell {
    uint16_t period;
    uint8_t instrument;  // 1-based, 0 = none
    uint8_t effect;
    uint8_t param;
};

ModCell decodeCell(const uint8_t* b) {
    return {uint16_t((b[0] & 0x0F) << 8 | b[1]), uint8_t((b[0] & 0x10) | b[2] >> 4), uint8_t(b[2] & 0x0F),
            b[3]};
}

// Converts one channel of one pattern: rows of `stride` bytes, the channel's cell at `offset` in each.
void convertChannel(const uint8_t* pattern, size_t stride, size_t offset, RuxModule& m, bool fSpeed,
                    TrackBuilder& out) {
    out.clear();
    int last = -1;
    for (int row = 0; row < kRows; ++row) {
        const ModCell cell = decodeCell(pattern + row * stride + offset);
        // Numbers beyond the instruments select none.
        const int i = cell.instrument > m.instrumentCount ? 0 : cell.instrument;
        const ProTrackerCell pc{modPeriodToNote(cell.period), i, cell.effect, cell.param};
        translateProTracker(pc, uint8_t(row), kModForm, fSpeed, m, last, out);
    }
}

int readInstruments(Reader& r, RuxModule& m, int count) {
    m.instrumentCount = uint8_t(count);
    if (allocArray(m, size_t(count), &m.instruments) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    r.seek(20);
    for (int n = 0; n < count; ++n) {
        RuxInstrument& ins = m.instruments[n];
        uint8_t rec[30] = {};
        bool complete = r.readSome(rec, 30) == 30;
        size_t nameLen = 0;
        while (nameLen < 22 && rec[nameLen] != 0) ++nameLen;
        std::copy(rec, rec + nameLen, ins.name);
        std::copy(rec, rec + std::min<size_t>(nameLen, 12), ins.fileName);
        ins.rate = modFinetuneRate(rec[24]);
        ins.volume = std::min<uint8_t>(rec[25], 64);
        ins.length = 2u * uint32_t(rec[22] << 8 | rec[23]);
        ins.loopStart = 2u * uint32_t(rec[26] << 8 | rec[27]);
        // Loop length and end are 16-bit quantities in this format's tradition.
        uint16_t loopLength = uint16_t(2u * uint32_t(rec[28] << 8 | rec[29]));
        ins.loopEnd = loopLength < 3 ? 0 : uint16_t(ins.loopStart + loopLength);
        fitLoop(ins);
        if (!complete) return RUX_LOAD_FILE;
    }
    return RUX_LOAD_OK;
}

// Owns the pattern buffer for the length of one load.
struct Block {
    void* p = nullptr;
    ~Block() { MEMFREE(p); }
};

}  // namespace

int importMOD(Reader& r, RuxModule& m, const ImportOptions& o) {
    const bool compact = o.compact();
    const int C = m.channelCount;
    m.tempo = 125;
    m.speed = 6;

    const int instrumentCount = m.type == RUX_TYPE_MOD15 ? 15 : 31;
    if (int res = readInstruments(r, m, instrumentCount); res != RUX_LOAD_OK) return res;

    // Play positions. A short song length or order list reads as zeros; the patterns then fail anyway.
    uint8_t songLength = 0;
    r.readSome(&songLength, 1);
    uint8_t ignored;
    r.readSome(&ignored, 1);
    std::array<uint8_t, 128> order{};
    r.readSome(order.data(), order.size());
    // The order list has 128 entries: longer songs are cut there.
    songLength = std::min<uint8_t>(songLength, 128);
    // "FLT8" trackers number the 4-channel halves in the order list, so every entry is even and an
    // 8-channel pattern is entry / 2; taken as they stand, the patterns would run past the file.
    if (m.type == RUX_TYPE_FLT8 &&
        std::all_of(order.begin(), order.end(), [](uint8_t o) { return o % 2 == 0; })) {
        for (auto& o : order) o /= 2;
    }
    std::array<bool, 256> used{};
    int P = 1 + *std::max_element(order.begin(), order.end());
    m.trackCount = uint16_t(C * P);
    m.patternCount = songLength;
    if (allocArray(m, songLength, &m.patterns) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    for (int i = 0; i < songLength; ++i) {
        uint8_t pat = order[size_t(i)];
        used[pat] = true;
        m.patterns[i].rows = kRows;
        for (int c = 0; c < C; ++c) m.patterns[i].trackNo[c] = uint16_t(pat * C + c + 1);
    }

    // Tracks, one per channel of each file pattern, in file order.
    const size_t patternBytes = size_t(C) * 256;
    Block buffer;
    if (MEMALLOC(uint32_t(patternBytes), &buffer.p) != MEM_OK) return RUX_LOAD_NOMEM;
    if (allocTrackTable(m, m.trackCount) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    auto* pattern = static_cast<uint8_t*>(buffer.p);
    r.seek(m.type == RUX_TYPE_MOD15 ? 600 : 1084);
    TrackBuilder track;
    for (int p = 0; p < P; ++p) {
        const uint32_t first = uint32_t(p * C + 1);
        if (compact && !used[size_t(p)]) {
            r.skip(std::min(patternBytes, r.remaining()));
            continue;
        }
        if (r.readSome(pattern, patternBytes) != patternBytes) return RUX_LOAD_FILE;
        for (int c = 0; c < C; ++c) {
            if (m.type == RUX_TYPE_FLT8)  // two 4-channel patterns of 1024 bytes
                convertChannel(pattern + (c / 4) * 1024, 16, size_t(c % 4) * 4, m, o.fSpeed(), track);
            else
                convertChannel(pattern, size_t(C) * 4, size_t(c) * 4, m, o.fSpeed(), track);
            uint32_t entry = first + uint32_t(c);
            if (track.store(m, entry, sharing(compact, kShareWindow)) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
        }
    }

    // Samples, in instrument order after the patterns.
    int result = RUX_LOAD_OK;
    for (int n = 0; n < instrumentCount; ++n) {
        RuxInstrument& ins = m.instruments[n];
        if ((compact && ins.type == 0) || ins.length <= 4) {
            r.skip(std::min<size_t>(ins.length, r.remaining()));
            ins.length = 0;
            ins.loopStart = ins.loopEnd = 0;
            continue;
        }
        SampleResult s = readSample(r, m, ins, true, Guard::LastByte);
        if (s.code != RUX_LOAD_OK) return s.code;
        if (s.shortened) {
            // The file ends inside this sample: what it holds is kept, later instruments get no data.
            result = RUX_LOAD_SHORT;
            break;
        }
    }
    // The converter keeps the 15-instrument type, and takes a cut sample as a failure.
    if (m.type == RUX_TYPE_MOD15 && !o.converter) m.type = RUX_TYPE_MOD;
    return result;
}

}  // namespace selk::loaders
