// Software mixer under hostile commands: the input chooses an output format, a few samples of exact size,
// then a program of slot calls (loops, positions, frequencies, pannings, voice counts) and polls with the
// clock and the play position moved on. Any read outside a sample, the tables or the ring is a finding,
// and so is a hang (libFuzzer's -timeout).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mixer/mixer_internal.h"

namespace {

// Once the bytes run out every read yields 0, so the command loop needs no length checks and an
// operation cut short simply gets zero operands.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t u16() { return u8() | uint32_t(u8()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
};

// The mixer's clock and play position. Both start each input at 0 and move only in operation 11's
// neighbour, operation 10, so a run depends on its input bytes alone.
uint32_t g_time = 0;
uint32_t g_play = 0;
uint32_t getTime() {
    return g_time;
}
uint32_t getPlay() {
    return g_play;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t bytesPerSample = in.u8() & 1 ? 2 : 1;
    const bool stereo = in.u8() & 1;
    const uint32_t bytesPerFrame = bytesPerSample * (stereo ? 2u : 1u);
    // The ring holds whole blocks of 16 frames. Its size must also fit the uint16_t field below,
    // so larger sizes are cut to the last whole block: 4 bytes per frame give 65520 / 64 = 1023
    // blocks, or 65472 bytes.
    uint32_t ringSize = (in.u16() % 4000 + 1) * 16 * bytesPerFrame;
    if (ringSize > 65535) ringSize = 65520 / (16 * bytesPerFrame) * 16 * bytesPerFrame;
    static const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 4000};
    const uint32_t rate = rates[in.u8() % 6];

    // Separate heap blocks of exact size let the sanitizer catch a step past either end.
    auto ring = std::make_unique<uint8_t[]>(ringSize);
    auto work = std::make_unique<uint32_t[]>(VEQ_WORK_16BIT_BUFFERED / 4);
    std::vector<std::unique_ptr<uint8_t[]>> samples;
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 4; ++i) {
        uint32_t len = in.u16() % 700 + 1;
        samples.push_back(std::make_unique<uint8_t[]>(len));
        for (uint32_t k = 0; k < len; ++k) samples.back()[k] = uint8_t(k * 97 + i);
        lengths.push_back(len);
    }

    // Mixer state outlives a single input, so a voice still running is stopped before its output
    // buffer is replaced.
    if (VEQSTATUS & VEQ_STATUS_RUNNING) VEQSTOPVOICE();
    __VEQOUTPUTBUFFER = {};
    __VEQOUTPUTBUFFER.address = ring.get();
    __VEQOUTPUTBUFFER.size = uint16_t(ringSize);
    __VEQOUTPUTBUFFER.rate = rate;
    __GETSELKTIME = getTime;
    __LUFGETBUFFERPOSITION = getPlay;
    g_time = 0;
    g_play = 0;
    VeqConfig c{};
    c.options = uint16_t(in.u8() & 0x71);
    c.workArea = work.get();
    c.stereo = stereo;
    c.bytesPerSample = bytesPerSample;
    VEQINIT(&c);
    VEQSTARTVOICE();
    WEZ_VEQ.setupChannels(in.u8() % 32 + 1);

    // The step limit bounds the time of a long input.
    for (int steps = 0; in.n > 0 && steps < 2000; ++steps) {
        uint8_t op = in.u8() % 12;
        // Channels 32 and 33 lie beyond the largest count set up before the loop, so out-of-range
        // numbers are tried too.
        uint32_t ch = in.u8() % 34;
        switch (op) {
            case 0:
                WEZ_VEQ.setupChannels(in.u8() % 34);
                break;
            case 1: {
                uint8_t s = in.u8() % 4;
                // The length is either the full sample or 0, while the loop points are arbitrary
                // 16-bit values that may be reversed or lie past the end. Braces fix the order in
                // which the bytes are read.
                WezInstrument ins{
                    samples[s].get(),     lengths[s] - in.u8() % 2 * lengths[s], in.u16(), in.u16(),
                    uint8_t(in.u8() & 1), uint16_t(in.u8() == 0xFF ? 7 : 0)};
                if (ins.length > lengths[s]) ins.length = lengths[s];
                WEZ_VEQ.setInstrument(ch, &ins);
                break;
            }
            case 2:
                WEZ_VEQ.playNote(ch, in.u32(), in.u8());
                break;
            case 3:
                WEZ_VEQ.setVolume(ch, in.u8());
                break;
            case 4:
                WEZ_VEQ.setFrequency(ch, in.u32());
                break;
            case 5:
                WEZ_VEQ.setPosition(ch, in.u16());
                break;
            case 6:
                // Either the special value 100 or any signed byte, including values outside -63 to
                // 63.
                WEZ_VEQ.setPanning(ch, in.u8() & 1 ? 100 : int8_t(in.u8()));
                break;
            case 7:
                WEZ_VEQ.stopNote(ch);
                break;
            case 8:
                if (in.u8() & 1)
                    WEZ_VEQ.mute(ch);
                else
                    WEZ_VEQ.unmute(ch);
                break;
            case 9:
                WEZ_VEQ.setMasterVolume(in.u8() % 70);
                break;
            case 10:
                g_time += in.u8() * 4;
                // Moves by whole frames and wraps at a whole number of frames, so the position
                // stays frame-aligned even when it laps the ring.
                g_play = (g_play + in.u16() * bytesPerFrame) % ringSize;
                WEZ_VEQ.poll();
                break;
            case 11:
                // Restarts without a new VEQINIT, so the same work area and settings are used
                // again.
                VEQSTOPVOICE();
                VEQSTARTVOICE();
                break;
        }
    }
    // Must come before the return, which frees the ring, work area and samples the mixer was
    // given.
    VEQSTOPVOICE();
    return 0;
}
