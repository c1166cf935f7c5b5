/*
 * Flattens a loaded module into values that tests can compare: event triples for one track, or one
 * text for the whole record. The text is built from the same event reader, so end markers never
 * show in it. Addresses stay out as well; sample data enters as a checksum, which lets two
 * separate loads compare equal.
 */
#include "support/module_view.h"

#include <cstring>
#include <sstream>

#include "loaders/track.h"

namespace selk::test {

std::vector<Event> trackEvents(const RuxTrack* t) {
    std::vector<Event> out;
    if (!t) return out;
    uint16_t n = trackEventCount(t);
    const uint8_t* e = selk::trackEvents(t);
    // The last event counted is the end marker. Written as i + 1 < n, the test also holds for a
    // count of 0, where n - 1 would be negative.
    for (uint16_t i = 0; i + 1 < n; ++i) out.push_back({e[3 * i], e[3 * i + 1], e[3 * i + 2]});
    return out;
}

std::vector<Event> positionEvents(const RuxModule* m, int position, int channel) {
    return trackEvents(m->patterns[position].tracks[channel]);
}

std::string describe(const RuxModule* m) {
    std::ostringstream s;
    // A name may fill its field with no terminator, so strnlen bounds the read.
    s << "type " << int(m->type) << " name '" << std::string(m->name, strnlen(m->name, 32)) << "' channels "
      << int(m->channelCount) << " tempo " << int(m->tempo) << " speed " << int(m->speed) << " tracks "
      << m->trackCount << "\npan";
    for (int c = 0; c < 32; ++c) s << ' ' << int(m->channelPanning[c]);
    s << '\n';
    for (int i = 0; i < m->instrumentCount; ++i) {
        const RuxInstrument& ins = m->instruments[i];
        s << "ins " << i << " t" << int(ins.type) << " '" << std::string(ins.name, strnlen(ins.name, 32))
          << "' '" << std::string(ins.fileName, strnlen(ins.fileName, 13)) << "' len " << ins.length
          << " rate " << ins.rate << " vol " << int(ins.volume) << " loop " << ins.loopStart << '-'
          << ins.loopEnd << " data";
        // The multiplier makes byte order count: 1, 2 gives 33 but 2, 1 gives 63. Unsigned
        // overflow simply wraps.
        unsigned sum = 0;
        if (ins.sample)
            for (uint32_t b = 0; b < ins.length; ++b) sum = sum * 31 + ins.sample[b];
        s << (ins.sample ? ' ' + std::to_string(sum) : std::string(" none")) << '\n';
    }
    for (int p = 0; p < m->patternCount; ++p) {
        s << "pos " << p << " rows " << m->patterns[p].rows << ':';
        for (int c = 0; c < m->channelCount; ++c) {
            s << " [";
            for (auto& e : trackEvents(m->patterns[p].tracks[c]))
                s << int(e[0]) << ',' << int(e[1]) << ',' << int(e[2]) << ' ';
            s << ']';
        }
        s << '\n';
    }
    return s.str();
}

}  // namespace selk::test
