// FileList: wildcard file names expanded into a list of the files they match.
#ifndef ORV_FILELIST_H
#define ORV_FILELIST_H

#include "orvdll_api.h"
#include "vqueue.h"

// The instance FileList rests on is compiled once, in the library, and exported from it; users of the
// library call those members instead of compiling their own.
extern template class ORVDLL_API VQueue<char*>;

// Each element is a cell holding a heap copy of one name: the wildcard name's directory part (up to
// and including its last '/') followed by the name found. The cells and names belong to the list and
// live as long as it does.
class ORVDLL_API FileList : public VQueue<char*> {
  public:
    FileList() = default;
    ~FileList();

    // Appends a copy of `name`; 0.
    int addfile(const char* name);
    // Appends every regular file in the folder of `wildcardPath` (its part up to the last '/', else the
    // current folder) that matches its last part, compared without regard to case and sorted by name;
    // hidden (dot) files are left out. A last part without wildcards that names a regular file exactly
    // adds that file alone; only when it does not are the names differing from it in case searched for.
    // No match, or a directory that cannot be searched: 0, nothing added.
    // A failure while reading the directory prints a message on standard output and gives 1.
    int loadfilespec(const char* wildcardPath);
    // Runs loadfilespec on every whitespace-separated word of a text file, in the file's order, reading
    // each folder once for the whole list. A word longer than 254 characters, or holding a zero byte, is
    // skipped. -1 when the file cannot be opened or is not a regular file (a named pipe, a device, a
    // folder); 0 otherwise.
    int loadlist(const char* listFile);
};

#endif
