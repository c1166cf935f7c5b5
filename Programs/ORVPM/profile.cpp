#include "profile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "ownstrings.h"
#include "profile_store.h"
#include "selkwrapper.h"

namespace {

// The eight one-byte-or-DART settings in the order both operations handle them.
enum class Setting { channels, samplingRate, resolution, driver, amplification, quality, dart, detect };

struct SettingKey {
    unsigned long keyId;
    Setting setting;
};

constexpr SettingKey kSettings[] = {
    {4866, Setting::channels}, {4867, Setting::samplingRate},  {4868, Setting::resolution},
    {4869, Setting::driver},   {4870, Setting::amplification}, {4871, Setting::quality},
    {4872, Setting::dart},     {4873, Setting::detect},
};

// Stores a read value through the wrapper's setter, then checks what the getter gives back. The value
// stays stored even when it fails: the start-up's defaults then apply (with detection on, the driver
// chooses the output format itself).
bool storeAndCheck(SELK& selk, Setting setting, const std::string& value) {
    if (setting == Setting::dart) {
        if (value.size() != 4) return false;
        uint32_t raw = 0;
        for (int i = 3; i >= 0; --i) raw = raw << 8 | static_cast<unsigned char>(value[i]);
        // Minus one in unsigned arithmetic: the stored bytes 00 00 00 80 must not overflow.
        selk.setDARTBuffer(static_cast<int32_t>(raw - 1u));
        return selk.getDARTBuffer() < 65536;
    }
    if (value.size() != 1) return false;
    char v = static_cast<char>(static_cast<unsigned char>(value[0]) - 1);
    switch (setting) {
        case Setting::channels: {
            unsigned c = selk.setChannels(v).getChannels();
            return c == 1 || c == 2;
        }
        case Setting::samplingRate:
            return selk.setSamplingRate(v).getSamplingRate() <= 2;
        case Setting::resolution: {
            unsigned r = selk.setResolution(v).getResolution();
            return r == 1 || r == 2;
        }
        case Setting::driver: {
            unsigned d = selk.setDriver(v).getDriver();
            return d == 12 || d == 14 || d == 16;
        }
        case Setting::amplification:
            return selk.setAmplification(v).getAmplification() <= 4;
        case Setting::quality:
            return selk.setQuality(v).getQuality() <= 1;
        case Setting::detect:
            return selk.setDetect(v).getDetect() <= 1;
        case Setting::dart:
            break;
    }
    return false;
}

// A one-character text of the setting + 1: code 0 ends the text at once, so 255 is written empty.
std::string oneByte(unsigned value) {
    char c = static_cast<char>((value + 1) & 0xFF);
    return c == 0 ? std::string() : std::string(1, c);
}

std::string currentValue(SELK& selk, Setting setting) {
    switch (setting) {
        case Setting::channels:
            return oneByte(selk.getChannels());
        case Setting::samplingRate:
            return oneByte(selk.getSamplingRate());
        case Setting::resolution:
            return oneByte(selk.getResolution());
        case Setting::driver:
            // The user's choice, not a fallback that ran because the chosen device was missing this time.
            return oneByte(selk.getChosenDriver());
        case Setting::amplification:
            return oneByte(selk.getAmplification());
        case Setting::quality:
            return oneByte(selk.getQuality());
        case Setting::detect:
            return oneByte(selk.getDetect());
        case Setting::dart: {
            uint32_t raw = static_cast<uint32_t>(selk.getDARTBuffer()) + 1u;
            std::string bytes(4, '\0');
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(raw >> (8 * i) & 0xFF);
            return bytes;
        }
    }
    return std::string();
}

std::string absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // The base-directory rules ignore a relative setting.
    return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string homeFolder() {
    std::string home = absoluteEnv("HOME");
    if (!home.empty()) return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return std::string();
}

}  // namespace

std::string profilePath() {
    std::string base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = homeFolder();
        // Without a home there is no place of the user's own: no profile, rather than one in a folder
        // that others can write to.
        if (home.empty()) return std::string();
        base = home + "/.config";
    }
    return base + "/orvpm/" + ownString(4864);
}

int readProfile(SELK& selk, std::string& language, std::string& lastDirectory) {
    std::string path = profilePath();
    if (path.empty()) return 0;
    ProfileStore profile(path);
    if (!profile.containsApplication(ownString(4865))) return 0;
    profile.setDefaultApplication(ownString(4865));

    std::optional<std::string> value = profile.elementWithKey(ownString(4908));
    if (!value) return 0;
    language = *value;
    value = profile.elementWithKey(ownString(4909));
    if (!value) return 0;
    lastDirectory = value->substr(0, value->find('\0'));

    for (const SettingKey& k : kSettings) {
        value = profile.elementWithKey(ownString(k.keyId));
        if (!value || !storeAndCheck(selk, k.setting, *value)) return 0;
    }
    return 1;
}

int writeProfile(SELK& selk, const std::string& language, const std::string& lastDirectory) {
    std::string path = profilePath();
    if (path.empty()) return 1;
    ProfileStore profile(path);
    profile.setDefaultApplication(ownString(4865));
    profile.addOrReplaceElementWithKey(ownString(4908), language);
    profile.addOrReplaceElementWithKey(ownString(4909), lastDirectory.substr(0, lastDirectory.find('\0')));
    for (const SettingKey& k : kSettings)
        profile.addOrReplaceElementWithKey(ownString(k.keyId), currentValue(selk, k.setting));
    // The player has nothing to tell the user when the profile cannot be written: the settings are
    // then simply not kept.
    profile.save();
    return 1;
}
