/*
 * Lays out an S3M module in memory: header, order list, pointer table, instrument headers,
 * patterns and then sample data. S3mPattern collects cells per row or takes raw bytes, and
 * S3mBuilder::bytes() packs each pattern as it places it. Pointers are stored as file offsets
 * divided by 16, so the parts placed here start on multiples of 16. A call of bytes() fills
 * instrumentAt, patternAt and sampleAt afresh, so a test reads them after it.
 */
#include "support/s3m_builder.h"

#include <algorithm>
#include <cstring>

namespace selk::test {

S3mPattern& S3mPattern::cell(unsigned row, S3mCell c) {
    rows_.at(row).push_back(c);
    return *this;
}

S3mPattern& S3mPattern::raw(Bytes bytes) {
    raw_ = std::move(bytes);
    isRaw_ = true;
    return *this;
}

// A cell's bytes follow its flag byte in a fixed order: note, instrument, volume, command,
// parameter. Channel 1 with note 0x40, instrument 1 and volume 32 gives 61 40 01 20 in hex.
Bytes S3mPattern::packed() const {
    if (isRaw_) return raw_;
    Bytes b;
    for (const auto& row : rows_) {
        for (const S3mCell& c : row) {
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
        b.push_back(0);
    }
    return b;
}

S3mBuilder::S3mBuilder() {
    channels.fill(0xFF);
}

// Enabling 4 gives the settings 0, 8, 1, 9. n must not exceed the 32 entries, since the index is
// unchecked.
S3mBuilder& S3mBuilder::enable(unsigned n) {
    for (unsigned c = 0; c < n; ++c) channels[c] = uint8_t(c % 2 ? 8 + c / 2 : c / 2);
    return *this;
}

Bytes S3mBuilder::bytes() const {
    Bytes b(96, 0);
    putText(b, 0, name, 28);
    b[28] = 0x1A;
    b[29] = 16;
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
    size_t ptrs = b.size();
    b.resize(b.size() + 2 * (instruments.size() + patterns.size()));
    align16(b);

    // The headers are only reserved here, since the sample offsets they hold are not known until
    // the patterns are placed.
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
        // A given dataAt only goes into the header: no data is appended, though the length may
        // still come from ins.data.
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

}  // namespace selk::test
