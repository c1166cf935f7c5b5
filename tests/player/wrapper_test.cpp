#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "player_harness.h"
#include "profile.h"
#include "selk.h"
#include "selkwrapper.h"
#include "support/player_files.h"

// The driver module's start as the wrapper calls it (player_tests links with --wrap=INITSELK): a test
// can make the next start leave one output function unregistered, as a driver without it would.
namespace {
const char* g_unregistered = nullptr;
}
extern "C" uint8_t __real_INITSELK(uint8_t* channels, uint8_t* resolution, uint8_t* samplingRate,
                                   uint8_t quality, uint8_t amplification, const char* fileName,
                                   uint8_t driver, int32_t* DARTBuffer, uint8_t detect);
extern "C" uint8_t __wrap_INITSELK(uint8_t* channels, uint8_t* resolution, uint8_t* samplingRate,
                                   uint8_t quality, uint8_t amplification, const char* fileName,
                                   uint8_t driver, int32_t* DARTBuffer, uint8_t detect) {
    uint8_t result = __real_INITSELK(channels, resolution, samplingRate, quality, amplification, fileName,
                                     driver, DARTBuffer, detect);
    if (g_unregistered) {
        NivFunction remove = nullptr;
        if (NIVACCESSFUNCTION("NIVRemoveFunction", &remove) == NIV_OK)
            reinterpret_cast<int32_t (*)(const char*)>(remove)(g_unregistered);
    }
    return result;
}

namespace {

struct SoundSystem {
    // Every test leaves the sound system closed, whatever it asserted.
    ~SoundSystem() { CLOSESELK(); }
};

// The sound system starts on this machine with the silent driver, and the four output functions are
// found by name after the start.
TEST(SelkWrapper, StartsTheSilentDriverAndFindsTheFourOutputFunctions) {
    SoundSystem guard;
    SELK selk;
    selk.setChannels(2).setResolution(2).setSamplingRate(1).setQuality(1).setAmplification(1).setDriver(12);
    ASSERT_TRUE(selk.init());
    EXPECT_TRUE(selk.hasStartOutput());
    EXPECT_TRUE(selk.hasStopOutput());
    EXPECT_TRUE(selk.hasSetVolume());
    EXPECT_TRUE(selk.hasGetVolume());
    EXPECT_EQ(selk.startOutput(), 0);
    selk.setVolume(40);
    EXPECT_EQ(selk.getVolume(), 40u);
    EXPECT_EQ(selk.getSamplingRate(), 1);  // no detection: the settings stay as given
    selk.close();
}

// INITSELK's result decides init(); the look-ups run either way.
TEST(SelkWrapper, InitReportsTheDriversResultAndLooksUpInEveryCase) {
    SoundSystem guard;
    struct Case {
        const char* what;
        int channels, driver;
        bool started;
    } cases[] = {
        {"silent driver, mono", 1, 12, true},
        {"three channels are refused", 3, 12, false},
        {"driver 13 does not exist", 2, 13, false},
    };
    for (const Case& c : cases) {
        SELK selk;
        selk.setChannels(static_cast<char>(c.channels))
            .setResolution(1)
            .setSamplingRate(0)
            .setDriver(static_cast<char>(c.driver));
        EXPECT_EQ(selk.init(), c.started) << c.what;
        EXPECT_TRUE(selk.hasStartOutput() && selk.hasGetVolume()) << c.what;
        EXPECT_EQ(selk.startOutput() == 0, c.started) << c.what;
        selk.close();
    }
}

TEST(SelkWrapper, DetectionWritesTheChosenSettingsBackThroughTheWrapper) {
    SoundSystem guard;
    SELK selk;
    selk.setDriver(12).setDetect(1).setDARTBuffer(99999);
    ASSERT_TRUE(selk.init());
    EXPECT_EQ(selk.getChannels(), 2);
    EXPECT_EQ(selk.getResolution(), 2);
    EXPECT_EQ(selk.getSamplingRate(), 2);
    EXPECT_GT(selk.getDARTBuffer(), 0);
    EXPECT_LE(selk.getDARTBuffer(), 65535);
}

// The settings window's restart: remember the volume, close, start anew, put the volume back.
TEST(SelkWrapper, ARestartKeepsTheVolumeAndUsesTheNewSettings) {
    SoundSystem guard;
    SELK selk;
    selk.setChannels(2).setResolution(2).setSamplingRate(2).setDriver(12);
    ASSERT_TRUE(selk.init());
    ASSERT_EQ(selk.startOutput(), 0);
    selk.setVolume(25);

    selk.setChannels(1).setResolution(1).setSamplingRate(0);
    unsigned long volume = selk.getVolume();
    selk.close();
    ASSERT_TRUE(selk.init());
    selk.setVolume(volume);
    EXPECT_EQ(selk.startOutput(), 0);
    EXPECT_EQ(selk.getVolume(), 25u);
    EXPECT_EQ(selk.getChannels(), 1);
}

// After a restart only the functions of the driver now running count: a name the new start did not
// register leaves its pointer empty, never the address found before.
TEST(SelkWrapper, ARestartForgetsAnOutputFunctionTheDriverNoLongerRegisters) {
    SoundSystem guard;
    struct Case {
        const char* name;
        bool (SELK::*has)() const;
    } cases[] = {
        {"LUFStartOutput", &SELK::hasStartOutput},
        {"LUFStopOutput", &SELK::hasStopOutput},
        {"LUFSetVolume", &SELK::hasSetVolume},
        {"LUFGetVolume", &SELK::hasGetVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SELK selk;
        selk.setChannels(2).setResolution(2).setSamplingRate(1).setDriver(12);
        ASSERT_TRUE(selk.init());
        ASSERT_TRUE((selk.*c.has)());
        selk.setVolume(30);
        selk.close();
        g_unregistered = c.name;
        const bool started = selk.init();
        g_unregistered = nullptr;
        EXPECT_TRUE(started);
        EXPECT_FALSE((selk.*c.has)()) << "the old address survived the restart";
        const int missing = int(!selk.hasStartOutput()) + int(!selk.hasStopOutput()) +
                            int(!selk.hasSetVolume()) + int(!selk.hasGetVolume());
        EXPECT_EQ(missing, 1) << "the other three are the new driver's";
        if (c.has == &SELK::hasStartOutput) {
            EXPECT_NE(selk.startOutput(), 0);
        }
        if (c.has == &SELK::hasGetVolume) {
            EXPECT_EQ(selk.getVolume(), 100u);
        }
        selk.close();
    }
}

// Without a profile the player tries SDL (driver 16), then ALSA (14), then the silent driver (12): the
// first that starts is kept. SDL is made to fail by naming an audio driver it does not have, and ALSA by
// a configuration without a "default" device; SDL's dummy output and ALSA's null device make them start.
TEST(SelkWrapper, WithoutAProfileTheStartTriesSdlThenAlsaThenTheSilentDriver) {
    orv::test::TempDir dir;
    const orv::test::AlsaConfigs alsaConfigs(dir);
    struct Case {
        const char* what;
        const char* sdlDriver;
        std::string alsaConfig;
        int driver;
    } cases[] = {
        {"SDL starts", "dummy", alsaConfigs.withNone, 16},
        {"SDL fails, ALSA starts", "no-such-output", alsaConfigs.withNull, 14},
        {"both fail", "no-such-output", alsaConfigs.withNone, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orv::test::ScopedEnv sdl("SDL_AUDIODRIVER", c.sdlDriver);
        orv::test::ScopedEnv alsa("ALSA_CONFIG_PATH", c.alsaConfig);
        player::test::PlayerHarness h({.writeProfile = false, .createWindow = false});
        h.createWindow();
        EXPECT_EQ(h.window().getSelk().getDriver(), c.driver);
        EXPECT_EQ(h.window().getSelk().getDetect(), 1);
        h.destroyWindow();
    }
}

// The driver the profile keeps, as the next start reads it.
unsigned savedDriver() {
    SELK saved;
    std::string language, directory;
    readProfile(saved, language, directory);
    return saved.getDriver();
}

// The player's own lines among what went to standard error.
std::vector<std::string> playerLines(orv::test::CapturedStderr& err) {
    std::vector<std::string> lines;
    for (const std::string& line : err.lines())
        if (line.rfind("ORVPM: ", 0) == 0) lines.push_back(line);
    return lines;
}

// The chosen driver is missing for one run (a sound server that starts later): that run plays on the
// fallback and says on standard error which driver did not start and why, the profile keeps the choice,
// and the next start, with the device back, plays on it again.
TEST(SelkWrapper, AChosenDriverThatDoesNotStartIsNamedOnStandardErrorAndStaysChosen) {
    using ::testing::ElementsAreArray;
    using ::testing::MatchesRegex;
    orv::test::TempDir dir;
    const orv::test::AlsaConfigs alsaConfigs(dir);
    // SDL's reason names the output it did not find; ALSA's is the driver module's, naming the device.
    const std::string sdlFailed = "ORVPM: SDL audio did not start \\(SDL audio: .*no-such-output.*\\); ";
    const std::string alsaFailed = "ORVPM: ALSA did not start \\(ALSA \"default\" device: .+\\); ";
    struct Case {
        const char* what;
        unsigned char chosen;
        std::string alsaConfig;  // while the chosen driver is missing
        unsigned char running;
        std::vector<std::string> said;
    } cases[] = {
        {"SDL missing, ALSA plays", 16, alsaConfigs.withNull, 14, {sdlFailed + "trying ALSA"}},
        {"SDL and ALSA missing",
         16,
         alsaConfigs.withNone,
         12,
         {sdlFailed + "trying ALSA", alsaFailed + "playing without sound"}},
        // The fallback that is the chosen driver itself is not tried twice.
        {"ALSA missing", 14, alsaConfigs.withNone, 12, {alsaFailed + "playing without sound"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player::test::PlayerHarness h({.profileDriver = c.chosen, .createWindow = false});
        {
            orv::test::ScopedEnv sdl("SDL_AUDIODRIVER", "no-such-output");
            orv::test::ScopedEnv alsa("ALSA_CONFIG_PATH", c.alsaConfig);
            orv::test::CapturedStderr err;
            h.createWindow();
            std::vector<::testing::Matcher<const std::string&>> said;
            for (const std::string& line : c.said) said.push_back(MatchesRegex(line));
            EXPECT_THAT(playerLines(err), ElementsAreArray(said));
            EXPECT_EQ(h.window().getSelk().getDriver(), c.running);
            h.openMod(player::test::songOf(3));
            EXPECT_EQ(RUXGETMODULESTATUS(), RUX_STATUS_PLAYING);
            EXPECT_EQ(h.statusLine(), "Playing");
            h.destroyWindow();
        }
        EXPECT_EQ(savedDriver(), c.chosen) << "the fallback of one run replaced the user's choice";

        // The device is back: SDL's dummy output and ALSA's null device start.
        orv::test::ScopedEnv sdl("SDL_AUDIODRIVER", "dummy");
        orv::test::ScopedEnv alsa("ALSA_CONFIG_PATH", alsaConfigs.withNull);
        orv::test::CapturedStderr err;
        h.createWindow();
        EXPECT_EQ(h.window().getSelk().getDriver(), c.chosen);
        EXPECT_THAT(playerLines(err), ::testing::IsEmpty());
        h.destroyWindow();
        EXPECT_EQ(savedDriver(), c.chosen);
    }
}

TEST(SelkWrapper, WithoutOutputFunctionsNothingIsCalled) {
    SELK selk;  // never started: no function looked up
    EXPECT_NE(selk.startOutput(), 0);
    EXPECT_EQ(selk.stopOutput(), 0);
    EXPECT_EQ(selk.getVolume(), 100u);
    selk.setVolume(10);
    EXPECT_EQ(selk.getVolume(), 100u);
}

TEST(SelkWrapper, ChainedSettersChangeOnlyTheirOwnSetting) {
    SELK selk;
    selk.setChannels(1).setResolution(2).setSamplingRate(0).setQuality(1).setDARTBuffer(777);
    selk.setDetect(1).setAmplification(1).setDriver(16);
    EXPECT_EQ(selk.getChannels(), 1);
    EXPECT_EQ(selk.getResolution(), 2);
    EXPECT_EQ(selk.getSamplingRate(), 0);
    EXPECT_EQ(selk.getQuality(), 1);
    EXPECT_EQ(selk.getDARTBuffer(), 777);
    EXPECT_EQ(selk.getDetect(), 1);
    EXPECT_EQ(selk.getAmplification(), 1);
    EXPECT_EQ(selk.getDriver(), 16);
    // A char setter takes every byte: 255 reads back as 255, not as -1.
    EXPECT_EQ(selk.setSamplingRate(static_cast<char>(255)).getSamplingRate(), 255);
}

TEST(SelkWrapper, TheFileNameIsACopyAndTheDriverWritesThere) {
    SoundSystem guard;
    SELK selk;
    EXPECT_FALSE(selk.filename().has_value());
    orv::test::TempDir dir;
    std::string name = dir / "out.wav";
    {
        std::string source = name;
        selk.setFilename(source.c_str());
        source[0] = 'X';  // the wrapper keeps its own copy
    }
    std::optional<std::string> copy = selk.filename();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, name);
    copy->clear();
    EXPECT_EQ(selk.filename(), name);

    selk.setChannels(1).setResolution(1).setSamplingRate(0).setDriver(12);
    ASSERT_TRUE(selk.init());
    EXPECT_EQ(selk.startOutput(), 0);
    selk.close();
    EXPECT_TRUE(std::filesystem::exists(name));

    selk.setFilename(nullptr);
    EXPECT_FALSE(selk.filename().has_value());
}

}  // namespace
