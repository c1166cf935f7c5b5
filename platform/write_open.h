// Opening an output file for writing from its start, shared by the driver module's WAV file and the
// converter's AMF file written in place.
#ifndef ORV_WRITE_OPEN_H
#define ORV_WRITE_OPEN_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Opens `path` as fopen "wb" would, but opens a file that is there without asking to create it: in a
// sticky folder such as /tmp the kernel refuses a create-open of another user's file
// (fs.protected_regular) even where that file may be written. Null with errno set.
inline std::FILE* openForWriting(const char* path) {
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

#endif
