/*
 * Assembles a MOD image in memory. The cell writer packs notes into pattern blocks that grow on
 * demand, and the output step lays out the header, sample records, order table, patterns and
 * sample data in that order. Both work from the channel count and the tag, so set these before the
 * first cell: block sizes and cell offsets follow from them.
 */
#include "support/mod_builder.h"

namespace selk::test {

void ModBuilder::cell(int pattern, int row, int channel, uint16_t period, uint8_t instrument, uint8_t effect,
                      uint8_t param) {
    while (int(patterns.size()) <= pattern) patterns.emplace_back(size_t(channels) * 256, 0);
    size_t at;
    // FLT8 keeps channels 0..3 of all 64 rows in one 1024-byte half and 4..7 in the next, so it
    // needs `channels` to be 8. Row 2, channel 5 lands at 1024 + 32 + 4 = 1060; interleaved, it
    // would be 84.
    if (tag == "FLT8")
        at = size_t(channel / 4) * 1024 + size_t(row) * 16 + size_t(channel % 4) * 4;
    else
        at = (size_t(row) * size_t(channels) + size_t(channel)) * 4;
    auto& p = patterns[size_t(pattern)];
    p[at] = uint8_t((instrument & 0x10) | (period >> 8 & 0x0F));
    p[at + 1] = uint8_t(period);
    p[at + 2] = uint8_t((instrument & 0x0F) << 4 | (effect & 0x0F));
    p[at + 3] = param;
}

std::vector<uint8_t> ModBuilder::bytes() const {
    std::vector<uint8_t> f;
    auto text = [&](const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) f.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    };
    auto be16 = [&](uint16_t v) {
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
    };
    const size_t count = tag.empty() ? 15 : 31;
    text(name, 20);
    for (size_t i = 0; i < count; ++i) {
        const ModSample& s = i < samples.size() ? samples[i] : ModSample{};
        text(s.name, 22);
        be16(s.lengthWords ? s.lengthWords : uint16_t(s.data.size() / 2));
        f.push_back(s.finetune);
        f.push_back(s.volume);
        be16(s.loopStartWords);
        be16(s.loopLengthWords);
    }
    f.push_back(songLength);
    f.push_back(127);
    f.insert(f.end(), order.begin(), order.end());
    if (!tag.empty()) text(tag, 4);
    // The highest of all 128 order entries, even those past songLength, decides how many patterns
    // are written. Ones never built become zeros; built ones above it are left out.
    size_t highest = 0;
    for (uint8_t o : order) highest = o > highest ? o : highest;
    for (size_t p = 0; p <= highest; ++p) {
        if (p < patterns.size())
            f.insert(f.end(), patterns[p].begin(), patterns[p].end());
        else
            f.insert(f.end(), size_t(channels) * 256, 0);
    }
    for (size_t i = 0; i < count && i < samples.size(); ++i)
        for (int8_t b : samples[i].data) f.push_back(uint8_t(b));
    return f;
}

}  // namespace selk::test
