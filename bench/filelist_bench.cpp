// File lists: how long expanding a wildcard takes as the matches grow. Appending and sorting are
// n log n, so ten times the files should cost about ten times the time; the list-file case runs 20,000
// wildcard lines of 11 matches each, 220,000 names in one list.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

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
            unsigned n = unsigned((uint64_t(i) * 7919u) % 1000003u);
            std::ofstream(dir + "/F" + std::to_string(n) + ".MOD");
        }
        return dir;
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

}  // namespace
