/*
 * Decides which folder holds the corpus, then lists and reads its files for the tests. The lookup
 * takes the environment values and the build's folder as arguments, so tests can run it on made-up
 * ones; corpus() feeds it the real environment and keeps the answer. A folder, or the reason there
 * is none, travels in one record, and the listing turns a missing folder into an empty list.
 */
#include "support/corpus.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace selk::test {

namespace fs = std::filesystem;

namespace {

// Case is ignored for "false" only, and "0" must match exactly: "FALSE" counts as unset, "00" as
// set.
bool ciIsSet(const char* envCi) {
    if (!envCi || !*envCi) return false;
    return std::string(envCi) != "0" && strcasecmp(envCi, "false") != 0;
}

// A corpus without a single file is as good as none (a clone whose files were never fetched).
bool holdsFiles(const fs::path& dir) {
    std::error_code ec;
    // The error code keeps an unreadable folder from throwing; the walk ends and the corpus counts
    // as empty.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) return true;
    }
    return false;
}

}  // namespace

CorpusLookup findCorpus(const char* envCorpus, const char* envCi, const fs::path& built) {
    CorpusLookup found;
    const bool ci = ciIsSet(envCi);
    std::error_code ec;
    fs::path dir = built;
    std::string from = "the build's corpus folder";
    if (envCorpus && *envCorpus) {
        dir = envCorpus;
        from = "SELK_CORPUS";
        // Returns before the build's folder gets a chance, so a mistyped SELK_CORPUS cannot
        // quietly test another corpus.
        if (!fs::is_directory(dir, ec)) {
            found.problem = "SELK_CORPUS is " + dir.string() + ", which is not a folder";
            found.fatal = true;
            return found;
        }
    }
    if (!fs::is_directory(dir, ec)) {
        found.problem = "module corpus not found: no folder " + dir.string() + " (" + from +
                        "; set SELK_CORPUS or lay shared/corpus beside the project)";
    } else if (!holdsFiles(dir)) {
        found.problem = "module corpus " + dir.string() + " (" + from + ") holds no files";
    } else {
        found.dir = dir;
        return found;
    }
    found.fatal = ci;
    found.problem += ci ? "; CI is set, so the tests that need it fail" : "; the tests that need it skip";
    return found;
}

const CorpusLookup& corpus() {
    // Filled on the first call; later changes to the environment have no effect.
    static const CorpusLookup found =
        findCorpus(std::getenv("SELK_CORPUS"), std::getenv("CI"), SELK_CORPUS_DIR);
    return found;
}

fs::path corpusDir() {
    return corpus().dir;
}

std::vector<fs::path> corpusFiles(const std::string& group, const std::string& format) {
    std::vector<fs::path> files;
    auto dir = corpusDir();
    if (dir.empty() || !fs::is_directory(dir / group / format)) return files;
    for (auto& e : fs::directory_iterator(dir / group / format)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<unsigned char> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace selk::test
