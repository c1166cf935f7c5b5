// The module corpus beside the project: real files nobody here wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace selk::test {

// Where the corpus is, or why there is none.
struct CorpusLookup {
    std::filesystem::path dir;  // the folder used; empty when there is none
    std::string problem;        // without a folder: what was looked for, and where
    bool fatal = false;         // without a folder: fail the tests that need it instead of skipping them
};

// The corpus from $SELK_CORPUS (envCorpus) or else the build's folder. SELK_CORPUS naming something that
// is not a folder is always fatal; a missing or empty corpus is fatal when CI is set (envCi neither
// empty, "0" nor "false"), so that a CI run cannot pass with the corpus tests silently skipped.
CorpusLookup findCorpus(const char* envCorpus, const char* envCi, const std::filesystem::path& built);

// findCorpus for this process's environment and build, looked up once.
const CorpusLookup& corpus();

// The corpus folder, or empty when there is none.
std::filesystem::path corpusDir();

// The files of corpus/<group>/<format>/ (group "good" or "bad"), sorted by name.
std::vector<std::filesystem::path> corpusFiles(const std::string& group, const std::string& format);

std::vector<unsigned char> readFile(const std::filesystem::path& p);

}  // namespace selk::test

// Skips the running test when the corpus is not there, naming the folder looked for; fails it instead
// where a missing corpus is a fault (CI, or SELK_CORPUS naming no folder).
#define SELK_REQUIRE_CORPUS()                                                  \
    do {                                                                       \
        const ::selk::test::CorpusLookup& selkCorpus = ::selk::test::corpus(); \
        if (selkCorpus.dir.empty()) {                                          \
            if (selkCorpus.fatal) GTEST_FAIL() << selkCorpus.problem;          \
            GTEST_SKIP() << selkCorpus.problem;                                \
        }                                                                      \
    } while (0)
