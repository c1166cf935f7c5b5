// The AMF writer: header, play positions, instruments, track map, stored tracks and sample data, each
// field little-endian. Sample blocks and tracks are numbered in order of first use and written once.
#include "amf_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "loaders/track.h"
#include "paths.h"

namespace modconv {

namespace {

// Writes fields and remembers whether every write reached the stream.
class Out {
  public:
    explicit Out(std::FILE* f) : f_(f) {}
    bool ok() const { return ok_; }
    void bytes(const void* p, size_t n) {
        if (ok_ && n) ok_ = std::fwrite(p, 1, n, f_) == n;
    }
    void u8(unsigned v) {
        uint8_t b = uint8_t(v);
        bytes(&b, 1);
    }
    void u16(unsigned v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }

  private:
    std::FILE* f_;
    bool ok_ = true;
};

// A sample block as stored: the block and the number of its bytes written.
struct StoredSample {
    const uint8_t* block;
    uint32_t length;
};

// Samples longer than the 16-bit data length are cut to 65535 bytes, loop and all, so that the
// instrument never claims more data than the file stores.
void writeInstrument(Out& o, const RuxInstrument& ins, uint32_t number, uint32_t dataLength) {
    uint32_t length = ins.length;
    uint32_t loopStart = ins.loopStart;
    uint32_t loopEnd = ins.loopEnd;
    if (number && length > dataLength) {
        length = dataLength;
        if (loopEnd > length) loopEnd = length;
        if (loopStart >= loopEnd) loopStart = loopEnd = 0;
    }
    o.u8(ins.type);
    o.bytes(ins.name, sizeof ins.name);
    o.bytes(ins.fileName, sizeof ins.fileName);
    o.u32(number);
    o.u32(length);
    o.u16(ins.rate);
    o.u8(ins.volume);
    o.u32(loopStart);
    o.u32(loopEnd);
}

}  // namespace

std::string amfOutputName(const std::string& input) {
    std::filesystem::path p(input);
    p.replace_extension(".AMF");
    return p.string();
}

bool outputWouldReplaceInput(const std::string& input) {
    std::string ext = std::filesystem::path(input).extension().string();
    if (ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'm' &&
        (ext[3] | 0x20) == 'f')
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(input, amfOutputName(input), ec);
}

bool writeAMFStream(std::FILE* f, const RuxModule& m) {
    Out o(f);
    o.bytes("AMF", 3);
    o.u8(14);
    o.bytes(m.name, sizeof m.name);
    o.u8(m.instrumentCount);
    o.u8(m.patternCount);
    o.u16(m.trackCount);
    o.u8(m.channelCount);
    for (int8_t p : m.channelPanning) o.u8(uint8_t(p));
    o.u8(m.tempo);
    o.u8(m.speed);

    for (unsigned p = 0; p < m.patternCount; ++p) {
        const RuxPattern& pat = m.patterns[p];
        o.u16(pat.rows);
        for (unsigned c = 0; c < m.channelCount && c < 32; ++c) o.u16(pat.trackNo[c]);
    }

    // Sample blocks get numbers in order of first use; the first instrument gives the data length.
    std::vector<StoredSample> samples;
    for (unsigned i = 0; i < m.instrumentCount; ++i) {
        const RuxInstrument& ins = m.instruments[i];
        uint32_t number = 0;
        if (ins.sample) {
            while (number < samples.size() && samples[number].block != ins.sample) ++number;
            if (number == samples.size()) {
                uint32_t length = ins.length < kAmfMaxSampleLength ? ins.length : kAmfMaxSampleLength;
                samples.push_back({ins.sample, length});
            }
            ++number;
        }
        writeInstrument(o, ins, number, number ? samples[number - 1].length : 0);
    }

    // Each distinct table value, none included, becomes a stored track at its first occurrence.
    std::vector<const RuxTrack*> stored;
    std::unordered_map<const RuxTrack*, unsigned> numberOf;
    for (unsigned t = 1; t <= m.trackCount; ++t) {
        const RuxTrack* track = m.tracks ? m.tracks[t] : nullptr;
        auto [it, added] = numberOf.try_emplace(track, unsigned(stored.size() + 1));
        if (added) stored.push_back(track);
        o.u16(it->second);
    }
    for (const RuxTrack* track : stored) {
        if (!track) {
            o.u16(0);
            o.u8(0);
        } else {
            o.bytes(selk::trackBytes(track), selk::trackBlockSize(selk::trackEventCount(track)));
        }
    }

    for (const StoredSample& s : samples) o.bytes(s.block, s.length);
    return o.ok();
}

namespace {

// The signals that end the program while it writes: Ctrl-C, a polite kill, the terminal going and a
// reader of its messages that went away.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The file the signal handler removes; empty while no guard lives. Written only with the signals
// blocked, so the handler never sees half a name.
char g_removeOnSignal[4096];
struct sigaction g_previous[kSignalCount];

void removeAndRaise(int sig) {
    if (g_removeOnSignal[0]) unlink(g_removeOnSignal);
    // Back to what the program had, then the signal again: it ends the program as it would have.
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    raise(sig);
}

sigset_t blockSignals() {
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    return old;
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
    sigset_t old = blockSignals();
    if (path.size() < sizeof g_removeOnSignal) {
        path.copy(g_removeOnSignal, path.size());
        g_removeOnSignal[path.size()] = 0;
        struct sigaction sa {};
        sa.sa_handler = removeAndRaise;
        sigemptyset(&sa.sa_mask);
        // A signal ignored when the program started (nohup, a background job of a script) stays
        // ignored: it never ends the program, so it must not remove the file either.
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kSignals[i], nullptr, &g_previous[i]);
            if (g_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

RemoveOnSignal::~RemoveOnSignal() {
    sigset_t old = blockSignals();
    if (g_removeOnSignal[0]) {
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_removeOnSignal[0] = 0;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace modconv

int writeAMF(const RuxModule* module, const char* fileName) {
    if (!module || !fileName) return -1;
    std::string input(fileName);
    if (modconv::outputWouldReplaceInput(input)) return -1;
    std::string target = modconv::amfOutputName(input);
    // The new file is renamed over the existing one, which would replace even a read-only file; refuse it as
    // opening it for writing would.
    if (selk::tools::writeRefusal(target) != 0) return -1;
    std::string temp;
    // The signals wait until the guard knows the new file's name.
    sigset_t old = modconv::blockSignals();
    int fd = selk::tools::createBeside(target, temp);
    std::optional<modconv::RemoveOnSignal> guard;
    if (fd >= 0) guard.emplace(temp);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) return -1;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        std::remove(temp.c_str());
        return -1;
    }
    std::setvbuf(f, nullptr, _IOFBF, 4096);
    bool ok = modconv::writeAMFStream(f, *module);
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // Only a complete file takes the output's name; the existing file of that name stays until then.
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        std::printf("Error writing to file %s\n", target.c_str());
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}
