/*
 * Writes an AMF file front to back, with the version deciding which fields appear and how wide
 * they are. A negative count is replaced by the real number of entries, while a given one goes
 * into the file as it is and does not change how many entries follow.
 */
#include "support/amf_builder.h"

#include "support/bytewriter.h"

namespace selk::test {

std::vector<unsigned char> amfEvents(std::vector<unsigned char> events) {
    events.insert(events.end(), {0xFF, 0xFF, 0xFF});
    return events;
}

std::vector<unsigned char> AmfBuilder::bytes() const {
    ByteWriter o;
    o.text("AMF", 3);
    o.u8(version);
    o.text(name, 32);
    o.u8(instrumentCount < 0 ? unsigned(instruments.size()) : unsigned(instrumentCount));
    o.u8(unsigned(positions.size()));
    o.u16le(trackCount < 0 ? unsigned(trackMap.size()) : unsigned(trackCount));
    if (version >= 9) {
        o.u8(channels);
        size_t n = version >= 12 ? 32 : 16;
        for (size_t c = 0; c < n; ++c) o.u8(uint8_t(c < pannings.size() ? pannings[c] : 0));
    }
    if (version >= 13) {
        o.u8(tempo);
        o.u8(speed);
    }
    // Before version 9 the file has no channel byte, so `channels` is passed over and positions
    // take four track numbers.
    unsigned ch = version >= 9 ? channels : 4;
    for (const auto& p : positions) {
        if (version >= 14) o.u16le(p.rows);
        for (unsigned c = 0; c < ch; ++c) o.u16le(c < p.tracks.size() ? p.tracks[c] : 0);
    }
    for (const auto& i : instruments) {
        o.u8(i.type);
        o.text(i.name, 32);
        o.text(i.fileName, 13);
        o.u32le(i.sample);
        // Tested first, so it overrides the version. This record and the one in the last branch
        // both come to 59 bytes, the middle one to 65.
        if (earlyRecords) {
            o.u32le(i.length);
            o.u16le(i.rate);
            o.u8(i.volume);
            o.u16le(i.loopStart);
        } else if (version >= 10) {
            o.u32le(i.length);
            o.u16le(i.rate);
            o.u8(i.volume);
            o.u32le(i.loopStart);
            o.u32le(i.loopEnd);
        } else {
            o.u16le(i.length);
            o.u16le(i.rate);
            o.u8(i.volume);
            o.u16le(i.loopStart);
            o.u16le(i.loopEnd);
        }
    }
    for (uint16_t s : trackMap) o.u16le(s);
    for (const auto& t : tracks) {
        // The count takes in the end marker: two events passed through amfEvents are 9 bytes and
        // count as 3.
        o.u16le(t.count < 0 ? unsigned(t.events.size() / 3) : unsigned(t.count));
        o.u8(0);
        o.raw(t.events);
        o.raw(t.tail);
    }
    for (const auto& s : samples) o.raw(s);
    return o.bytes();
}

}  // namespace selk::test
