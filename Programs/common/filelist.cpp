#include "filelist.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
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
    using Positions = std::span<const size_t>;
    std::vector<Entry> entries;
    int error = 0;  // errno of a failed read; the entries read before it are kept
    // Whether the names read tell as much as a look-up of a plain name would: the read was complete and
    // the folder tells names apart by case (on a folder that does not, a name of another case opens the
    // file too, and is listed as written). Asked of the file system once, when a plain name first needs it.
    bool answersPlainNames(const std::string& directory) {
        if (answers < 0) answers = error == 0 && tellsCasesApart(directory);
        return answers == 1;
    }

    // The entry named exactly `name`, or null. A name is among the candidates of its own folding, which
    // are in name order: a search among them finds it however many cases of it the folder holds.
    Entry* find(const std::string& name, Positions found) {
        auto it = std::lower_bound(found.begin(), found.end(), name,
                                   [&](size_t i, const std::string& n) { return entries[i].name < n; });
        return it != found.end() && entries[*it].name == name ? &entries[*it] : nullptr;
    }
    Entry* find(const std::string& name) { return find(name, candidates(name)); }

    // The positions of the entries that may equal the plain name `pattern` without regard to case, in
    // order; fnmatch decides. They are found by the folding fnmatch compares with in the current
    // locale, so a name costs a look-up however many names of the folder hold letters outside ASCII.
    // The index is built on first use, in the locale of that moment; the positions hold as long as the
    // folder does.
    Positions candidates(const std::string& pattern) {
        if (!indexed) index();
        auto [from, to] = std::equal_range(hashes.begin(), hashes.end(), hash(fold(pattern)));
        return Positions(positions).subspan(size_t(from - hashes.begin()), size_t(to - from));
    }

  private:
    // Asks the file system for a name of the folder in other letter cases: a folder that finds it (a
    // case-insensitive file system, or a folder made so) does not tell names apart by case. A folder
    // without a name that has letters to change cannot show it and is not relied on.
    bool tellsCasesApart(const std::string& directory) {
        for (const Entry& entry : entries) {
            std::string other = entry.name;
            bool changed = false;
            for (char& c : other) {
                unsigned char u = static_cast<unsigned char>(c);
                if (u >= 0x80 || !std::isalpha(u)) continue;
                c = char(std::islower(u) ? std::toupper(u) : std::tolower(u));
                changed = true;
            }
            if (!changed || find(other)) continue;
            struct stat st;
            return lstat((directory + other).c_str(), &st) != 0 && errno == ENOENT;
        }
        return false;
    }

    // The hash of each name's folding, sorted, beside the name's position: the names of one folding
    // are together and in name order, and a binary search finds them. Two foldings of one hash only make
    // a candidate more for fnmatch to turn down. A flat array keeps a look-up to a few cache lines: a map
    // of the foldings themselves costs twice the time for a list of 100,000 names.
    void index() {
        if (MB_CUR_MAX == 1) {
            folding = Folding::bytes;
        } else {
            folding = asciiStandsAlone(nl_langinfo(CODESET)) ? Folding::chars : Folding::none;
        }
        std::vector<std::pair<size_t, size_t>> pairs;
        pairs.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) pairs.push_back({hash(fold(entries[i].name)), i});
        std::sort(pairs.begin(), pairs.end());
        hashes.reserve(pairs.size());
        positions.reserve(pairs.size());
        for (auto [h, i] : pairs) {
            hashes.push_back(h);
            positions.push_back(i);
        }
        indexed = true;
    }

    // Whether every byte of a character of more than one byte has its high bit set in the encoding
    // `codeset` (nl_langinfo's name for it; GB2312 is EUC-CN). The encodings are named: asking mbrtowc would
    // mean trying every sequence of up to four bytes, as a converter may take bytes as the start of a
    // character before it looks at them (EUC-TW's takes any three after 0x8E). An encoding not named keeps
    // the search of the whole folder, slower but right.
    static bool asciiStandsAlone(const char* codeset) {
        for (const char* name :
             {"UTF-8", "EUC-JP", "EUC-JP-MS", "EUC-JISX0213", "EUC-KR", "EUC-TW", "GB2312"})
            if (std::strcmp(codeset, name) == 0) return true;
        return false;
    }

    // Two names are the same without regard to case when their foldings are equal, as fnmatch with
    // FNM_CASEFOLD compares them. Where a character takes one byte, a name's folding is each byte in lower
    // case. In a multibyte locale fnmatch takes two names as the same when both decode and their
    // characters are the same in lower case, or else when their bytes are. Where every byte below 0x80 is
    // a character of its own (UTF-8, the EUC encodings), names that are the same byte by byte are so
    // character by character, and a name decodes or not whatever the case of its ASCII letters: a name
    // that decodes is folded character by character, each in lower case, and one that does not by its
    // bytes, and the one never equals the other. Elsewhere an ASCII letter may be the second byte of a
    // character, and fnmatch takes two characters as the same where only its case differs (乙 and 兀,
    // A4 41 and A4 61 in Big5): there every name has the same empty folding, and fnmatch decides among them
    // all.
    enum class Folding { bytes, chars, none };
    const std::string& fold(const std::string& name) {
        folded.clear();
        if (folding == Folding::none) return folded;
        if (folding == Folding::chars) {
            chars.resize(name.size() + 1);
            const char* from = name.c_str();
            std::mbstate_t state{};
            size_t count = std::mbsrtowcs(chars.data(), &from, chars.size(), &state);
            if (count != static_cast<size_t>(-1)) {
                for (size_t i = 0; i < count; ++i) {
                    wint_t lower = std::towlower(static_cast<wint_t>(chars[i]));
                    folded.append(reinterpret_cast<const char*>(&lower), sizeof lower);
                }
                return folded;
            }
        }
        for (char c : name) folded.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        return folded;
    }
    static size_t hash(const std::string& folding) { return std::hash<std::string>()(folding); }

    signed char answers = -1;  // answersPlainNames: -1 until asked
    bool indexed = false;
    Folding folding = Folding::bytes;  // as the locale was when the index was built
    std::vector<size_t> hashes;        // the foldings' hashes, sorted
    std::vector<size_t> positions;     // the position of the name of each hash
    std::string folded;                // the last folding made
    std::wstring chars;                // the last name decoded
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
        // A plain name is looked up as written, without reading its folder. Only when it is not a
        // regular file is the folder searched, for the names that differ from it only in case. Once the
        // folder has been read, its names answer in place of the look-up: a list of names that are
        // missing or of another case then costs no call to the file system per name.
        const bool plain = !hasWildcard(pattern);
        auto known = folders.find(directory);
        const bool answered = plain && known != folders.end() && known->second.answersPlainNames(directory);
        if (plain && !answered) {
            std::string path = directory + pattern;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                list.addfile(path.c_str());
                return 0;
            }
        }
        Folder& folder = answered ? known->second : read(directory);
        auto consider = [&](Folder::Entry& entry) {
            if (fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD) != 0) return;
            if (isRegular(directory, entry)) list.addfile((directory + entry.name).c_str());
        };
        if (!plain) {
            for (Folder::Entry& entry : folder.entries) consider(entry);
        } else {
            // The file of that very name is that file alone, as the look-up would have found it.
            Folder::Positions found = folder.candidates(pattern);
            Folder::Entry* own = answered ? folder.find(pattern, found) : nullptr;
            if (own && isRegular(directory, *own)) {
                list.addfile((directory + pattern).c_str());
                return 0;
            }
            for (size_t i : found) consider(folder.entries[i]);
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
