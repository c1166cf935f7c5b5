// What every importer shares: load options, allocation into the record, the track builder and the
// sample block helpers. The format files use these and keep their own oddities to themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "loaders/loaders.h"
#include "loaders/track.h"
#include "memory/memory.h"
#include "reader/reader.h"

namespace selk::loaders {

// A failed whole-file read is passed on as the loader result it stands for.
static_assert(FileBytes::kOk == RUX_LOAD_OK && FileBytes::kNoMemory == RUX_LOAD_NOMEM &&
              FileBytes::kUnreadable == RUX_LOAD_FILE);

struct ImportOptions {
    uint32_t flags = 0;
    // The converter's variant of an importer: compact always, the positions keep their track numbers
    // (no fix-up), and any step result other than 0 ends the load.
    bool converter = false;

    // The converter's variant shares tracks and skips what no position uses, whatever the flags say.
    bool compact() const { return converter || (flags & RUX_OPT_COMPACT) != 0; }
    bool fSpeed() const { return (flags & RUX_OPT_FSPEED) != 0; }
};

// Fills a record whose type, name, channels and pannings are set; returns a loader result. The reader
// holds the whole file and sits at its start.
using Importer = int (*)(Reader&, RuxModule&, const ImportOptions&);

int importMOD(Reader&, RuxModule&, const ImportOptions&);
int importSTM(Reader&, RuxModule&, const ImportOptions&);
int importAMF(Reader&, RuxModule&, const ImportOptions&);
int importS3M(Reader&, RuxModule&, const ImportOptions&);
int import669(Reader&, RuxModule&, const ImportOptions&);
int importMTM(Reader&, RuxModule&, const ImportOptions&);
int importFAR(Reader&, RuxModule&, const ImportOptions&);

// Commands 1..126 play notes; a converted note outside them would be read as another command.
constexpr int kHighestNote = 126;
inline bool isPlayableNote(int note) {
    return note >= 1 && note <= kHighestNote;
}

// Allocates a zeroed array of `count` records for the module and counts it in dataSize: 0 or -1.
int allocZeroed(RuxModule& m, size_t bytes, void** out);
template <class T>
int allocArray(RuxModule& m, size_t count, T** out) {
    void* p = nullptr;
    int r = allocZeroed(m, count * sizeof(T), &p);
    if (r == 0) *out = static_cast<T*>(p);
    return r;
}

// The track table with trackCount + 4 empty entries.
int allocTrackTable(RuxModule& m, uint16_t trackCount);

// Which earlier entries of the track table a new track is compared with before it is stored; each
// format has its own window.
enum class ShareWindow {
    None,            // never shared
    AllEarlier,      // entries 1 .. entry - 1
    AllButPrevious,  // entries 1 .. entry - 2: the entry stored just before is not compared
};
// The window of a format under the load options: none unless the load is compact.
inline ShareWindow sharing(bool compact, ShareWindow formatWindow) {
    return compact ? formatWindow : ShareWindow::None;
}

// Collects the events of one channel of one file pattern and stores them as a track.
class TrackBuilder {
  public:
    void clear() { events_.clear(); }
    // Adds an event; an event on row 255 (the end marker's) or past the 16-bit count is dropped.
    void add(uint8_t row, uint8_t command, uint8_t value);
    void add(uint8_t row, Command command, uint8_t value) { add(row, code(command), value); }
    size_t count() const { return events_.size() / 3; }

    // Stores the events as table entry `entry` (none when there are none), ending them with the marker.
    // An identical track among the earlier entries that `window` takes in is referenced instead. 0 or -1.
    int store(RuxModule& m, uint32_t entry, ShareWindow window);

  private:
    std::vector<uint8_t> events_;
};

// Sample blocks. Every block has 16 bytes beyond the data.
enum class Guard { LastByte, AfterData };

// The end of a short loop after unrolling (loops of 1..255 bytes are repeated to reach 129 bytes or
// more), or 0 when the instrument's loop is not unrolled.
uint32_t unrolledEnd(const RuxInstrument& ins);

struct SampleResult {
    int code = 0;            // 0, -1 (no memory) or -2 (unrolled data cut short)
    bool shortened = false;  // the file ended inside the data: length and loop were cut to what it holds
};

// Reads one instrument's `length` bytes of sample data at the reader's position into a new block:
// unrolls a short loop, turns signed data unsigned, writes the guard byte. The length is first cut to
// the bytes the file still holds, so nothing is allocated for data that are not there.
SampleResult readSample(Reader& r, RuxModule& m, RuxInstrument& ins, bool isSigned, Guard guard);

// How a format stores sample data that are wider than the record's unsigned 8-bit mono bytes.
struct StoredForm {
    bool sixteenBit = false;  // little-endian 16-bit samples
    bool stereo = false;      // all the left channel's samples, then all the right channel's
    bool isSigned = false;

    bool plain() const { return !sixteenBit && !stereo; }
    // The bytes that `frames` samples take in the file.
    size_t bytesFor(uint32_t frames) const {
        return size_t(frames) * (sixteenBit ? 2 : 1) * (stereo ? 2 : 1);
    }
};

// `frames` samples stored in `form` (src holds form.bytesFor(frames) bytes) as unsigned 8-bit mono:
// the high byte of a 16-bit sample, the mean of the two channels of a stereo one.
std::vector<uint8_t> narrowSample(const uint8_t* src, uint32_t frames, const StoredForm& form);

// Sample data packed as 4-bit deltas: a table of 16 signed deltas, then two samples a byte, the low
// nibble first, each sample the running sum of the deltas its nibbles select.
size_t delta4Size(uint32_t frames);
// Decodes `frames` samples (src holds delta4Size(frames) bytes) into unsigned 8-bit data.
std::vector<uint8_t> unpackDelta4(const uint8_t* src, uint32_t frames);

// An instrument that keeps no sample data: no block, length 0, no loop.
void dropSample(RuxInstrument& ins);

// The loop put in order: a loop end past the sample becomes the sample's end, a loop start past the
// loop end drops the loop, and no loop has a start.
void fitLoop(RuxInstrument& ins);
// Clears the loop fields when they cannot describe a loop inside the sample: fitLoop, and a loop of no
// length is no loop either.
void normaliseLoop(RuxInstrument& ins);

// A 16-step panning position (0 left .. 15 right, 7 and 8 both centre) as -63..63. Positions above 15
// are taken as 15, so a damaged file cannot give a panning outside the range.
int8_t panning16(uint8_t position);

// A text field of n bytes ending at its first zero, copied into dst with at most `max` characters and a
// terminating zero (dst holds max + 1 bytes).
void copyText(char* dst, size_t max, const uint8_t* src, size_t n);

// Moves past up to n bytes without failing the reader: for data that a format passes over by seeking,
// where a file that ends early is not yet an error.
void passOver(Reader& r, size_t n);

// The panning of a channel when a file stores none: left, right, right, left (-63, 63, 63, -63), repeated
// every four channels.
int8_t leftRightPanning(int channel);
// Every channel of the module in that layout, the channels past channelCount centred.
void leftRightPannings(RuxModule& m);

// A value as the byte an event carries (two's complement for negative values).
inline uint8_t byteOf(int v) {
    return uint8_t(v & 0xFF);
}

// The slide of a ProTracker-style parameter: its high nibble upwards, else its low nibble downwards.
inline int slideValue(uint8_t param) {
    return param >= 16 ? param >> 4 : -int(param);
}

}  // namespace selk::loaders

namespace selk::loaders {

// MOD conversions, shared with the formats that inherit them (periods, finetune).
uint8_t modPeriodToNote(uint16_t period);  // 0 for period 0 (no note)
// The rate at which note 60 plays a sample of the given finetune (low four bits, 8..15 for -8..-1).
uint16_t modFinetuneRate(uint8_t finetune);

}  // namespace selk::loaders
