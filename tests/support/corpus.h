// The module corpus beside the project: real files nobody here wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace selk::test {

// The corpus folder, or empty when it is absent (tests that need it then skip, saying so).
std::filesystem::path corpusDir();

// The files of corpus/<group>/<format>/ (group "good" or "bad"), sorted by name.
std::vector<std::filesystem::path> corpusFiles(const std::string& group, const std::string& format);

std::vector<unsigned char> readFile(const std::filesystem::path& p);

}  // namespace selk::test

// Skips the running test when the corpus is not there.
#define SELK_REQUIRE_CORPUS()                                                                      \
    do {                                                                                           \
        if (::selk::test::corpusDir().empty())                                                     \
            GTEST_SKIP() << "module corpus not found (set SELK_CORPUS or lay shared/corpus beside " \
                            "the project); this test needs it";                                    \
    } while (0)
