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
    // current folder) that matches its last part, compared without regard to case and sorted by name.
    // No match, or a directory that cannot be searched: 0, nothing added.
    // A failure while reading the directory prints a message on standard output and gives 1.
    int loadfilespec(const char* wildcardPath);
    // Runs loadfilespec on every whitespace-separated word of a text file; -1 when it cannot be opened.
    int loadlist(const char* listFile);
};

#endif
