// The AMF writer: header, play positions, instruments, track map, stored tracks and sample data, each
// field little-endian. Sample blocks and tracks are numbered in order of first use and written once.
#include "amf_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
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
    // The system's reason for the first write that failed, left in errno for the caller.
    int error() const { return error_; }
    void bytes(const void* p, size_t n) {
        if (!ok_ || !n) return;
        errno = 0;
        ok_ = std::fwrite(p, 1, n, f_) == n;
        if (!ok_) error_ = errno ? errno : EIO;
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
    int error_ = 0;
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
    if (!o.ok()) errno = o.error();
    return o.ok();
}

namespace {

// The signals that end the program while it writes: the quit signals modplay stops for too.
constexpr const auto& kSignals = selk::tools::kQuitSignals;
constexpr int kSignalCount = int(std::size(kSignals));

// The file the signal handler removes, by its name in its folder, where that still gives the file the
// guard was made for; empty while no guard lives. Written only with the signals blocked, so the handler
// never sees half a name.
char g_removeOnSignal[4096];
int g_removeFrom = AT_FDCWD;
dev_t g_removeDevice = 0;
ino_t g_removeInode = 0;
struct sigaction g_previous[kSignalCount];

void removeAndRaise(int sig) {
    struct stat named;
    if (g_removeOnSignal[0] && fstatat(g_removeFrom, g_removeOnSignal, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == g_removeDevice && named.st_ino == g_removeInode)
        unlinkat(g_removeFrom, g_removeOnSignal, 0);
    // Back to what the program had, then the signal again: it ends the program as it would have.
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    raise(sig);
}

using selk::tools::blockQuitSignals;

}  // namespace

RemoveOnSignal::RemoveOnSignal(int folder, const std::string& name, int file) {
    sigset_t old = blockQuitSignals();
    struct stat st;
    const int held = folder == AT_FDCWD ? AT_FDCWD : fcntl(folder, F_DUPFD_CLOEXEC, 3);
    if (name.size() < sizeof g_removeOnSignal && fstat(file, &st) == 0 && held != -1) {
        name.copy(g_removeOnSignal, name.size());
        g_removeOnSignal[name.size()] = 0;
        g_removeFrom = held;
        g_removeDevice = st.st_dev;
        g_removeInode = st.st_ino;
        struct sigaction sa {};
        sa.sa_handler = removeAndRaise;
        sigemptyset(&sa.sa_mask);
        // A signal ignored when the program started (nohup, a background job of a script) stays
        // ignored: it never ends the program, so it must not remove the file either.
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kSignals[i], nullptr, &g_previous[i]);
            if (g_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
        }
    } else if (held >= 0) {
        close(held);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

RemoveOnSignal::~RemoveOnSignal() {
    sigset_t old = blockQuitSignals();
    if (g_removeOnSignal[0]) {
        for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_removeOnSignal[0] = 0;
        if (g_removeFrom >= 0) close(g_removeFrom);
        g_removeFrom = AT_FDCWD;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace modconv

namespace modconv {

int writeAMF(const RuxModule* module, const char* fileName, std::string& why) {
    if (!module || !fileName) {
        why = std::strerror(EINVAL);
        return -1;
    }
    std::string input(fileName);
    if (outputWouldReplaceInput(input)) {
        why = "it would replace the module";
        return -1;
    }
    std::string target = amfOutputName(input);
    // Made before the output, the guard goes after it: the signals find the unfinished file removed or
    // are back to what they were. Only a file made under the output's name needs it: a file without a
    // name goes with the process.
    std::optional<RemoveOnSignal> guard;
    selk::tools::OutputFile output;
    // The signals wait until the guard knows the file's name.
    sigset_t old = blockQuitSignals();
    int error = output.open(target, &old);
    if (!error && output.writtenUnderItsName())
        guard.emplace(output.folder(), output.name(), output.renderInto());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error) {
        why = std::strerror(error);
        return -1;
    }
    // Written through the file the output gave to render into (empty), never opened again by a name.
    errno = 0;
    std::FILE* f = nullptr;
    const int fd = fcntl(output.renderInto(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && !(f = fdopen(fd, "wb"))) close(fd);
    if (!f) {
        why = std::strerror(errno ? errno : EIO);
        return -1;
    }
    std::setvbuf(f, nullptr, _IOFBF, 4096);
    errno = 0;
    bool ok = writeAMFStream(f, *module) && std::fflush(f) == 0;
    error = ok ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
    // Only a complete file is put where the output's name leads; an existing file stays as it was until
    // then. A signal that stops it there ends the program once it is let through; one that comes after
    // finds the guard gone, and the complete file stays.
    int stoppedBy = 0;
    old = blockQuitSignals();
    if (!error) error = output.complete(selk::tools::pendingQuitSignal, stoppedBy);
    if (!error && !stoppedBy) guard.reset();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!error && stoppedBy) error = EINTR;
    if (error) {
        // On a line of its own: the program's "Converting" line is still open.
        std::printf("\nError writing to file %s\n", target.c_str());
        why = std::strerror(error);
        return -1;
    }
    return 0;
}

}  // namespace modconv

int writeAMF(const RuxModule* module, const char* fileName) {
    std::string why;
    return modconv::writeAMF(module, fileName, why);
}
