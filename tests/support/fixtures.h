// Fixtures shared by the tests: a fresh file layer, temporary files, memory files, allocation failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selk.h"

namespace selk::test {

// A file layer with room for 20 files at the start of every test, and no injected allocation failure.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A file with these bytes in the test's own temporary folder; its path.
    std::string writeTemp(const std::string& name, const std::vector<unsigned char>& bytes);
    // Keeps a loaded module (and its record) until the test ends; returns it.
    RuxModule* keep(RuxModule* m);
    // Loads the bytes as a memory file through the loader, expects the result `expect` and keeps the
    // module; null when nothing loaded.
    RuxModule* loadKept(const std::vector<unsigned char>& bytes,
                        int32_t (*loader)(const char*, uint32_t, RuxModule**), uint32_t options = 0,
                        int expect = RUX_LOAD_OK);
    std::filesystem::path tempDir_;

  private:
    std::vector<RuxModule*> kept_;
};

// Loads the bytes as a "MEMORY:" file through the given loader; the loader's result. The memory file is
// gone again when this returns.
int loadFromMemory(const std::vector<unsigned char>& bytes, RuxModule** out,
                   int32_t (*loader)(const char*, uint32_t, RuxModule**) = RUXLOADMODULE,
                   uint32_t options = 0);

// Frees a loaded module and its record.
void freeModule(RuxModule*& m);

}  // namespace selk::test
