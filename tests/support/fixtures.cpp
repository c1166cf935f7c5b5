/*
 * Gives each test a fresh file layer and a folder of its own, and loads modules from byte vectors
 * through named memory files. Modules passed to keep() are freed in TearDown, so a test must not
 * free them itself.
 */
#include "support/fixtures.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "memory/memory_internal.h"

namespace selk::test {

void LibraryTest::SetUp() {
    // Disarms a failure left over from an earlier test before the initialisation below can run
    // into it.
    selk::memory::failAllocation(0);
    ASSERT_EQ(INITGENERALFILESYS(0), 0);
    // The process id separates test processes running at once, the counter the tests within one.
    static std::atomic<int> serial{0};
    tempDir_ = std::filesystem::temp_directory_path() /
               ("selk-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(tempDir_);
}

void LibraryTest::TearDown() {
    for (RuxModule*& m : kept_) freeModule(m);
    kept_.clear();
    selk::memory::failAllocation(0);
    selk::memory::failAllocationsAbove(0);
    std::error_code ec;
    // With the error code, a folder that cannot be removed does not throw out of the teardown.
    std::filesystem::remove_all(tempDir_, ec);
}

std::string LibraryTest::writeTemp(const std::string& name, const std::vector<unsigned char>& bytes) {
    auto p = tempDir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
}

RuxModule* LibraryTest::keep(RuxModule* m) {
    if (m) kept_.push_back(m);
    return m;
}

RuxModule* LibraryTest::loadKept(const std::vector<unsigned char>& bytes,
                                 int32_t (*loader)(const char*, uint32_t, RuxModule**), uint32_t options,
                                 int expect) {
    RuxModule* m = nullptr;
    EXPECT_EQ(loadFromMemory(bytes, &m, loader, options), expect);
    return keep(m);
}

int loadFromMemory(const std::vector<unsigned char>& bytes, RuxModule** out,
                   int32_t (*loader)(const char*, uint32_t, RuxModule**), uint32_t options) {
    static std::atomic<int> serial{0};
    std::string name = "MEMORY:test-module-" + std::to_string(serial++);
    GenStream* s = CREATEMEMORYFILEFROMBUFFER(name.c_str(), bytes.data(), uint32_t(bytes.size()));
    // Lies outside the loader results the tests expect, so a failed memory file is not mistaken
    // for one.
    if (!s) return -100;
    int r = loader(name.c_str(), options, out);
    CLOSEMEMORYFILE(s);
    return r;
}

void freeModule(RuxModule*& m) {
    if (!m) return;
    RUXFREEMODULE(m);
    // The record is a block of its own, released after its contents. Setting the reference to null
    // makes a second call harmless.
    MEMFREE(m);
    m = nullptr;
}

}  // namespace selk::test
