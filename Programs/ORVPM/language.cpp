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

constexpr unsigned long kMarker = 12288;
constexpr unsigned long kDisplayName = 12289;
constexpr unsigned long kCountryCodes = 12290;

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

// Country codes are the international dialling codes of the territories (the Czech Republic keeps 42,
// the code it shared with Slovakia); the United States and Canada share 1, and French Canada has 2 of
// its own (countryOfLocale).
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

std::unique_ptr<LanguageLibrary> LanguageLibrary::open(const std::string& moduleName) {
    // A module name is a bare name: never a way into another folder.
    if (moduleName.empty() || moduleName.find('/') != std::string::npos ||
        moduleName.find('\0') != std::string::npos)
        return nullptr;
    for (const std::string& folder : languageFolders()) {
        std::string path = findInFolder(folder, moduleName + ".DLL");
        if (path.empty()) continue;
        std::string bytes;
        if (readWholeFile(path, LanguageLibrary::kMaxFileBytes, bytes) != FileRead::ok) continue;
        // A damaged copy does not hide an intact one in a later folder.
        if (auto lib = parse(bytes, path)) return lib;
    }
    return nullptr;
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
            // Country 0 is no country (a C or POSIX locale): it matches nothing, not even a code that
            // a library's codes line gave as 0 for a word that is no number.
            if (country != 0 && code == country) countryName = l.name;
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
