// 669 importer: eight channels panned left and right in turn, 64-row patterns that each carry a speed and
// a break row, up to 64 unsigned 8-bit samples.
#include "loaders/common.h"

namespace selk::loaders {
namespace {

constexpr size_t kHeaderSize = 497;
constexpr size_t kSampleCountAt = 110;
constexpr size_t kPatternCountAt = 111;
constexpr size_t kOrdersAt = 113;
constexpr size_t kSpeedsAt = 241;
constexpr size_t kBreaksAt = 369;
constexpr int kTableSize = 128;  // entries of the order, speed and break tables
constexpr size_t kSampleRecord = 25;
constexpr int kChannels = 8;
constexpr int kRows = 64;
// Sharing compares with the tracks stored before, all but the one just before this one.
constexpr ShareWindow kShareWindow = ShareWindow::AllButPrevious;
constexpr size_t kPatternSize = size_t(kRows) * kChannels * 3;
constexpr uint8_t kTempo = 78;
constexpr uint8_t kSpeed = 4;

// The speed and break row of stored pattern p. The tables hold 128 patterns, and orders only name
// patterns below 128, so patterns beyond them are never played: they get no speed and no break.
struct PatternControl {
    uint8_t speed = 0;        // 0 = unchanged
    uint8_t breakRow = 0xFF;  // above 63 = no break
};
PatternControl controlOf(const uint8_t* head, unsigned p) {
    if (p >= kTableSize) return {};
    return {head[kSpeedsAt + p], head[kBreaksAt + p]};
}

// One channel of one stored pattern. `last` is the instrument last set in this track.
void convertChannel(const uint8_t* pattern, int c, PatternControl ctl, RuxModule& m, TrackBuilder& out) {
    out.clear();
    int last = -1;
    for (int row = 0; row < kRows; ++row) {
        const uint8_t* cell = pattern + 3 * (kChannels * row + c);
        const uint8_t r = uint8_t(row);
        if (c == 0 && row == 0 && ctl.speed != 0) {
            out.add(r, Command::SetSpeed, ctl.speed);
            out.add(r, Command::SetTempo, kTempo);
        }
        // A break on the last row would only repeat the pattern's natural end.
        if (c == 0 && row == ctl.breakRow && row != kRows - 1) out.add(r, Command::PatternBreak, 0);

        int note = 0;
        if (cell[0] < 0xFE) {
            note = cell[0] >> 2;
            int instrument = (cell[0] & 3) << 4 | cell[1] >> 4;
            if (instrument < m.instrumentCount && instrument != last) {
                out.add(r, Command::SetInstrument, uint8_t(instrument));
                m.instruments[instrument].type = 1;
                last = instrument;
            }
        }
        // 0xFE carries a volume only; 0xFF is an empty cell.
        const int volume = cell[0] < 0xFF ? (cell[1] & 15) * 4 : -1;
        const int effect = cell[2] == 0xFF ? -1 : cell[2] >> 4;
        const uint8_t param = cell[2] & 15;

        if (effect == 2) out.add(r, Command::TonePorta, param);
        if (note != 0) {
            out.add(r, uint8_t(note + 36), volume >= 0 ? uint8_t(volume) : kKeepVolume);
        } else if (volume >= 0) {
            out.add(r, Command::SetVolume, uint8_t(volume));
        }
        switch (effect) {
            case 0:  // period up
                out.add(r, Command::PitchSlide, param);
                break;
            case 1:  // period down
                out.add(r, Command::PitchSlide, uint8_t(-param));
                break;
            case 3:  // one fine step
                out.add(r, Command::FinePitchSlide, 0xFF);
                break;
            case 4:  // vibrato of depth 1 at this speed
                out.add(r, Command::Vibrato, uint8_t(param * 16 + 1));
                break;
            case 5:
                out.add(r, Command::SetSpeed, param);
                break;
            case 6:
                out.add(r, Command::Sync, param);
                break;
            default:
                break;
        }
    }
}

int readHeader(Reader& r, RuxModule& m, uint8_t* head) {
    // A file that ends inside the header block holds no song: its missing tables would read as 128
    // positions of nothing.
    r.seek(0);
    if (!r.read(head, kHeaderSize)) return RUX_LOAD_FILE;
    m.channelCount = kChannels;
    for (int c = 0; c < kChannels; ++c) m.channelPanning[c] = c % 2 == 0 ? -63 : 63;
    m.tempo = kTempo;
    m.speed = kSpeed;

    // The order list ends at its first value of 128 or more.
    int positions = 0;
    while (positions < kTableSize && head[kOrdersAt + positions] < 0x80) ++positions;
    m.patternCount = uint8_t(positions);
    if (allocArray(m, size_t(positions), &m.patterns) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    for (int i = 0; i < positions; ++i) {
        RuxPattern& pos = m.patterns[i];
        pos.rows = kRows;
        for (int c = 0; c < kChannels; ++c)
            pos.trackNo[c] = uint16_t(kChannels * head[kOrdersAt + i] + c + 1);
    }
    return RUX_LOAD_OK;
}

int readInstruments(Reader& r, RuxModule& m, const uint8_t* head) {
    const unsigned count = head[kSampleCountAt];
    m.instrumentCount = uint8_t(count);
    if (allocArray(m, count, &m.instruments) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t rec[kSampleRecord];
        if (!r.read(rec, sizeof rec)) return RUX_LOAD_FILE;
        RuxInstrument& ins = m.instruments[i];
        copyText(ins.name, 13, rec, 13);
        copyText(ins.fileName, 12, rec, 13);
        Reader f(rec + 13, 12);
        ins.length = f.u32le();
        ins.loopStart = f.u32le();
        ins.loopEnd = f.u32le();
        ins.rate = kBaseRate;
        ins.volume = 64;
        // A loop end beyond the sample means no loop, as does an empty or reversed loop.
        if (ins.loopEnd > ins.length || ins.loopStart >= ins.loopEnd) ins.loopEnd = 0;
        if (ins.loopEnd == 0) ins.loopStart = 0;
    }
    return RUX_LOAD_OK;
}

int readPatterns(Reader& r, RuxModule& m, const uint8_t* head, bool compact) {
    const unsigned stored = head[kPatternCountAt];
    m.trackCount = uint16_t(kChannels * stored);
    if (allocTrackTable(m, m.trackCount) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    TrackBuilder track;
    for (unsigned p = 0; p < stored; ++p) {
        const uint8_t* pattern = r.peek(r.tell(), kPatternSize);
        if (!pattern) return RUX_LOAD_FILE;
        r.skip(kPatternSize);
        const PatternControl ctl = controlOf(head, p);
        for (int c = 0; c < kChannels; ++c) {
            convertChannel(pattern, c, ctl, m, track);
            const uint32_t entry = kChannels * p + c + 1;
            if (track.store(m, entry, sharing(compact, kShareWindow)) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
        }
    }
    return RUX_LOAD_OK;
}

// The sample data follow the patterns, one sample after the other. Only samples that a note names keep
// their data, whatever the load options.
int readSamples(Reader& r, RuxModule& m) {
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument& ins = m.instruments[i];
        if (ins.length == 0 || ins.type == 0) {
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

int import669(Reader& r, RuxModule& m, const ImportOptions& o) {
    uint8_t head[kHeaderSize] = {};
    int res = readHeader(r, m, head);
    if (res == RUX_LOAD_OK) res = readInstruments(r, m, head);
    if (res == RUX_LOAD_OK) res = readPatterns(r, m, head, o.compact());
    if (res == RUX_LOAD_OK) res = readSamples(r, m);
    return res;
}

}  // namespace selk::loaders
