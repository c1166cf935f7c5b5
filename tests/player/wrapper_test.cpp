#include <gtest/gtest.h>

#include <filesystem>

#include "selkwrapper.h"
#include "support/player_files.h"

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
