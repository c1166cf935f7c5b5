// WAV loader: reads the canonical layout only (a 16-byte "fmt " chunk directly followed by "data"),
// reduces 16-bit samples to their high byte and stereo to the mean of its two channels.
#include "wav/wav.h"

#include <new>

#include "files/files_internal.h"
#include "memory/memory.h"
#include "reader/reader.h"

namespace {

using selk::Reader;

constexpr uint32_t kHeaderSize = 44;

// A block from the memory services that is released unless it is handed on.
class Block {
  public:
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { MEMFREE(p_); }
    bool alloc(uint32_t n) {
        void* p = nullptr;
        if (MEMALLOC(n, &p) != MEM_OK) return false;
        MEMFREE(p_);
        p_ = static_cast<uint8_t*>(p);
        return true;
    }
    uint8_t* get() const { return p_; }
    uint8_t* release() {
        uint8_t* p = p_;
        p_ = nullptr;
        return p;
    }
    void swap(Block& other) {
        uint8_t* p = p_;
        p_ = other.p_;
        other.p_ = p;
    }

  private:
    uint8_t* p_ = nullptr;
};

class OpenFile {
  public:
    explicit OpenFile(GenFileHandle h) : h_(h) {}
    ~OpenFile() {
        if (h_ >= 0) CLOSEFILE(h_);
    }
    GenFileHandle get() const { return h_; }

  private:
    GenFileHandle h_;
};

struct Format {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint32_t dataSize;
};

int readHeader(GenFileHandle h, Format& f) {
    if (SEEKFILE(h, 0, 2) != 0) return WAV_SHORT;
    int32_t fileSize = TELLFILE(h);
    if (fileSize < int32_t(kHeaderSize)) return WAV_SHORT;
    uint8_t head[kHeaderSize];
    if (SEEKFILE(h, 0, 0) != 0 || READFILE(h, head, kHeaderSize) != 0) return WAV_SHORT;
    Reader r(head, kHeaderSize);
    if (!r.matches(0, "RIFF", 4) || !r.matches(8, "WAVE", 4) || !r.matches(12, "fmt ", 4) ||
        !r.matches(36, "data", 4))
        return WAV_HEADER;
    r.seek(22);
    f.channels = r.u16le();
    f.rate = r.u32le();
    r.skip(6);
    f.bits = r.u16le();
    r.skip(4);
    f.dataSize = r.u32le();
    // A data size the file cannot hold is refused before anything is allocated for it.
    if (f.dataSize > uint32_t(fileSize) - kHeaderSize) return WAV_DATA;
    return WAV_OK;
}

int load(const char* fileName, WezInstrument** out, uint32_t* rate) {
    OpenFile file(OPENFILE(fileName, GENFILE_READ));
    if (file.get() < 0) return WAV_OPEN;
    Format f{};
    if (int res = readHeader(file.get(), f); res != WAV_OK) return res;

    uint32_t n = f.dataSize;
    // Whatever the format, the sound must keep at least one byte: an empty sample is never handed out.
    uint32_t frames = n;
    if (f.bits == 16) frames /= 2;
    if (f.channels == 2) frames /= 2;
    if (frames == 0) return WAV_DATA;

    Block data;
    if (!data.alloc(n)) return WAV_NOMEMORY;
    if (READFILE(file.get(), data.get(), n) != 0) return WAV_DATA;

    if (f.bits == 16) {
        // The high byte of each signed sample with its sign bit flipped is the unsigned 8-bit sample.
        Block reduced;
        if (!reduced.alloc(n / 2)) return WAV_NOMEMORY;
        for (uint32_t i = 0; i < n / 2; ++i) reduced.get()[i] = data.get()[2 * i + 1] ^ 0x80;
        data.swap(reduced);
        n /= 2;
    }
    if (f.channels == 2) {
        Block mono;
        if (!mono.alloc(n / 2)) return WAV_NOMEMORY;
        const uint8_t* s = data.get();
        for (uint32_t i = 0; i < n / 2; ++i) mono.get()[i] = uint8_t((s[2 * i] + s[2 * i + 1]) / 2);
        data.swap(mono);
        n /= 2;
    }

    void* p = nullptr;
    if (MEMALLOC(sizeof(WezInstrument), &p) != MEM_OK) return WAV_NOMEMORY;
    auto* ins = static_cast<WezInstrument*>(p);
    *ins = WezInstrument{};
    ins->sample = data.release();
    ins->length = n;
    *out = ins;
    *rate = f.rate;
    return WAV_OK;
}

}  // namespace

extern "C" {

int32_t LOADWAV(const char* fileName, WezInstrument** instrument, uint32_t* rate) {
    if (!fileName || !instrument || !rate) return WAV_OPEN;
    try {
        return load(fileName, instrument, rate);
    } catch (const std::bad_alloc&) {
        return WAV_NOMEMORY;
    }
}

int32_t FREEWAV(WezInstrument** instrument) {
    if (!instrument || !*instrument) return 1;
    MEMFREE(const_cast<uint8_t*>((*instrument)->sample));
    MEMFREE(*instrument);
    *instrument = nullptr;
    return 0;
}

}  // extern "C"
