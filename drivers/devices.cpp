// Output devices: the silent clock-paced device (12), a WAV file, SDL2 audio (16) and ALSA (14).
#include "devices.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace drivers {

namespace {

using Clock = std::chrono::steady_clock;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ---- the device libraries, opened on first use ----
// SDL and ALSA (and the few dozen libraries SDL brings along) are loaded when a device of theirs is
// first opened, not with the driver module: a program that renders files, or plays on the silent
// device, starts in a fraction of the time. Once loaded they stay for the life of the process.

template <typename F>
bool bind(void* library, const char* name, F*& f) {
    f = reinterpret_cast<F*>(dlsym(library, name));
    return f != nullptr;
}

struct SdlApi {
    decltype(&::SDL_InitSubSystem) initSubSystem;
    decltype(&::SDL_QuitSubSystem) quitSubSystem;
    decltype(&::SDL_GetError) getError;
    decltype(&::SDL_OpenAudioDevice) openAudioDevice;
    decltype(&::SDL_CloseAudioDevice) closeAudioDevice;
    decltype(&::SDL_PauseAudioDevice) pauseAudioDevice;
    decltype(&::SDL_QueueAudio) queueAudio;
    decltype(&::SDL_GetQueuedAudioSize) getQueuedAudioSize;
    decltype(&::SDL_ClearQueuedAudio) clearQueuedAudio;
    decltype(&::SDL_Delay) delay;
};

struct AlsaApi {
    decltype(&::snd_lib_error_set_handler) errorSetHandler;
    decltype(&::snd_strerror) strerror;
    decltype(&::snd_pcm_open) open;
    decltype(&::snd_pcm_set_params) setParams;
    decltype(&::snd_pcm_close) close;
    decltype(&::snd_pcm_prepare) prepare;
    decltype(&::snd_pcm_drop) drop;
    decltype(&::snd_pcm_writei) writei;
    decltype(&::snd_pcm_recover) recover;
};

// Null when the library or one of its functions is missing.
const SdlApi* sdl() {
    static const SdlApi* api = []() -> const SdlApi* {
        static SdlApi a{};
        void* l = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!l) return nullptr;
        bool ok =
            bind(l, "SDL_InitSubSystem", a.initSubSystem) && bind(l, "SDL_QuitSubSystem", a.quitSubSystem) &&
            bind(l, "SDL_GetError", a.getError) && bind(l, "SDL_OpenAudioDevice", a.openAudioDevice) &&
            bind(l, "SDL_CloseAudioDevice", a.closeAudioDevice) &&
            bind(l, "SDL_PauseAudioDevice", a.pauseAudioDevice) && bind(l, "SDL_QueueAudio", a.queueAudio) &&
            bind(l, "SDL_GetQueuedAudioSize", a.getQueuedAudioSize) &&
            bind(l, "SDL_ClearQueuedAudio", a.clearQueuedAudio) && bind(l, "SDL_Delay", a.delay);
        return ok ? &a : nullptr;
    }();
    return api;
}

const AlsaApi* alsa() {
    static const AlsaApi* api = []() -> const AlsaApi* {
        static AlsaApi a{};
        void* l = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!l) return nullptr;
        bool ok = bind(l, "snd_lib_error_set_handler", a.errorSetHandler) &&
                  bind(l, "snd_strerror", a.strerror) && bind(l, "snd_pcm_open", a.open) &&
                  bind(l, "snd_pcm_set_params", a.setParams) && bind(l, "snd_pcm_close", a.close) &&
                  bind(l, "snd_pcm_prepare", a.prepare) && bind(l, "snd_pcm_drop", a.drop) &&
                  bind(l, "snd_pcm_writei", a.writei) && bind(l, "snd_pcm_recover", a.recover);
        return ok ? &a : nullptr;
    }();
    return api;
}

// Only the INITSELK caller opens devices (under the driver's lock), so one text serves.
std::string g_openFailure;

std::unique_ptr<Device> failed(std::string why) {
    g_openFailure = std::move(why);
    return nullptr;
}

// ---- 12: no sound, the wall clock sets the pace ----

class SilentDevice : public Device {
  public:
    void start() override {
        next_ = Clock::now();
        units_ = 0;
    }
    void pace(uint32_t periodUnits) override {
        units_ += periodUnits;
        std::this_thread::sleep_until(next_ + std::chrono::microseconds(uint64_t(units_) * 100));
    }
    bool play(const uint8_t*, uint32_t, const std::atomic<bool>&) override { return true; }

  private:
    Clock::time_point next_{};
    uint64_t units_ = 0;
};

// ---- a WAV file: canonical 44-byte header, then the samples as the mixer made them ----

// A stream writing to `fd`, which it closes; where none can be made, `fd` is closed. Null with errno set.
FILE* streamOver(int fd) {
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

// Opens `path` as fopen "wb" does, the descriptor kept from programs this one starts. Null with errno set.
FILE* openForWriting(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : streamOver(fd);
}

// The descriptor a name of the form "/dev/fd/N" gives, -1 for any other name. Such a name is the file
// this process has open as N, as a shell takes it: a caller that opened and checked its output hands it
// over so, and no name is looked up again.
int openDescriptor(const char* path) {
    static constexpr char kPrefix[] = "/dev/fd/";
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char* digits = path + sizeof kPrefix - 1;
    int fd = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9' || fd > (INT_MAX - 9) / 10) return -1;
        fd = fd * 10 + (*c - '0');
    }
    return *digits ? fd : -1;
}

// A stream of its own over the open file `fd`, written from its start: a regular file is emptied first,
// as opening it by name would. Null with errno set.
FILE* openGiven(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return nullptr;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return nullptr;
    }
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    struct stat st;
    if (fstat(own, &st) == 0 && S_ISREG(st.st_mode) &&
        (ftruncate(own, 0) != 0 || lseek(own, 0, SEEK_SET) < 0)) {
        const int err = errno;
        ::close(own);
        errno = err;
        return nullptr;
    }
    return streamOver(own);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

class WavDevice : public Device {
  public:
    // `path` is the file's name where it was opened by one, and removed by it when it cannot be completed;
    // empty for a file given open.
    WavDevice(FILE* f, const Format& fmt, std::string path) : file_(f), format_(fmt), path_(std::move(path)) {
        // The file is written in large pieces: the output comes a few kilobytes per round, and each
        // write to the file system costs far more than copying them here. (The C library ignores the
        // size when it allocates the buffer itself, so it gets one of its own.)
        buffer_.reset(new (std::nothrow) char[kBufferBytes]);
        if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
        struct stat st;
        regular_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
        // A pipe, a socket or a terminal cannot be sought back into for the sizes, and a file open for
        // appending would get them at its end: such a WAV says that its data run to the end of the stream.
        const int flags = fcntl(fileno(file_), F_GETFL);
        streamed_ = lseek(fileno(file_), 0, SEEK_CUR) < 0 || (flags >= 0 && (flags & O_APPEND));
    }
    ~WavDevice() override { finish(); }
    bool writeHeader() {
        uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
        put32(h + 16, 16);
        put16(h + 20, 1);  // PCM
        put16(h + 22, format_.channels);
        put32(h + 24, format_.rate);
        put32(h + 28, format_.rate * format_.bytesPerFrame());
        put16(h + 32, format_.bytesPerFrame());
        put16(h + 34, format_.bytesPerSample * 8);
        h[36] = 'd';
        h[37] = 'a';
        h[38] = 't';
        h[39] = 'a';
        put32(h + 4, streamed_ ? kToTheEnd : 36);
        if (streamed_) put32(h + 40, kToTheEnd);
        return write(h, sizeof h);
    }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>&) override {
        // The ring holds 16-bit samples in the machine's order; WAV wants little-endian.
        if constexpr (std::endian::native == std::endian::big) {
            if (format_.bytesPerSample == 2) {
                for (uint32_t i = 0; i + 1 < bytes; i += 2) {
                    uint8_t pair[2] = {data[i + 1], data[i]};
                    if (!write(pair, 2)) return false;
                }
                dataBytes_ += bytes;
                return true;
            }
        }
        if (!write(data, bytes)) return false;
        dataBytes_ += bytes;
        return true;
    }
    bool isFile() const override { return true; }
    int error() const override { return error_; }
    // Sizes into the header as far as they fit its 32-bit fields (a streamed WAV keeps its marks), then
    // closed. A file that could not be written whole is removed: a WAV whose header does not match its data
    // is worse than none.
    int finish() override {
        if (!file_) return error_;
        if (!error_ && !streamed_) {
            uint32_t data =
                dataBytes_ > 0xFFFFFFFFull - 36 ? uint32_t(0xFFFFFFFFull - 36) : uint32_t(dataBytes_);
            uint8_t b[4];
            put32(b, 36 + data);
            if (std::fseek(file_, 4, SEEK_SET) != 0 || !write(b, 4)) fail();
            put32(b, data);
            if (!error_ && (std::fseek(file_, 40, SEEK_SET) != 0 || !write(b, 4))) fail();
        }
        if (!error_ && std::fflush(file_) != 0) fail();
        if (std::fclose(file_) != 0 && !error_) fail();
        file_ = nullptr;
        // Only a regular file is removed: a device or pipe given as the output stays, and so does a file
        // given open, which its giver has by a descriptor and the name may no longer lead to.
        if (error_ && regular_ && !path_.empty()) std::remove(path_.c_str());
        return error_;
    }

  private:
    bool write(const void* p, size_t n) {
        if (error_) return false;
        errno = 0;
        if (std::fwrite(p, 1, n, file_) == n) return true;
        fail();
        return false;
    }
    void fail() { error_ = errno ? errno : EIO; }

    static constexpr size_t kBufferBytes = size_t(1) << 20;
    // The RIFF and data sizes of a WAV whose end is not known when its header is written.
    static constexpr uint32_t kToTheEnd = 0xFFFFFFFF;
    FILE* file_;
    std::unique_ptr<char[]> buffer_;  // outlives file_: finish() closes the file first
    Format format_;
    std::string path_;
    bool regular_ = false;
    bool streamed_ = false;  // the sizes cannot be written into the header afterwards
    uint64_t dataBytes_ = 0;
    int error_ = 0;
};

// ---- 16: SDL2 audio, fed through SDL's queue ----

class SdlDevice : public Device {
  public:
    SdlDevice(SDL_AudioDeviceID id, uint32_t target) : id_(id), target_(target) {}
    ~SdlDevice() override {
        sdl()->closeAudioDevice(id_);
        sdl()->quitSubSystem(SDL_INIT_AUDIO);
    }
    void start() override {
        sdl()->clearQueuedAudio(id_);
        sdl()->pauseAudioDevice(id_, 0);
    }
    void stop() override {
        sdl()->pauseAudioDevice(id_, 1);
        sdl()->clearQueuedAudio(id_);
    }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>& quit) override {
        // The device's consumption sets the pace: keep about two device buffers queued.
        while (sdl()->getQueuedAudioSize(id_) > target_) {
            if (quit.load()) return true;
            sdl()->delay(1);
        }
        return sdl()->queueAudio(id_, data, bytes) == 0;
    }

  private:
    SDL_AudioDeviceID id_;
    uint32_t target_;
};

// ---- 14: ALSA's default device, blocking writes ----

class AlsaDevice : public Device {
  public:
    AlsaDevice(snd_pcm_t* pcm, uint32_t bytesPerFrame) : pcm_(pcm), bytesPerFrame_(bytesPerFrame) {}
    ~AlsaDevice() override { alsa()->close(pcm_); }
    void start() override { alsa()->prepare(pcm_); }
    void stop() override { alsa()->drop(pcm_); }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>& quit) override {
        snd_pcm_uframes_t frames = bytes / bytesPerFrame_;
        while (frames > 0 && !quit.load()) {
            snd_pcm_sframes_t r = alsa()->writei(pcm_, data, frames);
            if (r == -EAGAIN) continue;
            if (r < 0) {
                if (alsa()->recover(pcm_, int(r), 1) < 0) return false;
                continue;
            }
            data += size_t(r) * bytesPerFrame_;
            frames -= snd_pcm_uframes_t(r);
        }
        return true;
    }

  private:
    snd_pcm_t* pcm_;
    uint32_t bytesPerFrame_;
};

}  // namespace

const std::string& openFailure() {
    return g_openFailure;
}

std::unique_ptr<Device> openSilent() {
    g_openFailure.clear();
    return std::make_unique<SilentDevice>();
}

std::unique_ptr<Device> openWav(const char* path, const Format& f) {
    g_openFailure.clear();
    const bool given = openDescriptor(path) >= 0;
    FILE* file = given ? openGiven(openDescriptor(path)) : openForWriting(path);
    if (!file) return failed(std::string("cannot write ") + path + ": " + std::strerror(errno));
    auto dev = std::make_unique<WavDevice>(file, f, given ? "" : path);
    errno = 0;
    if (!dev->writeHeader()) {  // the destructor closes and removes the file
        int err = errno;
        return failed(std::string("cannot write ") + path + ": " +
                      (err ? std::strerror(err) : "the header was not written"));
    }
    return dev;
}

std::unique_ptr<Device> openSdl(const Format& f) {
    // SDL may try ALSA underneath: keep ALSA's complaints about a missing card off the terminal.
    g_openFailure.clear();
    if (!sdl()) return failed("SDL audio: libSDL2-2.0.so.0 cannot be loaded");
    if (alsa()) alsa()->errorSetHandler(quietAlsa);
    if (sdl()->initSubSystem(SDL_INIT_AUDIO) != 0)
        return failed(std::string("SDL audio: ") + sdl()->getError());
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = int(f.rate);
    want.format = f.bytesPerSample == 2 ? AUDIO_S16SYS : AUDIO_U8;
    want.channels = uint8_t(f.channels);
    // SDL's buffer in frames: the largest power of two within the requested bytes.
    uint32_t frames = 256;
    while (frames * 2 * f.bytesPerFrame() <= f.bufferBytes && frames < 8192) frames *= 2;
    want.samples = uint16_t(frames);
    want.callback = nullptr;  // fed with SDL_QueueAudio
    // No format changes allowed: SDL converts whatever the hardware wants.
    SDL_AudioDeviceID id = sdl()->openAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        std::string why = std::string("SDL audio: ") + sdl()->getError();
        sdl()->quitSubSystem(SDL_INIT_AUDIO);
        return failed(why);
    }
    return std::make_unique<SdlDevice>(id, 2 * frames * f.bytesPerFrame());
}

std::unique_ptr<Device> openAlsa(const Format& f) {
    g_openFailure.clear();
    if (!alsa()) return failed("ALSA \"default\" device: libasound.so.2 cannot be loaded");
    alsa()->errorSetHandler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (int r = alsa()->open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); r < 0)
        return failed(std::string("ALSA \"default\" device: ") + alsa()->strerror(r));
    unsigned latencyUs = unsigned(uint64_t(f.bufferBytes / f.bytesPerFrame()) * 1000000 / f.rate);
    if (int r = alsa()->setParams(pcm, f.bytesPerSample == 2 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8,
                                  SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.rate, 1, latencyUs);
        r < 0) {
        alsa()->close(pcm);
        return failed(std::string("ALSA \"default\" device: ") + alsa()->strerror(r));
    }
    return std::make_unique<AlsaDevice>(pcm, f.bytesPerFrame());
}

}  // namespace drivers
