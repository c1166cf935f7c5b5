// ProfileStore: a small store of byte-exact values addressed by application and key, kept in one file.
// Values may be empty or hold zero bytes. A missing file is an empty store; a damaged or foreign file
// is read as empty too. Saving replaces the file atomically (a temporary file renamed over it), so a
// crash or a full disk never leaves half a profile behind.
#ifndef ORV_PROFILE_STORE_H
#define ORV_PROFILE_STORE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class ProfileStore {
  public:
    struct Entry {
        std::string application;
        std::string key;
        std::string value;
    };

    // Limits on what is read: anything beyond them makes the file count as damaged.
    static constexpr size_t kMaxFileBytes = 1 << 20;
    static constexpr size_t kMaxEntries = 1024;
    static constexpr size_t kMaxFieldBytes = 16384;

    // Reads `path` (nothing is created until save()).
    explicit ProfileStore(std::string path);

    // True when the file existed but could not be understood (it was read as empty).
    bool damaged() const { return wasDamaged; }
    bool containsApplication(const std::string& application) const;
    void setDefaultApplication(const std::string& application) { defaultApplication = application; }
    // Key operations address the default application.
    bool containsKey(const std::string& key) const;
    std::optional<std::string> elementWithKey(const std::string& key) const;
    void addOrReplaceElementWithKey(const std::string& key, const std::string& value);

    // Writes the store to its file, creating the missing folders; false when it could not (the old
    // file then stays as it was).
    bool save() const;

    // The store's file text for these bytes, and its parse (false for a damaged text); for the fuzzer.
    static std::string serialise(const std::vector<Entry>& entries);
    static bool parse(const std::string& bytes, std::vector<Entry>& entries);

  private:
    const Entry* find(const std::string& application, const std::string& key) const;

    std::string path;
    std::string defaultApplication;
    std::vector<Entry> entries;
    bool wasDamaged = false;
};

#endif
