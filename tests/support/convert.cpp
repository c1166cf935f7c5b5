/*
 * Loads modules the way the converter does, compares such a record with the AMF file read back,
 * and runs programs as child processes. The loading functions all end in the import from an open
 * handle, so detection and options are the same for memory and disk. runProgram forks, applies
 * limits and privileges in the child, and collects both output streams in the parent until they
 * end or the time bound passes. holdingBack uses it to try out strace before offering it.
 */
#include "support/convert.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "files/files_internal.h"
#include "loaders/load.h"
#include "support/module_view.h"

namespace selk::test {

int importAsConverter(GenFileHandle h, RuxModule& m, uint32_t flags) {
    if (ruxDetectFormat(h, &m) == RUX_TYPE_NONE) return RUX_LOAD_FORMAT;
    selk::loaders::ImportOptions o;
    o.flags = flags;
    o.converter = true;
    return selk::loaders::ruxImport(h, &m, o);
}

int importAsConverter(const std::vector<unsigned char>& bytes, RuxModule& m, uint32_t flags) {
    GenStream* s = CREATEMEMORYFILEFROMBUFFER("MEMORY:converter-input", bytes.data(), uint32_t(bytes.size()));
    if (!s) return -100;
    GenFileHandle h = OPENFILE("MEMORY:converter-input", GENFILE_READ);
    // The result is kept until both closes are done: the handle goes first, then the memory file
    // it reads from, which has to be released even when opening failed.
    int r = h >= 0 ? importAsConverter(h, m, flags) : -100;
    if (h >= 0) CLOSEFILE(h);
    CLOSEMEMORYFILE(s);
    return r;
}

RuxModule* convertModule(const std::string& path, int* result) {
    *result = RUX_LOAD_FILE;
    GenFileHandle h = OPENFILE(path.c_str(), GENFILE_READ);
    if (h < 0) return nullptr;
    void* p = nullptr;
    if (MEMALLOC(sizeof(RuxModule), &p) != MEM_OK) {
        CLOSEFILE(h);
        *result = RUX_LOAD_NOMEM;
        return nullptr;
    }
    // The type is read below even after a failed detection, so the record must not keep whatever
    // the allocation held.
    MEMSETVALUE(p, 0, sizeof(RuxModule));
    auto* m = static_cast<RuxModule*>(p);
    *result = importAsConverter(h, *m, RUX_OPT_COMPACT);
    CLOSEFILE(h);
    // A record with a type is returned even when its import failed, so a caller has to look at
    // *result as well as the pointer.
    if (m->type == RUX_TYPE_NONE) {  // nothing detected, nothing loaded
        MEMFREE(m);
        return nullptr;
    }
    return m;
}

void expectSameModule(const RuxModule& c, const RuxModule& b) {
    EXPECT_EQ(b.type, RUX_TYPE_AMF);
    EXPECT_EQ(0, std::memcmp(c.name, b.name, 32));
    EXPECT_EQ(b.channelCount, c.channelCount);
    EXPECT_EQ(0, std::memcmp(c.channelPanning, b.channelPanning, 32));
    EXPECT_EQ(b.tempo, c.tempo);
    EXPECT_EQ(b.speed, c.speed);
    EXPECT_EQ(b.trackCount, c.trackCount);
    // ASSERT leaves the function on a mismatch, which keeps the loop from indexing past the
    // shorter pattern array. The instrument count below is guarded the same way.
    ASSERT_EQ(b.patternCount, c.patternCount);
    for (unsigned p = 0; p < c.patternCount; ++p) {
        EXPECT_EQ(b.patterns[p].rows, c.patterns[p].rows) << "position " << p;
        for (unsigned ch = 0; ch < c.channelCount; ++ch) {
            // The converter's record names tracks by number, counted from 1, while the one read
            // back points at them. Number 0 or one beyond the track count stands for no track.
            uint16_t n = c.patterns[p].trackNo[ch];
            const RuxTrack* want = n >= 1 && n <= c.trackCount ? c.tracks[n] : nullptr;
            EXPECT_EQ(trackEvents(b.patterns[p].tracks[ch]), trackEvents(want))
                << "position " << p << " channel " << ch;
        }
    }
    ASSERT_EQ(b.instrumentCount, c.instrumentCount);
    for (unsigned i = 0; i < c.instrumentCount; ++i) {
        SCOPED_TRACE("instrument " + std::to_string(i));
        const RuxInstrument& ci = c.instruments[i];
        const RuxInstrument& bi = b.instruments[i];
        EXPECT_EQ(bi.type, ci.type);
        EXPECT_EQ(0, std::memcmp(ci.name, bi.name, 32));
        EXPECT_EQ(0, std::memcmp(ci.fileName, bi.fileName, 13));
        EXPECT_EQ(bi.rate, ci.rate);
        EXPECT_EQ(bi.volume, ci.volume);
        // The expected values follow the cut to 65535: a sample of 70000 bytes looping from 60000
        // to 70000 should come back with its loop ending at 65535. If the loop starts at 66000,
        // nothing of it is left and both ends become 0.
        uint32_t length = ci.sample ? (ci.length < 65535 ? ci.length : 65535) : 0;
        uint32_t loopStart = ci.loopStart, loopEnd = ci.loopEnd;
        if (loopEnd > length) loopEnd = length;
        if (loopStart >= loopEnd) loopStart = loopEnd = 0;
        EXPECT_EQ(bi.length, length);
        EXPECT_EQ(bi.loopStart, loopStart);
        EXPECT_EQ(bi.loopEnd, loopEnd);
        ASSERT_EQ(bi.sample != nullptr, length > 0);
        if (length) {
            EXPECT_EQ(0, std::memcmp(bi.sample, ci.sample, length));
        }
    }
}

bool obeyFilePermissions() {
    if (geteuid() != 0) return true;
    // Root regains every capability when it starts a program, unless no program started from here may
    // gain anything this process has given up. That needs no privilege, unlike shrinking the bounding
    // set.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    constexpr int kPassOver[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are read first and only the three bits are cleared, so the other
    // capabilities survive the capset below.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : kPassOver) {
        const uint32_t keep = ~(1u << (cap % 32));
        data[cap / 32].effective &= keep;
        // Cleared along with the effective bit, because a process can raise again whatever is
        // still in its permitted set.
        data[cap / 32].permitted &= keep;
        data[cap / 32].inheritable &= keep;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, long fileSizeLimit, bool obeyPermissions, int user) {
    ProcessResult res;
    int outFds[2], errFds[2];
    if (pipe(outFds) != 0) return res;
    if (pipe(errFds) != 0) {
        close(outFds[0]);
        close(outFds[1]);
        return res;
    }
    // Built before the fork, so the child need not allocate for it. The pointers reach into
    // `args`, and execv needs the null at the end.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFds[1], 1);
        dup2(errFds[1], 2);
        // The originals go once they are duplicated, so that a pipe ends when the program closes
        // its own stdout or stderr.
        for (int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) close(fd);
        // Done before the change of user, since obeyFilePermissions does nothing once the process
        // is no longer root.
        if (obeyPermissions && !obeyFilePermissions()) _exit(126);
        // The user comes last: after setuid the process may no longer change its groups.
        if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(uid_t(user)) != 0))
            _exit(126);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (fileSizeLimit >= 0) {
            // As `ulimit -f` in a shell: the signal a write beyond the limit raises keeps its default
            // action, so a program that does not ignore it ends there.
            signal(SIGXFSZ, SIG_DFL);
            rlimit lim{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // execv returns only on failure and searches no PATH. A relative program path is taken
        // from `dir`, as chdir has already run.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, the reads below would never see the end of the stream.
    close(outFds[1]);
    close(errFds[1]);
    // Both streams are drained together, so a program that fills one pipe never blocks the other. A
    // program still running after the bound is taken to hang, and killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProcessBoundSeconds);
    pollfd fds[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
    std::string* into[2] = {&res.out, &res.err};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        int wait = -1;
        if (!res.timedOut) {
            auto left = deadline - std::chrono::steady_clock::now();
            // Clamped at 0 because poll takes a negative timeout as waiting without end. That is
            // wanted only after the kill, when `wait` stays -1.
            wait = int(
                std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        }
        int ready = poll(fds, 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            // Killed, it closes its ends of the pipes, and what it wrote is read to their end as usual.
            if (pid > 0) kill(pid, SIGKILL);
            res.timedOut = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A hang-up can arrive with data still in the pipe, so the stream counts as finished
            // only when read returns nothing more.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Also reaps the child. After a failed fork or a death by signal, as with the kill above, the
    // status stays -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) res.status = WEXITSTATUS(status);
    return res;
}

std::vector<std::string> holdingBack(const std::string& call, long micros, std::string& whyNot) {
    const std::string strace = "/usr/bin/strace";
    if (access(strace.c_str(), X_OK) != 0) {
        whyNot = "strace is not installed";
        return {};
    }
    // The trace goes to /dev/null so that it does not mix with the program's stderr. Holding
    // rename for 500000 gives inject=rename:delay_enter=500000.
    std::vector<std::string> hold{strace,
                                  "-f",
                                  "-qq",
                                  "-o",
                                  "/dev/null",
                                  "-e",
                                  "trace=" + call,
                                  "-e",
                                  "inject=" + call + ":delay_enter=" + std::to_string(micros)};
    // An installed strace may still be refused tracing or not know the injection, so the same
    // options are first tried on a program that does nothing.
    std::vector<std::string> probe = hold;
    probe.push_back("/bin/true");
    if (ProcessResult r = runProgram(strace, probe, "/"); r.status != 0) {
        whyNot = "strace cannot hold a program here: " + r.err;
        return {};
    }
    return hold;
}

}  // namespace selk::test
