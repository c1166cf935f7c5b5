// modinfo and modplay as a user meets them: their answers to --help and to wrong command lines, the
// texts for files they cannot load, and file names taken from where they are started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"
#include "support/convert.h"
#include "support/fixtures.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace selk::test;
using selk::tools::loadFailure;

std::vector<uint8_t> shortSong() {
    ModBuilder b;
    b.samples[0].data = std::vector<int8_t>(64, 10);
    b.cell(0, 0, 0, 428, 1);
    return b.bytes();
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ToolTexts : public LibraryTest {};

TEST_F(ToolTexts, OneTextPerLoadResult) {
    writeTemp("cut.mod", {'M', '.'});
    fs::create_directory(tempDir_ / "folder.mod");
    const std::string missing = (tempDir_ / "nothere.mod").string(), cut = (tempDir_ / "cut.mod").string(),
                      folder = (tempDir_ / "folder.mod").string();
    struct Case {
        std::string path;
        int32_t result;
        std::string text;
    };
    const Case cases[] = {
        {missing, RUX_LOAD_FILE, "no such file or not readable (No such file or directory)"},
        {folder, RUX_LOAD_FILE, "no such file or not readable (Is a directory)"},
        {cut, RUX_LOAD_FILE, "damaged or truncated"},
        {cut, RUX_LOAD_FORMAT, "not a module of a known format"},
        {cut, RUX_LOAD_NOMEM, "out of memory"},
        {cut, RUX_LOAD_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.result));
        EXPECT_EQ(loadFailure(c.path.c_str(), c.result), c.text);
    }
    EXPECT_EQ(selk::tools::clockTime(0), "0:00");
    EXPECT_EQ(selk::tools::clockTime(76800), "0:07");
    EXPECT_EQ(selk::tools::clockTime(36000000), "60:00");
}

class Tools : public LibraryTest {
  protected:
    ProcessResult run(const char* program, std::vector<std::string> args, const fs::path& dir) {
        args.insert(args.begin(), fs::path(program).filename().string());
        return runProgram(program, args, dir.string());
    }
};

TEST_F(Tools, CommandLines) {
    writeTemp("notes.txt", {'h', 'i', '\n'});
    writeTemp("song.mod", shortSong());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // part of the standard output
        std::string err;  // part of the standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: ", ""},
        {{"-h", "song.mod"}, 0, "Usage: ", ""},
        {{}, 2, "", "no module file given\nTry '"},
        {{"--loud", "song.mod"}, 2, "", "unknown option --loud\nTry '"},
        {{"song.mod", "other.mod"}, 2, "", "one module file at a time"},
        {{"nothere.mod"}, 1, "", "nothere.mod: no such file or not readable (No such file or directory)\n"},
        {{"notes.txt"}, 1, "", "notes.txt: not a module of a known format\n"},
    };
    for (const char* program : {SELK_MODINFO, SELK_MODPLAY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + (c.args.empty() ? "" : c.args[0]));
            ProcessResult r = run(program, c.args, tempDir_);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(has(r.out, c.out)) << r.out;
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
        }
    }
}

// File names on the command line mean the caller's folder: the module is read from it and the WAV file
// written into it; a WAV file that cannot be created is named with the system's reason.
TEST_F(Tools, ModplayWritesWhereItWasStarted) {
    writeTemp("song.mod", shortSong());
    ProcessResult r = run(SELK_MODPLAY, {"-w", "out.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::file_size(tempDir_ / "out.wav") > 44);
    // The song's length is known before it plays.
    EXPECT_TRUE(has(r.out, "song.mod: ")) << r.out;
    EXPECT_TRUE(has(r.out, ", 0:07\n")) << r.out;

    r = run(SELK_MODPLAY, {"-w", "nowhere/out.wav", "song.mod"}, tempDir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "cannot write nowhere/out.wav: No such file or directory")) << r.err;
    EXPECT_FALSE(fs::exists(tempDir_ / "nowhere"));
}

}  // namespace
