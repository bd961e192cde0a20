// The placeholders: their refusals as their callers are told to expect,
// observer lists that keep and drop, recorded calls and the failure switch.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/agents/Captions.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/agents/TemplateRuntime.h"
#include "vantor/core/Manufactory.h"
#include "vantor/hybridrouter/HybridMessageRouterFactory.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/playback/PlaybackObserverInterface.h"
#include "vantor/settings/SettingsComponents.h"
#include "vantor/statepublishing/DeviceStateObservers.h"

namespace {

using namespace orlinClientSDK;
namespace sdk = qvxCommon::sdkInterfaces;
using port::testing::LogCapture;

class Watcher : public sdk::SpeakerManagerObserverInterface {
public:
    void onSpeakerSettingsChanged(const Source&, const sdk::ChannelVolumeType&,
                                  const sdk::SpeakerInterface::SpeakerSettings&) override {}
};

TEST(PlaceholderTest, CaptionsAreOffAndTheSpeakerManagerKeepsWhatItIsGiven) {
    LogCapture capture;
    EXPECT_FALSE(captions::createCaptionManagerInterface(
        ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface()));
    EXPECT_FALSE(capture.contains("createCaptionManagerInterfaceFailed"));
    EXPECT_FALSE(captions::createCaptionManagerInterface(nullptr));
    EXPECT_TRUE(
        capture.containsAll({"CaptionsComponent", "createCaptionManagerInterfaceFailed", "nullShutdownNotifier"}));

    capabilityAgents::speakerManager::SpeakerManager speakers;
    auto watcher = std::make_shared<Watcher>();
    speakers.addSpeakerManagerObserver(watcher);
    speakers.addSpeakerManagerObserver(watcher);
    speakers.addSpeakerManagerObserver(nullptr);
    EXPECT_TRUE(capture.containsAll({"addSpeakerManagerObserverFailed", "nullObserver"}));
    EXPECT_EQ(speakers.observers().size(), 1u);
    speakers.removeSpeakerManagerObserver(watcher);
    EXPECT_TRUE(speakers.observers().empty());
    speakers.addChannelVolumeInterface(nullptr);
    EXPECT_TRUE(capture.containsAll({"addChannelVolumeInterfaceFailed", "nullChannelVolumeInterface"}));
    EXPECT_TRUE(speakers.setMaximumVolumeLimit(60).get());
    EXPECT_GE(capabilityAgents::speakerManager::SpeakerManager::placeholder().count("setMaximumVolumeLimit"), 1u);
}

TEST(PlaceholderTest, FactoriesRefuseWhatTheirCallersAreToldAndFailWhenSwitched) {
    LogCapture capture;
    EXPECT_FALSE(capabilityAgents::deviceSetup::DeviceSetup::create(nullptr));
    EXPECT_TRUE(capture.containsAll({"DeviceSetup", "createFailed", "nullMessageSender"}));
    EXPECT_FALSE(settings::DeviceSettingsManagerBuilder::createManager(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                       nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.containsAll({"createDeviceSettingsManagerBuilderFailed", "isSettingStorageNull=true"}));
    EXPECT_FALSE(capabilityAgents::audioPlayer::createAudioPlayerInterface(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr));
    EXPECT_TRUE(capture.containsAll(
        {"createAudioPlayerInterfaceFailed", "isPooledMediaResourceProviderNull=true", "isCryptoFactoryNull=true"}));

    auto& control = capabilityAgents::doNotDisturb::DoNotDisturbCapabilityAgent::placeholder();
    control.reset();
    EXPECT_TRUE(capabilityAgents::doNotDisturb::DoNotDisturbCapabilityAgent::createDoNotDisturbCapabilityAgent(
        nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr));
    control.setCreateFails(true);
    EXPECT_FALSE(capabilityAgents::doNotDisturb::DoNotDisturbCapabilityAgent::createDoNotDisturbCapabilityAgent(
        nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr));
    EXPECT_EQ(control.count("createDoNotDisturbCapabilityAgent"), 2u);
    control.reset();
}

class Cards : public sdk::RenderPlayerInfoCardsProviderInterface {
public:
    void setObserver(std::shared_ptr<sdk::RenderPlayerInfoCardsObserverInterface>) override {}
};

TEST(PlaceholderTest, RegistriesAndAdaptersHoldWhatTheyAreGiven) {
    auto registrar = capabilityAgents::templateRuntime::createRenderPlayerInfoCardsProviderRegistrar();
    auto cards = std::make_shared<Cards>();
    EXPECT_TRUE(registrar->registerProvider(cards));
    EXPECT_FALSE(registrar->registerProvider(cards));
    EXPECT_FALSE(registrar->registerProvider(nullptr));
    EXPECT_EQ(registrar->getProviders().size(), 1u);

    // Each id of the set gets an adapter; the registry interface is the agent.
    ocsdkManufactory::internal::CookBook book;
    book.addCookBook(capabilityAgents::externalMediaPlayer::ExternalMediaPlayerComponent::getComponent(
        std::set<std::string>{"spotify_esdk", "radio"}));
    // Its thirteen services have no recipes here: they come empty, and the
    // placeholder takes them as they come.
    auto manufactory = ocsdkManufactory::internal::RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory);
    auto registry = manufactory->get<std::shared_ptr<capabilityAgents::externalMediaPlayer::ExternalPlayerRegistry>>();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->getAdapters().size(), 2u);
    auto player = capabilityAgents::externalMediaPlayer::ExternalMediaPlayer::createExternalMediaPlayerWithAdapters(
        {{"spotify_esdk",
          [] { return std::make_shared<capabilityAgents::externalMediaPlayer::ExternalMediaAdapter>(); }},
         {"none", nullptr}},
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->getAdapters().size(), 1u);
    EXPECT_EQ(player->getAdapters().count("spotify_esdk"), 1u);
}

TEST(PlaceholderTest, TheRouterFactoryMakesTheCloudRouterAndKeepsItWeakly) {
    auto& control = hybridRouter::HybridMessageRouterFactory::placeholder();
    control.reset();
    hybridRouter::HybridMessageRouterFactory factory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "{}");
    auto attachments = qvxCommon::qvx::attachment::AttachmentManager::createInProcessAttachmentManagerInterface();
    class Auth : public sdk::AuthDelegateInterface {
    public:
        void addAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
        void removeAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
        std::string getAuthToken() override { return ""; }
        void onAuthFailure(const std::string&) override {}
    };
    qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
    ASSERT_TRUE(qvxCommon::utils::configuration::ConfigurationNode::initialize(
        {std::make_shared<std::istringstream>(R"({"ozl":{"endpoint":"https://localhost:1"}})")}));
    auto transports = std::make_shared<acl::HTTP2TransportFactory>(
        qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(),
        nullptr);
    auto router = factory.createMessageRouter(std::make_shared<Auth>(), attachments, transports);
    ASSERT_TRUE(router);
    EXPECT_EQ(router->getQVXGateway(), "https://localhost:1");
    EXPECT_EQ(factory.lastRouter(), router);
    router->doShutdown();
    router.reset();
    EXPECT_FALSE(factory.lastRouter());
    control.setCreateFails(true);
    EXPECT_FALSE(factory.createMessageRouter(std::make_shared<Auth>(), attachments, transports));
    EXPECT_EQ(control.calls(), (std::vector<std::string>{"construct", "createMessageRouter", "createMessageRouter"}));
    control.reset();
    qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
}

// A part built before the multi-room observer's interface gets the playing
// state through a forwarder that does not keep it alive.
TEST(OxaStateObserverPlaceholder, ForwardsThePlayingStateToAnotherKindOfObserverWhileItLives) {
    struct Player {
        std::vector<bool> seen;
        void onOxaPlayingStateChanged(bool playing) { seen.push_back(playing); }
    };
    corvane::vantorApp::OxaStateObserver observer;
    auto player = std::make_shared<Player>();
    observer.addObserver(player);
    ASSERT_EQ(observer.getObservers().size(), 1u);
    for (const auto& forwarder : observer.getObservers()) forwarder->onOxaPlayingStateChanged(true);
    for (const auto& forwarder : observer.getObservers()) forwarder->onOxaPlayingStateChanged(false);
    EXPECT_EQ(player->seen, (std::vector<bool>{true, false}));
    std::weak_ptr<Player> weak = player;
    player.reset();
    EXPECT_TRUE(weak.expired());
    for (const auto& forwarder : observer.getObservers()) forwarder->onOxaPlayingStateChanged(true);
}

// A player's started, finished, stopped and error reach the playback
// observer in order, the error with its text; once the observer is gone
// nothing is forwarded and it is not kept alive.
TEST(PlaybackObserverForwarderPlaceholder, PassesThePlaybackNotificationsOnWhileTheObserverLives) {
    struct Recorder : corvane::vantorApp::PlaybackObserverInterface {
        std::vector<std::string> seen;
        void onPlaybackStarted() override { seen.push_back("started"); }
        void onPlaybackFinished() override { seen.push_back("finished"); }
        void onPlaybackStopped() override { seen.push_back("stopped"); }
        void onPlaybackError(const std::string& error) override { seen.push_back("error " + error); }
    };
    auto recorder = std::make_shared<Recorder>();
    corvane::vantorApp::PlaybackObserverForwarder forwarder(recorder);
    const qvxCommon::utils::mediaPlayer::MediaPlayerState state;
    forwarder.onPlaybackStarted(1, state);
    forwarder.onPlaybackPaused(1, state);
    forwarder.onPlaybackFinished(1, state);
    forwarder.onPlaybackStopped(2, state);
    forwarder.onPlaybackError(2, qvxCommon::utils::mediaPlayer::ErrorType::MEDIA_ERROR_UNKNOWN, "decoder", state);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"started", "finished", "stopped", "error decoder"}));
    std::weak_ptr<Recorder> weak = recorder;
    recorder.reset();
    EXPECT_TRUE(weak.expired());
    forwarder.onPlaybackStarted(3, state);
}

}  // namespace
