// Language libraries: one data file per language, named ORV*.DLL, holding the user-interface texts and
// the menu bar. They are read as data only; nothing in them runs.
#ifndef ORVPM_LANGUAGE_H
#define ORVPM_LANGUAGE_H

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vqueue.h"

class QWidget;

struct Language {
    std::string name;                     // module name: the file name in upper case without ".DLL"
    std::string displayName;              // string 12289
    VQueue<unsigned long> countryCodes;   // string 12290, in order; 1 marks the fallback language
    std::deque<unsigned long> codeCells;  // the codes countryCodes points at (a deque never moves them)
};

// The menu bar of a library (menu 4096): popups, each with its items. An item with command 0 is a
// separator. Only the player's eight menu commands are accepted in a library.
struct MenuItem {
    unsigned long command = 0;
    std::string label;  // '&' marks the mnemonic, "&&" is a literal ampersand
    bool checked = false;
};
struct MenuPopup {
    std::string label;
    std::vector<MenuItem> items;
};
struct MenuEntries {
    std::vector<MenuPopup> popups;
};

class LanguageLibrary {
  public:
    // A library file larger than this is damaged.
    static constexpr size_t kMaxFileBytes = 256 * 1024;

    // Opens <moduleName>.DLL (letter case of the file name ignored) from the first language folder that
    // holds it. Null when the name is empty or holds a '/', no folder holds it, or the file is damaged.
    static std::unique_ptr<LanguageLibrary> open(const std::string& moduleName);
    // Parses a library from its bytes; null when they are damaged. `origin` names it in messages.
    static std::unique_ptr<LanguageLibrary> parse(const std::string& bytes, const std::string& origin);

    bool hasString(unsigned long id) const { return strings.count(id) != 0; }
    // The string; a visible placeholder ("[id]") when the library lacks it.
    std::string loadString(unsigned long id) const;
    // String 4875 when it is a safe position format (exactly two integer conversions, at most 99
    // characters for any two positions), else "%d/%d".
    std::string positionFormat() const;
    // Menu 4096; empty when the library has none.
    const MenuEntries& menu() const { return menuEntries; }

  private:
    std::map<unsigned long, std::string> strings;
    MenuEntries menuEntries;
};

// True when `format` takes exactly two int arguments and never gives more than 99 characters.
bool isSafePositionFormat(const std::string& format);

// The folders searched for ORV*.DLL, in order, each ending in '/': the user's own
// ($XDG_DATA_HOME/orvpm/, else ~/.local/share/orvpm/), the installed one, the executable's folder.
std::vector<std::string> languageFolders();
// Tests point the search at folders of their own; an empty list restores the normal folders.
void setLanguageFoldersForTesting(const std::vector<std::string>& folders);

// Appends one record per accepted library found in the language folders (a module name found again in
// a later folder is the same library and is not listed twice). The records live until the program ends.
void enumerateLanguages(VQueue<Language>& languages);
// The library to load: `saved` when not empty; else the last library listing `country` (0, no country,
// matches none), else the last listing the fallback code 1, else the first; empty when there is none.
std::string chooseLanguage(const std::string& saved, VQueue<Language>& languages, unsigned long country);
// The user's country code from LC_ALL, LC_MESSAGES or LANG; 0 when unknown (also for C and POSIX).
unsigned long userCountry();
// The country code of a locale name such as "fr_CA.UTF-8"; 0 when unknown.
unsigned long countryOfLocale(const std::string& locale);

// The window shown when no language library can be loaded: frame id 4096, 400 x 300, a centred text
// (id 4112) saying own string 4883. Runs until the window is closed and returns the exit status 3.
// `onShown` (set by tests through ORVWindow::setLanguageErrorHook) gets the window once it is on screen
// and may close it.
int runLanguageErrorWindow(const std::function<void(QWidget*)>& onShown = {});

#endif
