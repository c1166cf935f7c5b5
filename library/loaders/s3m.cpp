// S3M importer: the header's channel map and order list, instruments found by parapointer, packed
// patterns decoded one channel at a time into tracks, and unsigned 8-bit sample data.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "loaders/common.h"

namespace selk::loaders {
namespace {

constexpr size_t kHeaderSize = 96;
constexpr size_t kInstrumentSize = 80;
// The working lists hold 256 orders and patterns; the record counts instruments in 8 bits.
constexpr unsigned kMaxOrders = 256;
constexpr unsigned kMaxPatterns = 256;
constexpr unsigned kMaxInstruments = 255;
constexpr unsigned kMaxPositions = 255;
constexpr unsigned kSettingChannels = 16;  // only the first 16 channel settings are used
constexpr unsigned kRows = 64;
constexpr size_t kMaxEvents = 400;
// Shared tracks are searched among the entries before the one filled just before this.
constexpr ShareWindow kShareWindow = ShareWindow::AllButPrevious;

constexpr uint8_t kChannelOff = 0xFF;
constexpr uint8_t kOrderSkip = 254;  // order markers: 254 skip, 255 end of song
constexpr uint8_t kNoteCut = 0xFE;
constexpr uint8_t kNoteEmpty = 0xFF;

// How an instrument's sample data are stored: the pack byte and flag bits of its header.
constexpr uint8_t kPackNone = 0;
constexpr uint8_t kPackDelta4 = 4;  // 4-bit deltas over a 16-entry table
constexpr uint8_t kFlagLoop = 1;
constexpr uint8_t kFlagStereo = 2;
constexpr uint8_t kFlag16Bit = 4;

struct SampleCoding {
    uint8_t pack = kPackNone;
    StoredForm form;
};

// Entry flags of a packed pattern.
constexpr uint8_t kChannelMask = 0x1F;
constexpr uint8_t kHasNote = 0x20;
constexpr uint8_t kHasVolume = 0x40;
constexpr uint8_t kHasCommand = 0x80;

struct S3MLoad {
    S3MLoad(Reader& reader, RuxModule& module, bool share) : r(reader), m(module), compact(share) {}
    Reader& r;
    RuxModule& m;
    bool compact;
    unsigned patternTotal = 0;  // patterns stored in the file
    std::vector<uint16_t> instrumentPtr;
    std::vector<uint16_t> patternPtr;
    std::array<bool, 256> used{};
    std::vector<SampleCoding> coding;  // per instrument
    unsigned highestChannel = 0;
};

// Header, channel map, order list and the parapointer lists; the play positions.
int readHeader(S3MLoad& s) {
    Reader& r = s.r;
    RuxModule& m = s.m;
    r.seek(32);
    unsigned orders = r.u16le();
    unsigned instruments = r.u16le();
    unsigned patterns = r.u16le();
    r.seek(49);
    m.speed = r.u8();
    m.tempo = r.u8();
    r.seek(64);
    uint8_t settings[kSettingChannels];
    r.read(settings, sizeof settings);
    if (r.failed() || r.size() < kHeaderSize) return RUX_LOAD_FILE;
    if (orders > kMaxOrders || instruments > kMaxInstruments || patterns > kMaxPatterns)
        return RUX_LOAD_FORMAT;

    m.instrumentCount = uint8_t(instruments);
    s.patternTotal = patterns;
    unsigned channels = 0;
    for (unsigned c = 0; c < kSettingChannels; ++c) {
        if (settings[c] == kChannelOff) {
            m.channelPanning[c] = 0;
            continue;
        }
        ++channels;
        m.channelPanning[c] = settings[c] > 7 ? 63 : -63;
    }
    // The enabled channels are taken to be the first ones of the file.
    m.channelCount = uint8_t(channels);

    r.seek(kHeaderSize);
    std::vector<uint8_t> order(orders);
    r.read(order.data(), orders);
    s.instrumentPtr.resize(instruments);
    for (auto& p : s.instrumentPtr) p = r.u16le();
    s.patternPtr.resize(patterns);
    for (auto& p : s.patternPtr) p = r.u16le();
    if (r.failed()) return RUX_LOAD_FILE;

    // Markers are left out wherever they stand; orders after an end marker still count.
    std::vector<uint8_t> positions;
    for (uint8_t o : order) {
        if (o < kOrderSkip) positions.push_back(o);
    }
    if (positions.size() > kMaxPositions) return RUX_LOAD_FORMAT;
    int res = allocArray(m, positions.size(), &m.patterns);
    if (res != RUX_LOAD_OK) return res;
    m.patternCount = uint8_t(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        unsigned o = positions[i];
        s.used[o] = true;
        RuxPattern& pos = m.patterns[i];
        pos.rows = kRows;
        for (unsigned c = 0; c < m.channelCount; ++c) pos.trackNo[c] = uint16_t(o * m.channelCount + c + 1);
    }
    return RUX_LOAD_OK;
}

// A text field of n bytes taken up to its first zero; dst holds n + 1 characters.
void textUpTo(Reader& r, char* dst, size_t n) {
    r.text(dst, n);
    size_t len = std::strlen(dst);
    std::memset(dst + len, 0, n - len);
}

int readInstruments(S3MLoad& s) {
    RuxModule& m = s.m;
    int res = allocArray(m, m.instrumentCount, &m.instruments);
    if (res != RUX_LOAD_OK) return res;
    s.coding.assign(m.instrumentCount, {});
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        if (!s.r.seek(size_t(s.instrumentPtr[i]) * 16)) return RUX_LOAD_FILE;
        Reader h = s.r.sub(kInstrumentSize);
        if (s.r.failed()) return RUX_LOAD_FILE;
        h.seek(76);
        uint8_t tag[4];
        h.read(tag, 4);
        static const uint8_t kZero[4] = {0, 0, 0, 0};
        if (std::memcmp(tag, "SCRI", 4) == 0) continue;  // an instrument without sample data stays empty
        if (std::memcmp(tag, "SCRS", 4) != 0 && std::memcmp(tag, kZero, 4) != 0) return RUX_LOAD_FORMAT;

        RuxInstrument& ins = m.instruments[i];
        h.seek(1);
        textUpTo(h, ins.fileName, 12);
        h.seek(14);
        ins.sampleNumber = h.u16le();  // parapointer of the data until the samples are read
        ins.length = h.u32le();
        ins.loopStart = h.u32le();
        ins.loopEnd = h.u32le();
        ins.volume = h.u8();
        h.seek(30);
        SampleCoding& coding = s.coding[i];
        coding.pack = h.u8();
        uint8_t flags = h.u8();
        // Lengths and loops count samples, whatever their width and channels.
        coding.form.stereo = (flags & kFlagStereo) != 0;
        coding.form.sixteenBit = (flags & kFlag16Bit) != 0;
        // Rates above what the record holds play at its highest rate rather than a wrapped one.
        ins.rate = uint16_t(std::min<uint32_t>(h.u32le(), UINT16_MAX));
        h.seek(48);
        textUpTo(h, ins.name, 28);
        if ((flags & kFlagLoop) == 0) ins.loopStart = ins.loopEnd = 0;
        // Loops past the sample's end, or ending before they start, describe nothing the mixer can play.
        normaliseLoop(ins);
    }
    return RUX_LOAD_OK;
}

// Emits the events of one command (letters A..Z) as the engine knows them.
void commandEvents(TrackBuilder& t, uint8_t row, char letter, uint8_t x, int8_t& lastSlide) {
    int h = x >> 4;
    int y = x & 15;
    auto slide = [&] {
        int s = slideValue(x);
        if (s == 0) return lastSlide;
        lastSlide = int8_t(s);
        return lastSlide;
    };
    switch (letter) {
        case 'A':
            t.add(row, Command::SetSpeed, x);
            break;
        case 'B':
            t.add(row, Command::PositionJump, x);
            break;
        case 'C':
            t.add(row, Command::PatternBreak, 0);  // the break's target row is not kept
            break;
        case 'D':
            if (x == 0xF0)
                t.add(row, Command::VolumeSlide, 15);
            else if (h == 0xF)
                t.add(row, Command::FineVolumeSlide, byteOf(-y));
            else if (x == 0x0F)
                t.add(row, Command::VolumeSlide, byteOf(-15));
            else if (y == 0xF)
                t.add(row, Command::FineVolumeSlide, uint8_t(h));
            else
                t.add(row, Command::VolumeSlide, y ? byteOf(-y) : uint8_t(h));
            break;
        case 'E':
            if (h == 0xF)
                t.add(row, Command::FinePitchSlide, uint8_t(y));
            else if (h == 0xE)
                t.add(row, Command::ExtraFinePitchSlide, uint8_t(4 * y));
            else
                t.add(row, Command::PitchSlide, std::min<uint8_t>(x, 127));
            break;
        case 'F':
            if (h == 0xF)
                t.add(row, Command::FinePitchSlide, byteOf(-y));
            else if (h == 0xE)
                t.add(row, Command::ExtraFinePitchSlide, byteOf(-4 * y));
            else
                t.add(row, Command::PitchSlide, x ? byteOf(-std::min<int>(x, 127)) : 0x80);
            break;
        case 'H':
            t.add(row, Command::Vibrato, x);
            break;
        case 'I':
        case 'R':
            t.add(row, Command::Tremolo, x);
            break;
        case 'J':
            t.add(row, Command::Arpeggio, x);
            break;
        case 'K':
            t.add(row, Command::VibratoVolumeSlide, byteOf(slide()));
            break;
        case 'L':
            t.add(row, Command::PortaVolumeSlide, byteOf(slide()));
            break;
        case 'O':
            t.add(row, Command::SampleOffset, x);
            break;
        case 'Q':
            t.add(row, Command::Retrigger, uint8_t(y));
            break;
        case 'S':
            if (h == 0x8) {
                t.add(row, Command::SetPanning, byteOf(panning16(uint8_t(y))));
            } else if (h == 0xC) {
                t.add(row, Command::NoteCut, uint8_t(y));
            }
            break;  // SDy is the note delay, emitted with the note
        case 'T':
            t.add(row, Command::SetTempo, x);
            break;
        case 'X':
            t.add(row, Command::SetPanning, byteOf(x - 64));  // 0..128 left to right, 164 surround
            break;
        case 'Z':
            t.add(row, Command::Sync, x);
            break;
        default:
            break;
    }
}

// Decodes channel c of one packed pattern into the builder. The packed data end at their declared
// length: an entry cut off there is dropped and the track ends with what was read.
int decodeChannel(S3MLoad& s, Reader packed, unsigned c, TrackBuilder& t) {
    RuxModule& m = s.m;
    t.clear();
    unsigned row = 0;
    unsigned lastInstrument = 0;
    uint8_t lastParam = 0;
    int8_t lastSlide = 0;
    while (row < kRows && packed.remaining() > 0) {
        if (t.count() > kMaxEvents) return RUX_LOAD_FILE;
        uint8_t flags = packed.u8();
        if (flags == 0) {
            ++row;
            continue;
        }
        unsigned channel = flags & kChannelMask;
        s.highestChannel = std::max(s.highestChannel, channel);
        size_t size =
            (flags & kHasNote ? 2 : 0) + (flags & kHasVolume ? 1 : 0) + (flags & kHasCommand ? 2 : 0);
        if (packed.remaining() < size) break;
        if (channel != c) {
            packed.skip(size);
            continue;
        }

        uint8_t noteByte = 0, i = 0, volume = 0, command = 0, x = 0;
        if (flags & kHasNote) {
            noteByte = packed.u8();
            i = packed.u8();
        }
        if (flags & kHasVolume) volume = packed.u8();
        if (flags & kHasCommand) {
            command = packed.u8();
            x = packed.u8();
        }
        const bool cut = noteByte == kNoteCut;
        const bool empty = noteByte == kNoteEmpty;
        uint8_t note = 0;  // 0: no note to play
        if (noteByte != 0 && !cut && !empty) {
            // Octave in the high nibble, semitone in the low one; C in octave 4 is note 60. A value
            // beyond the note range would be read as a command, so it plays nothing.
            int v = 12 * (noteByte >> 4) + (noteByte & 15) + 12;
            if (isPlayableNote(v)) note = uint8_t(v);
        }
        if (x == 0)
            x = lastParam;
        else
            lastParam = x;
        const char letter = command >= 1 && command <= 26 ? char('A' + command - 1) : 0;
        const bool delay = letter == 'S' && (x >> 4) == 0xD && (x & 15) != 0;
        const bool known = i >= 1 && i <= m.instrumentCount;
        const uint8_t r = uint8_t(row);

        if (letter == 'G') t.add(r, Command::TonePorta, std::min<uint8_t>(x, 127));
        if (flags & kHasNote) {
            if (known && i != lastInstrument) {
                t.add(r, Command::SetInstrument, uint8_t(i - 1));
                m.instruments[i - 1].type = 1;
                lastInstrument = i;
            }
            if (delay && !empty) t.add(r, Command::NoteDelay, x & 15);
            if (!(flags & kHasVolume) && note)
                t.add(r, note, known ? m.instruments[i - 1].volume : kKeepVolume);
            if (empty && known && m.instruments[i - 1].length != 0)
                t.add(r, Command::SetVolume, m.instruments[i - 1].volume);
            if (cut) t.add(r, kNoteOff, 0);
        } else if (delay) {
            t.add(r, Command::NoteDelay, x & 15);
        }
        if (flags & kHasVolume) {
            if (note)
                t.add(r, note, volume);
            else
                t.add(r, Command::SetVolume, volume);
        }
        commandEvents(t, r, letter, x, lastSlide);
    }
    return RUX_LOAD_OK;
}

int readTracks(S3MLoad& s) {
    RuxModule& m = s.m;
    const unsigned channels = m.channelCount;
    m.trackCount = uint16_t(s.patternTotal * channels);
    int res = allocTrackTable(m, m.trackCount);
    if (res != RUX_LOAD_OK) return res;
    TrackBuilder t;
    for (unsigned p = 0; p < s.patternTotal; ++p) {
        // Patterns no position plays keep empty tracks; their data are not read.
        if (!s.used[p] || channels == 0) continue;
        if (!s.r.seek(size_t(s.patternPtr[p]) * 16)) return RUX_LOAD_FILE;
        uint16_t packedLength = s.r.u16le();
        Reader packed = s.r.sub(packedLength);
        if (s.r.failed()) return RUX_LOAD_FILE;
        for (unsigned c = 0; c < channels; ++c) {
            res = decodeChannel(s, packed, c, t);
            if (res != RUX_LOAD_OK) return res;
            uint32_t entry = p * channels + c + 1;
            res = t.store(m, entry, sharing(s.compact, kShareWindow));
            if (res != RUX_LOAD_OK) return res;
        }
    }
    return RUX_LOAD_OK;
}

// Sample data stored packed, 16-bit or stereo, turned into the record's unsigned 8-bit mono data. A
// packed form that cannot be decoded leaves the instrument silent rather than playing its bytes.
int readStoredSample(S3MLoad& s, RuxInstrument& ins, size_t at, const SampleCoding& coding) {
    const uint32_t frames = ins.length;
    const bool delta4 = coding.pack == kPackDelta4 && coding.form.plain();
    if (coding.pack != kPackNone && !delta4) {
        dropSample(ins);
        return RUX_LOAD_OK;
    }
    const size_t stored = delta4 ? delta4Size(frames) : coding.form.bytesFor(frames);
    const uint8_t* src = s.r.peek(at, stored);
    if (!src) {
        ins = RuxInstrument{};  // data cut short: the instrument is lost, the load goes on
        return RUX_LOAD_OK;
    }
    std::vector<uint8_t> data = delta4 ? unpackDelta4(src, frames) : narrowSample(src, frames, coding.form);
    Reader converted(data.data(), data.size());
    return readSample(converted, s.m, ins, false, Guard::AfterData).code;
}

int readSamples(S3MLoad& s) {
    RuxModule& m = s.m;
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        RuxInstrument& ins = m.instruments[i];
        size_t at = size_t(ins.sampleNumber) * 16;
        ins.sampleNumber = 0;
        ins.sample = nullptr;
        // Instruments without data, and those no converted pattern selects, keep no sample.
        if (ins.length == 0 || ins.type == 0) {
            ins.length = 0;
            normaliseLoop(ins);
            continue;
        }
        const SampleCoding& coding = s.coding[i];
        if (coding.pack != kPackNone || !coding.form.plain()) {
            int code = readStoredSample(s, ins, at, coding);
            if (code != RUX_LOAD_OK) return code;
            continue;
        }
        // A short loop is unrolled up to its new end; data beyond that end would never play.
        uint32_t newEnd = unrolledEnd(ins);
        if (newEnd != 0 && ins.length > newEnd) ins.length = newEnd;
        if (!s.r.peek(at, ins.length)) {
            ins = RuxInstrument{};  // data cut short: the instrument is lost, the load goes on
            continue;
        }
        s.r.seek(at);
        SampleResult res = readSample(s.r, m, ins, false, Guard::AfterData);
        if (res.code != RUX_LOAD_OK) return res.code;
    }
    return RUX_LOAD_OK;
}

}  // namespace

int importS3M(Reader& r, RuxModule& m, const ImportOptions& o) {
    S3MLoad s(r, m, o.compact());
    m.dataSize = 0;
    int res = readHeader(s);
    if (res == RUX_LOAD_OK) res = readInstruments(s);
    if (res == RUX_LOAD_OK) res = readTracks(s);
    if (res == RUX_LOAD_OK) res = readSamples(s);
    if (res != RUX_LOAD_OK) return res;
    // Channels beyond the highest one the patterns use are dropped.
    if (m.channelCount > s.highestChannel + 1) m.channelCount = uint8_t(s.highestChannel + 1);
    return RUX_LOAD_OK;
}

}  // namespace selk::loaders
