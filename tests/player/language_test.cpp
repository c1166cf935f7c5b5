/*
 * Checks how the player's language libraries are read, found and chosen. Text goes through
 * LanguageLibrary::parse, which yields the strings and the menu tree or refuses the library; files
 * in the search folders go through enumerateLanguages into a queue, from which chooseLanguage
 * picks a name by the saved name and the country that userCountry reads from the locale variables.
 * The folder list and the environment are state of the whole process, so tests that replace the
 * folders set them back to an empty list, and tests of the locale first unset its variables. The
 * last tests put the libraries shipped with the project through the same functions.
 */
#include "language.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>

#include "ownstrings.h"
#include "support/player_files.h"

namespace {

using orv::test::languageText;
using orv::test::readFile;
using orv::test::ScopedEnv;
using orv::test::TempDir;
using orv::test::writeFile;

// Positions in a VQueue count from 1, so the loop runs from 1 up to and including
// numberOfElements(). The names keep the queue's order, which the tests compare as well.
std::vector<std::string> names(VQueue<Language>& languages) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= languages.numberOfElements(); ++i)
        out.push_back(languages.elementAtPosition(i).name);
    return out;
}

// Gives the codes in the order of the library's codes line: "33 2" becomes {33, 2}.
std::vector<unsigned long> codes(Language& l) {
    std::vector<unsigned long> out;
    for (int32_t i = 1; i <= l.countryCodes.numberOfElements(); ++i)
        out.push_back(l.countryCodes.elementAtPosition(i));
    return out;
}

// The search runs over two folders of the test's own: the user's first, then the shipped one.
class LanguageFolders : public ::testing::Test {
  protected:
    // Must stay declared before the two paths below, since members are initialised in the order of
    // their declaration and both paths are built from it.
    TempDir root;
    // The closing slash is needed: the tests append file names directly, as in user +
    // "ORVFRA.DLL".
    std::string user = root / "user/";
    std::string shipped = root / "shipped/";
    void SetUp() override {
        std::filesystem::create_directories(user);
        std::filesystem::create_directories(shipped);
        setLanguageFoldersForTesting({user, shipped});
    }
    // The replaced folder list outlives the fixture object, so it is emptied here; otherwise later
    // tests would search folders that belonged to this one.
    void TearDown() override { setLanguageFoldersForTesting({}); }
};

TEST(LanguageLibraryFormat, ReadsStringsVerbatimAndTheMenuTree) {
    // Line ends are mixed on purpose: the "\r\n" after "No module  " must vanish while the two
    // blanks before it stay. The literal is split after \xa7 because a hex escape takes every hex
    // digit that follows and would swallow the "a" of "ais".
    const std::string text =
        "# comment\r\n"
        "STRING 4608 No module  \r\n"
        "STRING 4656\n"
        "STRING 12289 Fran\xc3\xa7"
        "ais\n"
        "\n"
        "MENU 4096\n"
        "  POPUP \"&File\"\n"
        "    ITEM 5529 \"&Open \"quoted\"...\"\n"
        "    SEPARATOR\n"
        "    ITEM 5636 \"&Loop\"   CHECKED  \n"
        "  END\n"
        "  POPUP \"Empty\"\n"
        "  END\n"
        "END\n";
    auto lib = LanguageLibrary::parse(text, "test");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->loadString(4608), "No module  ");  // trailing blanks are part of the text
    EXPECT_EQ(lib->loadString(4656), "");
    // An empty string and a missing one are different things: 4656 is present and loads as "",
    // while 4672 below is absent and loads as its number in brackets.
    EXPECT_TRUE(lib->hasString(4656));
    EXPECT_EQ(lib->loadString(12289),
              "Fran\xc3\xa7"
              "ais");
    // A missing string is shown visibly rather than ending the program.
    EXPECT_FALSE(lib->hasString(4672));
    EXPECT_EQ(lib->loadString(4672), "[4672]");

    const MenuEntries& menu = lib->menu();
    ASSERT_EQ(menu.popups.size(), 2u);
    EXPECT_EQ(menu.popups[0].label, "&File");
    // The separator takes a place of its own among the items, so this popup has three entries and
    // the checked one is at index 2.
    ASSERT_EQ(menu.popups[0].items.size(), 3u);
    EXPECT_EQ(menu.popups[0].items[0].command, 5529u);
    // Quotes inside a label belong to it: the label runs to the last quote of the line, not to the
    // next one.
    EXPECT_EQ(menu.popups[0].items[0].label, "&Open \"quoted\"...");
    EXPECT_FALSE(menu.popups[0].items[0].checked);
    EXPECT_EQ(menu.popups[0].items[1].command, 0u);  // separator
    EXPECT_EQ(menu.popups[0].items[2].command, 5636u);
    EXPECT_TRUE(menu.popups[0].items[2].checked);
    EXPECT_TRUE(menu.popups[1].items.empty());
}

TEST(LanguageLibraryFormat, ADamagedLibraryIsRefusedWhole) {
    // Several cases begin with a valid line, so a parser that kept what it had read so far would
    // fail here. 65536 is one more than 16 bits hold. The text with the zero byte is built with
    // its length of 13, because a std::string made from the bare literal would end at that byte.
    // In "menu not ended" the single END closes the popup and leaves the menu open.
    const std::pair<const char*, std::string> cases[] = {
        {"unknown line", "STRING 1 a\nTEXT 2 b\n"},
        {"id missing", "STRING  a\n"},
        {"id not a number", "STRING 12x a\n"},
        {"id too large", "STRING 65536 a\n"},
        {"id twice", "STRING 1 a\nSTRING 1 b\n"},
        {"zero byte", std::string("STRING 1 a\0b\n", 13)},
        {"line too long", "STRING 1 " + std::string(3000, 'a') + "\n"},
        {"other menu id", "MENU 4097\nEND\n"},
        {"two menus", "MENU 4096\nEND\nMENU 4096\nEND\n"},
        {"menu not ended", "MENU 4096\nPOPUP \"a\"\nEND\n"},
        {"item outside a popup", "MENU 4096\nITEM 5633 \"a\"\nEND\n"},
        {"internal command 5643", "MENU 4096\nPOPUP \"a\"\nITEM 5643 \"a\"\nEND\nEND\n"},
        {"button id 4127", "MENU 4096\nPOPUP \"a\"\nITEM 4127 \"a\"\nEND\nEND\n"},
        {"label without quotes", "MENU 4096\nPOPUP a\nEND\nEND\n"},
        {"words after a label", "MENU 4096\nPOPUP \"a\"\nITEM 5633 \"a\" ON\nEND\nEND\n"},
        {"string inside the menu", "MENU 4096\nSTRING 1 a\nEND\n"},
        {"too many strings",
         [] {
             std::string t;
             // The ids 0 to 1024 are distinct and below 65536, so neither a repeated nor an
             // oversized id explains the refusal of these 1025 strings.
             for (int i = 0; i < 1025; ++i) t += "STRING " + std::to_string(i) + " x\n";
             return t;
         }()},
    };
    for (const auto& [what, text] : cases) EXPECT_FALSE(LanguageLibrary::parse(text, what)) << what;
}

TEST(PositionFormat, OnlyTwoIntegerConversionsThatFitTheLine) {
    // A plain %d counts as 11 characters, the length of -2147483648, and the line holds 99 besides
    // its ending zero. With 77 letters the sum is 99 and passes, with 78 it is 100 and fails;
    // %99d%d comes to 99 + 11 = 110. Other conversions are refused because two int arguments do
    // not fit them: %s and %n take pointers, %ld takes a long, and %*d uses up an extra argument
    // for its width.
    const std::pair<std::string, bool> cases[] = {
        {"%d/%d", true},
        {"Position %d of %d", true},
        {"%i - %+05d", true},
        {"100%% %d %d", true},
        {"%-20d%20.3d", true},
        // append, not +: GCC 12 warns falsely that moving the sum of a string this long overruns the
        // string's inner buffer, which only short strings use.
        {std::string(77, 'x').append("%d%d"), true},  // 77 + 2 * 11 = 99
        {std::string(78, 'x').append("%d%d"), false},
        {"%99d%d", false},
        {"%d", false},
        {"%d %d %d", false},
        {"%s %d", false},
        {"%n%d%d", false},
        {"%ld/%d", false},
        {"%*d/%d", false},
        {"%#d/%d", false},
        {"%'d/%d", false},
        {"%d/%d%", false},
        {"", false},
    };
    for (const auto& [format, safe] : cases) {
        EXPECT_EQ(isSafePositionFormat(format), safe) << format;
        // Refused formats must not reach snprintf: with two ints as arguments, several of them
        // would be undefined behaviour.
        if (!safe) continue;
        // What the check accepts really fits the 100-byte line for any two positions.
        char line[200];
        // INT_MIN is the longest int in decimal, so two of them are the worst case. snprintf
        // returns the length of the whole text without its ending zero, hence a limit of 99 for a
        // line of 100 bytes.
        EXPECT_LE(std::snprintf(line, sizeof line, format.c_str(), INT_MIN, INT_MIN), 99) << format;
    }
    auto good = LanguageLibrary::parse("STRING 4875 Pos %d / %d\n", "t");
    // An unusable format does not make parse refuse the library; positionFormat() replaces that
    // one string with "%d/%d", just as it does when string 4875 is missing.
    auto bad = LanguageLibrary::parse("STRING 4875 %s%s\n", "t");
    auto none = LanguageLibrary::parse("STRING 1 x\n", "t");
    EXPECT_EQ(good->positionFormat(), "Pos %d / %d");
    EXPECT_EQ(bad->positionFormat(), "%d/%d");
    EXPECT_EQ(none->positionFormat(), "%d/%d");
}

TEST_F(LanguageFolders, EnumerationAcceptsMarkedLibrariesInSearchOrder) {
    writeFile(shipped + "ORVENG.DLL", languageText("English", "1 44"));
    writeFile(shipped + "ORVFRA.DLL", languageText("Fran\xc3\xa7"
                                                   "ais",
                                                   "33 2"));
    writeFile(shipped + "orvnl.dll", languageText("Nederlands", "31"));
    writeFile(shipped + "ORVCODES.DLL", languageText("Codes", "49 41 x -0 7abc"));
    // This mark differs from the accepted one only in letter case, and the next only by a blank at
    // its end. Neither library may appear in the list, so the mark is compared exactly.
    writeFile(shipped + "ORVCASE.DLL", languageText("Case", "1", "", "orvane language dll"));
    writeFile(shipped + "ORVBLANK.DLL", languageText("Blank", "1", "", "Orvane Language DLL "));
    writeFile(shipped + "ORVNOCODE.DLL", "STRING 12288 Orvane Language DLL\nSTRING 12289 No codes\n");
    writeFile(shipped + "ORVBAD.DLL", languageText("Bad", "1", "NONSENSE\n"));
    // A complete library, left out because its file name does not begin with ORV.
    writeFile(shipped + "OTHER.DLL", languageText("Other", "1"));
    std::filesystem::create_directories(shipped + "ORVDIR.DLL");
    // The user's own copy of a library comes first and hides the shipped one of the same name.
    writeFile(user + "orveng.DLL", languageText("My English", "44"));

    VQueue<Language> languages;
    enumerateLanguages(languages);
    // The user's folder comes first, then the shipped one sorted by name. File names are compared
    // without regard to case and reported in capitals without their extension, so orveng.DLL hides
    // ORVENG.DLL and orvnl.dll appears as ORVNL.
    EXPECT_EQ(names(languages), (std::vector<std::string>{"ORVENG", "ORVCODES", "ORVFRA", "ORVNL"}));
    ASSERT_EQ(languages.numberOfElements(), 4);
    EXPECT_EQ(languages.elementAtPosition(1).displayName, "My English");
    EXPECT_EQ(codes(languages.elementAtPosition(1)), (std::vector<unsigned long>{44}));
    // Each word of "49 41 x -0 7abc" gives one code, read from the digits it starts with: "7abc"
    // gives 7, while "x" has none and gives 0, as "-0" does. The word is not dropped, so a list
    // can hold the code 0.
    EXPECT_EQ(codes(languages.elementAtPosition(2)), (std::vector<unsigned long>{49, 41, 0, 0, 7}));
    EXPECT_EQ(languages.elementAtPosition(3).displayName,
              "Fran\xc3\xa7"
              "ais");
    EXPECT_EQ(codes(languages.elementAtPosition(3)), (std::vector<unsigned long>{33, 2}));
}

TEST_F(LanguageFolders, OpenGoesByBareModuleNameOnly) {
    writeFile(shipped + "orvnl.dll", languageText("Nederlands", "31"));
    writeFile(user + "ORVFRA.DLL", "damaged\n");
    writeFile(shipped + "ORVFRA.DLL", languageText("Fran\xc3\xa7"
                                                   "ais",
                                                   "33"));
    // Lies in the parent of both search folders, where "../ORVOUT" would lead from either of them.
    // The library is there and intact, so refusing that name shows that a path is not followed.
    writeFile(root / "ORVOUT.DLL", languageText("Outside", "1"));

    // The name is given in capitals while the file is orvnl.dll: opening ignores the case of file
    // names, as the enumeration does.
    auto nl = LanguageLibrary::open("ORVNL");
    ASSERT_TRUE(nl);
    EXPECT_EQ(nl->loadString(12289), "Nederlands");
    // A damaged copy in the user's folder does not hide the intact shipped one.
    auto fra = LanguageLibrary::open("ORVFRA");
    ASSERT_TRUE(fra);
    EXPECT_EQ(fra->loadString(12290), "33");
    for (const char* refused : {"", "../ORVOUT", "user/../../ORVOUT", "/ORVOUT", "ORVXX"})
        EXPECT_FALSE(LanguageLibrary::open(refused)) << refused;
}

TEST_F(LanguageFolders, SelectionPrefersSavedThenCountryThenFallbackThenFirst) {
    struct Lib {
        const char* name;
        const char* codes;
    };
    struct Case {
        const char* what;
        std::vector<Lib> libs;
        // A std::string and not a char pointer, because two cases hold a zero byte, which a
        // pointer would lose together with what follows it.
        std::string saved;
        unsigned long country;
        std::string chosen;
    };
    // A saved name wins without a look at the list, so "ORVNL" is returned although only ORVENG
    // exists. After that comes the last library that lists the country, then the last one that
    // lists code 1, then the first of the list. For country 41, ORVA, ORVB and ORVC all match and
    // ORVC is taken; for country 7 none matches, and of the two libraries with code 1 the later,
    // ORVB, is chosen.
    const Case cases[] = {
        {"country 33 picks the French", {{"ORVENG", "1"}, {"ORVFRA", "33"}}, "", 33, "ORVFRA"},
        {"another country falls back", {{"ORVENG", "1"}, {"ORVFRA", "33"}}, "", 49, "ORVENG"},
        {"no country known falls back", {{"ORVENG", "1"}, {"ORVFRA", "33"}}, "", 0, "ORVENG"},
        {"two list the country: the later",
         {{"ORVA", "41"}, {"ORVB", "41 1"}, {"ORVC", "41"}},
         "",
         41,
         "ORVC"},
        {"two fallbacks: the later", {{"ORVA", "1"}, {"ORVB", "1"}}, "", 7, "ORVB"},
        {"neither: the first", {{"ORVA", "31"}, {"ORVB", "32"}}, "", 7, "ORVA"},
        {"saved name wins, even when missing", {{"ORVENG", "1"}}, "ORVNL", 1, "ORVNL"},
        {"saved name up to its zero byte", {{"ORVENG", "1"}}, std::string("ORVFRA\0X", 8), 1, "ORVFRA"},
        {"saved name that is only a zero byte chooses", {{"ORVENG", "1"}}, std::string("\0", 1), 0, "ORVENG"},
        {"nothing at all", {}, "", 1, ""},
    };
    for (const Case& c : cases) {
        // Emptied for each case, since libraries left from the case before would be enumerated too
        // and could change the choice.
        std::filesystem::remove_all(shipped);
        std::filesystem::create_directories(shipped);
        for (const Lib& l : c.libs) writeFile(shipped + l.name + ".DLL", languageText(l.name, l.codes));
        VQueue<Language> languages;
        enumerateLanguages(languages);
        EXPECT_EQ(chooseLanguage(c.saved, languages, c.country), c.chosen) << c.what;
    }
}

// A locale that names no country matches no library: not even one whose codes line holds a word that
// is no number (code 0) and comes before the fallback.
TEST_F(LanguageFolders, ALocaleWithoutACountryChoosesTheFallback) {
    // The "x" gives this library the code 0, the same value userCountry() returns for no country.
    // The de_DE case, which does choose it through 49, shows that it is otherwise an ordinary
    // candidate.
    writeFile(shipped + "ORVCODES.DLL", languageText("Codes", "x 49"));
    writeFile(shipped + "ORVENG.DLL", languageText("English", "1 44"));
    writeFile(shipped + "ORVFRA.DLL", languageText("Francais", "33"));
    VQueue<Language> languages;
    enumerateLanguages(languages);
    ASSERT_EQ(names(languages), (std::vector<std::string>{"ORVCODES", "ORVENG", "ORVFRA"}));

    // The fallback is reached in two ways: "fr" and xx_ZZ name no known country, while it_IT gives
    // 39, which none of the three libraries lists. For en_GB, ORVENG is found by its own code 44.
    const std::pair<const char*, const char*> cases[] = {
        {"C", "ORVENG"},
        {"POSIX", "ORVENG"},
        {"C.UTF-8", "ORVENG"},
        {"fr", "ORVENG"},
        {"xx_ZZ.UTF-8", "ORVENG"},
        {"fr_FR.UTF-8", "ORVFRA"},
        {"de_DE.UTF-8", "ORVCODES"},
        {"en_GB.UTF-8", "ORVENG"},
        {"it_IT", "ORVENG"},
    };
    // LC_ALL and LC_MESSAGES go before LANG, so a value inherited from the shell that runs the
    // tests would decide in place of the locales set below.
    ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", std::nullopt);
    for (const auto& [locale, chosen] : cases) {
        SCOPED_TRACE(locale);
        setenv("LANG", locale, 1);
        EXPECT_EQ(chooseLanguage("", languages, userCountry()), chosen);
    }
    unsetenv("LANG");
    EXPECT_EQ(chooseLanguage("", languages, userCountry()), "ORVENG") << "no locale variable set";
}

TEST(LanguageCountry, ComesFromTheLocaleVariables) {
    // The country part decides and what follows it is ignored, so de_DE@euro gives 49 like any
    // other de_DE. The language counts as well for Canada: fr_CA gives 2 and en_CA gives 1.
    // Without a country part, or with an unknown one, the code is 0.
    const std::pair<const char*, unsigned long> locales[] = {
        {"fr_FR.UTF-8", 33},
        {"fr_CA.UTF-8", 2},
        {"en_CA", 1},
        {"en_US.UTF-8", 1},
        {"en_GB", 44},
        {"de_DE@euro", 49},
        {"de_CH.UTF-8", 41},
        {"nl_BE.UTF-8", 32},
        {"nl_NL", 31},
        {"it_IT", 39},
        {"es_ES", 34},
        {"C", 0},
        {"POSIX", 0},
        {"C.UTF-8", 0},
        {"fr", 0},
        {"xx_ZZ", 0},
        {"", 0},
    };
    for (const auto& [locale, code] : locales) EXPECT_EQ(countryOfLocale(locale), code) << locale;

    ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", std::nullopt);
    EXPECT_EQ(userCountry(), 0u);
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(userCountry(), 49u);
    // LANG still says de_DE, so the change from 49 to 33 shows that LC_MESSAGES goes before it.
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(userCountry(), 33u);
    setenv("LC_ALL", "C", 1);  // the first one set decides, even when it names no country
    EXPECT_EQ(userCountry(), 0u);
    setenv("LC_ALL", "", 1);  // an empty one counts as unset
    EXPECT_EQ(userCountry(), 33u);
}

TEST(LanguageFoldersDefault, UserThenInstalledThenTheExecutablesFolder) {
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path());
    std::vector<std::string> folders = languageFolders();
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders.front(), data.path() + "/orvpm/");
    char exe[PATH_MAX] = {};
    // readlink writes no ending zero. The buffer starts out zeroed and one byte less than its size
    // is offered, so the path is always terminated.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(folders.back(), std::filesystem::path(exe).parent_path().string() + "/");

    // Shadows the earlier setting of the same variable. Objects are destroyed in reverse order, so
    // this one ends before the first. Without XDG_DATA_HOME the user's folder is derived from
    // HOME, under .local/share.
    ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", data.path());
    EXPECT_EQ(languageFolders().front(), data.path() + "/.local/share/orvpm/");
}

// The libraries the project ships: complete, consistent and naming what the sound-driver module does.
TEST(ShippedLanguages, HoldEveryStringAndTheEightMenuCommands) {
    std::vector<unsigned long> ids = {4608, 4656, 4672, 4688, 4864, 4874, 4875, 4907, 12288, 12289, 12290};
    // Adds 22 ids to the 11 above, so 33 strings are looked up in each library.
    for (unsigned long id = 4884; id <= 4905; ++id) ids.push_back(id);
    const std::set<unsigned long> commands = {5529, 5633, 5634, 5636, 5637, 5638, 5639, 5640};

    for (const char* file : {"ORVENG.DLL", "ORVFRA.DLL"}) {
        std::string path = std::string(ORV_SHIPPED_LANGUAGES) + "/" + file;
        auto lib = LanguageLibrary::parse(readFile(path), path);
        ASSERT_TRUE(lib) << file;
        for (unsigned long id : ids) {
            EXPECT_TRUE(lib->hasString(id)) << file << " " << id;
            EXPECT_FALSE(lib->loadString(id).empty()) << file << " " << id;
        }
        // The mark in string 12288 must be exactly the program's own text, or the enumeration
        // would leave the library out.
        EXPECT_EQ(lib->loadString(12288), ownString(12288)) << file;
        // Equal only if the library's own format passed the check; a refused one would come back
        // as "%d/%d".
        EXPECT_EQ(lib->positionFormat(), lib->loadString(4875)) << file;

        // A multiset, so that a command placed twice in the menu makes the comparison fail; a set
        // would hide the repetition.
        std::multiset<unsigned long> found;
        bool loopChecked = false;
        for (const MenuPopup& p : lib->menu().popups)
            for (const MenuItem& item : p.items) {
                // Separators have command 0 and are skipped, as they are not among the expected
                // commands.
                if (item.command == 0) continue;
                found.insert(item.command);
                EXPECT_EQ(item.checked, item.command == 5636) << file << " " << item.command;
                loopChecked |= item.checked;
            }
        EXPECT_EQ(found, std::multiset<unsigned long>(commands.begin(), commands.end())) << file;
        EXPECT_TRUE(loopChecked) << file;

        // The digits of the labels name exactly the driver module's rates and amplification levels.
        auto digits = [&](unsigned long id) {
            // Joins all the digits of a label, so that the spelling of a number does not matter:
            // "44,100 Hz" would give "44100". A second number in the same label would be joined on
            // and fail the comparison.
            std::string d;
            for (char c : lib->loadString(id))
                if (c >= '0' && c <= '9') d += c;
            return d;
        };
        EXPECT_EQ(digits(4891), "44100") << file;
        EXPECT_EQ(digits(4892), "22050") << file;
        EXPECT_EQ(digits(4893), "11025") << file;
        EXPECT_EQ(digits(4897), "") << file;  // amplification 0: chosen by the voice count
        EXPECT_EQ(digits(4898), "100") << file;
        EXPECT_EQ(digits(4899), "200") << file;
        EXPECT_EQ(digits(4900), "350") << file;
        EXPECT_EQ(digits(4901), "500") << file;
    }
}

TEST(ShippedLanguages, EnglishIsTheFallbackAndFrenchServesFrance) {
    setLanguageFoldersForTesting({ORV_SHIPPED_LANGUAGES});
    VQueue<Language> languages;
    enumerateLanguages(languages);
    // The queue is already filled, so the folder list can be emptied before the checks, which no
    // longer read any file.
    setLanguageFoldersForTesting({});
    EXPECT_EQ(names(languages), (std::vector<std::string>{"ORVENG", "ORVFRA"}));
    EXPECT_EQ(chooseLanguage("", languages, 0), "ORVENG");
    EXPECT_EQ(chooseLanguage("", languages, 33), "ORVFRA");
    // Code 2 is what a fr_CA locale gives, so French-speaking Canada gets the French library as
    // well, while code 0 above falls back to English.
    EXPECT_EQ(chooseLanguage("", languages, 2), "ORVFRA");
    EXPECT_EQ(chooseLanguage("", languages, 44), "ORVENG");
}

}  // namespace
