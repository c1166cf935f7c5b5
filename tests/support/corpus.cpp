#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace selk::test {

std::filesystem::path corpusDir() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("SELK_CORPUS"); env && fs::is_directory(env)) return env;
    fs::path built = SELK_CORPUS_DIR;
    return fs::is_directory(built) ? built : fs::path();
}

std::vector<std::filesystem::path> corpusFiles(const std::string& group, const std::string& format) {
    std::vector<std::filesystem::path> files;
    auto dir = corpusDir();
    if (dir.empty() || !std::filesystem::is_directory(dir / group / format)) return files;
    for (auto& e : std::filesystem::directory_iterator(dir / group / format)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<unsigned char> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace selk::test
