// Small fixtures for the player's own files: a temporary folder removed with everything in it, an
// environment variable set for one test, and the text of a profile or a language library built from
// the bytes a test names.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvtest-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // `name` below the folder, with a trailing '/' when it names a folder the caller makes.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// ALSA configurations for runs that need ALSA to start or not: `withNull` makes ALSA's null device the
// default one, `withNone` has no default device at all.
struct AlsaConfigs {
    explicit AlsaConfigs(const TempDir& dir) : withNull(dir / "null.conf"), withNone(dir / "none.conf") {
        writeFile(withNull, "pcm.!default { type null }\n");
        writeFile(withNone, "# no devices\n");
    }
    const std::string withNull;
    const std::string withNone;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or, with nullopt, unsets) one variable until the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// What the program writes to its standard error (file descriptor 2) while the capture lasts.
class CapturedStderr {
  public:
    CapturedStderr() : file_(std::tmpfile()) {
        std::fflush(stderr);
        if (file_) saved_ = ::dup(2);
        if (saved_ >= 0) ::dup2(::fileno(file_), 2);
    }
    ~CapturedStderr() {
        restore();
        if (file_) std::fclose(file_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Ends the capture; the lines written, each without its line end.
    std::vector<std::string> lines() {
        restore();
        std::vector<std::string> out;
        if (!file_) return out;
        std::rewind(file_);
        std::string line;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            if (c != '\n') {
                line += char(c);
                continue;
            }
            out.push_back(line);
            line.clear();
        }
        if (!line.empty()) out.push_back(line);
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

// A profile file: each entry (application, key, value) as one hex line of the store's format.
inline std::string profileText(const std::vector<std::vector<std::string>>& entries) {
    auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        if (bytes.empty()) return std::string("-");
        std::string out;
        for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
        return out;
    };
    std::string text = "ORV-PROFILE 1\n";
    for (const auto& e : entries)
        text += "V " + hex(e.at(0)) + " " + hex(e.at(1)) + " " + hex(e.at(2)) + "\n";
    return text;
}

// A language library accepted by the player, with these display name, country codes and extra lines.
inline std::string languageText(const std::string& displayName, const std::string& codes,
                                const std::string& extra = std::string(),
                                const std::string& marker = "Orvane Language DLL") {
    return "STRING 12288 " + marker + "\nSTRING 12289 " + displayName + "\nSTRING 12290 " + codes + "\n" +
           extra;
}

}  // namespace orv::test
