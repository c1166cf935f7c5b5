// File lists: how long expanding a wildcard takes as the matches grow. Appending and sorting are
// n log n, so ten times the files should cost about ten times the time; the list-file case runs 20,000
// wildcard lines of 11 matches each, 220,000 names in one list. A list of plain names from a folder of
// 50,000 files should cost about one look-up per name, so its time grows with the list and not with the
// folder; names that are not on disk are searched for in the folder, read once for the whole list.
// The same holds for a folder of 100,000 names outside ASCII (chanson0007919é.mod), in a UTF-8 locale
// and in C: a list of 100,000 plain names from it, in another case or not there at all, should take at
// most three times as long as listing the whole folder with "*" (BM_ListAccentedFolder): once the folder
// has been read for the first name, the others are looked up in its names, with no call to the system.
// A folder of every letter case of abcdefghijklmnop.mod, 65,536 names of one folding, listed name by
// name after one name that is missing should also take at most three times as long as listing it with
// "*" (BM_ListCaseVariantFolder): each name finds its own entry without going through the others.
// In ja_JP.EUC-JP (made with localedef for the run), a folder of 20,000 names like
// kyoku曲0007919.mod listed name by name in upper case after a name that is missing should also take
// at most three times as long as listing it with "*" (BM_ListEucFolder): there, as in UTF-8, the names
// are found by their folding.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "filelist.h"
#include "support/made_locale.h"

namespace {

// Names of files made for a folder: F7919.MOD, names outside ASCII like chanson0007919é.mod, the
// letter cases of one name (ABcdefghijklmnop.mod), or EUC-JP names like kyoku曲0007919.mod.
enum class Names { ascii, accented, cases, euc };

// A folder holding `count` empty files named in a shuffled order, made once per size and kind of name
// and removed when the benchmark program ends.
class Folders {
  public:
    ~Folders() {
        for (auto& [key, dir] : made_) std::system(("rm -rf '" + dir + "'").c_str());
    }
    const std::string& withFiles(int count, Names names = Names::ascii) {
        std::string& dir = made_[{count, names}];
        if (!dir.empty()) return dir;
        char tmpl[] = "/tmp/filelist-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        for (int i = 0; i < count; ++i) std::ofstream(dir + "/" + fileName(i, names));
        return dir;
    }
    // The name of the i-th file made in a folder.
    static std::string fileName(int i, Names names = Names::ascii) {
        if (names == Names::cases) {
            // Bit k of i puts the k-th letter in upper case.
            std::string name = "abcdefghijklmnop.mod";
            for (int k = 0; k < 16; ++k)
                if ((i >> k) & 1) name[k] = char(std::toupper(static_cast<unsigned char>(name[k])));
            return name;
        }
        // A multiplier prime to 1,000,003 spreads the numbers so the folder's order is not the sorted one.
        unsigned n = unsigned((uint64_t(i) * 7919u) % 1000003u);
        if (names == Names::ascii) return "F" + std::to_string(n) + ".MOD";
        std::string digits = std::string(7 - std::to_string(n).size(), '0') + std::to_string(n);
        if (names == Names::euc) return "kyoku\xB6\xCA" + digits + ".mod";  // 曲 in EUC-JP
        return "chanson" + digits + "\xC3\xA9.mod";                         // é
    }

  private:
    std::map<std::pair<int, Names>, std::string> made_;
};

// The locale a benchmark runs in is set for its run: name matching follows LC_CTYPE.
using selk::test::ScopedLocale;

Folders folders;

// ja_JP.EUC-JP, made on first use and removed when the benchmark program ends.
const selk::test::MadeLocale& eucJp() {
    static const selk::test::MadeLocale made("ja_JP", "EUC-JP");
    return made;
}

void BM_LoadFilespec(benchmark::State& st) {
    const std::string wildcard = folders.withFiles(int(st.range(0))) + "/*.MOD";
    for (auto _ : st) {
        FileList list;
        list.loadfilespec(wildcard.c_str());
        benchmark::DoNotOptimize(list.numberOfElements());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoadFilespec)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LoadList(benchmark::State& st) {
    const std::string dir = folders.withFiles(11);
    const std::string listFile = dir + ".list";
    {
        std::ofstream out(listFile);
        for (int64_t i = 0; i < st.range(0); ++i) out << dir << "/*.MOD\n";
    }
    for (auto _ : st) {
        FileList list;
        list.loadlist(listFile.c_str());
        benchmark::DoNotOptimize(list.numberOfElements());
    }
    std::remove(listFile.c_str());
    st.SetItemsProcessed(st.iterations() * st.range(0) * 11);
}
BENCHMARK(BM_LoadList)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A list file of `names` plain names (no wildcard) from a folder of 50,000 files, one per line: the
// files in the order they were made, starting over after the last one, so the 220,000-name list names
// every file four or five times. With `missing`, the names are in lower case, which no file has exactly:
// each is then searched for in the folder without regard to case.
void loadPlainList(benchmark::State& st, bool missing) {
    constexpr int kFolder = 50000;
    const std::string dir = folders.withFiles(kFolder);
    const std::string listFile = dir + (missing ? ".lower.list" : ".plain.list");
    {
        std::ofstream out(listFile);
        for (int64_t i = 0; i < st.range(0); ++i) {
            std::string name = Folders::fileName(int(i % kFolder));
            if (missing)
                for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            out << dir << '/' << name << '\n';
        }
    }
    for (auto _ : st) {
        FileList list;
        list.loadlist(listFile.c_str());
        if (list.numberOfElements() != st.range(0)) st.SkipWithError("a name was not found");
        benchmark::DoNotOptimize(list.numberOfElements());
    }
    std::remove(listFile.c_str());
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
void BM_LoadPlainList(benchmark::State& st) {
    loadPlainList(st, false);
}
BENCHMARK(BM_LoadPlainList)->Arg(1000)->Arg(4000)->Arg(220000)->Unit(benchmark::kMillisecond);
void BM_LoadPlainListOtherCase(benchmark::State& st) {
    loadPlainList(st, true);
}
BENCHMARK(BM_LoadPlainListOtherCase)->Arg(1000)->Arg(4000)->Arg(220000)->Unit(benchmark::kMillisecond);

// Every name of `dir`, which holds `count` files, listed with "*": the yardstick for the lists of plain
// names from that folder.
void listWholeFolder(benchmark::State& st, const std::string& dir, int count) {
    const std::string wildcard = dir + "/*";
    for (auto _ : st) {
        FileList list;
        list.loadfilespec(wildcard.c_str());
        if (list.numberOfElements() != count) st.SkipWithError("a name was not found");
    }
    st.SetItemsProcessed(st.iterations() * count);
}

// The list file `listFile` of `names` names, expected to list `expected` files; removed at the end.
void loadListFile(benchmark::State& st, const std::string& listFile, int64_t names, int64_t expected) {
    for (auto _ : st) {
        FileList list;
        list.loadlist(listFile.c_str());
        if (list.numberOfElements() != expected) st.SkipWithError("not the names expected");
    }
    std::remove(listFile.c_str());
    st.SetItemsProcessed(st.iterations() * names);
}

constexpr int kAccentedFolder = 100000;

// The yardstick for the lists below: every name of the folder of 100,000 names outside ASCII, listed
// with "*", in C (0) and in a UTF-8 locale (1).
void BM_ListAccentedFolder(benchmark::State& st) {
    ScopedLocale locale(st.range(0) != 0 ? "C.UTF-8" : "C");
    if (!locale.set()) return st.SkipWithError("no such locale");
    listWholeFolder(st, folders.withFiles(kAccentedFolder, Names::accented), kAccentedFolder);
}
BENCHMARK(BM_ListAccentedFolder)->ArgNames({"utf8"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A list file of `names` plain names from the folder of 100,000 names outside ASCII, none of them on
// disk as written, so that each is searched for in the folder: with `missing` 0, the folder's names in
// upper case (CHANSON0007919É.MOD; in C only the ASCII letters change, as only they have another case
// there), each found once; with 1, names ending in .xm, which no file has. In C (utf8 0) and in a UTF-8
// locale (1).
void BM_LoadAccentedPlainList(benchmark::State& st) {
    const bool missing = st.range(1) != 0;
    const bool utf8 = st.range(2) != 0;
    ScopedLocale locale(utf8 ? "C.UTF-8" : "C");
    if (!locale.set()) return st.SkipWithError("no such locale");
    const std::string dir = folders.withFiles(kAccentedFolder, Names::accented);
    const std::string listFile = dir + ".accented.list";
    {
        std::ofstream out(listFile);
        for (int64_t i = 0; i < st.range(0); ++i) {
            std::string name = Folders::fileName(int(i % kAccentedFolder), Names::accented);
            if (missing) {
                name.replace(name.size() - 3, 3, "xm");
            } else {
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (utf8) name.replace(name.find("\xC3\xA9"), 2, "\xC3\x89");  // é to É
            }
            out << dir << '/' << name << '\n';
        }
    }
    loadListFile(st, listFile, st.range(0), missing ? 0 : st.range(0));
}
BENCHMARK(BM_LoadAccentedPlainList)
    ->ArgNames({"names", "missing", "utf8"})
    ->ArgsProduct({{1000, 100000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The yardstick for the list below: the folder of the `names` letter cases of abcdefghijklmnop.mod
// (16,384: the cases of its first 14 letters), listed with "*".
void BM_ListCaseVariantFolder(benchmark::State& st) {
    const int count = int(st.range(0));
    listWholeFolder(st, folders.withFiles(count, Names::cases), count);
}
BENCHMARK(BM_ListCaseVariantFolder)
    ->ArgNames({"names"})
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);

// A list file of every name of that folder, as written: with `missing` 1, after a name the folder does
// not hold, so that the folder is read first and its names answer for the others, each of which shares
// its folding with every other.
void BM_LoadCaseVariantList(benchmark::State& st) {
    const int count = int(st.range(0));
    const bool missing = st.range(1) != 0;
    const std::string dir = folders.withFiles(count, Names::cases);
    const std::string listFile = dir + ".cases.list";
    {
        std::ofstream out(listFile);
        if (missing) out << dir << "/nothing.mod\n";
        for (int i = 0; i < count; ++i) out << dir << '/' << Folders::fileName(i, Names::cases) << '\n';
    }
    loadListFile(st, listFile, count, count);
}
BENCHMARK(BM_LoadCaseVariantList)
    ->ArgNames({"names", "missing"})
    ->ArgsProduct({{16384, 65536}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

constexpr int kEucFolder = 20000;

// The yardstick for the list below: the folder of 20,000 EUC-JP names, listed with "*" in
// ja_JP.EUC-JP.
void BM_ListEucFolder(benchmark::State& st) {
    if (!eucJp().made()) return st.SkipWithError(("no ja_JP.EUC-JP: " + eucJp().why()).c_str());
    ScopedLocale locale(eucJp());
    if (!locale.set()) return st.SkipWithError("ja_JP.EUC-JP does not load");
    listWholeFolder(st, folders.withFiles(kEucFolder, Names::euc), kEucFolder);
}
BENCHMARK(BM_ListEucFolder)->Unit(benchmark::kMillisecond);

// A list file of a name the folder does not hold, then every name of the folder of EUC-JP names in
// upper case (KYOKU曲0007919.MOD), each found once among the names of the folder, in ja_JP.EUC-JP.
void BM_LoadEucOtherCaseList(benchmark::State& st) {
    if (!eucJp().made()) return st.SkipWithError(("no ja_JP.EUC-JP: " + eucJp().why()).c_str());
    ScopedLocale locale(eucJp());
    if (!locale.set()) return st.SkipWithError("ja_JP.EUC-JP does not load");
    const std::string dir = folders.withFiles(kEucFolder, Names::euc);
    const std::string listFile = dir + ".euc.list";
    {
        std::ofstream out(listFile);
        out << dir << "/nothing.mod\n";
        for (int i = 0; i < kEucFolder; ++i) {
            std::string name = Folders::fileName(i, Names::euc);
            for (char& c : name)
                if (static_cast<unsigned char>(c) < 0x80)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
            out << dir << '/' << name << '\n';
        }
    }
    loadListFile(st, listFile, kEucFolder, kEucFolder);
}
BENCHMARK(BM_LoadEucOtherCaseList)->Unit(benchmark::kMillisecond);

}  // namespace
