#include "filelist.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

template class VQueue<char*>;

namespace {

// The longest word of a list file that is taken as a wildcard path. A longer word is skipped
// whole: it names no file, and the words after it are read as usual. Only this many characters are
// ever kept, so a list file of one endless word costs no more memory than a short one.
constexpr size_t kMaxWord = 254;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The characters that separate the words of a list file: the blanks of the "C" locale.
bool isBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// fnmatch gives these a meaning of their own ('\\' quotes the next character); a name part without
// them matches only the names that equal it without regard to case.
bool hasWildcard(const std::string& pattern) {
    return pattern.find_first_of("*?[\\") != std::string::npos;
}

// The names of one folder, read from the file system once and searched by every wildcard path of a
// list that names the folder. Hidden (dot) names are left out; the rest are sorted by name, so the
// matches of one wildcard come out in that order.
struct Folder {
    struct Entry {
        std::string name;
        unsigned char type;   // d_type as the folder reported it
        signed char regular;  // -1 until asked; then whether it is a regular file
    };
    std::vector<Entry> entries;
    int error = 0;  // errno of a failed read; the entries read before it are kept

    // The positions of the entries that may equal the plain name `pattern` without regard to case,
    // in order; fnmatch decides. Case folding can map a letter outside ASCII onto one inside it, so
    // every name holding such a letter is a candidate; a name made of ASCII alone is one only when
    // its ASCII lower case is the pattern's. The index over those lower cases is built on first use.
    std::vector<size_t> candidates(const std::string& pattern) {
        std::vector<size_t> all;
        if (!isAscii(pattern)) {
            for (size_t i = 0; i < entries.size(); ++i) all.push_back(i);
            return all;
        }
        if (!indexed) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (isAscii(entries[i].name))
                    byLowerCase[lowerCase(entries[i].name)].push_back(i);
                else
                    notAscii.push_back(i);
            }
            indexed = true;
        }
        auto same = byLowerCase.find(lowerCase(pattern));
        if (same == byLowerCase.end()) return notAscii;
        std::merge(same->second.begin(), same->second.end(), notAscii.begin(), notAscii.end(),
                   std::back_inserter(all));
        return all;
    }

  private:
    static bool isAscii(const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    static std::string lowerCase(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }
    bool indexed = false;
    std::unordered_map<std::string, std::vector<size_t>> byLowerCase;
    std::vector<size_t> notAscii;  // positions of the names holding a byte outside ASCII
};

class Search {
  public:
    // Appends the files `wildcardPath` names to `list`; the result of loadfilespec.
    int add(FileList& list, const std::string& wildcardPath) {
        // On Linux '/' is the only separator: a colon is an ordinary character in a file name.
        std::string::size_type slash = wildcardPath.rfind('/');
        std::string directory =
            slash == std::string::npos ? std::string() : wildcardPath.substr(0, slash + 1);
        std::string pattern = slash == std::string::npos ? wildcardPath : wildcardPath.substr(slash + 1);
        // A hidden name is never listed, and an empty one matches nothing.
        if (pattern.empty() || pattern[0] == '.') return 0;
        if (!hasWildcard(pattern)) {
            // A plain name is looked up as written, without reading its folder. Only when it is not a
            // regular file is the folder searched, for the names that differ from it only in case.
            std::string path = directory + pattern;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                list.addfile(path.c_str());
                return 0;
            }
        }
        Folder& folder = read(directory);
        auto consider = [&](Folder::Entry& entry) {
            if (fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD) != 0) return;
            if (isRegular(directory, entry)) list.addfile((directory + entry.name).c_str());
        };
        if (hasWildcard(pattern)) {
            for (Folder::Entry& entry : folder.entries) consider(entry);
        } else {
            for (size_t i : folder.candidates(pattern)) consider(folder.entries[i]);
        }
        if (folder.error != 0) {
            std::printf("DosFindNext error: return code = %u\n", static_cast<unsigned>(folder.error));
            return 1;
        }
        return 0;
    }

  private:
    // The folder's names, read on first use; a folder that cannot be opened has none.
    Folder& read(const std::string& directory) {
        auto [it, added] = folders.try_emplace(directory);
        Folder& folder = it->second;
        if (!added) return folder;
        std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
        if (!dir) return folder;
        for (;;) {
            errno = 0;
            dirent* entry = readdir(dir.get());
            if (entry == nullptr) {
                folder.error = errno;
                break;
            }
            if (entry->d_name[0] == '.') continue;
            folder.entries.push_back({entry->d_name, entry->d_type, -1});
        }
        std::sort(folder.entries.begin(), folder.entries.end(),
                  [](const Folder::Entry& a, const Folder::Entry& b) { return a.name < b.name; });
        return folder;
    }

    // A symbolic link counts by what it points to; the folder's own word is taken where it is certain.
    static bool isRegular(const std::string& directory, Folder::Entry& entry) {
        if (entry.regular < 0) {
            if (entry.type == DT_REG) {
                entry.regular = 1;
            } else if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) {
                entry.regular = 0;
            } else {
                struct stat st;
                entry.regular = stat((directory + entry.name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
        }
        return entry.regular == 1;
    }

    std::map<std::string, Folder> folders;
};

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
    Search search;
    return search.add(*this, wildcardPath);
}

int FileList::loadlist(const char* listFile) {
    // Only a regular file is read. Its type is checked before it is opened, so a named pipe or a device
    // is never opened (opening one may wait for a writer, or do something of its own); the open cannot
    // wait either, and the opened file is checked again in case the name was replaced in between.
    struct stat st;
    if (stat(listFile, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    Fd file{::open(listFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;

    Search search;  // each folder is read once for the whole list
    std::string word;
    bool tooLong = false;
    auto endWord = [&] {
        // A name cannot hold a zero byte: a word with one names no file.
        if (!word.empty() && !tooLong && word.find('\0') == std::string::npos) search.add(*this, word);
        word.clear();
        tooLong = false;
    };
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the list like its end: the words read so far have been taken.
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (isBlank(static_cast<unsigned char>(c))) {
                endWord();
            } else if (word.size() < kMaxWord) {
                word.push_back(c);
            } else {
                tooLong = true;
            }
        }
    }
    endWord();
    return 0;
}
