// A named pipe that a test hands to code which must not open it: opening a pipe for reading waits for a
// writer. If the code under test does wait, a writer comes after three seconds and lets the open
// return, so the test fails (rescued() is true) instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace selk::test {

class PipeRescue {
  public:
    explicit PipeRescue(std::string path) : path_(std::move(path)) {
        made_ = mkfifo(path_.c_str(), 0600) == 0;
        if (made_) writer_ = std::thread([this] { rescueWhileWaited(); });
    }
    ~PipeRescue() { finish(); }
    PipeRescue(const PipeRescue&) = delete;
    PipeRescue& operator=(const PipeRescue&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Ends the writer; true when a reader had been waiting on the pipe and the writer let it go.
    bool rescued() {
        finish();
        return rescued_;
    }

  private:
    void rescueWhileWaited() {
        for (int i = 0; !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (i < 300) continue;
            // A reader waiting on the pipe lets this open succeed; it then reads the end at once.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                rescued_ = true;
                ::close(fd);
            }
        }
    }
    void finish() {
        done_ = true;
        if (writer_.joinable()) writer_.join();
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> done_{false}, rescued_{false};
    std::thread writer_;
};

}  // namespace selk::test
