// Builds S3M and STM module bytes field by field for the importer tests.
#include "support/s3m_stm_builders.h"

#include <algorithm>
#include <cstring>

namespace selk::test {
namespace {

// Stores the low 16 bits, low byte first: 0x1320 becomes 20 13. Both bytes must already exist in
// b, as the index is unchecked.
void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Cuts text longer than n and writes no terminator: a shorter text is ended by the zeros already
// in the buffer, and one of n characters fills the whole field.
void putText(Bytes& b, size_t at, const std::string& s, size_t n) {
    std::memcpy(b.data() + at, s.data(), std::min(n, s.size()));
}
// Pads with zeros to the next multiple of 16: 97 bytes become 112, while 96 stay 96.
void align16(Bytes& b) {
    b.resize((b.size() + 15) / 16 * 16);
}

}  // namespace

// Cells are packed in the order they were added, not sorted by channel; a row above 63 throws
// std::out_of_range.
S3mPattern& S3mPattern::cell(unsigned row, S3mCell c) {
    rows_.at(row).push_back(c);
    return *this;
}

S3mPattern& S3mPattern::raw(Bytes bytes) {
    raw_ = std::move(bytes);
    // A flag of its own lets an empty raw pattern count as raw; from here on packed() ignores the
    // cells.
    isRaw_ = true;
    return *this;
}

Bytes S3mPattern::packed() const {
    if (isRaw_) return raw_;
    Bytes b;
    for (const auto& row : rows_) {
        for (const S3mCell& c : row) {
            // A cell on channel 0 needs at least one field, as its flag byte would otherwise be 0,
            // the same as the row end.
            uint8_t flags = uint8_t(c.channel & 31);
            if (c.note >= 0) flags |= 0x20;
            if (c.volume >= 0) flags |= 0x40;
            if (c.command >= 0) flags |= 0x80;
            b.push_back(flags);
            if (c.note >= 0) {
                b.push_back(uint8_t(c.note));
                b.push_back(uint8_t(c.instrument));
            }
            if (c.volume >= 0) b.push_back(uint8_t(c.volume));
            if (c.command >= 0) {
                b.push_back(uint8_t(c.command));
                b.push_back(uint8_t(c.param));
            }
        }
        // Written for empty rows too, so a pattern without cells packs to 64 zero bytes.
        b.push_back(0);
    }
    return b;
}

S3mBuilder::S3mBuilder() {
    channels.fill(0xFF);
}

S3mBuilder& S3mBuilder::enable(unsigned n) {
    for (unsigned c = 0; c < n; ++c) channels[c] = uint8_t(c % 2 ? 8 + c / 2 : c / 2);
    return *this;
}

Bytes S3mBuilder::bytes() const {
    Bytes b(96, 0);
    putText(b, 0, name, 28);
    b[28] = 0x1A;
    b[29] = 16;
    // A count override changes only its header field; the lists are still written in full.
    put16(b, 32, orderCount >= 0 ? unsigned(orderCount) : unsigned(orders.size()));
    put16(b, 34, instrumentCount >= 0 ? unsigned(instrumentCount) : unsigned(instruments.size()));
    put16(b, 36, patternCount >= 0 ? unsigned(patternCount) : unsigned(patterns.size()));
    put16(b, 40, 0x1320);
    put16(b, 42, 2);  // unsigned samples
    std::memcpy(b.data() + 44, "SCRM", 4);
    b[48] = 64;
    b[49] = speed;
    b[50] = tempo;
    b[51] = 0xB0;
    std::copy(channels.begin(), channels.end(), b.begin() + 64);
    b.insert(b.end(), orders.begin(), orders.end());
    // Kept as an offset, since the vector may move its storage as it grows. The instrument
    // pointers come first, then the pattern pointers.
    size_t ptrs = b.size();
    b.resize(b.size() + 2 * (instruments.size() + patterns.size()));
    align16(b);

    instrumentAt.clear();
    for (size_t i = 0; i < instruments.size(); ++i) {
        instrumentAt.push_back(b.size());
        put16(b, ptrs + 2 * i, unsigned(b.size() / 16));
        b.resize(b.size() + 80);
    }
    patternAt.clear();
    for (size_t p = 0; p < patterns.size(); ++p) {
        align16(b);
        patternAt.push_back(b.size());
        put16(b, ptrs + 2 * (instruments.size() + p), unsigned(b.size() / 16));
        Bytes data = patterns[p].packed();
        unsigned len =
            patterns[p].packedLength >= 0 ? unsigned(patterns[p].packedLength) : unsigned(data.size());
        b.push_back(uint8_t(len));
        b.push_back(uint8_t(len >> 8));
        b.insert(b.end(), data.begin(), data.end());
    }
    sampleAt.clear();
    for (size_t i = 0; i < instruments.size(); ++i) {
        const S3mInstrument& ins = instruments[i];
        size_t h = instrumentAt[i];
        size_t at = 0;
        if (ins.dataAt >= 0) {
            at = size_t(ins.dataAt);
        } else if (!ins.data.empty()) {
            align16(b);
            at = b.size();
            b.insert(b.end(), ins.data.begin(), ins.data.end());
        }
        sampleAt.push_back(at);
        b[h] = 1;
        putText(b, h + 1, ins.fileName, 12);
        // The data's offset divided by 16 is split into a high byte here and a low word after it:
        // 0x123450 gives 0x12345, stored as 0x01 and 0x2345.
        b[h + 13] = uint8_t(at >> 20);
        put16(b, h + 14, unsigned(at / 16));
        put32(b, h + 16, ins.length ? ins.length : uint32_t(ins.data.size()));
        put32(b, h + 20, ins.loopStart);
        put32(b, h + 24, ins.loopEnd);
        b[h + 28] = ins.volume;
        b[h + 30] = ins.pack;
        b[h + 31] = ins.flags;
        put32(b, h + 32, ins.rate);
        putText(b, h + 48, ins.name, 28);
        putText(b, h + 76, ins.tag, 4);
    }
    return b;
}

StmBuilder& StmBuilder::cell(unsigned pattern, unsigned row, unsigned channel, StmCell c) {
    // Growing fills skipped patterns with default cells: a first cell in pattern 2 creates
    // patterns 0, 1 and 2.
    if (patterns.size() <= pattern) {
        std::array<std::array<StmCell, 4>, 64> empty{};
        patterns.resize(pattern + 1, empty);
    }
    patterns[pattern].at(row).at(channel) = c;
    return *this;
}

Bytes StmBuilder::bytes() const {
    Bytes b(1168, 0);
    putText(b, 0, name, 20);
    putText(b, 20, "!Scream!", 8);
    b[28] = 0x1A;
    b[29] = 2;
    b[30] = 2;
    b[31] = 21;
    b[32] = 0x60;
    b[33] = uint8_t(patternCount >= 0 ? patternCount : int(patterns.size()));
    b[34] = 64;
    // Orders past the 128th are left out; unused entries hold 99.
    for (size_t i = 0; i < 128; ++i) b[1040 + i] = i < orders.size() ? orders[i] : 99;
    for (const auto& p : patterns) {
        for (const auto& row : p) {
            for (const StmCell& c : row) {
                b.push_back(c.note);
                // The volume is split: its low three bits share this byte with the instrument, the
                // rest go into the high half of the next. Instrument 2 with volume 65 and effect 0
                // gives 0x11, then 0x80.
                b.push_back(uint8_t(c.instrument << 3 | (c.volume & 7)));
                b.push_back(uint8_t((c.volume >> 3) << 4 | (c.effect & 15)));
                b.push_back(c.param);
            }
        }
    }
    for (size_t i = 0; i < 31; ++i) {
        const StmInstrument& ins = instruments[i];
        size_t r = 48 + 32 * i;
        putText(b, r, ins.fileName, 12);
        sampleAt[i] = 0;
        if (!ins.data.empty()) {
            align16(b);
            sampleAt[i] = b.size();
            b.insert(b.end(), ins.data.begin(), ins.data.end());
        }
        put16(b, r + 14, unsigned(sampleAt[i] / 16));
        put16(b, r + 16, ins.length ? ins.length : unsigned(ins.data.size()));
        put16(b, r + 18, ins.loopStart);
        put16(b, r + 20, ins.loopEnd);
        b[r + 22] = ins.volume;
        put16(b, r + 24, ins.rate);
    }
    return b;
}

}  // namespace selk::test
