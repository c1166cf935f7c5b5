/*
 * Serialises an MTM module from plain fields: header, sample records, a fixed 128-entry order
 * table, tracks, track sequences, comment, then sample data. Counts come from the vectors unless a
 * field overrides them, so a test can make a header that contradicts its contents.
 */
#include "support/mtm_builder.h"

#include <algorithm>

#include "support/bytewriter.h"

namespace selk::test {

// The instrument's six bits straddle two bytes: note 24 with instrument 18 gives 97 (24 * 4 + 1),
// then 0x20 plus the effect.
std::array<uint8_t, 3> MtmBuilder::cell(int note, int instrument, int effect, int param) {
    return {uint8_t(note << 2 | (instrument >> 4 & 3)), uint8_t((instrument & 15) << 4 | (effect & 15)),
            uint8_t(param)};
}

// The size after the push is the number, so the first track is 1 and 0 stays free for "empty".
uint16_t MtmBuilder::addTrack(int row, std::array<uint8_t, 3> c) {
    MtmTrack t{};
    std::copy(c.begin(), c.end(), t.begin() + 3 * row);
    tracks.push_back(t);
    return uint16_t(tracks.size());
}

std::vector<unsigned char> MtmBuilder::bytes() const {
    ByteWriter w;
    w.text("MTM", 3).u8(0x10).text(name, 20);
    w.u16le(storedTracks < 0 ? tracks.size() : storedTracks);
    // The header stores last indices, not counts: one pattern is written as 0.
    w.u8(patterns.size() - 1).u8(lastOrder < 0 ? orders.size() - 1 : lastOrder);
    w.u16le(comment.size()).u8(samples.size()).u8(0).u8(64).u8(channels);
    for (uint8_t p : pannings) w.u8(p);
    for (const MtmSample& s : samples) {
        w.text(s.name, 22)
            .u32le(s.length)
            .u32le(s.loopStart)
            .u32le(s.loopEnd)
            .u8(s.finetune)
            .u8(s.volume)
            .u8(0);
    }
    for (size_t i = 0; i < 128; ++i) w.u8(i < orders.size() ? orders[i] : 0);
    for (const MtmTrack& t : tracks) w.raw(std::vector<uint8_t>(t.begin(), t.end()));
    for (const MtmSequence& p : patterns) {
        for (uint16_t n : p) w.u16le(n);
    }
    w.text(comment, comment.size());
    for (const MtmSample& s : samples) w.raw(s.data);
    return w.bytes();
}

}  // namespace selk::test
