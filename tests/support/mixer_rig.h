// A software mixer on an in-memory ring, with a fake library time and a fake device play position.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mixer/mixer_internal.h"

namespace selk::test {

struct MixerRig {
    // Fake clock and device position, read by the mixer through its two function pointers.
    static inline uint32_t time = 0;
    static inline uint32_t playPosition = 0;
    static uint32_t getTime() { return time; }
    static uint32_t getPosition() { return playPosition; }

    std::vector<uint8_t> ring;
    std::vector<uint32_t> work = std::vector<uint32_t>(VEQ_WORK_16BIT_BUFFERED / 4 + 16);

    // Initialises the mixer: bytesPerSample 1 or 2, buffered (16-bit only), options OR-ed in.
    void init(uint32_t ringSize, uint32_t rate, uint8_t bytesPerSample, bool stereo, bool buffered = true,
              uint16_t options = 0) {
        auto& s = selk::mixer::state();
        if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
        ring.assign(ringSize, 0xEE);
        __VEQOUTPUTBUFFER = {};
        __VEQOUTPUTBUFFER.address = ring.data();
        __VEQOUTPUTBUFFER.size = uint16_t(ringSize);
        __VEQOUTPUTBUFFER.rate = rate;
        __GETSELKTIME = getTime;
        __LUFGETBUFFERPOSITION = getPosition;
        time = 0;
        playPosition = 0;
        VeqConfig c{};
        c.options = uint16_t(options | (buffered ? VEQ_OPT_BUFFERED : 0));
        c.workArea = work.data();
        c.stereo = stereo ? 1 : 0;
        c.bytesPerSample = bytesPerSample;
        ASSERT_EQ(VEQINIT(&c), 0);
        s.head = s.tail = s.end = 0;
        ASSERT_EQ(VEQSTARTVOICE(), 0);
    }

    // Puts the voice straight into a playing state (bypassing the queue).
    static void play(uint32_t ch, const std::vector<uint8_t>& sample, uint32_t frequency, uint8_t level,
                     uint32_t loopStart = 0, uint32_t loopEnd = 0, int8_t panning = 0) {
        auto& s = selk::mixer::state();
        auto& v = s.voices[ch];
        v = {};
        v.sample = sample.data();
        v.length = uint32_t(sample.size());
        v.loopStart = loopStart;
        v.loopEnd = loopEnd;
        v.level = level;
        v.panning = panning;
        v.flags = VEQ_VOICE_PLAYING | VEQ_VOICE_INSTRUMENT;
        selk::mixer::setVoiceFrequency(v, frequency, s.rate);
    }

    int16_t sample16(size_t i) const { return int16_t(ring[2 * i] | (ring[2 * i + 1] << 8)); }
};

}  // namespace selk::test
