/*
 * Lays out an STM module in memory: a fixed 1168-byte block of header, instrument records and
 * orders, then the patterns, then the sample data. cell() fills the pattern list that bytes()
 * writes out. The instrument records are filled last, once each sample's offset is known, and
 * sampleAt keeps those offsets for the test.
 */
#include "support/stm_builder.h"

#include <algorithm>
#include <cstring>

namespace selk::test {

StmBuilder& StmBuilder::cell(unsigned pattern, unsigned row, unsigned channel, StmCell c) {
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
    for (size_t i = 0; i < 128; ++i) b[1040 + i] = i < orders.size() ? orders[i] : 99;
    for (const auto& p : patterns) {
        for (const auto& row : p) {
            for (const StmCell& c : row) {
                b.push_back(c.note);
                b.push_back(uint8_t(c.instrument << 3 | (c.volume & 7)));
                b.push_back(uint8_t((c.volume >> 3) << 4 | (c.effect & 15)));
                b.push_back(c.param);
            }
        }
    }
    for (size_t i = 0; i < 31; ++i) {
        const StmInstrument& ins = instruments[i];
        // The records start at 48 and take 32 bytes each, so the 31st ends at 1040, where the
        // orders begin.
        size_t r = 48 + 32 * i;
        putText(b, r, ins.fileName, 12);
        sampleAt[i] = 0;
        if (!ins.data.empty()) {
            // The patterns end on a multiple of 16 (1168 plus 1024 each), so only an earlier
            // sample can make padding necessary.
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
