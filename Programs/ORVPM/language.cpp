#include "language.h"

#include <dirent.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "bounded_text.h"
#include "filelist.h"
#include "ownstrings.h"

namespace {

// Limits on a library file: far above what a real translation needs, low enough that a hostile file
// costs nothing.
constexpr size_t kMaxLibraryBytes = 256 * 1024;
constexpr size_t kMaxLineBytes = 2048;
constexpr size_t kMaxStrings = 1024;
constexpr size_t kMaxPopups = 16;
constexpr size_t kMaxItems = 64;

// The commands a menu item may carry: the menu must not reach the player's internal commands.
constexpr unsigned long kMenuCommands[] = {5529, 5633, 5634, 5636, 5637, 5638, 5639, 5640};

constexpr unsigned long kMenuBar = 4096;
constexpr unsigned long kMarker = 12288;
constexpr unsigned long kDisplayName = 12289;
constexpr unsigned long kCountryCodes = 12290;
constexpr unsigned long kPositionFormat = 4875;

std::vector<std::string>& testFolders() {
    static std::vector<std::string> folders;
    return folders;
}

// Every accepted language record of the process: the list hands out their addresses, so they stay put
// until the program ends.
std::mutex g_recordsLock;
std::vector<std::unique_ptr<Language>>& records() {
    static std::vector<std::unique_ptr<Language>> all;
    return all;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A decimal id of at most five digits, followed by the end or a blank.
bool parseId(std::string_view& rest, unsigned long& id) {
    size_t n = 0;
    id = 0;
    while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') id = id * 10 + (rest[n++] - '0');
    if (n == 0 || n > 5 || id > 65535 || (n < rest.size() && rest[n] != ' ')) return false;
    rest.remove_prefix(n);
    return true;
}

// `"label"` and what follows the closing quote (the last quote of the line ends the label).
bool parseLabel(std::string_view rest, std::string& label, std::string_view& after) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t close = rest.rfind('"');
    if (rest.empty() || rest.front() != '"' || close == 0 || close == std::string_view::npos) return false;
    label.assign(rest.substr(1, close - 1));
    after = rest.substr(close + 1);
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    while (!after.empty() && after.back() == ' ') after.remove_suffix(1);
    return true;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string executableFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file in `folder` whose name is `fileName` without regard to case; when letter case tells several
// apart, the first in byte order, so the choice is repeatable.
std::string findInFolder(const std::string& folder, const std::string& fileName) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return std::string();
    std::string best;
    while (dirent* entry = readdir(dir))
        if (strcasecmp(entry->d_name, fileName.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    closedir(dir);
    return best.empty() ? best : folder + best;
}

struct CountryOfTerritory {
    const char* territory;
    unsigned long code;
};

// The old desktop's country codes (largely the international dialling codes).
constexpr CountryOfTerritory kCountries[] = {
    {"US", 1},   {"CA", 1},   {"RU", 7},   {"ZA", 27},  {"GR", 30},  {"NL", 31},  {"BE", 32},  {"FR", 33},
    {"ES", 34},  {"HU", 36},  {"IT", 39},  {"RO", 40},  {"CH", 41},  {"CZ", 42},  {"AT", 43},  {"GB", 44},
    {"DK", 45},  {"SE", 46},  {"NO", 47},  {"PL", 48},  {"DE", 49},  {"MX", 52},  {"AR", 54},  {"BR", 55},
    {"AU", 61},  {"NZ", 64},  {"SG", 65},  {"JP", 81},  {"KR", 82},  {"CN", 86},  {"TW", 88},  {"TR", 90},
    {"IN", 91},  {"PT", 351}, {"LU", 352}, {"IE", 353}, {"IS", 354}, {"FI", 358}, {"BG", 359}, {"LT", 370},
    {"LV", 371}, {"EE", 372}, {"UA", 380}, {"HR", 385}, {"SI", 386}, {"SK", 421}, {"IL", 972},
};

class ErrorFrame : public QWidget {
  public:
    std::function<void()> closed;

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (closed) closed();
    }
};

}  // namespace

std::unique_ptr<LanguageLibrary> LanguageLibrary::parse(const std::string& bytes, const std::string& origin) {
    auto lib = std::make_unique<LanguageLibrary>();
    LineReader lines(bytes, kMaxLineBytes);
    enum class Block { top, menu, popup } block = Block::top;
    bool sawMenu = false;
    std::string_view line;
    while (lines.next(line)) {
        std::string_view rest = line;
        if (block == Block::top && (rest.empty() || rest.front() == '#')) continue;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t') && block != Block::top)
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '#') continue;

        unsigned long id = 0;
        if (block == Block::top && startsWith(rest, "STRING ")) {
            rest.remove_prefix(7);
            // The text is the rest of the line after one blank, kept byte for byte (trailing blanks too).
            if (!parseId(rest, id) || lib->strings.count(id) || lib->strings.size() >= kMaxStrings)
                lines.fail();
            else
                lib->strings[id] = std::string(rest.empty() ? rest : rest.substr(1));
        } else if (block == Block::top && startsWith(rest, "MENU ")) {
            rest.remove_prefix(5);
            if (!parseId(rest, id) || id != kMenuBar || !rest.empty() || sawMenu) lines.fail();
            sawMenu = true;
            block = Block::menu;
        } else if (block == Block::menu && startsWith(rest, "POPUP ")) {
            MenuPopup popup;
            std::string_view after;
            if (!parseLabel(rest.substr(6), popup.label, after) || !after.empty() ||
                lib->menuSpec.popups.size() >= kMaxPopups)
                lines.fail();
            lib->menuSpec.popups.push_back(std::move(popup));
            block = Block::popup;
        } else if (block == Block::popup && startsWith(rest, "ITEM ")) {
            rest.remove_prefix(5);
            MenuItem item;
            std::string_view after;
            if (!parseId(rest, item.command) || !parseLabel(rest, item.label, after) ||
                (!after.empty() && after != "CHECKED") ||
                std::find(std::begin(kMenuCommands), std::end(kMenuCommands), item.command) ==
                    std::end(kMenuCommands) ||
                lib->menuSpec.popups.back().items.size() >= kMaxItems)
                lines.fail();
            item.checked = after == "CHECKED";
            lib->menuSpec.popups.back().items.push_back(std::move(item));
        } else if (block == Block::popup && rest == "SEPARATOR") {
            if (lib->menuSpec.popups.back().items.size() >= kMaxItems) lines.fail();
            lib->menuSpec.popups.back().items.push_back(MenuItem{});
        } else if (block != Block::top && rest == "END") {
            block = block == Block::popup ? Block::menu : Block::top;
        } else {
            lines.fail();
        }
    }
    if (lines.failed() || block != Block::top) {
        std::fprintf(stderr, "ORVPM: language library %s is damaged (line %zu); skipped\n", origin.c_str(),
                     lines.lineNumber());
        return nullptr;
    }
    return lib;
}

std::unique_ptr<LanguageLibrary> LanguageLibrary::open(const std::string& moduleName) {
    // A module name is a bare name: never a way into another folder.
    if (moduleName.empty() || moduleName.find('/') != std::string::npos ||
        moduleName.find('\0') != std::string::npos)
        return nullptr;
    for (const std::string& folder : languageFolders()) {
        std::string path = findInFolder(folder, moduleName + ".DLL");
        if (path.empty()) continue;
        std::string bytes;
        if (readWholeFile(path, kMaxLibraryBytes, bytes) != FileRead::ok) continue;
        // A damaged copy does not hide an intact one in a later folder.
        if (auto lib = parse(bytes, path)) return lib;
    }
    return nullptr;
}

std::string LanguageLibrary::loadString(unsigned long id) const {
    auto it = strings.find(id);
    if (it != strings.end()) return it->second;
    return "[" + std::to_string(id) + "]";
}

std::string LanguageLibrary::positionFormat() const {
    auto it = strings.find(kPositionFormat);
    if (it != strings.end() && isSafePositionFormat(it->second)) return it->second;
    return "%d/%d";
}

bool isSafePositionFormat(const std::string& format) {
    size_t length = 0;
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            ++length;
            continue;
        }
        if (++i < format.size() && format[i] == '%') {
            ++length;
            continue;
        }
        // Flags that keep an int conversion defined and its width known; no '#', no grouping.
        while (i < format.size() && std::string_view("-+ 0").find(format[i]) != std::string_view::npos) ++i;
        size_t width = 0, precision = 0, digits = 0;
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) && digits < 3)
            width = width * 10 + (format[i++] - '0'), ++digits;
        if (i < format.size() && format[i] == '.') {
            ++i;
            digits = 0;
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])) && digits < 3)
                precision = precision * 10 + (format[i++] - '0'), ++digits;
        }
        if (i >= format.size() || (format[i] != 'd' && format[i] != 'i')) return false;
        ++conversions;
        // An int prints at most ten digits and a sign.
        length += std::max(width, std::max<size_t>(precision, 10) + 1);
    }
    return conversions == 2 && length <= 99;
}

std::vector<std::string> languageFolders() {
    if (!testFolders().empty()) return testFolders();
    std::vector<std::string> folders;
    std::string data = absoluteEnv("XDG_DATA_HOME");
    if (data.empty()) {
        std::string home = absoluteEnv("HOME");
        if (home.empty())
            if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
        if (!home.empty()) data = home + "/.local/share";
    }
    if (!data.empty()) folders.push_back(data + "/orvpm/");
#ifdef ORV_INSTALL_DATADIR
    folders.push_back(std::string(ORV_INSTALL_DATADIR) + "/");
#endif
    folders.push_back(executableFolder());
    // One folder named twice would list each of its libraries twice.
    std::vector<std::string> unique;
    for (const std::string& f : folders)
        if (!f.empty() && std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
    return unique;
}

void setLanguageFoldersForTesting(const std::vector<std::string>& folders) {
    testFolders() = folders;
    for (std::string& f : testFolders())
        if (f.empty() || f.back() != '/') f += '/';
}

void enumerateLanguages(VQueue<Language>& languages) {
    std::vector<std::string> seen;
    for (const std::string& folder : languageFolders()) {
        FileList files;
        files.loadfilespec((folder + "ORV*.DLL").c_str());
        for (int32_t i = 1; i <= files.numberOfElements(); ++i) {
            std::string file = files.elementAtPosition(i);
            std::string name = upperAscii(file.substr(file.rfind('/') + 1));
            if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".DLL") == 0)
                name.resize(name.size() - 4);
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);

            std::unique_ptr<LanguageLibrary> lib = LanguageLibrary::open(name);
            if (!lib || !lib->hasString(kMarker) || !lib->hasString(kDisplayName) ||
                !lib->hasString(kCountryCodes))
                continue;
            if (lib->loadString(kMarker) != ownString(kMarker)) continue;

            auto record = std::make_unique<Language>();
            record->name = name;
            record->displayName = lib->loadString(kDisplayName);
            std::string codes = lib->loadString(kCountryCodes);
            size_t pos = 0;
            while ((pos = codes.find_first_not_of(" \t", pos)) != std::string::npos) {
                size_t end = codes.find_first_of(" \t", pos);
                std::string word =
                    codes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                // As strtoul reads it: leading digits count, a word without them gives 0.
                record->codeCells.push_back(std::strtoul(word.c_str(), nullptr, 10));
                record->countryCodes.addAsLast(record->codeCells.back());
                pos = end == std::string::npos ? codes.size() : end;
            }
            std::lock_guard<std::mutex> g(g_recordsLock);
            records().push_back(std::move(record));
            languages.addAsLast(*records().back());
        }
    }
}

std::string chooseLanguage(const std::string& saved, VQueue<Language>& languages, unsigned long country) {
    std::string savedName = saved.substr(0, saved.find('\0'));
    if (!savedName.empty()) return savedName;
    std::string countryName, fallbackName;
    for (int32_t i = 1; i <= languages.numberOfElements(); ++i) {
        Language& l = languages.elementAtPosition(i);
        for (int32_t j = 1; j <= l.countryCodes.numberOfElements(); ++j) {
            unsigned long code = l.countryCodes.elementAtPosition(j);
            if (code == 1) fallbackName = l.name;
            if (code == country) countryName = l.name;
        }
    }
    if (!countryName.empty()) return countryName;
    if (!fallbackName.empty()) return fallbackName;
    return languages.numberOfElements() > 0 ? languages.elementAtPosition(1).name : std::string();
}

unsigned long countryOfLocale(const std::string& locale) {
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    size_t underscore = name.find('_');
    if (underscore == std::string::npos) return 0;
    std::string language = name.substr(0, underscore);
    std::string territory = upperAscii(name.substr(underscore + 1));
    // French Canada has a code of its own.
    if (territory == "CA" && language == "fr") return 2;
    for (const CountryOfTerritory& c : kCountries)
        if (territory == c.territory) return c.code;
    return 0;
}

unsigned long userCountry() {
    // The first of these that is set decides, as it does for the messages of every program.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(variable);
        if (v && *v) return countryOfLocale(v);
    }
    return 0;
}

int runLanguageErrorWindow(const std::function<void(QWidget*)>& onShown) {
    ErrorFrame frame;
    frame.setObjectName("id4096");
    frame.setWindowTitle(QString::fromUtf8(ownString(4096)));
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(QString::fromUtf8(ownString(4883)), &frame);
    text->setObjectName("id4112");
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    frame.resize(400, 300);

    QEventLoop loop;
    frame.closed = [&loop] { loop.quit(); };
    frame.show();
    frame.setFocus();
    if (onShown) onShown(&frame);
    // A close that came from onShown itself has already happened: the loop must not wait for another.
    if (frame.isVisible()) loop.exec();
    return 3;
}
