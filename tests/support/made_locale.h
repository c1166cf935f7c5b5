// Locales that the machine need not have installed (ja_JP.EUC-JP, zh_TW.BIG5), made with localedef in
// a folder of their own, and a scope that makes a locale current. Matching names without regard to case
// follows LC_CTYPE, so a test or a benchmark of it picks the locale.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace selk::test {

class MadeLocale {
  public:
    // `source` names a locale definition (/usr/share/i18n/locales/ja_JP), `charmap` a character map
    // (/usr/share/i18n/charmaps/EUC-JP.gz); the locale made is named source.charmap.
    MadeLocale(const std::string& source, const std::string& charmap) : name_(source + "." + charmap) {
        char tmpl[] = "/tmp/locale-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            why_ = std::string("no folder for it: ") + std::strerror(errno);
            return;
        }
        folder_ = tmpl;
        const std::string log = folder_ + "/localedef.log";
        const std::string command = "localedef -i '" + source + "' -f '" + charmap + "' '" + folder_ + "/" +
                                    name_ + "' >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        if (status == 0) return;
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            why_ = "localedef is not installed (Debian's package libc-bin)";
            return;
        }
        // localedef's first error says why: most often that the definition or the character map is
        // missing. Its warnings come before it.
        std::ifstream in(log);
        std::string line, told;
        while (std::getline(in, line) && told.find("[error]") == std::string::npos)
            if (!line.empty()) told = line;
        why_ = "localedef failed: " + (told.empty() ? "status " + std::to_string(status) : told) +
               " (Debian's package locales holds the definitions and character maps)";
    }
    ~MadeLocale() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    MadeLocale(const MadeLocale&) = delete;
    MadeLocale& operator=(const MadeLocale&) = delete;

    bool made() const { return why_.empty(); }
    // Why it could not be made; empty when it was.
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }
    const std::string& folder() const { return folder_; }

  private:
    std::string name_, folder_, why_;
};

// Sets the process's locale for one scope. A locale of `folder` (a MadeLocale's) is looked for there
// only; the environment is as it was once the locale has been loaded.
class ScopedLocale {
  public:
    explicit ScopedLocale(const std::string& name, const std::string& folder = "")
        : old_(std::setlocale(LC_ALL, nullptr)) {
        if (folder.empty()) {
            set_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
            return;
        }
        const char* was = std::getenv("LOCPATH");
        std::optional<std::string> oldPath;
        if (was != nullptr) oldPath = was;
        setenv("LOCPATH", folder.c_str(), 1);
        set_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
        if (oldPath) {
            setenv("LOCPATH", oldPath->c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }
    explicit ScopedLocale(const MadeLocale& made) : ScopedLocale(made.name(), made.folder()) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool set() const { return set_; }

  private:
    std::string old_;
    bool set_ = false;
};

}  // namespace selk::test
