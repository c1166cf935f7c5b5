// MTM importer: the file stores single-channel tracks of 64 rows and a sequencing table that assigns up
// to 32 of them to each pattern, so every stored track is converted once and the play positions take
// their track numbers straight from the table. Samples are unsigned 8-bit.
#include <algorithm>

#include "loaders/common.h"
#include "loaders/protracker.h"

namespace selk::loaders {
namespace {

constexpr size_t kHeaderSize = 66;
constexpr size_t kSampleRecord = 37;
constexpr size_t kOrderListSize = 128;
constexpr size_t kTrackSize = 192;     // 64 rows of 3 bytes
constexpr size_t kSequenceEntry = 64;  // 32 track numbers of 16 bits per pattern
constexpr int kRows = 64;
constexpr int kMaxChannels = 32;
constexpr uint32_t kSmallestSample = 4;  // samples of this size or less are not kept

struct Header {
    uint16_t storedTracks;
    uint8_t lastPattern;
    uint8_t lastOrder;
    uint16_t commentLength;
    uint8_t sampleCount;
    uint8_t channels;

    // The file's layout: the header, the sample records, the order list, the stored tracks, the
    // sequencing table, the comment and the sample data, each block right after the one before.
    size_t patterns() const { return size_t(lastPattern) + 1; }
    size_t tracksAt() const { return kHeaderSize + kSampleRecord * sampleCount + kOrderListSize; }
    size_t sequenceAt() const { return tracksAt() + kTrackSize * storedTracks; }
    size_t samplesAt() const { return sequenceAt() + kSequenceEntry * patterns() + commentLength; }
};

// One stored track: 64 cells of note (6 bits), instrument (6 bits, 1-based), effect (4 bits) and
// parameter (8 bits).
void convertTrack(const uint8_t* cells, RuxModule& m, bool fSpeed, TrackBuilder& out) {
    out.clear();
    int last = -1;
    for (int row = 0; row < kRows; ++row) {
        const uint8_t* cell = cells + 3 * row;
        const int note = cell[0] >> 2;
        int instrument = (cell[0] & 3) << 4 | cell[1] >> 4;
        // Numbers beyond the instruments select the last one.
        if (instrument > m.instrumentCount) instrument = m.instrumentCount;
        const ProTrackerCell pc{uint8_t(note != 0 ? note + 36 : 0), instrument, uint8_t(cell[1] & 15),
                                cell[2]};
        translateProTracker(pc, uint8_t(row), kMtmForm, fSpeed, m, last, out);
    }
}

int readHeaderAndInstruments(Reader& r, RuxModule& m, Header& h) {
    // The header block is read whole; a file shorter than it reads as zeros from its end on.
    uint8_t head[kHeaderSize] = {};
    r.seek(0);
    r.readSome(head, kHeaderSize);
    Reader f(head, kHeaderSize);
    f.seek(24);
    h.storedTracks = f.u16le();
    h.lastPattern = f.u8();
    h.lastOrder = f.u8();
    h.commentLength = f.u16le();
    h.sampleCount = f.u8();
    f.skip(2);
    h.channels = f.u8();
    // The sequencing table has room for 32 channels, as has the record: more cannot be an MTM file.
    if (h.channels > kMaxChannels) return RUX_LOAD_FORMAT;
    for (size_t i = 0; i < 20; ++i) m.name[i] = char(head[4 + i]);
    m.name[20] = 0;
    m.channelCount = h.channels;
    for (int c = 0; c < kMaxChannels; ++c) m.channelPanning[c] = panning16(head[34 + c]);

    m.instrumentCount = h.sampleCount;
    if (allocArray(m, h.sampleCount, &m.instruments) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    for (unsigned i = 0; i < h.sampleCount; ++i) {
        uint8_t rec[kSampleRecord];
        if (!r.read(rec, sizeof rec)) return RUX_LOAD_FILE;
        RuxInstrument& ins = m.instruments[i];
        copyText(ins.name, 22, rec, 22);
        copyText(ins.fileName, 12, rec, 22);
        Reader s(rec + 22, 12);
        ins.length = s.u32le();
        ins.loopStart = s.u32le();
        ins.loopEnd = s.u32le();
        if (ins.loopEnd < 3) ins.loopEnd = 0;
        ins.rate = modFinetuneRate(rec[34]);
        ins.volume = std::min<uint8_t>(rec[35], 64);
        normaliseLoop(ins);
    }
    return RUX_LOAD_OK;
}

int readPositions(Reader& r, RuxModule& m, const Header& h) {
    uint8_t orders[kOrderListSize];
    if (!r.read(orders, sizeof orders)) return RUX_LOAD_FILE;
    // The order list holds 128 entries: a last order index beyond it is taken as 127.
    const unsigned positions = std::min<unsigned>(h.lastOrder, kOrderListSize - 1) + 1;
    m.patternCount = uint8_t(positions);
    m.trackCount = h.storedTracks;
    if (allocArray(m, positions, &m.patterns) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;

    const size_t patterns = h.patterns();
    r.seek(h.sequenceAt());
    const uint8_t* sequence = r.peek(r.tell(), kSequenceEntry * patterns);
    if (!sequence) return RUX_LOAD_FILE;
    r.skip(kSequenceEntry * patterns);
    for (unsigned i = 0; i < positions; ++i) {
        RuxPattern& pos = m.patterns[i];
        pos.rows = kRows;
        // An order naming no stored pattern leaves its channels empty.
        if (orders[i] >= patterns) continue;
        Reader entry(sequence + kSequenceEntry * orders[i], kSequenceEntry);
        for (int c = 0; c < m.channelCount; ++c) pos.trackNo[c] = entry.u16le();
    }
    return RUX_LOAD_OK;
}

int readTracks(Reader& r, RuxModule& m, const Header& h, bool fSpeed) {
    if (allocTrackTable(m, h.storedTracks) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    r.seek(h.tracksAt());
    TrackBuilder track;
    uint32_t next = 1;
    for (unsigned t = 1; t <= h.storedTracks; ++t) {
        // A file that ends inside its tracks keeps the tracks it holds; the rest stay empty.
        const uint8_t* cells = r.peek(r.tell(), kTrackSize);
        if (!cells) break;
        r.skip(kTrackSize);
        convertTrack(cells, m, fSpeed, track);
        // MTM tracks are stored once in the file already: they are never shared.
        if (track.store(m, next, ShareWindow::None) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
        ++next;
    }
    return RUX_LOAD_OK;
}

int readSamples(Reader& r, RuxModule& m, const Header& h, bool compact) {
    r.seek(0);
    passOver(r, h.samplesAt());
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument& ins = m.instruments[i];
        if ((compact && ins.type == 0) || ins.length <= kSmallestSample) {
            passOver(r, ins.length);
            dropSample(ins);
            continue;
        }
        if (ins.length > r.remaining()) return RUX_LOAD_FILE;
        SampleResult s = readSample(r, m, ins, false, Guard::AfterData);
        if (s.code != RUX_LOAD_OK) return s.code;
    }
    return RUX_LOAD_OK;
}

}  // namespace

int importMTM(Reader& r, RuxModule& m, const ImportOptions& o) {
    // The converter's variant loads compact (samples no note names are dropped) with option bit 1 off;
    // every step here reports 0 or a failure, so stopping at the first failure serves both variants.
    const bool compact = o.compact();
    const bool fSpeed = o.fSpeed() && !o.converter;
    m.tempo = 125;
    m.speed = 6;
    Header h{};
    int res = readHeaderAndInstruments(r, m, h);
    if (res == RUX_LOAD_OK) res = readPositions(r, m, h);
    if (res == RUX_LOAD_OK) res = readTracks(r, m, h, fSpeed);
    if (res == RUX_LOAD_OK) res = readSamples(r, m, h, compact);
    return res;
}

}  // namespace selk::loaders
