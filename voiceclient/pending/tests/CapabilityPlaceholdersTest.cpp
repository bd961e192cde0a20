// The placeholders the device capabilities build calls: each factory's
// refusal names its first missing input as its callers are told, the
// switched ones fail, and the stateful ones keep what they are given.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "port/testing/log_capture.h"
#include "vantor/agents/DeviceAgents.h"
#include "vantor/connecteddevice/Dreml.h"
#include "vantor/metrics/GadgetManager.h"
#include "vantor/multiroom/QRNHandlerProxy.h"
#include "vantor/plugins/PluginAgents.h"
#include "vantor/settings/SettingAgents.h"
#include "vantor/statepublishing/CapabilityPublishers.h"

namespace {

using namespace orlinClientSDK;
using namespace orlinClientSDK::capabilityAgents;
namespace sdk = qvxCommon::sdkInterfaces;
using port::testing::LogCapture;

// An exception sender that is never called: the agents only keep it.
class QuietExceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string&, ExceptionErrorType, const std::string&) override {}
};

// A message sender that drops every message.
class QuietMessages : public sdk::MessageSenderInterface {
public:
    void sendMessage(std::shared_ptr<qvxCommon::qvx::MessageRequest>) override {}
};

class Players : public externalMediaPlayer::ExternalPlayerRegistry {
public:
    externalMediaPlayer::AdapterMap getAdapters() override { return adapters; }
    externalMediaPlayer::AdapterMap adapters;
};

TEST(CapabilityPlaceholdersTest, EachFactoryNamesItsFirstMissingInput) {
    auto exceptions = std::make_shared<QuietExceptions>();
    struct Case {
        const char* reason;
        std::function<bool()> creates;
    };
    const std::vector<Case> cases{
        {"nullExceptionEncounteredSender",
         [] { return bool(managedDevice::ManagedDevice::create(nullptr, nullptr, nullptr, nullptr)); }},
        {"nullSetupModePrivilegesSetting",
         [&] { return bool(managedDevice::ManagedDevice::create(exceptions, nullptr, nullptr, nullptr)); }},
        {"nullAcousticConfirmationSetting",
         [&] { return bool(acousticConfirmation::AcousticConfirmation::create(exceptions, nullptr)); }},
        {"externalMediaPlayerNull", [&] { return bool(deviceDiscovery::DeviceDiscoveryCA::create(nullptr, exceptions)); }},
        {"ExternalMediaAdapterNull",
         [&] { return bool(deviceDiscovery::DeviceDiscoveryCA::create(std::make_shared<Players>(), exceptions)); }},
        {"nullDataManager", [&] { return bool(presence::PresenceCapabilityAgent::create(nullptr, nullptr, exceptions)); }},
        {"speakerNull",
         [&] {
             return bool(adaptiveVolume::AdaptiveVolume::create(exceptions, std::make_shared<QuietMessages>(), nullptr,
                                                                nullptr));
         }},
        {"nullFollowUpModeSetting", [&] { return bool(followUpMode::FollowUpMode::create(nullptr, exceptions)); }},
        {"nullAssistantsVoiceSetting", [&] { return bool(assistantsVoice::AssistantsVoice::create(nullptr, exceptions)); }},
        {"nullAdaptiveListeningSetting",
         [&] { return bool(adaptiveListening::AdaptiveListening::create(nullptr, exceptions)); }},
        {"nullOrlinLocalizationSetting",
         [&] { return bool(orlinLocalization::OrlinLocalization::create(nullptr, exceptions)); }},
        {"emptyEndpointId",
         [&] { return bool(localExecutionFlow::LocalExecutionFlow::create("", nullptr, exceptions, nullptr, nullptr, nullptr)); }},
        {"emptyInstanceNameDAM",
         [&] { return bool(genericDeviceArtifactManager::GenericDeviceArtifactManagerCapabilityAgent::create(exceptions, "")); }},
        {"nullHandler",
         [&] {
             return bool(udpController::UDPControllerCapabilityAgent::create(nullptr, std::make_shared<QuietMessages>(),
                                                                            exceptions, nullptr));
         }},
        {"ipcRouter is nullptr.", [] { return bool(dreml::DremlHandler::create(nullptr, nullptr, nullptr, nullptr)); }},
        {"dremlDiscoveryHandler was nullptr.", [&] { return bool(dreml::DremlCA::create(nullptr, exceptions, "e")); }},
        {"null messageSender", [] { return bool(corvane::vantorApp::AudioFrontEndPublisher::create(nullptr, nullptr)); }},
        {"nullVipcWrapper",
         [] { return bool(corvane::vantorApp::VantorDeviceArtifactNotificationObserver::create(nullptr)); }},
        {"null audioFrontEndController",
         [] { return audioFrontEnd::AudioFrontEndControllerFactory::create(nullptr).hasValue(); }},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(c.creates()) << c.reason;
        EXPECT_TRUE(log.contains(c.reason)) << c.reason << log.dump();
    }
    EXPECT_TRUE(multiDeviceOrchestration::MultiDeviceOrchestration::create()) << "never empty";
}

TEST(CapabilityPlaceholdersTest, TheStatefulOnesKeepWhatTheyAreGiven) {
    LogCapture log;
    // The multi-room proxy takes the streaming adapter once.
    auto proxy = qrn::QRNHandlerProxy::create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, "", nullptr);
    ASSERT_TRUE(proxy);
    auto first = std::make_shared<externalMediaPlayer::ExternalMediaAdapter>();
    proxy->setSpotifyAdapter(first);
    proxy->setSpotifyAdapter(std::make_shared<externalMediaPlayer::ExternalMediaAdapter>());
    EXPECT_EQ(proxy->getSpotifyAdapter(), first);
    EXPECT_TRUE(log.contains("already set"));

    // The smart-hub provider starts with a sender unless switched to fail.
    auto hub = corvane::vantorApp::smarthub::SmartHubProvider::create(nullptr);
    ASSERT_TRUE(hub);
    EXPECT_FALSE(hub->initialize(nullptr));
    auto messages = std::make_shared<QuietMessages>();
    EXPECT_TRUE(hub->initialize(messages));
    hub->setInitializeFails(true);
    EXPECT_FALSE(hub->initialize(messages));

    // The template runtime refuses an empty provider.
    templateRuntime::TemplateRuntime runtime;
    runtime.addRenderPlayerInfoCardsProvider(nullptr);
    EXPECT_TRUE(log.containsAll({"addRenderPlayerInfoCardsProviderFailed", "nullRenderPlayerInfoCardsProviderInterface"}));
    EXPECT_TRUE(runtime.getProviders().empty());
}

TEST(CapabilityPlaceholdersTest, TheTimeSequenceBuilderNeedsBothSendersAndKeepsItsBatching) {
    LogCapture log;
    auto exceptions = std::make_shared<QuietExceptions>();
    EXPECT_FALSE(timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent::create(
        nullptr, exceptions, nullptr, nullptr, std::chrono::seconds(30), 10, 15, 100, std::chrono::seconds(30)));
    EXPECT_TRUE(log.containsAll({"createTimeSequenceBuilderCapabilityAgentFailed", "isMessageSenderNull"}));
    auto agent = timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent::create(
        std::make_shared<QuietMessages>(), exceptions, nullptr, nullptr, std::chrono::seconds(30), 10, 15, 100,
        std::chrono::seconds(20));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->parameters().batchSize, 100u);
    EXPECT_EQ(agent->parameters().staleAgeMinutes, 15u);
    EXPECT_EQ(agent->parameters().batchTimerPeriod, std::chrono::seconds(20));
}

}  // namespace
