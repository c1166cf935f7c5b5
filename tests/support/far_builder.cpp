/*
 * Serialises a FAR description into file bytes: header, orders, pattern lengths, pattern blocks,
 * sample map, samples. Stated lengths can differ from the data held, which lets tests build
 * damaged files. Patterns and samples sit in ordered maps, so their blocks come out in ascending
 * number, in step with the length table and the map bits.
 */
#include "support/far_builder.h"

#include <algorithm>

#include "support/bytewriter.h"

namespace selk::test {

FarBuilder::FarBuilder() {
    channelOn.fill(1);
    pannings.fill(8);
    // An empty pattern of 64 rows, so that the default order list, which names pattern 0, has
    // something to play.
    patterns[0].rows.assign(64 * 64, 0);
}

void FarPattern::setCell(int row, int channel, std::array<uint8_t, 4> c) {
    size_t at = 64 * size_t(row) + 4 * size_t(channel);
    // Grows by whole rows: row 2, channel 3 lies at byte 140, so the block becomes 192 bytes with
    // the other new cells empty.
    if (rows.size() < at + 4) rows.resize((at / 64 + 1) * 64, 0);
    std::copy(c.begin(), c.end(), rows.begin() + at);
}

std::array<uint8_t, 4> FarBuilder::cell(int note, int instrument, int volume, int effect, int param) {
    // Effect 3 with parameter 5 packs to 0x35.
    return {uint8_t(note), uint8_t(instrument), uint8_t(volume), uint8_t(effect << 4 | (param & 15))};
}

std::vector<unsigned char> FarBuilder::bytes() const {
    ByteWriter w;
    // 98 is the number of bytes before the song text, so the sum is the offset just behind it.
    w.text("FAR", 3).u8(0xFE).text(name, 40).u8(0x0D).u8(0x0A).u8(0x1A).u16le(98 + text.size()).u8(0x10);
    for (uint8_t on : channelOn) w.u8(on);
    w.fill(9, 0).u8(tempo);
    for (uint8_t p : pannings) w.u8(p);
    w.fill(4, 0).u16le(text.size()).text(text, text.size());
    for (size_t i = 0; i < 256; ++i) w.u8(i < orders.size() ? orders[i] : 0xFF);
    w.u8(patterns.size()).u8(songLength < 0 ? orders.size() : songLength).u8(0);
    for (int p = 0; p < 256; ++p) {
        auto it = patterns.find(p);
        // An absent pattern states 0; a full one of 64 rows states 4098, its two leading bytes
        // included.
        w.u16le(it == patterns.end()     ? 0
                : it->second.length >= 0 ? it->second.length
                                         : 2 + it->second.rows.size());
    }
    for (const auto& [p, pat] : patterns) {
        std::vector<uint8_t> block = {pat.breakByte, pat.tempo};
        block.insert(block.end(), pat.rows.begin(), pat.rows.end());
        // A stated length shorter than the rows cuts them; the file holds what the length says.
        size_t length = pat.length >= 0 ? size_t(pat.length) : block.size();
        block.resize(length, 0);
        w.raw(block);
    }
    uint8_t map[8] = {};
    // Sample 10 sets bit 2 of byte 1.
    for (const auto& [i, s] : samples) map[i / 8] |= uint8_t(1 << (i % 8));
    for (uint8_t b : map) w.u8(b);
    for (const auto& [i, s] : samples) {
        w.text(s.name, 32)
            .u32le(s.length)
            .u8(0)
            .u8(0)
            .u32le(s.loopStart)
            .u32le(s.loopEnd)
            .u8(s.type)
            .u8(s.loopMode);
        w.raw(s.data);
    }
    return w.bytes();
}

}  // namespace selk::test
