// Damaged and hostile files: every one ends in a result code. Run under the sanitizers, these tests
// also show that no load reads out of bounds or leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memory_internal.h"
#include "support/corpus.h"
#include "support/fixtures.h"

namespace {

using namespace selk::test;

class Robustness : public LibraryTest {};

bool isLoaderResult(int r) {
    return r >= RUX_LOAD_FORMAT && r <= RUX_LOAD_SHORT;
}

void loadEveryWay(const std::vector<unsigned char>& bytes, const std::string& what) {
    using Loader = int32_t (*)(const char*, uint32_t, RuxModule**);
    const Loader loaders[] = {RUXLOADMODULE, RUXLOADMOD, RUXLOADSTM, RUXLOAD669,
                              RUXLOADMTM,    RUXLOADFAR, RUXLOADAMF};
    for (Loader loader : loaders) {
        for (uint32_t options : {0u, RUX_OPT_COMPACT | RUX_OPT_FSPEED}) {
            RuxModule* m = nullptr;
            int r = loadFromMemory(bytes, &m, loader, options);
            EXPECT_TRUE(isLoaderResult(r)) << what << " gave " << r;
            EXPECT_EQ(r >= 0, m != nullptr) << what;
            if (m) {
                EXPECT_GE(m->channelCount, 1) << what;
                EXPECT_LE(m->channelCount, 32) << what;
            }
            freeModule(m);
        }
    }
}

TEST_F(Robustness, BadCorpusFilesGiveResultCodes) {
    SELK_REQUIRE_CORPUS();
    int files = 0;
    for (const char* format : {"mod", "s3m", "stm", "669", "mtm", "far", "amf"}) {
        for (auto& path : corpusFiles("bad", format)) {
            loadEveryWay(readFile(path), path.string());
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

TEST_F(Robustness, EveryTruncationOfAGoodModule) {
    SELK_REQUIRE_CORPUS();
    // The smallest MOD of the corpus, cut at every byte; one file of each other format at a stride.
    auto bytes = readFile(corpusDir() / "good/mod/blue_damage.mod");
    ASSERT_FALSE(bytes.empty());
    for (size_t n = 1; n < bytes.size(); ++n) {
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + long(n));
        RuxModule* m = nullptr;
        int r = loadFromMemory(cut, &m);
        ASSERT_TRUE(isLoaderResult(r)) << "cut at " << n << " gave " << r;
        freeModule(m);
        r = loadFromMemory(cut, &m, RUXLOADMOD);
        ASSERT_TRUE(isLoaderResult(r)) << "cut at " << n << " gave " << r;
        freeModule(m);
    }
    for (const char* format : {"s3m", "stm", "669", "mtm", "far", "amf"}) {
        auto files = corpusFiles("good", format);
        if (files.empty()) continue;
        auto good = readFile(files.front());
        size_t stride = good.size() / 500 + 1;
        for (size_t n = 1; n < good.size(); n += stride) {
            std::vector<unsigned char> cut(good.begin(), good.begin() + long(n));
            RuxModule* m = nullptr;
            int r = loadFromMemory(cut, &m);
            ASSERT_TRUE(isLoaderResult(r)) << files.front() << " cut at " << n << " gave " << r;
            freeModule(m);
        }
    }
}

TEST_F(Robustness, HostileModHeaders) {
    // A tag of 32 channels with a pattern count of 256 and no data behind the header.
    std::vector<unsigned char> f(1084, 0);
    for (int i = 0; i < 128; ++i) f[952 + size_t(i)] = 0xFF;
    f[950] = 0xFF;
    std::memcpy(f.data() + 1080, "32CH", 4);
    loadEveryWay(f, "32CH, 256 patterns, no data");
    // Every instrument claiming 128 KB with loops everywhere, over a file of one pattern.
    std::vector<unsigned char> g(1084 + 1024, 0);
    for (int i = 0; i < 31; ++i) {
        unsigned char* r = g.data() + 20 + 30 * i;
        r[22] = r[23] = 0xFF;
        r[26] = 0x7F;
        r[28] = 0x00;
        r[29] = 0x05;
    }
    g[950] = 1;
    std::memcpy(g.data() + 1080, "M.K.", 4);
    loadEveryWay(g, "huge samples");
}

TEST_F(Robustness, LargeFilesAreReadOnlyAsFarAsNeeded) {
    // 64 MB of zeros, with no allocation above 16 MB allowed: detection reads only the head and finds
    // nothing, and the MOD loader takes it as an untagged MOD, reading no further than a MOD can reach.
    std::vector<unsigned char> big(64u << 20, 0);
    selk::memory::failAllocationsAbove(16u << 20);
    RuxModule* m = nullptr;
    EXPECT_EQ(loadFromMemory(big, &m), RUX_LOAD_FORMAT);
    EXPECT_EQ(loadFromMemory(big, &m, RUXLOADMOD), RUX_LOAD_OK);
    selk::memory::failAllocationsAbove(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fileSize, big.size());
    freeModule(m);
}

}  // namespace
