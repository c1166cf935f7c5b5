// What a path names, and the new file a program writes beside its output. MODCONV and the tools share
// no library, so this needs nothing beyond the system's file calls.
#pragma once

#include <string>

namespace selk::tools {

// What `path` names when it is there but is no file a module can be read from: "is a directory", "is a
// character device", "is a block device", "is a named pipe (FIFO)", "is a socket"; null for a regular
// file and for a path that cannot be examined (opening it tells why). The programs ask before opening:
// opening a named pipe would wait for a writer.
const char* notAFile(const char* path);

// 0 when a file of this name may be written: there is none, or the one there opens for writing. Else
// the system's reason: a read-only file refuses, as writing into it in place would. Opened without
// truncating and without waiting on a pipe; nothing is written.
int writeRefusal(const std::string& path);

// Creates a new, empty file beside `target` under a name of its own ("<target>.tmp<pid>-<n>"), for an
// output that is written whole and then renamed over the target, so that the file of that name stays
// as it was until the new one is complete. The descriptor, or -1 with errno set.
int createBeside(const std::string& target, std::string& tempName);

}  // namespace selk::tools
