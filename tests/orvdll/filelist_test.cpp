#include "filelist.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/made_locale.h"
#include "support/pipe_rescue.h"
#include "vqueue.h"

namespace {

std::vector<std::string> names(FileList& list) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= list.numberOfElements(); ++i) out.emplace_back(list.elementAtPosition(i));
    return out;
}

TEST(VQueue, PositionsAreOneBasedAndRefusedOnesThrowTheList) {
    VQueue<int> list;
    EXPECT_EQ(list.numberOfElements(), 0);
    EXPECT_THROW(list.elementAtPosition(1), VQueue<int>*);
    try {
        list.deleteElement(1);
        FAIL();
    } catch (VQueue<int>* thrown) {
        EXPECT_EQ(thrown, &list);
    }

    int a = 1, b = 2, c = 3;
    list.addAsLast(a);
    list.addAsLast(b);
    list.addAsLast(c);
    EXPECT_EQ(&list.elementAtPosition(2), &b);
    list.elementAtPosition(2) = 20;  // the list hands out the caller's object, not a copy
    EXPECT_EQ(b, 20);
    for (int32_t refused : {0, 4, -1}) {
        EXPECT_THROW(list.elementAtPosition(refused), VQueue<int>*) << refused;
        EXPECT_THROW(list.deleteElement(refused), VQueue<int>*) << refused;
    }
    EXPECT_EQ(list.numberOfElements(), 3);

    EXPECT_EQ(list.deleteElement(2), 0);
    EXPECT_EQ(list.numberOfElements(), 2);
    EXPECT_EQ(&list.elementAtPosition(1), &a);
    EXPECT_EQ(&list.elementAtPosition(2), &c);
    EXPECT_EQ(b, 20);  // the element itself is untouched

    list.deleteElement(1);
    list.deleteElement(1);
    EXPECT_EQ(list.numberOfElements(), 0);
    EXPECT_THROW(list.elementAtPosition(1), VQueue<int>*);
    list.addAsLast(a);
    list.addAsLast(a);  // one object twice: two positions, one object
    EXPECT_EQ(&list.elementAtPosition(1), &list.elementAtPosition(2));

    // Appending after the last node or the only one was deleted goes where the chain now ends.
    list.deleteElement(2);
    list.addAsLast(b);
    list.deleteElement(1);
    list.deleteElement(1);
    list.addAsLast(c);
    list.addAsLast(b);
    EXPECT_EQ(list.numberOfElements(), 2);
    EXPECT_EQ(&list.elementAtPosition(1), &c);
    EXPECT_EQ(&list.elementAtPosition(2), &b);
}

class FileListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/filelist-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* f : {"ORVENG.DLL", "orvfra.dll", "other.txt", "twin.txt", "TWIN.TXT",
                              ".ORVHIDDEN.DLL", "sub/ORVNL.DLL"}) {
            std::string path = dir + "/" + f;
            if (std::string(f).find('/') != std::string::npos) mkdir((dir + "/sub").c_str(), 0755);
            std::ofstream(path) << "x";
        }
        mkdir((dir + "/ORVDIR.DLL").c_str(), 0755);
        symlink((dir + "/ORVENG.DLL").c_str(), (dir + "/ORVLINK.DLL").c_str());
        symlink((dir + "/missing").c_str(), (dir + "/ORVBROKEN.DLL").c_str());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(FileListTest, WildcardsMatchRegularFilesWithoutRegardToCaseSortedByName) {
    FileList list;
    EXPECT_EQ(list.loadfilespec((dir + "/ORV*.DLL").c_str()), 0);
    EXPECT_EQ(names(list),
              (std::vector<std::string>{dir + "/ORVENG.DLL", dir + "/ORVLINK.DLL", dir + "/orvfra.dll"}));

    FileList sub;
    EXPECT_EQ(sub.loadfilespec((dir + "/sub/orv?l.dll").c_str()), 0);
    EXPECT_EQ(names(sub), (std::vector<std::string>{dir + "/sub/ORVNL.DLL"}));

    FileList none;
    EXPECT_EQ(none.loadfilespec((dir + "/*.MOD").c_str()), 0);
    EXPECT_EQ(none.loadfilespec((dir + "/nowhere/*").c_str()), 0);
    EXPECT_EQ(none.numberOfElements(), 0);
}

TEST_F(FileListTest, BareWildcardsSearchTheCurrentDirectoryAndRepeatsAppendAgain) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    FileList list;
    list.loadfilespec("orvfra.*");
    list.loadfilespec("orvfra.*");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"orvfra.dll", "orvfra.dll"}));
}

TEST_F(FileListTest, ListFilesExpandEveryWordInOrder) {
    std::ofstream(dir + "/list") << dir << "/sub/*.DLL   " << dir << "/nothing*\n" << dir << "/other.*\n";
    FileList list;
    EXPECT_EQ(list.loadlist((dir + "/list").c_str()), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{dir + "/sub/ORVNL.DLL", dir + "/other.txt"}));
    EXPECT_EQ(list.loadlist((dir + "/no-such-list").c_str()), -1);
    EXPECT_EQ(list.numberOfElements(), 2);
}

// Each row is a list file, its words relative to the test folder; the names expected are relative to
// it too. Every row gives the same names word by word through loadfilespec.
TEST_F(FileListTest, ListFilesMixPlainNamesAndWildcards) {
    struct Row {
        const char* what;
        std::vector<std::string> words;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"list order between words, name order within a wildcard, repeats appended again",
         {"other.txt", "ORV*.DLL", "other.txt", "sub/orvnl.dll", "orvfra.dll"},
         {"other.txt", "ORVENG.DLL", "ORVLINK.DLL", "orvfra.dll", "other.txt", "sub/ORVNL.DLL",
          "orvfra.dll"}},
        {"only regular files, a link by what it points to, no hidden files",
         {"ORVLINK.DLL", "ORVBROKEN.DLL", "ORVDIR.DLL", ".ORVHIDDEN.DLL", "sub", "sub/", "nowhere/other.txt",
          "other.txt/other.txt"},
         {"ORVLINK.DLL"}},
        {"a plain name found without regard to case",
         {"ORVENG.dll", "OTHER.TXT"},
         {"ORVENG.DLL", "other.txt"}},
        {"an exact name is that file alone; otherwise every name differing only in case",
         {"twin.txt", "TWIN.TXT", "Twin.txt", "twin.*"},
         {"twin.txt", "TWIN.TXT", "TWIN.TXT", "twin.txt", "TWIN.TXT", "twin.txt"}},
        {"after a name that is missing, the folder's names answer for the names as written",
         {"nothing.txt", "other.txt", "ORVLINK.DLL", "ORVBROKEN.DLL", "ORVDIR.DLL", "twin.txt", "Twin.txt",
          "orveng.dll", "sub/nothing", "sub/ORVNL.DLL"},
         {"other.txt", "ORVLINK.DLL", "twin.txt", "TWIN.TXT", "twin.txt", "ORVENG.DLL", "sub/ORVNL.DLL"}},
        {"the other wildcards",
         {"[o]ther.txt", "ORVENG.DL?", "sub/*"},
         {"other.txt", "ORVENG.DLL", "sub/ORVNL.DLL"}},
    };
    const char* blanks[] = {" ", "\t", "\r\n", "\v", "\f", "\n\n  "};
    for (const Row& row : rows) {
        std::vector<std::string> expected;
        for (const std::string& name : row.expected) expected.push_back(dir + "/" + name);
        std::string text;
        FileList oneByOne;
        for (size_t i = 0; i < row.words.size(); ++i) {
            text += dir + "/" + row.words[i] + blanks[i % std::size(blanks)];
            EXPECT_EQ(oneByOne.loadfilespec((dir + "/" + row.words[i]).c_str()), 0) << row.what;
        }
        std::ofstream(dir + "/list") << text;
        FileList list;
        EXPECT_EQ(list.loadlist((dir + "/list").c_str()), 0) << row.what;
        EXPECT_EQ(names(list), expected) << row.what;
        EXPECT_EQ(names(oneByOne), expected) << row.what;
    }
}

// Once a missing name has made the folder be read, each of the 15 cases of one name that the folder
// holds lists itself alone, wherever it sorts among the others, and the case it does not hold lists
// them all, in name order.
TEST_F(FileListTest, EachCaseOfOneNameFindsItselfAmongTheOthers) {
    ASSERT_EQ(mkdir((dir + "/cases").c_str(), 0755), 0);
    // The first name, whose other case is missing, shows that the folder tells cases apart.
    ASSERT_TRUE(std::ofstream(dir + "/cases/A.mod") << "x");
    std::vector<std::string> held;
    std::string text = dir + "/cases/nothing\n";
    for (int upper = 0; upper < 16; ++upper) {
        std::string name = "case";
        for (int k = 0; k < 4; ++k)
            if ((upper >> k) & 1) name[k] = char(std::toupper(static_cast<unsigned char>(name[k])));
        if (name == "cAsE") continue;
        ASSERT_TRUE(std::ofstream(dir + "/cases/" + name) << "x") << name;
        held.push_back(dir + "/cases/" + name);
        text += held.back() + "\n";
    }
    text += dir + "/cases/cAsE\n";
    std::vector<std::string> expected = held;
    std::sort(held.begin(), held.end());
    expected.insert(expected.end(), held.begin(), held.end());
    std::ofstream(dir + "/list") << text;
    FileList list;
    EXPECT_EQ(list.loadlist((dir + "/list").c_str()), 0);
    EXPECT_EQ(names(list), expected);
}

// A word is at most 254 characters: a longer one, or one holding a zero byte, names no file, however
// long it is, and the words after it are read as usual.
TEST_F(FileListTest, OverlongWordsAreSkippedAndTheRestIsRead) {
    const std::string longest = dir + "/" + std::string(254 - dir.size() - 1, 'a');
    const std::string tooLong = dir + "/" + std::string(254 - dir.size(), 'b');
    ASSERT_EQ(longest.size(), 254u);
    for (const std::string& path : {longest, tooLong}) ASSERT_TRUE(std::ofstream(path) << "x") << path;
    const std::string endless(1 << 20, 'x');
    std::string text =
        longest + "\n" + tooLong + "\n" + endless + " " + dir + "/other.txt\n" + dir + "/other.txt";
    text += std::string(1, '\0') + "x " + dir + "/orvfra.dll\n" + endless;
    std::ofstream(dir + "/list", std::ios::binary) << text;
    FileList list;
    EXPECT_EQ(list.loadlist((dir + "/list").c_str()), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{longest, dir + "/other.txt", dir + "/orvfra.dll"}));
}

// Only a regular file is a list: a device or a folder is refused like a missing file, without reading
// a byte of it.
TEST_F(FileListTest, ListFilesThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(symlink("/dev/null", (dir + "/null-link").c_str()), 0);
    for (const std::string& path : {std::string("/dev/null"), dir, dir + "/sub/", dir + "/null-link",
                                    dir + "/no-such-list", dir + "/other.txt/list"}) {
        FileList list;
        EXPECT_EQ(list.loadlist(path.c_str()), -1) << path;
        EXPECT_EQ(list.numberOfElements(), 0) << path;
    }
}

// A named pipe is refused before it is opened: opening it would wait for a writer.
TEST_F(FileListTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    selk::test::PipeRescue pipe(dir + "/pipe");
    ASSERT_TRUE(pipe.made());
    FileList list;
    EXPECT_EQ(list.loadlist(pipe.path().c_str()), -1);
    EXPECT_FALSE(pipe.rescued()) << "loadlist waited on the pipe";
}

using selk::test::MadeLocale;
using selk::test::ScopedLocale;

// What a plain name lists from the folder `dir` of `names`: the file of that name alone when there is
// one; otherwise the names that fnmatch takes as the same without regard to case, in name order.
std::vector<std::string> fnmatchFinds(const std::string& dir, std::vector<std::string> names,
                                      const std::string& plain) {
    std::sort(names.begin(), names.end());
    if (std::find(names.begin(), names.end(), plain) != names.end()) return {dir + "/" + plain};
    std::vector<std::string> out;
    for (const std::string& name : names)
        if (fnmatch(plain.c_str(), name.c_str(), FNM_CASEFOLD) == 0) out.push_back(dir + "/" + name);
    return out;
}

// Names outside ASCII, as UTF-8 and as Latin-1 bytes that are not UTF-8, all of them regular files; and
// names that are characters in EUC-JP or Big5 (bytes that are not characters in the other locales).
class FileListOutsideAscii : public ::testing::Test {
  protected:
    static constexpr const char* kNames[] = {
        "\u00E9.mod",                          // é.mod
        "\u00C9.MOD",                          // É.MOD
        "stra\u00DFe.mod",                     // straße.mod
        "STRA\u1E9EE.MOD",                     // STRAẞE.MOD, with the capital sharp s
        "STRASSE.MOD",                         //
        "\u03BB\u03CC\u03B3\u03BF\u03C2.mod",  // λόγος.mod, with the final sigma
        "\u039B\u038C\u0393\u039F\u03A3.MOD",  // ΛΌΓΟΣ.MOD
        "\u043F\u0435\u0441\u043D\u044F.mod",  // песня.mod
        "\u212Aelvin.mod",                     // the Kelvin sign, whose lower case is k
        "chanson\xE9.mod",                     // Latin-1 é, not UTF-8
        "chanson\xC9.mod",                     // Latin-1 É
        "ascii.mod",
        "\xA3\xC1.mod",       // Ａ.mod in EUC-JP, the full-width A
        "\xA3\xE1.MOD",       // ａ.MOD in EUC-JP
        "kyoku\xB6\xCA.mod",  // kyoku曲.mod in EUC-JP
        "\xA4\x41.mod",       // 乙.mod in Big5; its second byte is A
        "\xA4\x61.mod",       // 兀.mod in Big5; its second byte is a
        "\xA2\xCF.mod",       // Ａ.mod in Big5
        "\xA2\xE9.MOD",       // ａ.MOD in Big5
    };
    void SetUp() override {
        char tmpl[] = "/tmp/filelist-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* name : kNames) ASSERT_TRUE(std::ofstream(dir + "/" + name) << "x") << name;
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::vector<std::string> asFnmatchFinds(const std::string& plain) const {
        return fnmatchFinds(dir, {std::begin(kNames), std::end(kNames)}, plain);
    }

    // What one list file of `text` lists (the folder is read once for all its names).
    std::vector<std::string> listed(const std::string& text) const {
        std::ofstream(dir + ".list") << text;
        FileList list;
        EXPECT_EQ(list.loadlist((dir + ".list").c_str()), 0);
        std::remove((dir + ".list").c_str());
        return names(list);
    }

    std::string dir;
};

// Each row is a plain name and the names it lists in a UTF-8 locale and in C. In UTF-8, letters
// outside ASCII have their other case and names that are not UTF-8 are compared byte by byte; in C
// only A to Z have another case.
TEST_F(FileListOutsideAscii, PlainNamesFindTheirOtherCasesByTheLocale) {
    struct Row {
        const char* what;
        std::string plain;
        std::vector<std::string> inUtf8, inC;
    };
    const Row rows[] = {
        {"É against é, in name order", "\u00C9.mod", {"\u00C9.MOD", "\u00E9.mod"}, {"\u00C9.MOD"}},
        {"a name as written is that file alone", "\u00E9.mod", {"\u00E9.mod"}, {"\u00E9.mod"}},
        {"ß and its capital, but not SS",
         "STRA\u00DFE.MOD",
         {"STRA\u1E9EE.MOD", "stra\u00DFe.mod"},
         {"stra\u00DFe.mod"}},
        {"ss is not ß", "strasse.mod", {"STRASSE.MOD"}, {"STRASSE.MOD"}},
        {"Σ is σ and not the final ς",
         "\u03BB\u03CC\u03B3\u03BF\u03C3.MOD",
         {"\u039B\u038C\u0393\u039F\u03A3.MOD"},
         {}},
        {"Cyrillic", "\u041F\u0415\u0421\u041D\u042F.MOD", {"\u043F\u0435\u0441\u043D\u044F.mod"}, {}},
        {"an ASCII name finds the Kelvin sign", "KELVIN.MOD", {"\u212Aelvin.mod"}, {}},
        {"a name that is not UTF-8, byte by byte",
         "CHANSON\xE9.MOD",
         {"chanson\xE9.mod"},
         {"chanson\xE9.mod"}},
        {"UTF-8 é is not Latin-1 é", "chanson\u00E9.mod", {}, {}},
        {"ASCII alone", "ASCII.MOD", {"ascii.mod"}, {"ascii.mod"}},
    };
    for (const char* locale : {"C.UTF-8", "C"}) {
        ScopedLocale scoped(locale);
        ASSERT_TRUE(scoped.set()) << locale;
        const bool utf8 = std::string(locale) != "C";
        std::string text;
        std::vector<std::string> all;
        for (const Row& row : rows) {
            std::vector<std::string> expected;
            for (const std::string& name : utf8 ? row.inUtf8 : row.inC) expected.push_back(dir + "/" + name);
            EXPECT_EQ(expected, asFnmatchFinds(row.plain)) << locale << ": " << row.what;
            FileList one;
            EXPECT_EQ(one.loadfilespec((dir + "/" + row.plain).c_str()), 0);
            EXPECT_EQ(names(one), expected) << locale << ": " << row.what;
            text += dir + "/" + row.plain + "\n";
            all.insert(all.end(), expected.begin(), expected.end());
        }
        EXPECT_EQ(listed(text), all) << locale;
    }
}

// The locales below, made with localedef where the system does not have them, once per test program.
const MadeLocale& made(const std::string& source, const std::string& charmap) {
    static std::map<std::string, std::unique_ptr<MadeLocale>> made;
    std::unique_ptr<MadeLocale>& locale = made[source + "." + charmap];
    if (!locale) locale = std::make_unique<MadeLocale>(source, charmap);
    return *locale;
}

// The tests below run in the locale of their parameter: C and C.UTF-8 as the system has them; in
// ja_JP.EUC-JP, where every byte of a character of two or three has its high bit set, and in
// zh_TW.BIG5, where the second byte of a character may be an ASCII letter, made with localedef. A locale
// that cannot be made skips the test, saying why.
class FileListInLocale : public FileListOutsideAscii, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        const std::string& name = GetParam();
        if (name == "C" || name == "C.UTF-8") {
            scoped.emplace(name);
        } else {
            std::string::size_type dot = name.find('.');
            const MadeLocale& locale = made(name.substr(0, dot), name.substr(dot + 1));
            if (!locale.made()) GTEST_SKIP() << name << " cannot be made here: " << locale.why();
            scoped.emplace(locale);
        }
        ASSERT_TRUE(scoped->set()) << name;
        FileListOutsideAscii::SetUp();
    }
    std::optional<ScopedLocale> scoped;
};

std::string localeTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Every name of the folder, and each in upper and in lower case, lists what fnmatch finds for it, as
// one list.
TEST_P(FileListInLocale, EveryCaseOfEveryNameListsWhatFnmatchFinds) {
    // A name that does not decode, or whose other case the locale cannot write, changes case byte by
    // byte, as the C functions do.
    auto recased = [](const std::string& name, bool upper) {
        std::string out = name;
        for (char& c : out)
            c = char(upper ? std::toupper(static_cast<unsigned char>(c))
                           : std::tolower(static_cast<unsigned char>(c)));
        std::wstring chars(name.size() + 1, L'\0');
        size_t count = std::mbstowcs(chars.data(), name.c_str(), chars.size());
        if (count == static_cast<size_t>(-1)) return out;
        chars.resize(count);
        for (wchar_t& c : chars) c = wchar_t(upper ? std::towupper(c) : std::towlower(c));
        std::string written(chars.size() * MB_CUR_MAX + 1, '\0');
        size_t length = std::wcstombs(written.data(), chars.c_str(), written.size());
        if (length == static_cast<size_t>(-1)) return out;
        written.resize(length);
        return written;
    };
    std::string text;
    std::vector<std::string> expected;
    for (const char* name : kNames) {
        for (const std::string& plain : {std::string(name), recased(name, true), recased(name, false)}) {
            text += dir + "/" + plain + "\n";
            std::vector<std::string> found = asFnmatchFinds(plain);
            expected.insert(expected.end(), found.begin(), found.end());
        }
    }
    EXPECT_EQ(listed(text), expected);
}

// Random folders of names made of ASCII letters in both cases, characters of EUC-JP and of Big5 (some
// with another case, some whose second byte is an ASCII letter) and bytes that begin a character but
// end none. Each name, changed in the case of some of its parts, and names that are not there, list
// what fnmatch finds for them: one by one, and as one list after a name that is missing (where the
// folder's names answer for each).
TEST_P(FileListInLocale, RandomFoldersListWhatFnmatchFinds) {
    struct Part {
        std::string bytes, otherCase;
    };
    const Part parts[] = {
        {"a", "A"},
        {"k", "K"},
        {"z", "Z"},
        {"1", ""},
        {".", ""},
        {"\xA3\xC1", "\xA3\xE1"},  // Ａ ａ in EUC-JP
        {"\xA6\xA1", "\xA6\xC1"},  // Α α in EUC-JP
        {"\xB6\xCA", ""},          // 曲 in EUC-JP
        {"\x8E\xB1", ""},          // half-width ｱ in EUC-JP
        {"\x8F\xB0\xA1", ""},      // 丂 in EUC-JP
        {"\xA4\x41", "\xA4\x61"},  // 乙 兀 in Big5
        {"\xA2\xCF", "\xA2\xE9"},  // Ａ ａ in Big5
        {"\xA4", ""},
        {"\x8E", ""},
        {"\xE9", ""},
    };
    std::mt19937 random(20261218);
    auto pick = [&](size_t count) { return size_t(random() % count); };
    for (int folder = 0; folder < 6; ++folder) {
        SCOPED_TRACE("folder " + std::to_string(folder));
        const std::string sub = dir + "/" + std::to_string(folder);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::vector<std::vector<size_t>> partsHeld;
        std::vector<std::string> held;
        auto spell = [&](const std::vector<size_t>& chosen, bool recase) {
            std::string name;
            for (size_t i : chosen) {
                const Part& part = parts[i];
                name += recase && !part.otherCase.empty() && pick(2) ? part.otherCase : part.bytes;
            }
            return name;
        };
        while (held.size() < 120) {
            std::vector<size_t> chosen(1 + pick(5));
            for (size_t& i : chosen) i = pick(std::size(parts));
            std::string name = spell(chosen, false);
            if (name[0] == '.' || std::find(held.begin(), held.end(), name) != held.end()) continue;
            ASSERT_TRUE(std::ofstream(sub + "/" + name) << "x");
            partsHeld.push_back(chosen);
            held.push_back(name);
        }
        std::vector<std::string> plains;
        for (const std::vector<size_t>& chosen : partsHeld) plains.push_back(spell(chosen, true));
        for (int i = 0; i < 30; ++i) {
            std::vector<size_t> chosen(1 + pick(4));
            for (size_t& part : chosen) part = pick(std::size(parts));
            plains.push_back("x" + spell(chosen, true));
        }
        std::string text = sub + "/nothing\n";
        std::vector<std::string> expected;
        for (const std::string& plain : plains) {
            std::vector<std::string> found = fnmatchFinds(sub, held, plain);
            FileList one;
            EXPECT_EQ(one.loadfilespec((sub + "/" + plain).c_str()), 0);
            EXPECT_EQ(names(one), found) << ::testing::PrintToString(plain);
            text += sub + "/" + plain + "\n";
            expected.insert(expected.end(), found.begin(), found.end());
        }
        // The lists are long: only where they part is told.
        std::vector<std::string> got = listed(text);
        auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(g == got.end() && e == expected.end())
            << "the list parts from fnmatch at name " << (g - got.begin()) << ": "
            << (g == got.end() ? "(end)" : ::testing::PrintToString(*g)) << " against "
            << (e == expected.end() ? "(end)" : ::testing::PrintToString(*e));
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, FileListInLocale,
                         ::testing::Values("C", "C.UTF-8", "ja_JP.EUC-JP", "zh_TW.BIG5"), localeTestName);

// Each row is a plain name and the names it lists in EUC-JP or Big5. In EUC-JP every byte of a
// character of more than one has its high bit set: a name that decodes is compared character by
// character, one that does not byte by byte. In Big5 fnmatch takes two characters as the same also
// where only the case of their second byte differs.
class FileListInMadeLocale : public FileListInLocale {};

TEST_P(FileListInMadeLocale, PlainNamesFindTheirOtherCases) {
    struct Row {
        const char* locale;
        const char* what;
        std::string plain;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"ja_JP.EUC-JP",
         "full-width Ａ finds ａ, in name order",
         "\xA3\xC1.MOD",
         {"\xA3\xC1.mod", "\xA3\xE1.MOD"}},
        {"ja_JP.EUC-JP", "a name as written is that file alone", "\xA3\xE1.MOD", {"\xA3\xE1.MOD"}},
        {"ja_JP.EUC-JP", "ASCII letters beside a kanji", "KYOKU\xB6\xCA.MOD", {"kyoku\xB6\xCA.mod"}},
        {"ja_JP.EUC-JP",
         "A4 is no character before A: byte by byte",
         "\xA4\x41.MOD",
         {"\xA4\x41.mod", "\xA4\x61.mod"}},
        {"ja_JP.EUC-JP", "Big5's Ａ and ａ are other characters here", "\xA2\xE9.mod", {"\xA2\xE9.MOD"}},
        {"ja_JP.EUC-JP", "UTF-8 É is no character here: byte by byte", "\u00C9.mod", {"\u00C9.MOD"}},
        {"zh_TW.BIG5",
         "乙 finds 兀, whose second byte is a in place of A",
         "\xA4\x41.MOD",
         {"\xA4\x41.mod", "\xA4\x61.mod"}},
        {"zh_TW.BIG5", "a name as written is that file alone", "\xA4\x61.mod", {"\xA4\x61.mod"}},
        {"zh_TW.BIG5", "full-width Ａ finds ａ", "\xA2\xCF.MOD", {"\xA2\xCF.mod", "\xA2\xE9.MOD"}},
        {"zh_TW.BIG5", "ASCII letters beside a character", "KYOKU\xB6\xCA.MOD", {"kyoku\xB6\xCA.mod"}},
    };
    std::string text;
    std::vector<std::string> all;
    for (const Row& row : rows) {
        if (row.locale != GetParam()) continue;
        std::vector<std::string> expected;
        for (const std::string& name : row.expected) expected.push_back(dir + "/" + name);
        EXPECT_EQ(expected, asFnmatchFinds(row.plain)) << row.what;
        FileList one;
        EXPECT_EQ(one.loadfilespec((dir + "/" + row.plain).c_str()), 0);
        EXPECT_EQ(names(one), expected) << row.what;
        text += dir + "/" + row.plain + "\n";
        all.insert(all.end(), expected.begin(), expected.end());
    }
    EXPECT_EQ(listed(text), all);
}

INSTANTIATE_TEST_SUITE_P(Locales, FileListInMadeLocale, ::testing::Values("ja_JP.EUC-JP", "zh_TW.BIG5"),
                         localeTestName);

TEST(FileList, AddfileKeepsItsOwnCopy) {
    FileList list;
    std::string name(300, 'n');  // beyond 254 characters: a name of any length is kept whole
    EXPECT_EQ(list.addfile(name.c_str()), 0);
    name[0] = 'x';
    EXPECT_EQ(std::string(list.elementAtPosition(1)), std::string(300, 'n'));
}

}  // namespace
