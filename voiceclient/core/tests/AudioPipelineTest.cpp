// The application audio pipeline factory, the equalizer runtime setup and
// the connection retry trigger.
#include <gtest/gtest.h>

#include <vector>

#include "ClientFakes.h"
#include "ClientSdkCloud.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/core/ApplicationAudioPipeline.h"
#include "vantor/core/ContextManager.h"
#include "vantor/core/EqualizerRuntimeSetup.h"

namespace {

using namespace orlinClientSDK;
using defaultClient::StubApplicationAudioPipelineFactory;
namespace sdk = qvxCommon::sdkInterfaces;
using port::testing::LogCapture;
using namespace clientfakes;

class RecordingCaptions : public captions::CaptionManagerInterface {
public:
    void onCaption(SourceId, const captions::CaptionData&) override {}
    void addMediaPlayer(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> player) override {
        players.push_back(player);
    }
    std::vector<std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface>> players;
};

class StubPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory_ = StubApplicationAudioPipelineFactory::create(std::make_shared<RecordingVolumeFactory>());
        ASSERT_TRUE(factory_);
        speakerManager_ = std::make_shared<capabilityAgents::speakerManager::SpeakerManager>();
    }
    std::shared_ptr<StubApplicationAudioPipelineFactory> factory_;
    std::shared_ptr<capabilityAgents::speakerManager::SpeakerManager> speakerManager_;
};

TEST_F(StubPipelineTest, ARegisteredPlayerIsHandedOutOnceWithAFreshChannelVolume) {
    auto player = std::make_shared<NoPlayer>();
    auto speaker = std::make_shared<NoSpeaker>();
    ASSERT_TRUE(factory_->addApplicationMediaInterfaces("AlertsMediaPlayer", player, speaker));
    LogCapture capture;
    EXPECT_FALSE(factory_->addApplicationMediaInterfaces("AlertsMediaPlayer", std::make_shared<NoPlayer>(), speaker));
    EXPECT_TRUE(capture.containsAll({"StubApplicationAudioPipelineFactory", "addApplicationMediaInterfacesFailed",
                                     "already exists", "AlertsMediaPlayer"}));

    // Without a speaker manager the entry stays for later.
    EXPECT_FALSE(factory_->createApplicationMediaInterfaces("AlertsMediaPlayer"));
    EXPECT_TRUE(
        capture.containsAll({"createApplicationMediaInterfacesFailed", "null SpeakerManager", "AlertsMediaPlayer"}));
    factory_->addSpeakerManager(nullptr);
    EXPECT_TRUE(capture.containsAll({"addSpeakerManagerFailed", "nullSpeakerManager"}));
    factory_->addSpeakerManager(speakerManager_);

    auto interfaces = factory_->createApplicationMediaInterfaces("AlertsMediaPlayer", true, true, false,
                                                                 sdk::ChannelVolumeType::QVX_ALERTS_VOLUME);
    ASSERT_TRUE(interfaces);
    EXPECT_EQ(interfaces->mediaPlayer, player);
    EXPECT_EQ(interfaces->speaker, speaker);  // the entry as registered (the first)
    auto volume = std::dynamic_pointer_cast<RecordingVolume>(interfaces->channelVolume);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->speaker, speaker);
    EXPECT_EQ(volume->type, sdk::ChannelVolumeType::QVX_ALERTS_VOLUME);
    EXPECT_EQ(speakerManager_->channelVolumes(),
              (std::vector<std::shared_ptr<sdk::ChannelVolumeInterface>>{interfaces->channelVolume}));

    EXPECT_FALSE(factory_->createApplicationMediaInterfaces("AlertsMediaPlayer"));
    EXPECT_TRUE(capture.containsAll({"none available", "AlertsMediaPlayer"}));
    EXPECT_FALSE(factory_->createApplicationMediaInterfaces("SpeakMediaPlayer"));
    EXPECT_TRUE(capture.containsAll({"not found", "SpeakMediaPlayer"}));
}

TEST_F(StubPipelineTest, CaptionableRequestsReachTheCaptionManagerWhenThereIsOne) {
    factory_->addSpeakerManager(speakerManager_);
    auto first = std::make_shared<NoPlayer>();
    auto second = std::make_shared<NoPlayer>();
    factory_->addApplicationMediaInterfaces("SpeakMediaPlayer", first, std::make_shared<NoSpeaker>());
    factory_->addApplicationMediaInterfaces("AudioMediaPlayer", second, std::make_shared<NoSpeaker>());
    // No caption manager: handed out all the same.
    EXPECT_TRUE(factory_->createApplicationMediaInterfaces("SpeakMediaPlayer", false, false, true));
    auto captions = std::make_shared<RecordingCaptions>();
    factory_->setCaptionManager(captions);
    EXPECT_TRUE(factory_->createApplicationMediaInterfaces("AudioMediaPlayer", false, false, true));
    EXPECT_EQ(captions->players,
              (std::vector<std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface>>{second}));
}

TEST_F(StubPipelineTest, PooledRequestsTakeNPlayersOrNone) {
    factory_->addSpeakerManager(speakerManager_);
    auto player = std::make_shared<NoPlayer>();
    factory_->addApplicationMediaInterfaces("ContentMediaPlayer", player, nullptr);
    LogCapture capture;
    EXPECT_FALSE(factory_->createPooledApplicationMediaInterfaces("ContentMediaPlayer", 0));
    EXPECT_TRUE(capture.containsAll({"createPooledApplicationMediaInterfacesFailed", "numMediaPlayers less than 0"}));
    auto pool = factory_->createPooledApplicationMediaInterfaces("ContentMediaPlayer", 1);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->mediaPlayers.size(), 1u);
    EXPECT_TRUE(pool->mediaPlayers.count(player));
    EXPECT_TRUE(pool->speakers.empty());
    EXPECT_EQ(pool->channelVolumes.size(), 1u);

    factory_->addApplicationMediaInterfaces("BluetoothMediaPlayer", nullptr, std::make_shared<NoSpeaker>());
    EXPECT_FALSE(factory_->createPooledApplicationMediaInterfaces("BluetoothMediaPlayer", 1));
    EXPECT_TRUE(
        capture.containsAll({"ApplicationMediaInterfaces does not contain media player", "BluetoothMediaPlayer"}));
    EXPECT_FALSE(factory_->createPooledApplicationMediaInterfaces("ContentMediaPlayer", 2));
    EXPECT_TRUE(capture.containsAll({"ApplicationMediaInterfaces not available", "ContentMediaPlayer"}));
    EXPECT_FALSE(StubApplicationAudioPipelineFactory::create(nullptr));
    EXPECT_TRUE(capture.containsAll({"createFailed", "nullChannelVolumeFactory"}));
}

class Equalizer : public ocsdkEqualizerInterfaces::EqualizerInterface {
public:
    void setEqualizerBandLevels(ocsdkEqualizerInterfaces::EqualizerBandLevelMap) override {}
    int32_t getMinimumBandLevel() override { return -6; }
    int32_t getMaximumBandLevel() override { return 6; }
};

class Listener : public ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface {
public:
    void onEqualizerStateChanged(const ocsdkEqualizerInterfaces::EqualizerState&) override {}
};

TEST(EqualizerRuntimeSetupTest, OnlyAnEnabledSetupTakesEqualizersAndListenersInOrder) {
    defaultClient::EqualizerRuntimeSetup disabled(false);
    LogCapture capture;
    EXPECT_FALSE(disabled.addEqualizer(std::make_shared<Equalizer>()));
    EXPECT_FALSE(disabled.addEqualizerControllerListener(std::make_shared<Listener>()));
    EXPECT_TRUE(capture.containsAll({"EqualizerRuntimeSetup", "addEqualizerFailed", "Equalizer not enabled"}));
    EXPECT_TRUE(capture.containsAll({"addEqualizerControllerListenerFailed", "Equalizer not enabled"}));
    EXPECT_TRUE(disabled.getAllEqualizers().empty());
    EXPECT_TRUE(disabled.getAllEqualizerControllerListeners().empty());
    EXPECT_FALSE(disabled.isEnabled());

    defaultClient::EqualizerRuntimeSetup enabled(true);
    auto first = std::make_shared<Equalizer>();
    auto second = std::make_shared<Equalizer>();
    EXPECT_TRUE(enabled.addEqualizer(first));
    EXPECT_TRUE(enabled.addEqualizer(second));
    EXPECT_TRUE(enabled.addEqualizer(nullptr));  // not checked
    EXPECT_EQ(enabled.getAllEqualizers(),
              (std::list<std::shared_ptr<defaultClient::EqualizerRuntimeSetup::Equalizer>>{first, second, nullptr}));
    EXPECT_FALSE(enabled.getStorage());
}

// Counts the retries it is asked for.
class CountingConnectionManager : public sdk::QVXConnectionManagerInterface {
public:
    void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest> request) override {
        request->sendCompleted(sdk::MessageRequestObserverInterface::Status::NOT_CONNECTED);
    }
    void setQVXGateway(const std::string&) override {}
    void enable() override {}
    void disable() override {}
    bool isEnabled() override { return true; }
    bool isConnected() const override { return false; }
    void onWakeConnectionRetry() override { ++retries; }
    void addConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    void removeConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    int retries = 0;
};

TEST(ConnectionRetryTriggerTest, LeavingIdleAsksForARetryAtOnce) {
    auto connectionManager = std::make_shared<CountingConnectionManager>();
    LogCapture capture;
    EXPECT_FALSE(defaultClient::ConnectionRetryTrigger::create(nullptr, nullptr));
    EXPECT_TRUE(capture.containsAll({"ConnectionRetryTrigger", "createFailed", "nullConnectionManager"}));
    EXPECT_FALSE(defaultClient::ConnectionRetryTrigger::create(connectionManager, nullptr));
    EXPECT_TRUE(capture.contains("nullAudioInputProcessor"));

    // A real processor (it only has to take the trigger as observer).
    auto exceptions =
        qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(connectionManager);
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer =
        qvxCommon::qvx::DirectiveSequencer::create(exceptions);
    auto deviceInfo = std::shared_ptr<qvxCommon::utils::DeviceInfo>(qvxCommon::utils::DeviceInfo::create(
        "client", "product", "serial", "maker", "speaker", "Speaker", "SPEAKER", "", "key", "productKey"));
    auto contextManager =
        contextManager::ContextManager::create(deviceInfo, std::make_shared<qvxCommon::utils::timing::MultiTimer>());
    auto processor = capabilityAgents::aip::AudioInputProcessor::create(sequencer, connectionManager, contextManager,
                                                                        nullptr, nullptr, exceptions, nullptr);
    ASSERT_TRUE(processor);
    auto trigger = defaultClient::ConnectionRetryTrigger::create(connectionManager, processor);
    ASSERT_TRUE(trigger);

    using State = sdk::AudioInputProcessorObserverInterface::State;
    std::vector<int> retriesAfter;
    for (auto state : {State::IDLE, State::EXPECTING_SPEECH, State::RECOGNIZING, State::IDLE, State::RECOGNIZING}) {
        trigger->onStateChanged(state);
        retriesAfter.push_back(connectionManager->retries);
    }
    // 0 -> 1 and 0 -> 2 retry; 1 -> 2 does not.
    EXPECT_EQ(retriesAfter, (std::vector<int>{0, 1, 1, 1, 2}));
    // A new trigger's first state counts as leaving IDLE.
    auto fresh = defaultClient::ConnectionRetryTrigger::create(connectionManager, processor);
    fresh->onStateChanged(State::BUSY);
    EXPECT_EQ(connectionManager->retries, 3);
    processor->shutdown();
    sequencer->shutdown();
}

}  // namespace
