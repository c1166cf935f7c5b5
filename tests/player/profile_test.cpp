/*
 * Checks how the player's settings are written to ORV.INI and read back, first through readProfile
 * and writeProfile and at the end through the text format of ProfileStore itself. Numbers are
 * stored as their value plus one, and a read goes through the keys in a fixed order and stops at
 * the first bad one, keeping what it had already set. Several tests therefore look at the wrapper
 * after a failed read as well as at the result. The fixture directs the configuration folder to a
 * temporary one, so the user's own profile is not touched.
 */
#include "profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "profile_store.h"
#include "selkwrapper.h"
#include "support/player_files.h"

namespace {

using orv::test::profileText;
using orv::test::readFile;
using orv::test::ScopedEnv;
using orv::test::TempDir;
using orv::test::writeFile;

const std::string kApp = "ORV";
// The byte 0x82 is the accented e of the DOS code pages. Keys are matched byte for byte, so these
// must not be turned into UTF-8. A hex escape takes in every hex digit that follows it; here the
// next letter is never one of a to f.
const std::string kLangue = "Langue", kChemin = "Chemin", kCanaux = "Canaux", kFrequence = "Fr\x82quence",
                  kResolution = "R\x82solution", kPilote = "Pilote", kAmplification = "Amplification",
                  kQualite = "Qualit\x82", kDart = "Buffer DART", kDetect = "Auto d\x82tection";

// A complete, valid profile in the order the player writes it; each setting distinct from 0 so a key
// the read never reached shows as 0 in the wrapper.
std::vector<std::pair<std::string, std::string>> validKeys() {
    // Each number is one more than the setting: 0x11 is 17 and gives driver 16, and the bytes 01
    // 10 00 00 are 4097, lowest byte first, and give 4096. The explicit length 4 is needed because
    // the literal would otherwise end at its first zero byte. Detection's 1 gives 0, so for that
    // setting only the result of the read shows whether it was reached.
    return {{kLangue, "ORVFRA"},
            {kChemin, "/home/me/mods/"},
            {kCanaux, std::string("\x03")},
            {kFrequence, std::string("\x02")},
            {kResolution, std::string("\x03")},
            {kPilote, std::string("\x11")},
            {kAmplification, std::string("\x03")},
            {kQualite, std::string("\x02")},
            {kDart, std::string("\x01\x10\x00\x00", 4)},
            {kDetect, std::string("\x01")}};
}

// The fields stand in the order in which the read visits the keys. In the tables below, a read
// that stops early therefore shows as zeros from some column onwards. Changing the order here
// changes the meaning of every braced list.
struct Settings {
    int channels, rate, resolution, driver, amplification, quality;
    long dart;
    int detect;
    bool operator==(const Settings&) const = default;
};

// Filled by position, so the getters must follow the order of the fields.
Settings settingsOf(const SELK& s) {
    return {s.getChannels(),      s.getSamplingRate(), s.getResolution(), s.getDriver(),
            s.getAmplification(), s.getQuality(),      s.getDARTBuffer(), s.getDetect()};
}

// GoogleTest finds this through the namespace of Settings and prints readable values when a
// comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Settings& s) {
    return o << "{ch " << s.channels << " rate " << s.rate << " res " << s.resolution << " drv " << s.driver
             << " amp " << s.amplification << " q " << s.quality << " dart " << s.dart << " det " << s.detect
             << "}";
}

class ProfileTest : public ::testing::Test {
  protected:
    // Declared first because the two members below use its path while they are being initialised.
    TempDir home;
    ScopedEnv config{"XDG_CONFIG_HOME", home.path()};
    std::string file = home / "orvpm/ORV.INI";

    // Puts all pairs under one application, in the order given; a different application name
    // yields a profile that is valid but not the player's.
    void writeKeys(const std::vector<std::pair<std::string, std::string>>& keys,
                   const std::string& app = kApp) {
        std::vector<std::vector<std::string>> entries;
        for (const auto& [k, v] : keys) entries.push_back({app, k, v});
        writeFile(file, profileText(entries));
    }
};

TEST_F(ProfileTest, LivesInThePlayersFolderOfTheUsersConfiguration) {
    EXPECT_EQ(profilePath(), home.path() + "/orvpm/ORV.INI");
    {
        // These settings last until the closing brace, after which XDG_CONFIG_HOME points to the
        // fixture's folder again; the write further down depends on that. HOME is redirected too,
        // so the fallback path also stays inside the temporary folder.
        ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv h("HOME", home.path());
        EXPECT_EQ(profilePath(), home.path() + "/.config/orvpm/ORV.INI");
        // A relative setting is ignored, as the base-directory rules say.
        ScopedEnv relative("XDG_CONFIG_HOME", std::string("relative/dir"));
        EXPECT_EQ(profilePath(), home.path() + "/.config/orvpm/ORV.INI");
    }
    // The file and its folder appear with the first write.
    EXPECT_FALSE(std::filesystem::exists(file));
    SELK selk;
    writeProfile(selk, "ORVENG", "");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// Stored bytes -> read result, the wrapper's settings afterwards (0 where the read never got), the texts.
TEST_F(ProfileTest, ReadStopsAtTheFirstMissingMisSizedOrOutOfRangeKey) {
    // What validKeys reads back as.
    const Settings all{2, 1, 2, 16, 2, 1, 4096, 0};
    struct Case {
        const char* what;
        std::map<std::string, std::optional<std::string>> change;  // nullopt: key left out
        int result;
        Settings after;
        std::string language = "ORVFRA";
        std::string directory = "/home/me/mods/";
    };
    // A value is stored in the wrapper before its range is checked, so a key that fails its range
    // still leaves its number: the digit '2' is byte 50 and leaves 49. A key of the wrong length
    // leaves 0 instead. The byte 0x00 wraps to 255, while DART is a signed 32-bit number, so four
    // zero bytes give -1, which passes because only the upper limit of 65535 stops it.
    const Case cases[] = {
        {"every key valid", {}, 1, all},
        {"channels byte 0x04 is stored as 3, later keys unread",
         {{kCanaux, std::string("\x04")}},
         0,
         {3, 0, 0, 0, 0, 0, 0, 0}},
        {"channels as the digit '2' gives 49", {{kCanaux, std::string("2")}}, 0, {49, 0, 0, 0, 0, 0, 0, 0}},
        {"channels stored with a terminator fails the length test",
         {{kCanaux, std::string("\x03\x00", 2)}},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"rate byte 0x00 gives 255", {{kFrequence, std::string("\x00", 1)}}, 0, {2, 255, 0, 0, 0, 0, 0, 0}},
        {"rate index 2", {{kFrequence, std::string("\x03")}}, 1, {2, 2, 2, 16, 2, 1, 4096, 0}},
        {"driver 14", {{kPilote, std::string("\x0f")}}, 1, {2, 1, 2, 14, 2, 1, 4096, 0}},
        {"driver 13 fails", {{kPilote, std::string("\x0e")}}, 0, {2, 1, 2, 13, 0, 0, 0, 0}},
        {"amplification 5 fails", {{kAmplification, std::string("\x06")}}, 0, {2, 1, 2, 16, 5, 0, 0, 0}},
        {"DART 2048", {{kDart, std::string("\x01\x08\x00\x00", 4)}}, 1, {2, 1, 2, 16, 2, 1, 2048, 0}},
        {"DART 65536 fails before detection is read",
         {{kDart, std::string("\x01\x00\x01\x00", 4)}},
         0,
         {2, 1, 2, 16, 2, 1, 65536, 0}},
        {"DART -1 passes the signed test",
         {{kDart, std::string("\x00\x00\x00\x00", 4)}},
         1,
         {2, 1, 2, 16, 2, 1, -1, 0}},
        {"DART 0x80000000 - 1 wraps to the largest size and fails",
         {{kDart, std::string("\x00\x00\x00\x80", 4)}},
         0,
         {2, 1, 2, 16, 2, 1, 0x7FFFFFFF, 0}},
        {"DART of one byte fails", {{kDart, std::string("\x01")}}, 0, {2, 1, 2, 16, 2, 1, 0, 0}},
        {"detection 2 fails", {{kDetect, std::string("\x03")}}, 0, {2, 1, 2, 16, 2, 1, 4096, 2}},
        {"only detection missing: seven settings stored",
         {{kDetect, std::nullopt}},
         0,
         {2, 1, 2, 16, 2, 1, 4096, 0}},
        {"empty language and directory are accepted", {{kLangue, ""}, {kChemin, ""}}, 1, all, "", ""},
        {"directory cut at its first zero byte",
         {{kChemin, std::string("/a/\0b", 5)}},
         1,
         all,
         "ORVFRA",
         "/a/"},
        {"language missing: nothing else read",
         {{kLangue, std::nullopt}},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         "",
         ""},
        {"a key in other letter case is missing",
         {{kCanaux, std::nullopt}, {"canaux", std::string("\x03")}},
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> keys;
        // Keeps the order of validKeys: a key without a change keeps its valid value, one changed
        // to nullopt is dropped, and the others get the new bytes.
        for (auto [k, v] : validKeys()) {
            auto it = c.change.find(k);
            if (it == c.change.end())
                keys.emplace_back(k, v);
            else if (it->second)
                keys.emplace_back(k, *it->second);
        }
        // Adds changed keys that validKeys does not have, such as "canaux". The search keeps a key
        // that was already replaced above from being entered twice.
        for (const auto& [k, v] : c.change)
            if (v && std::none_of(keys.begin(), keys.end(), [&](auto& p) { return p.first == k; }))
                keys.emplace_back(k, *v);
        writeKeys(keys);
        // New for every case; values left from the case before would hide where this read stopped.
        SELK selk;
        std::string language, directory;
        EXPECT_EQ(readProfile(selk, language, directory), c.result) << c.what;
        EXPECT_EQ(settingsOf(selk), c.after) << c.what;
        EXPECT_EQ(language, c.language) << c.what;
        EXPECT_EQ(directory, c.directory) << c.what;
    }
}

TEST_F(ProfileTest, NoProfileOrNoApplicationOrADamagedFileIsAnIncompleteProfile) {
    // A readable file starts with the line "ORV-PROFILE 1", followed by V lines with application,
    // key and value in hex. The cases break one rule each: three digits in a field, a fourth
    // field, a raw zero byte, or a size beyond the limit, where the header line alone takes the
    // file over it.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"no file", [] {}},
        {"keys under another application",
         [&] {
             std::vector<std::pair<std::string, std::string>> keys = validKeys();
             writeKeys(keys, "ORW");
         }},
        {"not a profile", [&] { writeFile(file, "[ORV]\nCanaux=2\n"); }},
        {"odd hex digits", [&] { writeFile(file, "ORV-PROFILE 1\nV 4f5 41 41\n"); }},
        {"a field too many",
         [&] {
             writeFile(file, profileText({{"ORV", "Langue", "x"}}) + "V 41 41 41 41\n");
         }},
        {"zero byte in the text", [&] { writeFile(file, std::string("ORV-PROFILE 1\nV 4f\0 41 41\n", 24)); }},
        {"larger than the limit",
         [&] { writeFile(file, "ORV-PROFILE 1\n" + std::string(ProfileStore::kMaxFileBytes, '#')); }},
        {"a folder in its place", [&] { std::filesystem::create_directories(file); }},
    };
    for (const auto& [what, make] : cases) {
        // Each case begins without a profile. The case "no file" creates nothing itself and would
        // otherwise read what the case before it left.
        std::filesystem::remove_all(home.path() + "/orvpm");
        make();
        SELK selk;
        // Filled beforehand to show that a read which fails at the start leaves the caller's
        // language alone, rather than clearing it.
        std::string language = "keep", directory = "keep";
        EXPECT_EQ(readProfile(selk, language, directory), 0) << what;
        EXPECT_EQ(settingsOf(selk), (Settings{0, 0, 0, 0, 0, 0, 0, 0})) << what;
        EXPECT_EQ(language, "keep") << what;
    }
}

TEST_F(ProfileTest, WriteCreatesAllTenKeysAndReadsBackByteExact) {
    SELK selk;
    // Amplification 4 and the DART size 65535 are the largest values the read accepts, so this
    // also tests the upper limits from the inside.
    selk.setChannels(2).setSamplingRate(0).setResolution(1).setDriver(12).setAmplification(4).setQuality(0);
    selk.setDARTBuffer(65535).setDetect(1);
    const std::string language("ORV\x82X"), directory("/m\xc3\xa9s mods/");
    EXPECT_EQ(writeProfile(selk, language, directory), 1);

    // Looks at the stored bytes directly. A round trip alone would still succeed if writing and
    // reading both left out the added one.
    ProfileStore store(file);
    ASSERT_FALSE(store.damaged());
    ASSERT_TRUE(store.containsApplication("ORV"));
    store.setDefaultApplication("ORV");
    // DART 65535 plus one is 65536, or 0x00010000, which is 00 00 01 00 with the lowest byte
    // first. Driver 12 becomes 0x0d.
    const std::pair<std::string, std::string> expected[] = {
        {kLangue, language},      {kChemin, directory},  {kCanaux, "\x03"},
        {kFrequence, "\x01"},     {kResolution, "\x02"}, {kPilote, "\x0d"},
        {kAmplification, "\x05"}, {kQualite, "\x01"},    {kDart, std::string("\x00\x00\x01\x00", 4)},
        {kDetect, "\x02"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(store.elementWithKey(key), value) << key;

    SELK back;
    std::string l, d;
    EXPECT_EQ(readProfile(back, l, d), 1);
    EXPECT_EQ(settingsOf(back), settingsOf(selk));
    EXPECT_EQ(l, language);
    EXPECT_EQ(d, directory);
    // The write replaced the file in one step: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() + "/orvpm"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ProfileTest, ASettingOf255IsWrittenEmptyAndFailsTheNextRead) {
    SELK selk;
    // 255 plus one does not fit in a byte and wraps to zero, which ends up as an empty value. The
    // next read then fails on the length of that key.
    selk.setChannels(2).setSamplingRate(static_cast<char>(255)).setResolution(2).setDriver(16);
    selk.setDARTBuffer(-1);  // + 1 gives the four bytes 00 00 00 00
    writeProfile(selk, "", "");
    ProfileStore store(file);
    store.setDefaultApplication("ORV");
    EXPECT_EQ(store.elementWithKey(kFrequence), std::string());
    // The DART size keeps its zero bytes, unlike the single-byte settings.
    EXPECT_EQ(store.elementWithKey(kDart), std::string(4, '\0'));
    SELK back;
    std::string l, d;
    EXPECT_EQ(readProfile(back, l, d), 0);
    // Channels come before the rate in the read order, so they are already set when the read
    // stops.
    EXPECT_EQ(back.getChannels(), 2);
}

TEST_F(ProfileTest, AWriteReplacesADamagedFileAndKeepsForeignApplications) {
    // A file that cannot be parsed does not block the write; it is replaced by a valid profile.
    writeFile(file, "garbage\n");
    SELK selk;
    writeProfile(selk, "ORVENG", "");
    ProfileStore store(file);
    EXPECT_FALSE(store.damaged());
    EXPECT_TRUE(store.containsApplication("ORV"));

    // The value begins with a zero byte, so it would come back empty if the rewrite handled other
    // applications' entries as C strings.
    writeFile(file, profileText({{"OTHER", "k", std::string("\0v", 2)}}));
    writeProfile(selk, "ORVENG", "");
    ProfileStore again(file);
    // elementWithKey takes only a key, so the application has to be chosen first.
    again.setDefaultApplication("OTHER");
    EXPECT_EQ(again.elementWithKey("k"), std::string("\0v", 2));
}

// The fields contain zero bytes, spaces and line ends, the last two being the separators of the
// text format itself, so they survive only because fields are written in hex. The third value is
// exactly as long as a field may be.
TEST(ProfileStoreFormat, KeepsEveryByteOfApplicationKeyAndValue) {
    std::vector<ProfileStore::Entry> entries = {
        {"ORV", std::string("K\0\x82 \n", 5), std::string("\0\xff\r\n ", 5)},
        {"ORV", "empty", ""},
        {std::string(1, '\0'), "k", std::string(ProfileStore::kMaxFieldBytes, 'x')},
    };
    std::vector<ProfileStore::Entry> back;
    ASSERT_TRUE(ProfileStore::parse(ProfileStore::serialise(entries), back));
    // An assertion that stops the test, because the loop below indexes back by the size of
    // entries.
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].application, entries[i].application);
        EXPECT_EQ(back[i].key, entries[i].key);
        EXPECT_EQ(back[i].value, entries[i].value);
    }
    // One byte over the field limit is a damaged file.
    entries[2].value += 'x';
    EXPECT_FALSE(ProfileStore::parse(ProfileStore::serialise(entries), back));
}

}  // namespace
