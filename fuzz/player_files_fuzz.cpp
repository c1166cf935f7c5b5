// Fuzz target for the player's own files: the same bytes as a language library, as a profile and as a
// position format. Nothing may crash or read out of bounds; what is accepted must keep its promises.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "language.h"
#include "profile_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > LanguageLibrary::kMaxFileBytes) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);

    if (auto lib = LanguageLibrary::parse(bytes, "fuzz")) {
        for (const MenuPopup& p : lib->menu().popups)
            for (const MenuItem& item : p.items)
                if (item.command != 0 && (item.command < 5529 || item.command > 5640)) std::abort();
        // Whatever the library says, the position line fits its 100 bytes.
        char line[512];
        if (std::snprintf(line, sizeof line, lib->positionFormat().c_str(), INT_MIN, INT_MIN) > 99)
            std::abort();
    }

    if (isSafePositionFormat(bytes)) {
        char line[512];
        if (std::snprintf(line, sizeof line, bytes.c_str(), INT_MIN, INT_MAX) > 99) std::abort();
    }

    // An accepted profile writes back to the same entries.
    std::vector<ProfileStore::Entry> entries, again;
    if (ProfileStore::parse(bytes, entries)) {
        if (!ProfileStore::parse(ProfileStore::serialise(entries), again) || again.size() != entries.size())
            std::abort();
        for (size_t i = 0; i < entries.size(); ++i)
            if (again[i].application != entries[i].application || again[i].key != entries[i].key ||
                again[i].value != entries[i].value)
                std::abort();
    }
    return 0;
}
