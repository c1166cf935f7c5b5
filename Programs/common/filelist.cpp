#include "filelist.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

template class VQueue<char*>;

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The names in `directory` that match `pattern`: '*' and '?' match without regard to case, only
// regular files count (a symbolic link counts by what it points to), hidden (dot) files are left out.
// Sorted so that every choice made from the list is repeatable. Returns the errno of a failed read, 0
// otherwise; a directory that cannot be opened is simply no match.
int searchDirectory(const std::string& directory, const std::string& pattern,
                    std::vector<std::string>& found) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir) return 0;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) != 0) continue;
        struct stat st;
        if (stat((directory + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.emplace_back(name);
    }
    std::sort(found.begin(), found.end());
    return 0;
}

}  // namespace

FileList::~FileList() {
    while (numberOfElements() > 0) {
        char** cell = &elementAtPosition(1);
        deleteElement(1);
        delete[] * cell;
        delete cell;
    }
}

int FileList::addfile(const char* name) {
    std::unique_ptr<char[]> copy(new char[std::strlen(name) + 1]);
    std::strcpy(copy.get(), name);
    std::unique_ptr<char*> cell(new char*(copy.get()));
    addAsLast(*cell);
    copy.release();
    cell.release();
    return 0;
}

int FileList::loadfilespec(const char* wildcardPath) {
    // On Linux '/' is the only separator: a colon is an ordinary character in a file name.
    std::string wanted(wildcardPath);
    std::string::size_type slash = wanted.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : wanted.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
    std::vector<std::string> found;
    int error = searchDirectory(directory, pattern, found);
    for (const std::string& name : found) addfile((directory + name).c_str());
    if (error != 0) {
        std::printf("DosFindNext error: return code = %u\n", static_cast<unsigned>(error));
        return 1;
    }
    return 0;
}

int FileList::loadlist(const char* listFile) {
    std::ifstream in(listFile);
    if (!in) return -1;
    std::string word;
    while (in >> word) loadfilespec(word.c_str());
    return 0;
}
