// Load throughput: every corpus MOD loaded from a memory file, reported as bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "selk.h"

namespace {

// Reads the module files into memory once, registers each buffer as a named memory file, and times
// only the loading and releasing of those names, so that disk speed stays out of the figure. Both
// benchmarks run loadAll and differ just in the option word it passes to the loaders. Buffers,
// names and streams outlive the timed loop; the streams are closed after it, while the buffers
// still exist.
std::vector<std::vector<unsigned char>> corpusMods() {
    namespace fs = std::filesystem;
    fs::path dir =
        std::getenv("SELK_CORPUS") ? fs::path(std::getenv("SELK_CORPUS")) : fs::path(SELK_CORPUS_DIR);
    std::vector<std::vector<unsigned char>> files;
    // A missing folder gives an empty list, which loadAll reports as a skipped benchmark.
    if (!fs::is_directory(dir / "good/mod")) return files;
    for (auto& e : fs::directory_iterator(dir / "good/mod")) {
        std::ifstream in(e.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

void loadAll(benchmark::State& state, uint32_t options) {
    INITGENERALFILESYS(0);
    auto files = corpusMods();
    if (files.empty()) {
        state.SkipWithError("module corpus not found (../shared/corpus or $SELK_CORPUS)");
        return;
    }
    std::vector<GenStream*> streams;
    std::vector<std::string> names;
    size_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        names.push_back("MEMORY:bench" + std::to_string(i));
        streams.push_back(
            CREATEMEMORYFILEFROMBUFFER(names.back().c_str(), files[i].data(), uint32_t(files[i].size())));
        total += files[i].size();
    }
    for (auto _ : state) {
        for (auto& name : names) {
            RuxModule* m = nullptr;
            int32_t r = RUXLOADMODULE(name.c_str(), options, &m);
            // A negative result from the first loader sends the same name and options to the
            // second.
            if (r < 0) r = RUXLOADMOD(name.c_str(), options, &m);
            benchmark::DoNotOptimize(m);
            if (m) {
                // The module's contents go first, since this call still needs the structure that
                // MEMFREE then releases.
                RUXFREEMODULE(m);
                MEMFREE(m);
            }
        }
    }
    // total is the size of one pass over the corpus, hence the multiplication by the number of
    // passes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    for (GenStream* s : streams) CLOSEMEMORYFILE(s);
}

void BM_LoadCorpusMods(benchmark::State& state) {
    loadAll(state, 0);
}
void BM_LoadCorpusModsCompact(benchmark::State& state) {
    loadAll(state, RUX_OPT_COMPACT);
}

BENCHMARK(BM_LoadCorpusMods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCorpusModsCompact)->Unit(benchmark::kMillisecond);

}  // namespace
