// STM importer: 31 instruments, an order list ended by 99, four-channel patterns of 64 rows stored
// unpacked, and signed 8-bit sample data found by paragraph.
#include <algorithm>
#include <array>
#include <cstring>

#include "loaders/common.h"

namespace selk::loaders {
namespace {

constexpr unsigned kInstruments = 31;
constexpr unsigned kChannels = 4;
constexpr unsigned kRows = 64;
constexpr size_t kPatternCountAt = 33;
constexpr size_t kInstrumentsAt = 48;
constexpr size_t kInstrumentSize = 32;
// The sections lie back to back: 48 + 31 * 32 = 1040 starts the orders, and 1040 + 128 = 1168 the
// patterns.
constexpr size_t kOrdersAt = 1040;
constexpr size_t kOrderSize = 128;
constexpr size_t kPatternsAt = 1168;
// 64 rows of 4 cells of 4 bytes each.
constexpr size_t kPatternSize = 1024;
// Shared tracks are searched among all tracks stored so far.
constexpr ShareWindow kShareWindow = ShareWindow::AllEarlier;

constexpr uint8_t kOrderEnd = 99;
constexpr uint8_t kNoNote = 0xFF;
constexpr unsigned kNoVolume = 65;  // cell volumes of 65 and above mean none
constexpr uint16_t kNoLoop = 0xFFFF;
// Stored rates are for the C note, whose standard rate is this; note 60 plays the standard at kBaseRate.
constexpr uint32_t kStoredBaseRate = 8448;

// State handed from step to step: the instrument pass fills paragraph for the sample pass, and the
// order pass fills used for the pattern pass.
struct STMLoad {
    Reader& r;
    RuxModule& m;
    bool compact;
    std::array<uint16_t, kInstruments> paragraph{};
    std::array<bool, 256> used{};
};

int readInstruments(STMLoad& s) {
    RuxModule& m = s.m;
    m.instrumentCount = kInstruments;
    int res = allocArray(m, kInstruments, &m.instruments);
    if (res != RUX_LOAD_OK) return res;
    if (!s.r.seek(kInstrumentsAt)) return RUX_LOAD_FILE;
    for (unsigned i = 0; i < kInstruments; ++i) {
        // Nothing seeks inside the loop: each sub-reader takes the next 32 bytes, and seeks on rec
        // count from the start of its record.
        Reader rec = s.r.sub(kInstrumentSize);
        if (s.r.failed()) return RUX_LOAD_FILE;
        RuxInstrument& ins = m.instruments[i];
        rec.text(ins.fileName, 12);
        size_t len = std::strlen(ins.fileName);
        // Clears what the field held after its first zero; the terminator at index 12 is not
        // touched.
        std::memset(ins.fileName + len, 0, 12 - len);
        // The record gives no separate title, so the file name serves as the instrument's name
        // too.
        std::memcpy(ins.name, ins.fileName, sizeof ins.fileName);
        rec.seek(14);
        s.paragraph[i] = rec.u16le();
        ins.length = rec.u16le();
        ins.loopStart = rec.u16le();
        ins.loopEnd = rec.u16le();
        ins.volume = rec.u8();
        rec.seek(24);
        // Scales from the 8448 standard to the 8368 one, so a stored 8448 becomes 8368. The
        // product of two 16-bit values fits 32 bits, and the quotient is never above the stored
        // rate, so it fits 16.
        ins.rate = uint16_t(uint32_t(rec.u16le()) * kBaseRate / kStoredBaseRate);

        // A looped sample is cut at its loop end.
        if (ins.loopEnd == kNoLoop) ins.loopEnd = 0;
        if (ins.loopEnd != 0 && ins.loopEnd < ins.length) ins.length = ins.loopEnd;
        // Runs after the cut, so that the loop is judged against the final length.
        normaliseLoop(ins);
    }
    return RUX_LOAD_OK;
}

int readOrders(STMLoad& s) {
    RuxModule& m = s.m;
    uint8_t order[kOrderSize];
    if (!s.r.seek(kOrdersAt) || !s.r.read(order, kOrderSize)) return RUX_LOAD_FILE;
    // An order list without an end marker gives all 128 positions, which still fits the 8-bit
    // pattern count.
    unsigned positions = 0;
    while (positions < kOrderSize && order[positions] != kOrderEnd) ++positions;
    int res = allocArray(m, positions, &m.patterns);
    if (res != RUX_LOAD_OK) return res;
    m.patternCount = uint8_t(positions);
    for (unsigned i = 0; i < positions; ++i) {
        unsigned o = order[i];
        s.used[o] = true;
        m.patterns[i].rows = kRows;
        // Track numbers are 1-based: order 2, channel 1 plays track 4 * 2 + 1 + 1 = 10.
        // readPatterns stores its tracks by the same formula, so the two must change together.
        for (unsigned c = 0; c < kChannels; ++c) m.patterns[i].trackNo[c] = uint16_t(kChannels * o + c + 1);
    }
    return RUX_LOAD_OK;
}

// Converts one channel of a stored pattern into the builder's events.
void convertChannel(STMLoad& s, Reader pattern, unsigned c, TrackBuilder& t) {
    RuxModule& m = s.m;
    t.clear();
    // No instrument index is -1, so the first instrument named beside a note is always set.
    int lastInstrument = -1;
    for (unsigned row = 0; row < kRows; ++row) {
        // Cells are stored row by row, so one channel's cells lie 16 bytes apart. The last one,
        // row 63 of channel 3, starts at 1020 and ends with the pattern.
        pattern.seek(16 * row + 4 * c);
        uint8_t noteByte = pattern.u8();
        uint8_t b1 = pattern.u8();
        uint8_t b2 = pattern.u8();
        uint8_t x = pattern.u8();
        unsigned i = b1 >> 3;
        // The volume is split over two bytes: b1 = 0x0C and b2 = 0x71 give instrument 1, volume 4
        // + 8 * 7 = 60 and effect 1. The instrument has 5 bits, so it cannot exceed 31.
        unsigned volume = (b1 & 7) + 8 * (b2 >> 4);
        unsigned effect = b2 & 15;
        unsigned h = x >> 4;
        unsigned y = x & 15;
        const uint8_t r = uint8_t(row);

        // Tone portamento comes first; K also starts one, then slides the volume.
        if (effect == 7) t.add(r, Command::TonePorta, x);
        // The portamento heads for the next note event of the row, so it has to be added before
        // the note; the slide half of this effect follows in the switch.
        if (effect == 11) t.add(r, Command::TonePorta, 0);
        if (noteByte != kNoNote) {
            if (i >= 1 && int(i - 1) != lastInstrument) {
                t.add(r, Command::SetInstrument, uint8_t(i - 1));
                // Marks the instrument as selected; under the compact option readSamples keeps
                // data only for marked ones.
                m.instruments[i - 1].type = 1;
                lastInstrument = int(i - 1);
            }
            // A note without its own volume takes the instrument's. If that is 65 or more as well,
            // or no instrument is given, the next line leaves the track's volume alone.
            if (volume >= kNoVolume && i != 0) volume = m.instruments[i - 1].volume;
            if (volume >= kNoVolume) volume = kKeepVolume;
            if (effect == 13 && h == 0xD) t.add(r, Command::NoteDelay, uint8_t(y));
            // The note is formed in 8 bits; one beyond the note range would be read as a command.
            int note = byteOf(12 * (noteByte >> 4) + (noteByte & 15) + 36);
            // Octave in the high nibble, semitone in the low one: 0x20 gives 24 + 0 + 36 = 60, and
            // 0xF0 gives 216, which is dropped.
            if (isPlayableNote(note)) t.add(r, uint8_t(note), uint8_t(volume));
        } else if (volume < kNoVolume) {
            // On a row without a note only the volume counts; an instrument number there selects
            // nothing.
            t.add(r, Command::SetVolume, uint8_t(volume));
        }

        int slide = slideValue(x);
        switch (effect) {
            case 1:
                // The speed is the high nibble alone: 0x60 sets speed 6.
                t.add(r, Command::SetSpeed, uint8_t(h));
                break;
            case 2:
                t.add(r, Command::PositionJump, x);
                break;
            case 3:
                t.add(r, Command::PatternBreak, 0);
                break;
            case 4:
                t.add(r, Command::VolumeSlide, byteOf(slide));
                break;
            case 5:
                // The event's value is a signed byte, so larger parameters are held at 127 instead
                // of turning negative.
                t.add(r, Command::PitchSlide, std::min<uint8_t>(x, 127));
                break;
            case 6:
                // The limit keeps the lowest value at -127 (0x81), clear of 0x80, which has a
                // meaning of its own.
                t.add(r, Command::PitchSlide, byteOf(-std::min<int>(x, 127)));
                break;
            case 8:
                t.add(r, Command::Vibrato, x);
                break;
            case 9:
                t.add(r, Command::Tremolo, x);
                break;
            case 10:
                t.add(r, Command::Arpeggio, x);
                break;
            case 11:
                t.add(r, Command::PortaVolumeSlide, byteOf(slide));
                break;
            case 12:
                t.add(r, Command::VibratoVolumeSlide, byteOf(slide));
                break;
            case 13:
                switch (h) {
                    case 1:
                        t.add(r, Command::FinePitchSlide, byteOf(-int(y)));
                        break;
                    case 2:
                        t.add(r, Command::FinePitchSlide, uint8_t(y));
                        break;
                    case 9:
                        t.add(r, Command::Retrigger, uint8_t(y));
                        break;
                    case 10:
                        t.add(r, Command::FineVolumeSlide, uint8_t(y));
                        break;
                    case 11:
                        t.add(r, Command::FineVolumeSlide, byteOf(-int(y)));
                        break;
                    default:
                        break;  // 13, the note delay, goes with the note
                }
                break;
            case 15:
                t.add(r, Command::Sync, x);
                break;
            default:
                break;  // 0 none, 7 done above, 14 nothing
        }
    }
}

int readPatterns(STMLoad& s) {
    RuxModule& m = s.m;
    const uint8_t* count = s.r.peek(kPatternCountAt, 1);
    // A file too short to hold the count is taken to have no patterns.
    unsigned n = count ? *count : 0;
    m.trackCount = uint16_t(kChannels * n);
    int res = allocTrackTable(m, m.trackCount);
    if (res != RUX_LOAD_OK) return res;
    TrackBuilder t;
    // Skipped patterns still take up their four track numbers, so the numbers given to the
    // positions stay right.
    for (unsigned p = 0; p < n; ++p) {
        // Under the compact option patterns no position plays are not converted.
        if (s.compact && !s.used[p]) continue;
        if (!s.r.seek(kPatternsAt + p * kPatternSize)) return RUX_LOAD_FILE;
        Reader pattern = s.r.sub(kPatternSize);
        if (s.r.failed()) return RUX_LOAD_FILE;
        for (unsigned c = 0; c < kChannels; ++c) {
            convertChannel(s, pattern, c, t);
            uint32_t entry = kChannels * p + c + 1;
            res = t.store(m, entry, sharing(s.compact, kShareWindow));
            if (res != RUX_LOAD_OK) return res;
        }
    }
    return RUX_LOAD_OK;
}

int readSamples(STMLoad& s) {
    RuxModule& m = s.m;
    for (unsigned i = 0; i < kInstruments; ++i) {
        RuxInstrument& ins = m.instruments[i];
        ins.sample = nullptr;
        // The marks come from converted patterns, so this works only after readPatterns.
        if (s.compact && ins.type == 0) ins.length = 0;
        if (ins.length == 0) {
            normaliseLoop(ins);
            continue;
        }
        size_t at = size_t(s.paragraph[i]) * 16;
        // Data running past the end of the file fail the whole load, unlike in the S3M importer,
        // which gives up just that instrument.
        if (!s.r.peek(at, ins.length)) return RUX_LOAD_FILE;
        s.r.seek(at);
        SampleResult res = readSample(s.r, m, ins, true, Guard::LastByte);
        if (res.code != RUX_LOAD_OK) return res.code;
    }
    return RUX_LOAD_OK;
}

}  // namespace

// The order of the steps matters: converting patterns needs the instruments' volumes and the used
// orders, and reading samples needs the marks that conversion leaves. The first failure ends the
// import and its code is returned.
int importSTM(Reader& r, RuxModule& m, const ImportOptions& o) {
    STMLoad s{r, m, o.compact()};
    m.tempo = 125;  // the file's tempo byte is not used
    m.speed = 6;
    int res = readInstruments(s);
    if (res == RUX_LOAD_OK) res = readOrders(s);
    if (res == RUX_LOAD_OK) res = readPatterns(s);
    if (res == RUX_LOAD_OK) res = readSamples(s);
    return res;
}

}  // namespace selk::loaders
