#include <gtest/gtest.h>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/MixerModeController.h"
#include "vantor/interaction/VantorChannelVolumeManager.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using calvex::audio::framework::AudioManager;
using Settings = orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings;
using ChannelVolumeType = orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType;

class AudioModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager->placeholderSetConnected(true);
        manager->placeholderTakeModes();
        manager->placeholderTakeDucks();
    }
    void TearDown() override {
        manager->placeholderSetConnected(true);
        VantorChannelVolumeManager::clearSpeakers();
    }
    // Waits for the controller to have handled everything posted so far.
    std::vector<int> modesAfter(const std::shared_ptr<MixerModeController>& controller, size_t count) {
        std::vector<int> modes;
        eventually([&] {
            auto more = manager->placeholderTakeModes();
            modes.insert(modes.end(), more.begin(), more.end());
            return modes.size() >= count;
        });
        return modes;
    }
    port::testing::TempRoot root{"amode"};
    port::testing::LogCapture log;
    AudioManager* manager = AudioManager::getInstance();
};

TEST_F(AudioModeTest, AlarmModeWhileAnAlertIsActiveOrItsAudioPlays) {
    EXPECT_FALSE(MixerModeController::create(nullptr));
    auto controller = MixerModeController::create(manager);
    ASSERT_TRUE(controller);
    // Alert active, its audio plays and stops first: alarm until the alert ends.
    controller->onAlertStateChange(1, 0);
    controller->onPlaybackStarted();
    controller->onPlaybackFinished();  // the alert is still active: no change
    controller->onAlertStateChange(0, 0);
    EXPECT_EQ(modesAfter(controller, 3), (std::vector<int>{2, 2, 0}));
    // The alert ends while its audio still plays: alarm until the audio ends.
    controller->onAlertStateChange(1, 0);
    controller->onPlaybackStarted();
    controller->onAlertStateChange(3, 0);
    controller->onPlaybackError("decoder");
    EXPECT_EQ(modesAfter(controller, 3), (std::vector<int>{2, 2, 0}));
    controller->onPlaybackStarted();
    controller->onPlaybackStopped();
    EXPECT_EQ(modesAfter(controller, 2), (std::vector<int>{2, 0}));

    manager->placeholderSetConnected(false);
    controller->onPlaybackStarted();
    controller->onPlaybackStopped();
    EXPECT_TRUE(log.waitFor("Unable to set Alert Mode (AudioCtrl), status=no init"));
    EXPECT_TRUE(log.waitFor("executeSwitchToDefaultMode"));
    controller->shutdown();

    EXPECT_TRUE(EqualizerModeController().setEqualizerMode(3));
    EXPECT_TRUE(log.contains("reason=function not implemented yet"));
}

TEST_F(AudioModeTest, StatusTexts) {
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "no error"},      {-110, "timed out"}, {-38, "invalid operation"}, {-32, "dead object"},
        {-22, "bad value"},   {-19, "no init"},    {-12, "no memory"},         {-11, "would block"},
        {-1, "permission denied"}, {-5, "unknown error"}, {INT32_MIN, "unknown error"}};
    for (const auto& row : rows) EXPECT_EQ(audioStatusToString(row.first), row.second) << row.first;
}

class Speaker : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface {
public:
    explicit Speaker(int8_t volume) { m_settings.volume = volume; }
    bool setVolume(int8_t volume) override {
        ++sets;
        m_settings.volume = volume;
        return true;
    }
    bool setMute(bool mute) override {
        m_settings.mute = mute;
        return true;
    }
    bool getSpeakerSettings(SpeakerSettings* settings) override {
        if (failReads) return false;
        *settings = m_settings;
        return true;
    }
    int8_t volume() const { return m_settings.volume; }
    bool failReads = false;
    int sets = 0;

private:
    SpeakerSettings m_settings;
};

TEST_F(AudioModeTest, DuckingByTheChannelsVolumeType) {
    auto music = std::make_shared<Speaker>(35);
    auto earcon = std::make_shared<Speaker>(20);
    auto lineIn = std::make_shared<Speaker>(40);
    auto other = std::make_shared<Speaker>(50);
    VantorChannelVolumeManager::registerSpeakers({{music, "Music"}, {earcon, "Earcon"}, {lineIn, "LineIn"}});
    VantorChannelVolumeManager::registerSpeakers({{music, "Earcon"}, {other, "Alerts"}});  // the first name stays
    EXPECT_EQ(VantorChannelVolumeManager::channelNameOf(music), "Music");

    const auto type = ChannelVolumeType::QVX_SPEAKER_VOLUME;
    EXPECT_FALSE(VantorChannelVolumeManager::create(manager, nullptr, type));
    EXPECT_TRUE(log.contains("Null SpeakerInterface"));
    auto musicVolume = VantorChannelVolumeManager::create(manager, music, type);
    auto earconVolume = VantorChannelVolumeManager::create(manager, earcon, type);
    auto lineInVolume = VantorChannelVolumeManager::create(manager, lineIn, type);
    auto otherVolume = VantorChannelVolumeManager::create(manager, other, type);
    ASSERT_TRUE(musicVolume && earconVolume && lineInVolume && otherVolume);
    EXPECT_TRUE(musicVolume->startDucking());
    EXPECT_TRUE(earconVolume->startDucking());
    EXPECT_TRUE(lineInVolume->startDucking());
    EXPECT_TRUE(musicVolume->stopDucking());
    EXPECT_EQ(manager->placeholderTakeDucks(),
              (std::vector<std::pair<int, int>>{{2, 15}, {7, 0}, {10, 20}, {2, -1}}));

    EXPECT_FALSE(otherVolume->startDucking());
    EXPECT_FALSE(otherVolume->stopDucking());
    EXPECT_EQ(log.count("Ducking Disabled for this instance"), 2u);

    music->failReads = true;
    EXPECT_FALSE(musicVolume->startDucking());
    EXPECT_TRUE(log.contains("Unable to retrieve Speaker Settings"));
    manager->placeholderSetConnected(false);
    EXPECT_FALSE(earconVolume->startDucking());
    EXPECT_TRUE(log.contains("startDuckingFailed:status=no init"));
    EXPECT_FALSE(earconVolume->stopDucking());
    EXPECT_TRUE(log.contains("stopDuckingFailed:status=no init"));
    EXPECT_TRUE(manager->placeholderTakeDucks().empty());

    // Two channel volumes of one speaker are one channel.
    EXPECT_EQ(VantorChannelVolumeManager::create(manager, other, type)->getId(), otherVolume->getId());
    EXPECT_NE(otherVolume->getId(), musicVolume->getId());
}

TEST_F(AudioModeTest, VolumeBoundsAndAdjustments) {
    auto speaker = std::make_shared<Speaker>(90);
    auto volume = VantorChannelVolumeManager::create(manager, speaker, ChannelVolumeType::QVX_ALERTS_VOLUME);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->getSpeakerType(), ChannelVolumeType::QVX_ALERTS_VOLUME);
    EXPECT_TRUE(volume->adjustUnduckedVolume(30));
    EXPECT_EQ(speaker->volume(), 100);
    EXPECT_TRUE(volume->setUnduckedVolume(30));
    EXPECT_TRUE(volume->adjustUnduckedVolume(-100));
    EXPECT_EQ(speaker->volume(), 0);
    const int sets = speaker->sets;
    EXPECT_FALSE(volume->adjustUnduckedVolume(-101));
    EXPECT_TRUE(volume->adjustUnduckedVolume(0));
    EXPECT_EQ(speaker->sets, sets);

    for (int8_t bad : {int8_t(101), int8_t(-1)}) {
        log.clear();
        EXPECT_FALSE(volume->setUnduckedVolume(bad));
        EXPECT_TRUE(log.contains("checkBoundsFailed:value=" + std::to_string(bad) + ",min=0,max=100"));
        EXPECT_TRUE(log.contains("Invalid Volume"));
    }
    EXPECT_TRUE(volume->setUnduckedVolume(100));
    EXPECT_TRUE(volume->setMute(true));
    Settings settings;
    ASSERT_TRUE(volume->getSpeakerSettings(&settings));
    EXPECT_EQ(settings.volume, 100);
    EXPECT_TRUE(settings.mute);
    EXPECT_FALSE(volume->getSpeakerSettings(nullptr));

    // One record per setting: 0 in bounds, 1 out of bounds.
    ASSERT_TRUE(eventually([] {
        int out = 0, in = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            if (event.source != "VantorChannelVolumeManager") continue;
            const auto it = event.counters.find("VolumeOutOfBounds");
            if (it != event.counters.end()) (it->second ? out : in)++;
        }
        return out == 2 && in == 4;
    }));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
