/*
 * Turns the fields a test fills in into the bytes of a 669 file: header, sample records, patterns,
 * then sample data. Values are narrowed to their fields and not checked against one another, so a
 * file can contradict itself.
 */
#include "support/669_builder.h"

#include <algorithm>

#include "support/bytewriter.h"

namespace selk::test {

Builder669::Builder669() {
    breaks.fill(63);
    patterns.push_back(emptyPattern());
}

Pattern669 Builder669::emptyPattern() {
    Pattern669 p;
    for (size_t i = 0; i < p.size(); i += 3) {
        p[i] = 0xFF;
        p[i + 1] = 0;
        p[i + 2] = 0xFF;
    }
    return p;
}

void Builder669::setCell(size_t pattern, int row, int channel, std::array<uint8_t, 3> bytes) {
    // Cells lie row by row, eight to a row and three bytes to a cell: row 2, channel 3 starts at 3
    // * (16 + 3) = 57. No index is checked.
    std::copy(bytes.begin(), bytes.end(), patterns[pattern].begin() + 3 * (8 * row + channel));
}

std::array<uint8_t, 3> Builder669::cell(int note, int instrument, int volume, int effect, int param) {
    std::array<uint8_t, 3> c{};
    // The instrument number straddles two bytes: note 36, instrument 18 and volume 15 give 0x91,
    // 0x2F.
    c[0] = uint8_t(note << 2 | (instrument >> 4 & 3));
    c[1] = uint8_t((instrument & 15) << 4 | (volume & 15));
    c[2] = effect < 0 ? 0xFF : uint8_t(effect << 4 | (param & 15));
    return c;
}

std::vector<unsigned char> Builder669::bytes() const {
    ByteWriter w;
    w.text("if", 2).text(message, 108);
    w.u8(samples.size()).u8(storedPatternCount < 0 ? patterns.size() : storedPatternCount).u8(0);
    for (size_t i = 0; i < 128; ++i) w.u8(i < orders.size() ? orders[i] : 0xFF);
    for (uint8_t s : speeds) w.u8(s);
    for (uint8_t b : breaks) w.u8(b);
    for (const Sample669& s : samples)
        w.text(s.fileName, 13).u32le(s.length).u32le(s.loopStart).u32le(s.loopEnd);
    for (const Pattern669& p : patterns) w.raw(std::vector<uint8_t>(p.begin(), p.end()));
    for (const Sample669& s : samples) w.raw(s.data);
    return w.bytes();
}

}  // namespace selk::test
