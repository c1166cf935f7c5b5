// File lists: how long expanding a wildcard takes as the matches grow. Appending and sorting are
// n log n, so ten times the files should cost about ten times the time; the list-file case runs 20,000
// wildcard lines of 11 matches each, 220,000 names in one list. A list of plain names from a folder of
// 50,000 files should cost about one look-up per name, so its time grows with the list and not with the
// folder; names that are not on disk are searched for in the folder, read once for the whole list.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "filelist.h"

namespace {

// A folder holding `count` empty files named in a shuffled order, made once per size and removed
// when the benchmark program ends.
class Folders {
  public:
    ~Folders() {
        for (auto& [count, dir] : made_) std::system(("rm -rf '" + dir + "'").c_str());
    }
    const std::string& withFiles(int count) {
        std::string& dir = made_[count];
        if (!dir.empty()) return dir;
        char tmpl[] = "/tmp/filelist-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        for (int i = 0; i < count; ++i) {
            // A multiplier prime to 1,000,003 spreads the numbers so the folder's order is not the sorted
            // one.
            std::ofstream(dir + "/" + fileName(i));
        }
        return dir;
    }
    // The name of the i-th file made in a folder.
    static std::string fileName(int i) {
        unsigned n = unsigned((uint64_t(i) * 7919u) % 1000003u);
        return "F" + std::to_string(n) + ".MOD";
    }

  private:
    std::map<int, std::string> made_;
};

Folders folders;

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

}  // namespace
