/*
 * Builds a module record by hand, without a loader. The constructor lays out zeroed tables, and
 * instrument() and track() then hang sample and event blocks into them, replacing earlier ones.
 * All blocks come from the library's allocator because the destructor hands the module to
 * RUXFREEMODULE.
 */
#include "support/engine_module.h"

#include <cstring>
#include <stdexcept>

namespace selk::test {

namespace {

// Zeroed memory is what makes fresh track and sample pointers null, which the replacing code below
// relies on. A failed allocation throws, so callers need no check.
void* alloc(size_t size) {
    void* p = nullptr;
    if (MEMALLOC(uint32_t(size), &p) != MEM_OK || !p) throw std::bad_alloc();
    std::memset(p, 0, size);
    return p;
}

}  // namespace

EngineModule::EngineModule(int channels, int positions, int instruments, uint16_t rows) {
    m_ = static_cast<RuxModule*>(alloc(sizeof(RuxModule)));
    m_->type = RUX_TYPE_MOD;
    m_->channelCount = uint8_t(channels);
    static const int8_t leftRightRightLeft[4] = {-63, 63, 63, -63};
    for (int c = 0; c < 32; ++c) m_->channelPanning[c] = c < channels ? leftRightRightLeft[c % 4] : 0;
    m_->tempo = 125;
    m_->speed = 6;
    m_->instrumentCount = uint8_t(instruments);
    if (instruments)
        m_->instruments = static_cast<RuxInstrument*>(alloc(sizeof(RuxInstrument) * instruments));
    m_->patternCount = uint8_t(positions);
    if (positions) m_->patterns = static_cast<RuxPattern*>(alloc(sizeof(RuxPattern) * positions));
    for (int p = 0; p < positions; ++p) m_->patterns[p].rows = rows;
    int slots = channels <= 32 ? channels : 32;
    m_->trackCount = uint16_t(slots * positions);
    // One entry more than there are tracks, because track numbers start at 1: 4 channels at 2
    // positions give 8 tracks and 9 entries, with entry 0 left null.
    m_->tracks = static_cast<RuxTrack**>(alloc(sizeof(RuxTrack*) * (m_->trackCount + 1)));
}

EngineModule::~EngineModule() {
    m_->type = RUX_TYPE_MOD;  // a test may have cleared it; RUXFREEMODULE releases nothing of type 0
    RUXFREEMODULE(m_);
    MEMFREE(m_);
}

RuxInstrument& EngineModule::instrument(int i, uint32_t length, uint16_t rate, uint8_t volume) {
    RuxInstrument& ins = m_->instruments[i];
    if (ins.sample) MEMFREE(ins.sample);
    ins.sample = static_cast<uint8_t*>(alloc(length + 16));
    // 0x80 is the midpoint of unsigned 8-bit samples, so the block is silent, spare bytes
    // included.
    std::memset(ins.sample, 0x80, length + 16);
    ins.length = length;
    ins.rate = rate;
    ins.volume = volume;
    return ins;
}

void EngineModule::track(int position, int channel, const std::vector<Event>& events, bool endMarker) {
    size_t count = events.size() + (endMarker ? 1 : 0);
    // Three header bytes, the first two holding the count low byte first, then the events. Two
    // events and the marker give a count of 3 and 12 bytes, with the marker at offset 9.
    uint8_t* block = static_cast<uint8_t*>(alloc(3 + 3 * count));
    block[0] = uint8_t(count);
    block[1] = uint8_t(count >> 8);
    for (size_t k = 0; k < events.size(); ++k) std::memcpy(block + 3 + 3 * k, events[k].data(), 3);
    if (endMarker) std::memset(block + 3 + 3 * events.size(), 0xFF, 3);
    // With 4 channels, position 1 and channel 2 give track 7.
    uint16_t n = uint16_t(position * m_->channelCount + channel + 1);
    if (m_->tracks[n]) MEMFREE(m_->tracks[n]);
    RuxTrack* t = reinterpret_cast<RuxTrack*>(block);
    m_->tracks[n] = t;
    m_->patterns[position].tracks[channel] = t;
    m_->patterns[position].trackNo[channel] = n;
}

}  // namespace selk::test
