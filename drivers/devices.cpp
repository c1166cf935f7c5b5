// Output devices: the silent clock-paced device (12), a WAV file, SDL2 audio (16) and ALSA (14).
#include "devices.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "testclock.h"

namespace drivers {

namespace {

using Clock = std::chrono::steady_clock;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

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
        if (testclock::manual()) return;  // a test advances the time by hand
        units_ += periodUnits;
        std::this_thread::sleep_until(next_ + std::chrono::microseconds(uint64_t(units_) * 100));
    }
    bool play(const uint8_t*, uint32_t, const std::atomic<bool>&) override { return true; }

  private:
    Clock::time_point next_{};
    uint64_t units_ = 0;
};

// ---- a WAV file: canonical 44-byte header, then the samples as the mixer made them ----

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
    WavDevice(FILE* f, const Format& fmt) : file_(f), format_(fmt) {
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);  // the file is written in large pieces
    }
    ~WavDevice() override {
        // Sizes as far as they fit the header's 32-bit fields.
        uint32_t data = dataBytes_ > 0xFFFFFFFFull - 36 ? uint32_t(0xFFFFFFFFull - 36) : uint32_t(dataBytes_);
        uint8_t b[4];
        put32(b, 36 + data);
        std::fseek(file_, 4, SEEK_SET);
        std::fwrite(b, 1, 4, file_);
        put32(b, data);
        std::fseek(file_, 40, SEEK_SET);
        std::fwrite(b, 1, 4, file_);
        std::fclose(file_);
    }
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
        put32(h + 4, 36);
        return std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>&) override {
        // The ring holds 16-bit samples in the machine's order; WAV wants little-endian.
        if constexpr (std::endian::native == std::endian::big) {
            if (format_.bytesPerSample == 2) {
                for (uint32_t i = 0; i + 1 < bytes; i += 2) {
                    uint8_t pair[2] = {data[i + 1], data[i]};
                    if (std::fwrite(pair, 1, 2, file_) != 2) return false;
                }
                dataBytes_ += bytes;
                return true;
            }
        }
        if (std::fwrite(data, 1, bytes, file_) != bytes) return false;
        dataBytes_ += bytes;
        return true;
    }
    bool isFile() const override { return true; }

  private:
    FILE* file_;
    Format format_;
    uint64_t dataBytes_ = 0;
};

// ---- 16: SDL2 audio, fed through SDL's queue ----

class SdlDevice : public Device {
  public:
    SdlDevice(SDL_AudioDeviceID id, uint32_t target) : id_(id), target_(target) {}
    ~SdlDevice() override {
        SDL_CloseAudioDevice(id_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void start() override {
        SDL_ClearQueuedAudio(id_);
        SDL_PauseAudioDevice(id_, 0);
    }
    void stop() override {
        SDL_PauseAudioDevice(id_, 1);
        SDL_ClearQueuedAudio(id_);
    }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>& quit) override {
        // The device's consumption sets the pace: keep about two device buffers queued.
        while (SDL_GetQueuedAudioSize(id_) > target_) {
            if (quit.load()) return true;
            SDL_Delay(1);
        }
        return SDL_QueueAudio(id_, data, bytes) == 0;
    }

  private:
    SDL_AudioDeviceID id_;
    uint32_t target_;
};

// ---- 14: ALSA's default device, blocking writes ----

class AlsaDevice : public Device {
  public:
    AlsaDevice(snd_pcm_t* pcm, uint32_t bytesPerFrame) : pcm_(pcm), bytesPerFrame_(bytesPerFrame) {}
    ~AlsaDevice() override { snd_pcm_close(pcm_); }
    void start() override { snd_pcm_prepare(pcm_); }
    void stop() override { snd_pcm_drop(pcm_); }
    bool play(const uint8_t* data, uint32_t bytes, const std::atomic<bool>& quit) override {
        snd_pcm_uframes_t frames = bytes / bytesPerFrame_;
        while (frames > 0 && !quit.load()) {
            snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data, frames);
            if (r == -EAGAIN) continue;
            if (r < 0) {
                if (snd_pcm_recover(pcm_, int(r), 1) < 0) return false;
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
    FILE* file = std::fopen(path, "wb");
    if (!file) return failed(std::string("cannot write ") + path + ": " + std::strerror(errno));
    auto dev = std::make_unique<WavDevice>(file, f);
    errno = 0;
    if (!dev->writeHeader()) {  // the destructor closes the file
        int err = errno;
        return failed(std::string("cannot write ") + path + ": " +
                      (err ? std::strerror(err) : "the header was not written"));
    }
    return dev;
}

std::unique_ptr<Device> openSdl(const Format& f) {
    // SDL may try ALSA underneath: keep ALSA's complaints about a missing card off the terminal.
    g_openFailure.clear();
    snd_lib_error_set_handler(quietAlsa);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return failed(std::string("SDL audio: ") + SDL_GetError());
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
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        std::string why = std::string("SDL audio: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return failed(why);
    }
    return std::make_unique<SdlDevice>(id, 2 * frames * f.bytesPerFrame());
}

std::unique_ptr<Device> openAlsa(const Format& f) {
    g_openFailure.clear();
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (int r = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); r < 0)
        return failed(std::string("ALSA \"default\" device: ") + snd_strerror(r));
    unsigned latencyUs = unsigned(uint64_t(f.bufferBytes / f.bytesPerFrame()) * 1000000 / f.rate);
    if (int r = snd_pcm_set_params(pcm, f.bytesPerSample == 2 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8,
                                   SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.rate, 1, latencyUs);
        r < 0) {
        snd_pcm_close(pcm);
        return failed(std::string("ALSA \"default\" device: ") + snd_strerror(r));
    }
    return std::make_unique<AlsaDevice>(pcm, f.bytesPerFrame());
}

}  // namespace drivers
