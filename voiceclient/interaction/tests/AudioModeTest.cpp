/*
 * Tests the mode controller and the channel volume manager against the process's one audio
 * manager, looking at what arrives on the daemon's side of the bus. Most cases use the recording
 * peer, and dropping it makes the client's calls fail; the last case replaces it with the real
 * host and reads the mixer's log. The speaker table and the audio manager outlive a single test,
 * so the table is emptied after each one.
 */
#include <gtest/gtest.h>

#include "AudioDaemon.h"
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
using Writes = std::vector<std::string>;

// The controllers on the process's audio manager, the daemon's name held by
// a peer that records what the daemon is told.
class AudioModeTest : public ::testing::Test {
protected:
    // The peer is built with the fixture's members, before this runs; if it could not get the
    // name, the test stops here.
    void SetUp() override { ASSERT_TRUE(peer->open()); }
    // The table is static and would otherwise carry its speakers into the next test.
    void TearDown() override { VantorChannelVolumeManager::clearSpeakers(); }
    // The next `count` writes the daemon got.
    Writes writes(size_t count) {
        // Gathers over several polls, because the writes may arrive one by one. It can return more
        // than `count`, or fewer if the wait runs out, so the callers' exact comparison also
        // catches surplus writes that came along.
        Writes all;
        eventually([&] {
            auto more = peer->takeWrites();
            all.insert(all.end(), more.begin(), more.end());
            return all.size() >= count;
        });
        return all;
    }
    port::testing::TempRoot root{"amode"};
    port::testing::LogCapture log;
    AudioManager* manager = AudioManager::getInstance();
    // Declared last and so destroyed first, before the log capture and the temporary root go.
    std::unique_ptr<audiotest::AudiodPeer> peer = std::make_unique<audiotest::AudiodPeer>();
};

TEST_F(AudioModeTest, AlarmModeWhileAnAlertIsActiveOrItsAudioPlays) {
    EXPECT_FALSE(MixerModeController::create(nullptr));
    auto controller = MixerModeController::create(manager);
    ASSERT_TRUE(controller);
    // Alert active, its audio plays and stops first: alarm until the alert ends.
    controller->onAlertStateChange(1, 0);
    // Starting playback writes the alarm mode again although it is already set, hence two
    // "mode=Alarm" entries from four calls.
    controller->onPlaybackStarted();
    controller->onPlaybackFinished();  // the alert is still active: no change
    controller->onAlertStateChange(0, 0);
    EXPECT_EQ(writes(3), (Writes{"mode=Alarm", "mode=Alarm", "mode=Default"}));
    // The alert ends while its audio still plays: alarm until the audio ends.
    controller->onAlertStateChange(1, 0);
    controller->onPlaybackStarted();
    // State 3 counts as no longer active, just like 0, but the audio still plays, so nothing is
    // written until the error ends the playback. An error thus ends the alarm mode just as a
    // finish or a stop does.
    controller->onAlertStateChange(3, 0);
    controller->onPlaybackError("decoder");
    EXPECT_EQ(writes(3), (Writes{"mode=Alarm", "mode=Alarm", "mode=Default"}));
    // Without any alert, playback alone is enough to switch to the alarm mode and back.
    controller->onPlaybackStarted();
    controller->onPlaybackStopped();
    EXPECT_EQ(writes(2), (Writes{"mode=Alarm", "mode=Default"}));

    // Nobody holds the daemon's name: the client's failure is logged.
    peer.reset();
    controller->onPlaybackStarted();
    controller->onPlaybackStopped();
    EXPECT_TRUE(log.waitFor("Unable to set Alert Mode (AudioCtrl), status=unknown error"));
    EXPECT_TRUE(log.waitFor("Unable to set Default Mode (AudioCtrl), status=unknown error"));
    controller->shutdown();

    EXPECT_TRUE(EqualizerModeController().setEqualizerMode(3));
    EXPECT_TRUE(log.contains("reason=function not implemented yet"));
}

TEST_F(AudioModeTest, StatusTexts) {
    // The codes -5 and INT32_MIN have no text of their own and fall back to "unknown error", the
    // same text the cases without a daemon expect in the log.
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
        // Counting the calls lets a test tell "not called" from "set to the same value".
        ++sets;
        m_settings.volume = volume;
        return true;
    }
    bool setMute(bool mute) override {
        m_settings.mute = mute;
        return true;
    }
    bool getSpeakerSettings(SpeakerSettings* settings) override {
        // A failed read leaves the caller's settings as they were.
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
    // The levels are the volumes less 20: 35 gives 15, 20 gives 0 and 40 gives 20.
    EXPECT_TRUE(musicVolume->startDucking());
    EXPECT_TRUE(earconVolume->startDucking());
    EXPECT_TRUE(lineInVolume->startDucking());
    EXPECT_TRUE(musicVolume->stopDucking());
    // Taken without waiting, so this also expects each write to have been recorded by the time its
    // ducking call returned.
    EXPECT_EQ(peer->takeWrites(), (Writes{"DuckMusicStreamVol=15", "DuckEarconStreamVol=0", "DuckLineInStreamVol=20",
                                          "DuckMusicStreamVol=-1"}));

    // "Alerts" is registered but has no volume type to duck, so both calls warn and return false,
    // which makes the count of 2.
    EXPECT_FALSE(otherVolume->startDucking());
    EXPECT_FALSE(otherVolume->stopDucking());
    EXPECT_EQ(log.count("Ducking Disabled for this instance"), 2u);

    // The read fails before the audio manager is called, so the peer must have received nothing.
    music->failReads = true;
    EXPECT_FALSE(musicVolume->startDucking());
    EXPECT_TRUE(log.contains("Unable to retrieve Speaker Settings"));
    EXPECT_TRUE(peer->takeWrites().empty());
    peer.reset();
    // Uses the earcon because the music speaker still fails its reads and would return before
    // reaching the daemon.
    EXPECT_FALSE(earconVolume->startDucking());
    EXPECT_TRUE(log.contains("startDuckingFailed:status=unknown error"));
    EXPECT_FALSE(earconVolume->stopDucking());
    EXPECT_TRUE(log.contains("stopDuckingFailed:status=unknown error"));

    // Two channel volumes of one speaker are one channel.
    EXPECT_EQ(VantorChannelVolumeManager::create(manager, other, type)->getId(), otherVolume->getId());
    EXPECT_NE(otherVolume->getId(), musicVolume->getId());
}

TEST_F(AudioModeTest, VolumeBoundsAndAdjustments) {
    // Never registered, so this manager has no ducking; volume and mute work without it.
    auto speaker = std::make_shared<Speaker>(90);
    auto volume = VantorChannelVolumeManager::create(manager, speaker, ChannelVolumeType::QVX_ALERTS_VOLUME);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->getSpeakerType(), ChannelVolumeType::QVX_ALERTS_VOLUME);
    // 90 + 30 = 120 is cut to 100.
    EXPECT_TRUE(volume->adjustUnduckedVolume(30));
    EXPECT_EQ(speaker->volume(), 100);
    EXPECT_TRUE(volume->setUnduckedVolume(30));
    // 30 - 100 = -70 is raised to 0; a delta of -100 is the largest step down that is accepted.
    EXPECT_TRUE(volume->adjustUnduckedVolume(-100));
    EXPECT_EQ(speaker->volume(), 0);
    const int sets = speaker->sets;
    // A delta of -101 is refused and a delta of 0 succeeds, both before the speaker is touched, so
    // the count of sets stays the same.
    EXPECT_FALSE(volume->adjustUnduckedVolume(-101));
    EXPECT_TRUE(volume->adjustUnduckedVolume(0));
    EXPECT_EQ(speaker->sets, sets);

    for (int8_t bad : {int8_t(101), int8_t(-1)}) {
        // Cleared on each round so that the messages for 101 cannot satisfy the checks for -1.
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
        // Counted afresh on each poll, since the whole list of events is read again.
        int out = 0, in = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            if (event.source != "VantorChannelVolumeManager") continue;
            const auto it = event.counters.find("VolumeOutOfBounds");
            if (it != event.counters.end()) (it->second ? out : in)++;
        }
        // Out of bounds are 101 and -1. In bounds are the settings to 30 and 100 and the two
        // adjustments that reach the speaker; the deltas of -101 and 0 return earlier and leave no
        // record.
        return out == 2 && in == 4;
    }));
}

// The audio daemon host in place of the peer: its plug-in takes the mode
// and the duck levels.
TEST_F(AudioModeTest, TheAudioDaemonTakesTheModeAndTheDuckLevels) {
    // The host can only take the daemon's name once the peer has let go of it.
    peer.reset();
    audiotest::AudioHost host(root);
    ASSERT_TRUE(host.ready());
    auto modeIs = [&](calvex::audio::framework::corvane_audio_mode_e expected) {
        return eventually([&] {
            // Reset on each poll to a mode that no caller here expects, so an old answer cannot
            // pass for a new one.
            auto mode = calvex::audio::framework::CORVANE_AUDIO_MODE_SILENT;
            return manager->getMode(&mode) == 0 && mode == expected;
        });
    };
    auto controller = MixerModeController::create(manager);
    ASSERT_TRUE(controller);
    controller->onAlertStateChange(1, 0);
    EXPECT_TRUE(modeIs(calvex::audio::framework::CORVANE_AUDIO_MODE_ALARM));
    controller->onAlertStateChange(0, 0);
    // The plug-in's default mode is its base media mode.
    EXPECT_TRUE(modeIs(calvex::audio::framework::CORVANE_AUDIO_MODE_MUSIC));
    controller->shutdown();

    // Each channel's duck level sets its stream's volume (its step) in the
    // mixer; ended, the stream follows the main volume again (50: step 15).
    ASSERT_TRUE(host.writeInt("MainVolume", 50));
    auto stream = [](const char* name, int volume) {
        // The closing comma keeps a search for volume 4 from matching 40.
        return "\"stream\":\"" + std::string(name) + "\",\"volume\":" + std::to_string(volume) + ",";
    };
    // Waits for the undocked starting point of step 15, so that the later entries come from
    // ducking.
    ASSERT_TRUE(host.mixerGot(stream("Music", 15)));
    // With 30 steps over 100, rounded down: 35 ducks to 15, which is 4.5 and so step 4; 60 is held
    // at 20, step 6; 32 ducks to 12, which is 3.6 and so step 3.
    auto music = std::make_shared<Speaker>(35);
    auto earcon = std::make_shared<Speaker>(60);
    auto lineIn = std::make_shared<Speaker>(32);
    VantorChannelVolumeManager::registerSpeakers({{music, "Music"}, {earcon, "Earcon"}, {lineIn, "LineIn"}});
    const auto type = ChannelVolumeType::QVX_SPEAKER_VOLUME;
    auto musicVolume = VantorChannelVolumeManager::create(manager, music, type);
    auto earconVolume = VantorChannelVolumeManager::create(manager, earcon, type);
    auto lineInVolume = VantorChannelVolumeManager::create(manager, lineIn, type);
    ASSERT_TRUE(musicVolume && earconVolume && lineInVolume);
    ASSERT_TRUE(musicVolume->startDucking());  // level 15: step 4
    EXPECT_TRUE(host.mixerGot(stream("Music", 4)));
    ASSERT_TRUE(earconVolume->startDucking());  // level 20: step 6
    EXPECT_TRUE(host.mixerGot(stream("Earcon", 6)));
    ASSERT_TRUE(lineInVolume->startDucking());  // level 12: step 3
    EXPECT_TRUE(host.mixerGot(stream("LineIn", 3)));
    ASSERT_TRUE(musicVolume->stopDucking());
    // Step 15 for music is already in the log from the main volume, so only an entry after the
    // LineIn one proves that the ducking ended.
    EXPECT_TRUE(host.mixerGot(stream("Music", 15), stream("LineIn", 3)));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
