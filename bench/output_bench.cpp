// `modplay -w` rendering a three-minute song (32 MB of WAV, 44100 Hz 16-bit stereo) into a new file and
// over an existing one, in the same folder: a new file is rendered without a name and linked in, an
// existing one gets the finished render copied into it and synced, so that it keeps its inode and what
// hangs on it. Reported as milliseconds of wall-clock time per render, modplay's start included. The
// folder is $TMPDIR's (else /tmp): point TMPDIR at the disk to measure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

// 24 plays of one pattern, 7.68 s each: 3:04 of song.
std::vector<uint8_t> threeMinuteSong() {
    selk::test::ModBuilder b;
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    b.songLength = 24;
    return b.bytes();
}

// The folder the renders go into, with the song in it; removed at the end.
class Folder {
  public:
    Folder() : dir_(fs::temp_directory_path() / ("selk-output-bench-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        const std::vector<uint8_t> song = threeMinuteSong();
        std::ofstream(dir_ / "song.mod", std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), std::streamsize(song.size()));
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

// Runs `modplay -w out.wav song.mod` in the folder, its lines thrown away; the seconds it took, or a
// negative number when it failed.
double renderOnce(const fs::path& dir) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(SELK_MODPLAY, "modplay", "-w", "out.wav", "song.mod", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void render(benchmark::State& st, bool existing) {
    Folder folder;
    const fs::path out = folder.dir() / "out.wav";
    // The existing file: a finished render of the same song, as a second run of the same command meets.
    if (existing && renderOnce(folder.dir()) < 0) {
        st.SkipWithError("modplay failed");
        return;
    }
    for (auto _ : st) {
        if (!existing) {
            st.PauseTiming();
            fs::remove(out);
            st.ResumeTiming();
        }
        const double seconds = renderOnce(folder.dir());
        if (seconds < 0) {
            st.SkipWithError("modplay failed");
            return;
        }
        st.SetIterationTime(seconds);
    }
    const double bytes = double(fs::file_size(out));
    st.counters["wav_MB"] = bytes / 1e6;
    st.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void NewFile(benchmark::State& st) {
    render(st, false);
}
void ExistingFile(benchmark::State& st) {
    render(st, true);
}

BENCHMARK(NewFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(ExistingFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
