// Without a bus the audio manager client has no transport: every request
// answers "no init", which the audio controllers log, and the record
// wrapper counts its refused mixer-crashed subscription but is made.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audiomgr/AudioManager.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/MixerModeController.h"
#include "vantor/interaction/MixerRecordWrapper.h"
#include "vantor/interaction/VantorChannelVolumeManager.h"

namespace corvane {
namespace vantorApp {
namespace {

using calvex::audio::framework::AudioManager;

class Speaker : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface {
public:
    bool setVolume(int8_t) override { return true; }
    bool setMute(bool) override { return true; }
    bool getSpeakerSettings(SpeakerSettings* settings) override {
        settings->volume = 50;
        return true;
    }
};

class AudioWithoutBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); }
    void TearDown() override { VantorChannelVolumeManager::clearSpeakers(); }
    port::testing::TempRoot root{"anobus"};
    port::testing::LogCapture log;
};

TEST_F(AudioWithoutBusTest, TheControllersLogNoInit) {
    AudioManager* manager = AudioManager::getInstance();
    auto controller = MixerModeController::create(manager);
    ASSERT_TRUE(controller);
    controller->onAlertStateChange(1, 0);
    controller->onAlertStateChange(0, 0);
    EXPECT_TRUE(log.waitFor("Unable to set Alert Mode (AudioCtrl), status=no init"));
    EXPECT_TRUE(log.waitFor("Unable to set Default Mode (AudioCtrl), status=no init"));
    controller->shutdown();

    auto music = std::make_shared<Speaker>();
    VantorChannelVolumeManager::registerSpeakers({{music, "Music"}});
    auto volume = VantorChannelVolumeManager::create(
        manager, music, orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType::QVX_SPEAKER_VOLUME);
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->startDucking());
    EXPECT_TRUE(log.contains("startDuckingFailed:status=no init"));
    EXPECT_FALSE(volume->stopDucking());
    EXPECT_TRUE(log.contains("stopDuckingFailed:status=no init"));
}

TEST_F(AudioWithoutBusTest, TheRecordWrapperCountsTheRefusedSubscription) {
    std::vector<uint8_t> block(MicrophoneStream::calculateBufferSize(1024, 2, 2));
    std::shared_ptr<MicrophoneStream> stream = MicrophoneStream::create(
        std::make_shared<orlinClientSDK::qvx_core::sds::Buffer>(block.size(), block.data()), 2, 2);
    ASSERT_TRUE(stream);
    auto wrapper = MixerRecordWrapper::create(stream, 0, AudioStreamController::getInstance(), nullptr);
    ASSERT_TRUE(wrapper);
    EXPECT_TRUE(log.contains("cannot add audio event handler for mixerCrashed event"));
    EXPECT_TRUE(port::testing::eventually([] {
        for (const auto& event : port::metrics::readQmetEvents()) {
            const auto it = event.counters.find("ERROR.Create.mixerCrashedEventSubscriptionFailed");
            if (event.source == "MixerRecordWrapper" && it != event.counters.end() && it->second == 1) return true;
        }
        return false;
    }));
    wrapper->shutdown();
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
