// Helpers shared by the importers: allocation into the record, track building, sample blocks.
#include "loaders/common.h"

#include <algorithm>
#include <cstring>

#include "loaders/track.h"

namespace selk::loaders {

// Sizes over 32 bits are refused before the casts below could cut them down to a smaller block. On
// failure neither `*out` nor dataSize changes.
int allocZeroed(RuxModule& m, size_t bytes, void** out) {
    if (bytes > UINT32_MAX) return RUX_LOAD_NOMEM;
    void* p = nullptr;
    if (MEMALLOC(uint32_t(bytes), &p) != MEM_OK) return RUX_LOAD_NOMEM;
    MEMSETVALUE(p, 0, uint32_t(bytes));
    m.dataSize += uint32_t(bytes);
    *out = p;
    return RUX_LOAD_OK;
}

int allocTrackTable(RuxModule& m, uint16_t trackCount) {
    // Entry 0 stands for no track, so 10 tracks give 14 entries, of which store() accepts 1 to 13.
    return allocArray(m, size_t(trackCount) + 4, &m.tracks);
}

void TrackBuilder::add(uint8_t row, uint8_t command, uint8_t value) {
    // The count is 16 bits and includes the end marker.
    if (row == kEndRow || count() >= 0xFFFE) return;
    events_.insert(events_.end(), {row, command, value});
}

int TrackBuilder::store(RuxModule& m, uint32_t entry, ShareWindow window) {
    // An entry outside the table is dropped without an error, so a caller cannot tell it from a
    // stored one.
    if (entry == 0 || entry > uint32_t(m.trackCount) + 3) return RUX_LOAD_OK;
    m.tracks[entry] = nullptr;
    if (events_.empty()) return RUX_LOAD_OK;
    // add() stops at 0xFFFE events, so the count with its marker still fits in 16 bits.
    uint16_t n = uint16_t(count() + 1);
    uint32_t size = trackBlockSize(n);
    if (window != ShareWindow::None) {
        // For entry 5, AllEarlier compares entries 1 to 4 and AllButPrevious 1 to 3. The test on
        // `entry` keeps the subtraction from wrapping at entry 1.
        const uint32_t last = window == ShareWindow::AllEarlier ? entry - 1 : entry >= 2 ? entry - 2 : 0;
        for (uint32_t e = 1; e <= last && e < entry; ++e) {
            const RuxTrack* t = m.tracks[e];
            // The counts must agree first, as that keeps memcmp inside the other track's block.
            if (t && trackEventCount(t) == n &&
                std::memcmp(trackEvents(t), events_.data(), events_.size()) == 0) {
                // Both entries now hold one block, which is why RUXFREEMODULE releases distinct
                // pointers only. dataSize does not grow.
                m.tracks[entry] = m.tracks[e];
                return RUX_LOAD_OK;
            }
        }
    }
    void* p = nullptr;
    if (MEMALLOC(size, &p) != MEM_OK) return RUX_LOAD_NOMEM;
    m.dataSize += size;
    auto* b = static_cast<uint8_t*>(p);
    // The block is the count, low byte first, a zero byte, the events and a three-byte marker: two
    // events give a count of 3 and 12 bytes.
    b[0] = uint8_t(n);
    b[1] = uint8_t(n >> 8);
    b[2] = 0;
    std::memcpy(b + 3, events_.data(), events_.size());
    std::memset(b + 3 + events_.size(), kEndRow, 3);
    m.tracks[entry] = static_cast<RuxTrack*>(p);
    return RUX_LOAD_OK;
}

uint32_t unrolledEnd(const RuxInstrument& ins) {
    if (ins.loopEnd == 0 || ins.loopEnd <= ins.loopStart) return 0;
    uint32_t len = ins.loopEnd - ins.loopStart;
    if (len >= 256) return 0;
    // Only whole passes are kept, so the loop still joins up: a loop 10..110 has length 100, fits
    // twice into 256 and ends at 210. A length over 128 fits once and keeps its end.
    return ins.loopStart + (256 / len) * len;
}

SampleResult readSample(Reader& r, RuxModule& m, RuxInstrument& ins, bool isSigned, Guard guard) {
    SampleResult res;
    ins.sample = nullptr;
    uint32_t newEnd = unrolledEnd(ins);
    if (newEnd != 0) {
        // A short loop is repeated in the block so that the mixer never steps through a tiny loop.
        uint32_t take = ins.length < newEnd ? ins.length : newEnd;
        if (r.remaining() < take) {
            r.skip(r.remaining());
            res.code = RUX_LOAD_FILE;
            return res;
        }
        void* p = nullptr;
        if (allocZeroed(m, size_t(newEnd) + 16, &p) != RUX_LOAD_OK) {
            res.code = RUX_LOAD_NOMEM;
            return res;
        }
        auto* d = static_cast<uint8_t*>(p);
        r.read(d, take);
        // The rest of a longer sample is passed over; a file ending inside it shows at the next sample.
        r.skip(std::min<size_t>(ins.length - take, r.remaining()));
        uint32_t len = ins.loopEnd - ins.loopStart;
        // Copies start at the old loop end and overwrite what followed the loop. With a loop
        // 10..110 in 150 bytes, bytes 110..209 become a second pass. The range is a whole number
        // of passes, so the last copy ends exactly at newEnd.
        for (uint32_t at = ins.loopEnd; at < newEnd; at += len) std::memcpy(d + at, d + ins.loopStart, len);
        if (isSigned) VEQCONVERTSAMPLE(d, newEnd);
        ins.sample = d;
        ins.length = ins.loopEnd = newEnd;
        return res;
    }

    if (ins.length > r.remaining()) {
        ins.length = uint32_t(r.remaining());
        res.shortened = true;
        // The loop must follow the cut: with 600 bytes left of 1000, a loop 200..900 becomes
        // 200..600, and one starting at 700 is dropped.
        normaliseLoop(ins);
    }
    // An empty sample is a success without a block; going on would put the LastByte guard at index
    // -1.
    if (ins.length == 0) return res;
    void* p = nullptr;
    if (allocZeroed(m, size_t(ins.length) + 16, &p) != RUX_LOAD_OK) {
        res.code = RUX_LOAD_NOMEM;
        return res;
    }
    auto* d = static_cast<uint8_t*>(p);
    r.read(d, ins.length);
    if (isSigned) VEQCONVERTSAMPLE(d, ins.length);
    // Taken after the conversion, so the guard is in unsigned form: the loop's first byte, or the
    // 0x80 midpoint without a loop.
    uint8_t g = ins.loopEnd ? d[ins.loopStart] : 0x80;
    d[guard == Guard::LastByte ? ins.length - 1 : ins.length] = g;
    ins.sample = d;
    return res;
}

std::vector<uint8_t> narrowSample(const uint8_t* src, uint32_t frames, const StoredForm& form) {
    const size_t width = form.sixteenBit ? 2 : 1;
    const uint8_t flip = form.isSigned ? 0x80 : 0;
    // The most significant byte of a sample, unsigned.
    auto at = [&](size_t index) { return uint8_t(src[index * width + width - 1] ^ flip); };
    std::vector<uint8_t> out(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        if (form.stereo)
            out[i] = uint8_t((at(i) + at(size_t(frames) + i)) / 2);
        else
            out[i] = at(i);
    }
    return out;
}

size_t delta4Size(uint32_t frames) {
    // An odd last sample still takes a whole byte: 5 frames need 16 + 3 bytes.
    return 16 + (size_t(frames) + 1) / 2;
}

std::vector<uint8_t> unpackDelta4(const uint8_t* src, uint32_t frames) {
    const uint8_t* table = src;
    const uint8_t* packed = src + 16;
    std::vector<uint8_t> out(frames);
    uint8_t sum = 0;  // the running sum, signed 8-bit and wrapping
    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t b = packed[i / 2];
        // With deltas 5 at index 1 and -2 at index 2, the byte 0x21 gives sums 5 and 3, stored as
        // 0x85 and 0x83.
        sum = uint8_t(sum + table[i % 2 ? b >> 4 : b & 15]);
        out[i] = uint8_t(sum ^ 0x80);
    }
    return out;
}

// Only the fields are cleared; a block that `sample` pointed to is not released here.
void dropSample(RuxInstrument& ins) {
    ins.sample = nullptr;
    ins.length = ins.loopStart = ins.loopEnd = 0;
}

void fitLoop(RuxInstrument& ins) {
    if (ins.loopEnd > ins.length) ins.loopEnd = ins.length;
    // The start is compared with the end as already cut: in 100 bytes, a loop 120..150 first ends
    // at 100 and is then dropped. Equal values pass here and are left to normaliseLoop.
    if (ins.loopStart > ins.loopEnd) ins.loopEnd = 0;
    if (ins.loopEnd == 0) ins.loopStart = 0;
}

void normaliseLoop(RuxInstrument& ins) {
    fitLoop(ins);
    if (ins.loopStart >= ins.loopEnd) ins.loopStart = ins.loopEnd = 0;
}

int8_t leftRightPanning(int channel) {
    static constexpr int8_t kLayout[4] = {-63, 63, 63, -63};
    return kLayout[channel % 4];
}

void leftRightPannings(RuxModule& m) {
    // channelCount has to be set before this call, since it decides which channels are centred.
    for (int c = 0; c < 32; ++c) m.channelPanning[c] = c < m.channelCount ? leftRightPanning(c) : 0;
}

namespace {

// MOD periods of finetune 0..15 (8..15 stand for -8..-1) for the rate at which note 60 plays.
constexpr uint16_t kFinetunePeriod[16] = {856, 850, 844, 838, 832, 826, 820, 814,
                                          907, 900, 894, 887, 881, 875, 868, 862};
// The rate of a sample is this clock over its period: finetune 0 plays at the base rate.
constexpr uint32_t kPeriodClock = uint32_t(kBaseRate) * kFinetunePeriod[0];

}  // namespace

uint16_t modFinetuneRate(uint8_t finetune) {
    // A larger period gives a lower rate, so finetune 8 (period 907) plays below the base rate and
    // 7 (period 814) above it.
    return uint16_t(kPeriodClock / kFinetunePeriod[finetune & 15]);
}

int8_t panning16(uint8_t position) {
    int p = position > 15 ? 15 : position;
    if (p == 7 || p == 8) return 0;
    // Steps are 9 apart on both sides of the double centre: 0 gives -63, 6 gives -9, 9 gives 9 and
    // 15 gives 63.
    return int8_t(p < 7 ? 9 * p - 63 : 9 * p - 72);
}

void copyText(char* dst, size_t max, const uint8_t* src, size_t n) {
    size_t i = 0;
    // The bounds are tested before the byte is read, so a field without a zero is not read past n.
    for (; i < max && i < n && src[i] != 0; ++i) dst[i] = char(src[i]);
    dst[i] = 0;
}

void passOver(Reader& r, size_t n) {
    // Comparing n with what remains, rather than adding it to the position first, keeps a huge n
    // from wrapping the sum.
    r.seek(r.tell() + (n < r.remaining() ? n : r.remaining()));
}

}  // namespace selk::loaders
