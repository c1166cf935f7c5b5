#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "bounded_text.h"
#include "language.h"

// The language library file: UTF-8 text, one statement a line. Blank lines and lines starting with '#'
// are skipped.
//   STRING <id> <text>       the text is the rest of the line after one blank, byte for byte
//   MENU 4096                the menu bar, up to its END
//     POPUP "<label>"        a pull-down, up to its END
//       ITEM <command> "<label>" [CHECKED]
//       SEPARATOR
//     END
//   END
// Anything else, or a limit passed, makes the whole file damaged: it is refused, never half used.

namespace {

// Limits on a library file: far above what a real translation needs, low enough that a hostile file
// costs nothing.
constexpr size_t kMaxLineBytes = 2048;
constexpr size_t kMaxStrings = 1024;
constexpr size_t kMaxPopups = 16;
constexpr size_t kMaxItems = 64;

// The commands a menu item may carry: the menu must not reach the player's internal commands.
constexpr unsigned long kMenuCommands[] = {5529, 5633, 5634, 5636, 5637, 5638, 5639, 5640};

constexpr unsigned long kMenuBar = 4096;
constexpr unsigned long kPositionFormat = 4875;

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
                lib->menuEntries.popups.size() >= kMaxPopups)
                lines.fail();
            lib->menuEntries.popups.push_back(std::move(popup));
            block = Block::popup;
        } else if (block == Block::popup && startsWith(rest, "ITEM ")) {
            rest.remove_prefix(5);
            MenuItem item;
            std::string_view after;
            if (!parseId(rest, item.command) || !parseLabel(rest, item.label, after) ||
                (!after.empty() && after != "CHECKED") ||
                std::find(std::begin(kMenuCommands), std::end(kMenuCommands), item.command) ==
                    std::end(kMenuCommands) ||
                lib->menuEntries.popups.back().items.size() >= kMaxItems)
                lines.fail();
            item.checked = after == "CHECKED";
            lib->menuEntries.popups.back().items.push_back(std::move(item));
        } else if (block == Block::popup && rest == "SEPARATOR") {
            if (lib->menuEntries.popups.back().items.size() >= kMaxItems) lines.fail();
            lib->menuEntries.popups.back().items.push_back(MenuItem{});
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
