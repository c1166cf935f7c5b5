// Where the tests find the module corpus, and when its absence fails a run instead of skipping tests.
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using selk::test::CorpusLookup;
using selk::test::findCorpus;

// The corpus this run uses; scripts/test.sh runs this test first so that the log names the folder.
TEST(Corpus, Present) {
    // The macro returns from the test when there is no folder, so the line below prints only a
    // folder that was found.
    SELK_REQUIRE_CORPUS();
    std::cout << "module corpus: " << selk::test::corpusDir().string() << "\n";
}

class CorpusLookupTest : public ::testing::Test {
  protected:
    // Lays out one folder with a file deep inside, one with subfolders only, and a plain file. The
    // path "missing" used below is never created.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("selk-corpus-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root_ / "full" / "good" / "mod");
        std::ofstream(root_ / "full" / "good" / "mod" / "a.mod") << "M.K.";
        // Subfolders without a file: the lookup has to search for files, since a check for
        // directory entries would take this for a corpus.
        fs::create_directories(root_ / "empty" / "good" / "mod");
        std::ofstream(root_ / "file") << "not a folder";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(CorpusLookupTest, FolderSkipOrFailure) {
    // The cases keep c_str() pointers into these strings, so the strings must outlive the table
    // and stay unchanged.
    const std::string full = (root_ / "full").string(), empty = (root_ / "empty").string(),
                      file = (root_ / "file").string(), missing = (root_ / "missing").string();
    struct Case {
        const char* what;
        // Null stands for an unset variable and "" for one set to nothing; the lookup treats both
        // alike.
        const char* env;  // SELK_CORPUS
        const char* ci;   // CI
        std::string built;
        bool found;
        bool fatal;
        std::string named;  // a folder the problem names
    };
    // In the row with SELK_CORPUS on an empty folder, the folder passes the first check, holds no
    // files and is fatal because CI is "yes". The full build folder in that row shows that there
    // is no fallback. The last two rows are fatal with CI unset.
    const Case cases[] = {
        {"build's folder", nullptr, nullptr, full, true, false, ""},
        {"SELK_CORPUS first", full.c_str(), "true", missing, true, false, ""},
        {"empty SELK_CORPUS is unset", "", nullptr, full, true, false, ""},
        {"missing, outside CI", nullptr, nullptr, missing, false, false, missing},
        {"missing, CI", nullptr, "true", missing, false, true, missing},
        {"missing, CI=false", nullptr, "false", missing, false, false, missing},
        {"missing, CI=0", nullptr, "0", missing, false, false, missing},
        {"missing, empty CI", nullptr, "", missing, false, false, missing},
        {"empty folder, outside CI", nullptr, nullptr, empty, false, false, empty},
        {"empty folder, CI", nullptr, "1", empty, false, true, empty},
        {"SELK_CORPUS empty folder, CI", empty.c_str(), "yes", full, false, true, empty},
        {"SELK_CORPUS a file", file.c_str(), nullptr, full, false, true, file},
        {"SELK_CORPUS missing", missing.c_str(), nullptr, full, false, true, missing},
    };
    for (const Case& c : cases) {
        // The expectations below do not stop the loop, so the trace tells which row a failure
        // belongs to.
        SCOPED_TRACE(c.what);
        CorpusLookup l = findCorpus(c.env, c.ci, c.built);
        EXPECT_EQ(!l.dir.empty(), c.found);
        if (c.found) {
            EXPECT_TRUE(l.problem.empty());
        } else {
            // Compared only without a folder, where the flag has a meaning; the message must then
            // contain the path that was tried.
            EXPECT_EQ(l.fatal, c.fatal);
            EXPECT_NE(l.problem.find(c.named), std::string::npos) << l.problem;
        }
    }
}

}  // namespace
