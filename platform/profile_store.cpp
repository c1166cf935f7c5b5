#include "profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bounded_text.h"

// The file is text: a magic line, then one line per value, "V <application> <key> <value>", each field
// as lower-case hex digits ("-" for an empty one). Hex keeps every byte exact (zero bytes, the old
// code page's accented letters, empty values) and leaves the file readable by a person.

namespace {

constexpr std::string_view kMagic = "ORV-PROFILE 1";
// The longest line the limits allow: "V", three fields of the largest size, three blanks.
constexpr size_t kMaxLine = 2 + 3 * (2 * ProfileStore::kMaxFieldBytes + 1);

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    if (bytes.empty()) return "-";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unhex(std::string_view field, std::string& out) {
    out.clear();
    if (field == "-") return true;
    if (field.empty() || field.size() % 2 != 0 || field.size() / 2 > ProfileStore::kMaxFieldBytes)
        return false;
    for (size_t i = 0; i < field.size(); i += 2) {
        int hi = nibble(field[i]), lo = nibble(field[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// The next blank-separated field of `line`; empty at its end.
std::string_view field(std::string_view& line) {
    size_t blank = line.find(' ');
    std::string_view f = line.substr(0, blank);
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return f;
}

// Creates the folders leading to `path` (mode 0700: a profile is the user's own business).
void makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

ProfileStore::ProfileStore(std::string filePath) : path(std::move(filePath)) {
    std::string bytes;
    FileRead r = readWholeFile(path, kMaxFileBytes, bytes);
    if (r == FileRead::missing) return;
    if (r != FileRead::ok || !parse(bytes, entries)) {
        entries.clear();
        wasDamaged = true;
    }
}

bool ProfileStore::parse(const std::string& bytes, std::vector<Entry>& out) {
    out.clear();
    LineReader lines(bytes, kMaxLine);
    std::string_view line;
    if (!lines.next(line) || line != kMagic) return false;
    while (lines.next(line)) {
        if (line.empty() || line[0] == '#') continue;
        if (field(line) != "V" || out.size() >= kMaxEntries) return false;
        Entry e;
        if (!unhex(field(line), e.application) || !unhex(field(line), e.key) ||
            !unhex(field(line), e.value) || !line.empty())
            return false;
        // A later line for the same key replaces the earlier one, as a write would have.
        bool replaced = false;
        for (Entry& old : out)
            if (old.application == e.application && old.key == e.key) {
                old.value = e.value;
                replaced = true;
            }
        if (!replaced) out.push_back(std::move(e));
    }
    return !lines.failed();
}

std::string ProfileStore::serialise(const std::vector<Entry>& list) {
    std::string out(kMagic);
    out += '\n';
    for (const Entry& e : list)
        out += "V " + hex(e.application) + ' ' + hex(e.key) + ' ' + hex(e.value) + '\n';
    return out;
}

const ProfileStore::Entry* ProfileStore::find(const std::string& application, const std::string& key) const {
    for (const Entry& e : entries)
        if (e.application == application && e.key == key) return &e;
    return nullptr;
}

bool ProfileStore::containsApplication(const std::string& application) const {
    for (const Entry& e : entries)
        if (e.application == application) return true;
    return false;
}

bool ProfileStore::containsKey(const std::string& key) const {
    return find(defaultApplication, key) != nullptr;
}

std::optional<std::string> ProfileStore::elementWithKey(const std::string& key) const {
    const Entry* e = find(defaultApplication, key);
    if (!e) return std::nullopt;
    return e->value;
}

void ProfileStore::addOrReplaceElementWithKey(const std::string& key, const std::string& value) {
    for (Entry& e : entries)
        if (e.application == defaultApplication && e.key == key) {
            e.value = value;
            return;
        }
    entries.push_back({defaultApplication, key, value});
}

bool ProfileStore::save() const {
    makeParents(path);
    std::string text = serialise(entries);
    // The temporary file sits beside the profile, so the rename stays on one file system and is atomic.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
