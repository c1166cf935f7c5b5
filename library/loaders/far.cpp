// FAR importer: sixteen channels, up to 256 stored patterns of variable length that end at a break row,
// one tempo number from which both the engine's tempo and speed come, up to 64 signed 8-bit samples.
#include <algorithm>

#include "loaders/common.h"

namespace selk::loaders {
namespace {

// The file starts with two fixed blocks, the song text between them.
constexpr size_t kFirstBlock = 98;
constexpr size_t kNameAt = 4;        // 31 characters
constexpr size_t kChannelOnAt = 50;  // 16 bytes, not 0 for a channel in use
constexpr size_t kTempoAt = 75;
constexpr size_t kPanningAt = 76;     // 16 bytes of 16-step pannings
constexpr size_t kTextLengthAt = 96;  // 16 bits: the song text after the first block
constexpr size_t kSecondBlock = 771;
constexpr size_t kPositionCountAt = 257;   // the order list of 256 entries comes before it
constexpr size_t kPatternLengthsAt = 259;  // 256 lengths of 16 bits
constexpr int kChannels = 16;
constexpr int kStoredPatterns = 256;
constexpr int kSamples = 64;
constexpr size_t kSampleHeader = 48;
constexpr size_t kRowSize = 4 * kChannels;
constexpr int kLastRow = 255;
// Sharing compares with the tracks stored before, all but the one just before this one.
constexpr ShareWindow kShareWindow = ShareWindow::AllButPrevious;
constexpr uint8_t kType16Bit = 1;  // sample type bit 0: 16-bit data
// Notes are stored from 1 up and play 47 higher; higher values than the engine's notes are no note.
constexpr int kNoteOffset = 47;
static_assert(kPanningAt + kChannels <= kTextLengthAt && kTextLengthAt + 2 == kFirstBlock);
static_assert(kPatternLengthsAt + 2 * kStoredPatterns == kSecondBlock);

struct TempoPair {
    uint8_t tempo;
    uint8_t speed;
};

// A stored tempo number t as beats per minute and ticks per row, in integer arithmetic throughout.
TempoPair tempoRule(unsigned t) {
    const unsigned speed = t * 50 / 32;
    unsigned x = t * 5000 / 32;
    const unsigned q = x / 100;
    x = std::min(x, 1500u);
    const unsigned a = 125 - 125 * q / (q + 1);
    const unsigned tempo = 125 - a * (x % 100) / 100;
    return {uint8_t(tempo), uint8_t(speed)};
}

// One channel of one stored pattern: rows 0 .. breakByte + 1 (at most 255). `data` holds the pattern's
// rows as stored; cells the pattern does not hold in full are empty.
void convertChannel(const uint8_t* data, size_t size, unsigned breakByte, int c, RuxModule& m,
                    TrackBuilder& out) {
    out.clear();
    int last = -1;
    const unsigned endRow = std::min<unsigned>(breakByte + 1, kLastRow);
    for (unsigned row = 0; row <= endRow; ++row) {
        const uint8_t r = uint8_t(row);
        static const uint8_t kEmpty[4] = {};
        const size_t at = kRowSize * row + 4 * size_t(c);
        const uint8_t* cell = at + 4 <= size ? data + at : kEmpty;
        if (c == 0 && row == breakByte + 1 && row < kLastRow) out.add(r, Command::PatternBreak, 0);

        const bool hasNote = cell[0] != 0 && isPlayableNote(cell[0] + kNoteOffset);
        const uint8_t instrument = cell[1];
        if (hasNote && instrument < kSamples && instrument != last) {
            out.add(r, Command::SetInstrument, instrument);
            m.instruments[instrument].type = 1;
            last = instrument;
        }
        // Cell volumes are 1..16; larger bytes are held to the engine's top volume.
        const bool hasVolume = cell[2] != 0;
        const uint8_t volume = uint8_t(std::min(cell[2] * 4, 64));
        const int effect = cell[3] >> 4;
        const uint8_t p = cell[3] & 15;

        if (effect == 3) out.add(r, Command::TonePorta, p);
        if (hasNote) {
            out.add(r, uint8_t(cell[0] + kNoteOffset), hasVolume ? volume : kKeepVolume);
        } else if (hasVolume) {
            out.add(r, Command::SetVolume, volume);
        }
        switch (effect) {
            case 0x1:
                out.add(r, Command::PitchSlide, uint8_t(-p));
                break;
            case 0x2:
                out.add(r, Command::PitchSlide, p);
                break;
            case 0x4:
                out.add(r, Command::Retrigger, p);
                break;
            case 0xB:
                out.add(r, Command::SetPanning, uint8_t(panning16(p)));
                break;
            case 0xF: {
                const TempoPair t = tempoRule(p);
                out.add(r, Command::SetTempo, t.tempo);
                out.add(r, Command::SetSpeed, t.speed);
                break;
            }
            default:
                break;
        }
    }
}

int readHeader(Reader& r, RuxModule& m, uint8_t* second) {
    uint8_t first[kFirstBlock];
    r.seek(0);
    if (!r.read(first, sizeof first)) return RUX_LOAD_FILE;
    passOver(r, size_t(first[kTextLengthAt] | first[kTextLengthAt + 1] << 8));  // the song text
    if (!r.read(second, kSecondBlock)) return RUX_LOAD_FILE;

    for (size_t i = 0; i < 31; ++i) m.name[i] = char(first[kNameAt + i]);
    m.name[31] = 0;
    const TempoPair t = tempoRule(first[kTempoAt]);
    m.tempo = t.tempo;
    m.speed = t.speed;
    m.channelCount = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (first[kChannelOnAt + c] != 0) m.channelCount = uint8_t(c + 1);
        m.channelPanning[c] = panning16(first[kPanningAt + c]);
    }

    // Every position plays up to 256 rows; its real end is the break event of its pattern.
    const unsigned positions = second[kPositionCountAt];
    m.patternCount = uint8_t(positions);
    if (allocArray(m, positions, &m.patterns) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    for (unsigned i = 0; i < positions; ++i) {
        RuxPattern& pos = m.patterns[i];
        pos.rows = 256;
        const unsigned o = second[i];
        if (o == 0xFF) continue;  // an empty position
        for (int c = 0; c < kChannels; ++c) pos.trackNo[c] = uint16_t(kChannels * o + c + 1);
    }
    if (allocArray(m, kSamples, &m.instruments) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
    m.instrumentCount = 0;
    return RUX_LOAD_OK;
}

int readPatterns(Reader& r, RuxModule& m, const uint8_t* second, bool compact) {
    uint16_t length[kStoredPatterns];
    Reader lengths(second + kPatternLengthsAt, 2 * kStoredPatterns);
    unsigned stored = 0;  // 1 + the highest stored pattern number
    for (int p = 0; p < kStoredPatterns; ++p) {
        length[p] = lengths.u16le();
        if (length[p] != 0) stored = p + 1;
    }
    m.trackCount = uint16_t(kChannels * stored);
    if (allocTrackTable(m, m.trackCount) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;

    TrackBuilder track;
    for (unsigned p = 0; p < stored; ++p) {
        if (length[p] == 0) continue;  // a pattern not stored: its 16 tracks stay empty
        if (length[p] > r.remaining()) return RUX_LOAD_FILE;
        // The pattern's bytes as a block of their own, so that no row can reach past them: a length
        // below 2 holds no rows at all.
        Reader block = r.sub(length[p]);
        const unsigned breakByte = block.u8();
        passOver(block, 1);  // the pattern's own tempo
        const size_t size = block.remaining();
        const uint8_t* data = block.peek(block.tell(), size);
        for (int c = 0; c < kChannels; ++c) {
            convertChannel(data, size, breakByte, c, m, track);
            const uint32_t entry = kChannels * p + c + 1;
            if (track.store(m, entry, sharing(compact, kShareWindow)) != RUX_LOAD_OK) return RUX_LOAD_NOMEM;
        }
    }
    return RUX_LOAD_OK;
}

int readSamples(Reader& r, RuxModule& m) {
    uint8_t present[8] = {};
    r.readSome(present, sizeof present);
    // The count follows the highest present sample, so that a failure part way releases what was read.
    m.instrumentCount = 1;
    for (int i = 0; i < kSamples; ++i) {
        RuxInstrument& ins = m.instruments[i];
        if ((present[i / 8] >> (i % 8) & 1) == 0) continue;
        m.instrumentCount = uint8_t(i + 1);
        uint8_t head[kSampleHeader];
        if (!r.read(head, sizeof head)) return RUX_LOAD_FILE;
        std::copy(head, head + 32, ins.name);
        Reader f(head + 32, 16);
        ins.length = f.u32le();
        f.skip(2);  // finetune and volume
        const uint32_t loopStart = f.u32le();
        const uint32_t loopEnd = f.u32le();
        if (head[47] != 0) {
            ins.loopStart = loopStart;
            ins.loopEnd = loopEnd;
        }
        ins.rate = kBaseRate;
        ins.volume = 64;
        if (ins.length == 0 || ins.type == 0) {
            passOver(r, ins.length);
            dropSample(ins);
            continue;
        }
        if (ins.length > r.remaining()) return RUX_LOAD_FILE;
        if (head[46] & kType16Bit) {
            // 16-bit data: lengths and loops count bytes, the record counts samples of one byte.
            const uint32_t bytes = ins.length;
            ins.length /= 2;
            ins.loopStart /= 2;
            ins.loopEnd /= 2;
            normaliseLoop(ins);
            StoredForm form;
            form.sixteenBit = true;
            form.isSigned = true;
            std::vector<uint8_t> data = narrowSample(r.peek(r.tell(), bytes), ins.length, form);
            r.skip(bytes);
            Reader converted(data.data(), data.size());
            SampleResult s = readSample(converted, m, ins, false, Guard::AfterData);
            if (s.code != RUX_LOAD_OK) return s.code;
            continue;
        }
        normaliseLoop(ins);
        SampleResult s = readSample(r, m, ins, true, Guard::AfterData);
        if (s.code != RUX_LOAD_OK) return s.code;
    }
    return RUX_LOAD_OK;
}

}  // namespace

int importFAR(Reader& r, RuxModule& m, const ImportOptions& o) {
    uint8_t second[kSecondBlock] = {};
    int res = readHeader(r, m, second);
    if (res == RUX_LOAD_OK) res = readPatterns(r, m, second, o.compact());
    if (res == RUX_LOAD_OK) res = readSamples(r, m);
    return res;
}

}  // namespace selk::loaders
