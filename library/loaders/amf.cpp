// AMF reader: the system's own module format, versions 1 and 8 to 14 (15 to 127 read as 14).
//
// An AMF file is a near image of the module record: header, play positions, instruments, a map from
// logical to stored tracks, the stored tracks as raw blocks, then the sample data, each stored once and
// referenced by number. Nothing in it is trusted: counts and numbers that point outside what the file
// holds are cut to none, lengths and loops are cut to the data actually stored, and values the record
// cannot hold are refused with -3.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "loaders/common.h"
#include "loaders/track.h"

namespace selk::loaders {
namespace {

// What each version's layout holds.
struct Layout {
    bool trackTail = false;        // version 1: three more bytes after every non-empty track
    bool channelByte = false;      // 9+: channel count and pannings in the header
    int storedPannings = 0;        // 16 (9 to 11) or 32 (12+)
    bool panningsUsed = false;     // 11+: the stored pannings count; 9 and 10 use left, right, right, left
    bool tempoSpeed = false;       // 13+
    bool rowsPerPosition = false;  // 14+
    bool wideInstruments = false;  // 10+: 65-byte instrument records with 32-bit lengths and loops
    // Early version-10 writers: 59-byte records with a 32-bit length, a 16-bit loop start and no loop
    // end (a loop runs to the sample's end).
    bool earlyInstruments = false;

    size_t instrumentSize() const { return wideInstruments && !earlyInstruments ? 65 : 59; }
};

bool layoutOf(uint8_t version, Layout& l) {
    if (version != 1 && (version < 8 || version > 127)) return false;
    l.trackTail = version == 1;
    l.channelByte = version >= 9;
    l.storedPannings = version >= 12 ? 32 : version >= 9 ? 16 : 0;
    l.panningsUsed = version >= 11;
    l.tempoSpeed = version >= 13;
    l.rowsPerPosition = version >= 14;
    l.wideInstruments = version >= 10;
    return true;
}

constexpr int8_t kSurround = 100;

// A panning the engine and the mixer can use: -63..63, or 100 for surround.
int8_t panningOf(uint8_t stored) {
    auto p = int8_t(stored);
    if (p == kSurround) return p;
    return p < -63 ? -63 : p > 63 ? 63 : p;
}

int readHeader(Reader& r, RuxModule& m, const Layout& l) {
    m.instrumentCount = r.u8();
    m.patternCount = r.u8();
    m.trackCount = r.u16le();
    if (!l.channelByte) {
        // Versions 1 and 8 store no channel count: they have four channels, panned left, right, right, left.
        m.channelCount = 4;
        leftRightPannings(m);
    } else {
        uint8_t channels = r.u8();
        if (channels < 1 || channels > 32) return RUX_LOAD_FORMAT;
        m.channelCount = channels;
        uint8_t stored[32] = {};
        r.read(stored, size_t(l.storedPannings));
        for (int c = 0; c < 32; ++c) {
            if (c >= 16 && l.storedPannings == 16)
                m.channelPanning[c] = 0;
            else if (!l.panningsUsed)
                m.channelPanning[c] = leftRightPanning(c);
            else
                m.channelPanning[c] = panningOf(stored[c]);
        }
    }
    if (l.tempoSpeed) {
        m.tempo = r.u8();
        m.speed = r.u8();
    }
    return r.failed() ? RUX_LOAD_FILE : RUX_LOAD_OK;
}

void readPositions(Reader& r, RuxModule& m, const Layout& l) {
    for (unsigned p = 0; p < m.patternCount; ++p) {
        RuxPattern& pat = m.patterns[p];
        pat.rows = l.rowsPerPosition ? r.u16le() : 64;
        for (unsigned c = 0; c < m.channelCount; ++c) {
            uint16_t n = r.u16le();
            pat.trackNo[c] = n <= m.trackCount ? n : 0;
        }
    }
}

// Sample data lengths in the order in which new sample numbers appear among the instruments.
struct SampleTable {
    std::array<uint32_t, 256> number{};  // per instrument: the stored sample number, 0 = none
    std::vector<uint32_t> lengths;       // per stored sample 1..n: its data length
};

void readInstrument(Reader& r, RuxInstrument& ins, const Layout& l, uint32_t& number) {
    ins.type = r.u8();
    r.read(ins.name, sizeof ins.name);
    r.read(ins.fileName, sizeof ins.fileName);
    number = r.u32le();
    if (l.earlyInstruments) {
        ins.length = r.u32le();
        ins.rate = r.u16le();
        ins.volume = r.u8();
        ins.loopStart = r.u16le();
        ins.loopEnd = ins.loopStart != 0 ? ins.length : 0;
    } else if (l.wideInstruments) {
        ins.length = r.u32le();
        ins.rate = r.u16le();
        ins.volume = r.u8();
        ins.loopStart = r.u32le();
        ins.loopEnd = r.u32le();
    } else {
        ins.length = r.u16le();
        ins.rate = r.u16le();
        ins.volume = r.u8();
        ins.loopStart = r.u16le();
        ins.loopEnd = r.u16le();
        if (ins.loopEnd == 0xFFFF) ins.loopStart = ins.loopEnd = 0;
    }
    // A device's sample handle means nothing in a file: nothing here can resolve it.
    if ((number & RUX_DEVICE_HANDLE_MASK) == RUX_DEVICE_HANDLE_MASK) number = 0;
}

void readInstruments(Reader& r, RuxModule& m, const Layout& l, SampleTable& st) {
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        uint32_t& number = st.number[i];
        readInstrument(r, m.instruments[i], l, number);
        if (m.instruments[i].volume > 64) m.instruments[i].volume = 64;
        if (number > st.lengths.size()) st.lengths.push_back(m.instruments[i].length & 0xFFFF);
    }
}

// One stored track as a block ending at its first end-of-track row: a track whose end marker is
// missing gets one, and events after an early end are dropped, so the engine never walks off it.
int readTrack(Reader& events, uint16_t count, bool tail, RuxModule& m, RuxTrack** out) {
    uint32_t end = count;  // events kept before the marker
    for (uint32_t e = 0; e < count; ++e) {
        const uint8_t* ev = events.peek(3 * size_t(e), 1);
        if (ev && *ev == kEndRow) {
            end = e;
            break;
        }
    }
    if (end == 0xFFFF) end = 0xFFFE;  // no room for a marker after 65535 events: it replaces the last
    uint16_t n = uint16_t(end + 1);
    void* p = nullptr;
    if (allocZeroed(m, trackBlockSize(n) + (tail ? 3 : 0), &p) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(n);
    b[1] = uint8_t(n >> 8);
    b[2] = 0;
    events.read(b + 3, 3 * size_t(end));
    std::memset(b + 3 + 3 * size_t(end), kEndRow, 3);
    // Version 1 keeps three further bytes behind each track; they sit after the marker.
    if (tail && events.seek(3 * size_t(count))) events.read(b + 3 + 3 * size_t(n), 3);
    *out = static_cast<RuxTrack*>(p);
    return RUX_LOAD_OK;
}

// The track map and the stored tracks. Stored tracks that no logical track uses are skipped, not kept.
int readTracks(Reader& r, RuxModule& m, const Layout& l) {
    std::vector<uint16_t> map(m.trackCount);
    uint16_t highest = 0;
    for (auto& s : map) {
        s = r.u16le();
        if (s > highest) highest = s;
    }
    // Every stored track takes at least three bytes.
    if (r.failed() || r.remaining() / 3 < highest) return RUX_LOAD_FILE;
    std::vector<RuxTrack*> stored(size_t(highest) + 1, nullptr);
    std::vector<bool> used(size_t(highest) + 1, false);
    for (uint16_t s : map) used[s] = true;

    int res = RUX_LOAD_OK;
    for (unsigned s = 1; s <= highest && res == RUX_LOAD_OK; ++s) {
        uint16_t count = r.u16le();
        r.u8();  // track type, always 0
        if (count == 0) continue;
        Reader events = r.sub(3 * size_t(count) + (l.trackTail ? 3 : 0));
        if (r.failed())
            res = RUX_LOAD_FILE;  // the track runs past the end of the file
        else if (used[s])
            res = readTrack(events, count, l.trackTail, m, &stored[s]);
    }
    if (r.failed()) res = RUX_LOAD_FILE;
    if (res != RUX_LOAD_OK) {
        for (RuxTrack* t : stored) MEMFREE(t);
        return res;
    }
    for (unsigned t = 1; t <= m.trackCount; ++t) m.tracks[t] = stored[map[t - 1]];
    return RUX_LOAD_OK;
}

int readSamples(Reader& r, RuxModule& m, const SampleTable& st) {
    for (uint32_t s = 1; s <= st.lengths.size(); ++s) {
        uint32_t length = st.lengths[s - 1];
        if (length == 0) continue;
        if (r.remaining() < length) {
            r.skip(r.remaining());
            return RUX_LOAD_FILE;
        }
        bool wanted = false;
        for (unsigned i = 0; i < m.instrumentCount; ++i) wanted = wanted || st.number[i] == s;
        if (!wanted) {  // numbers out of first-use order: data no instrument refers to
            r.skip(length);
            continue;
        }
        void* p = nullptr;
        if (allocZeroed(m, size_t(length) + 16, &p) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
        auto* block = static_cast<uint8_t*>(p);
        r.read(block, length);
        for (unsigned i = 0; i < m.instrumentCount; ++i) {
            if (st.number[i] != s) continue;
            RuxInstrument& ins = m.instruments[i];
            ins.sample = block;
            // Several instruments may share the block, each with its own length: none plays past it.
            if (ins.length > length) ins.length = length;
        }
    }
    // Instruments without stored data, or whose number names no stored sample, have no sample.
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument& ins = m.instruments[i];
        if (!ins.sample) ins.length = 0;
        normaliseLoop(ins);
    }
    return RUX_LOAD_OK;
}

// Where the file would end if its instruments had the layout's records, and whether those records hold
// only values a writer produces. The reader sits at the first instrument; it is a copy.
struct Reading {
    bool plausible = true;
    bool exact = false;  // the parts account for the file's bytes exactly
};

Reading tryReading(Reader r, const RuxModule& m, const Layout& l) {
    Reading res;
    std::vector<uint32_t> lengths;
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument ins{};
        uint32_t number = 0;
        readInstrument(r, ins, l, number);
        if (ins.type > 1 || ins.volume > 64 || number > m.instrumentCount || number > lengths.size() + 1)
            res.plausible = false;
        if (ins.loopEnd > ins.length || ins.loopStart > ins.length) res.plausible = false;
        if (number > lengths.size()) lengths.push_back(ins.length & 0xFFFF);
    }
    uint16_t highest = 0;
    for (unsigned t = 0; t < m.trackCount; ++t) highest = std::max(highest, r.u16le());
    for (unsigned s = 1; s <= highest && !r.failed(); ++s) {
        uint16_t count = r.u16le();
        r.u8();
        r.skip(3 * size_t(count) + (l.trackTail && count ? 3 : 0));
    }
    uint64_t data = 0;
    for (uint32_t len : lengths) data += len;
    res.exact = !r.failed() && r.remaining() == data;
    return res;
}

// Some version-10 files carry 59-byte instrument records. Read as 65-byte records they give values
// no writer produces and put the track map in the wrong place; read as 59-byte records every part of
// the file falls into place. Only then is the short form taken.
void chooseVersion10Records(const Reader& r, const RuxModule& m, Layout& l) {
    Layout early = l;
    early.earlyInstruments = true;
    Reading wide = tryReading(r, m, l);
    if (wide.plausible && wide.exact) return;
    if (tryReading(r, m, early).exact) l = early;
}

}  // namespace

int importAMF(Reader& r, RuxModule& m, const ImportOptions&) {
    m.tempo = 125;
    m.speed = 6;
    r.seek(3);
    Layout l;
    const uint8_t version = r.u8();
    if (!layoutOf(version, l)) return RUX_LOAD_FORMAT;
    r.read(m.name, sizeof m.name);
    int res = readHeader(r, m, l);
    if (res != RUX_LOAD_OK) return res;
    // The positions, instruments and track map have fixed sizes: a file too short to hold them is
    // refused before anything is allocated for them.
    size_t positionSize = (l.rowsPerPosition ? 2 : 0) + 2 * size_t(m.channelCount);
    if (version == 10) {
        Reader instruments = r;
        instruments.skip(m.patternCount * positionSize);
        chooseVersion10Records(instruments, m, l);
    }
    size_t fixedSize =
        m.patternCount * positionSize + m.instrumentCount * l.instrumentSize() + 2 * size_t(m.trackCount);
    if (r.remaining() < fixedSize) return RUX_LOAD_FILE;

    if (allocArray(m, m.patternCount, &m.patterns) != RUX_LOAD_OK ||
        allocArray(m, m.instrumentCount, &m.instruments) != RUX_LOAD_OK ||
        allocTrackTable(m, m.trackCount) != RUX_LOAD_OK)
        return RUX_LOAD_NOMEM;

    readPositions(r, m, l);
    SampleTable samples;
    readInstruments(r, m, l, samples);
    if (r.failed()) return RUX_LOAD_FILE;
    res = readTracks(r, m, l);
    if (res != RUX_LOAD_OK) return res;
    return readSamples(r, m, samples);
}

}  // namespace selk::loaders
