/*
 * Runs the capabilities builder against fakes and checks what one build returns and logs. The
 * fixture makes a complete set of inputs, a test spoils or changes one of them, and build() hands
 * them to buildCapabilities. The result is a pair: capability records first, objects to shut down
 * second, both in a fixed order. Some missing inputs end the build with both lists empty, others
 * merely leave an agent out. Placeholder controls, the call manager and the front end's reference
 * level outlive a single build, so they are reset between builds or tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AgentFakes.h"
#include "CapabilitiesFakes.h"
#include "ClientFakes.h"
#include "Fakes.h"
#include "clientsdk/Storage.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Messaging.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testbus.h"
#include "port/testing/temp_root.h"
#include "vantor/app/VantorCapabilitiesBuilder.h"
#include "vantor/connecteddevice/Dreml.h"
#include "vantor/connectivity/SoftwareUpdateController.h"
#include "vantorapp/EndpointDetection.h"
#include "vantorapp/UdpControllerHandler.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/ScheduledExecutor.h"
#include "vantorutil/VipcWrapper.h"

using namespace orlinClientSDK;
using capabilitiesfakes::InertRouter;
using capabilitiesfakes::NoMetrics;
using capabilitiesfakes::NoRegistrations;
using corvane::vantorApp::VantorCapabilitiesBuilder;

// The registration monitor subscribes on a real bus.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
using port::testing::eventually;
using port::testing::LogCapture;
namespace sdk = qvxCommon::sdkInterfaces;
namespace emp = capabilityAgents::externalMediaPlayer;
using Status = storage::sqliteStorage::SQLiteDeviceSettingStorage::SettingStatus;

namespace {

// Stands in for the external media player. The adapter map is public so that a test decides which
// adapters the build will find; getAdapters hands out a copy of it.
class Players : public emp::ExternalPlayerRegistry {
public:
    emp::AdapterMap getAdapters() override { return adapters; }
    emp::AdapterMap adapters;
};

// Records each maximum volume limit and answers as told.
class LimitSpeakerManager : public agentfakes::RecordingSpeakerManager {
public:
    // The limit is recorded before the answer is given, so a refused limit still shows up in the
    // list. The promise is already fulfilled when its future is returned, so a caller waiting on
    // it never blocks.
    std::future<bool> setMaximumVolumeLimit(int8_t limit) override {
        std::lock_guard<std::mutex> lock(limitMutex);
        limits.push_back(limit);
        std::promise<bool> promise;
        promise.set_value(answer);
        return promise.get_future();
    }
    // Returns a copy taken under the lock, so a test can compare or poll it while limits may still
    // arrive from another thread.
    std::vector<int8_t> recorded() {
        std::lock_guard<std::mutex> lock(limitMutex);
        return limits;
    }
    // Guards limits, which is written by whichever thread applies the setting and read by the
    // test's thread.
    std::mutex limitMutex;
    std::vector<int8_t> limits;
    // Read at the moment of each call, so flipping it affects later limits and not futures already
    // handed out. It is atomic because the test changes it without taking limitMutex.
    std::atomic<bool> answer{true};
};

// Keeps every notification of the volume limit setting with the value it came with, so a test can
// wait for one without having to catch it as it happens.
class LimitObserver : public settings::SettingObserverInterface<settings::SettingInterface<int8_t>> {
public:
    void onSettingNotification(const int8_t& value, settings::SettingNotifications notification) override {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.emplace_back(notification, value);
    }
    // Kind and value must match in the same entry: a failure notified with 42 does not satisfy a
    // query for a failure with 30. Entries are never removed, so once this is true it stays true.
    bool has(settings::SettingNotifications notification, int8_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(heard_.begin(), heard_.end(), std::make_pair(notification, value)) != heard_.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<settings::SettingNotifications, int8_t>> heard_;
};

// The 23 inputs of a build, each present unless a test clears it.
// The update controller's neighbours, which nothing here reaches.
class NoBlocking : public corvane::vantorApp::BlockModeSetterInterface {
public:
    void setBlockMode(corvane::vantorApp::blocking::BlockCondition) override {}
};
class NoUxEvents : public corvane::vantorApp::UXEventRaiserInterface {
public:
    void raiseUXEvent(const std::string&) override {}
    void retractUXEvent(const std::string&) override {}
    void clearAllUXEvents() override {}
};

// The build inputs that tests may want to clear. Copying it copies shared pointers, so resetting a
// field in a copy leaves the fixture's own set whole while both still refer to the same objects.
// build() supplies the remaining arguments itself.
struct BuildArguments {
    std::shared_ptr<emp::ExternalPlayerRegistry> externalMediaPlayer;
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager;
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender;
    std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender;
    std::shared_ptr<sdk::FocusManagerInterface> focusManager;
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager;
    std::shared_ptr<capabilityAgents::system::ReportStateHandler> reportStateHandler;
    std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> audioInputProcessor;
    std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager;
    std::shared_ptr<sdk::DirectiveSequencerInterface> directiveSequencer;
    std::shared_ptr<sdk::ContextManagerInterface> contextManager;
    std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtone;
};

// Owns everything a build needs and takes it down again in an order that lets the temporary root
// be removed. Tests copy args_, change the copy, and pass it to build() with a builder from
// makeBuilder().
class VantorCapabilitiesBuilderTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // Has to come first: the database paths below are formed from root_, which the base class
        // provides.
        PortRootTest::SetUp();
        // The controls are shared by the whole process, so counts and forced failures of an
        // earlier test would otherwise carry over into this one.
        resetPlaceholders();
        settingStorage_ = std::make_shared<storage::sqliteStorage::SQLiteDeviceSettingStorage>(root_ + "/settings.db");
        ASSERT_TRUE(settingStorage_->open());
        auto messages = std::make_shared<storage::sqliteStorage::SQLiteMessageStorage>(root_ + "/messages.db");
        // This one connection is given to the exception sender, the certified sender, the audio
        // input processor and the build, so they all see the same connection state.
        auto connection = std::make_shared<clientsdk_core_tests::FakeConnectionManager>();
        auto exceptions = qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(connection);
        auto dataManager = std::make_shared<registrationManager::CustomerDataManager>();
        args_.connectionManager = connection;
        args_.messageSender = sender_;
        args_.exceptionSender = exceptions;
        args_.certifiedSender = certifiedSender::CertifiedSender::create(sender_, connection, messages, dataManager);
        args_.focusManager = std::make_shared<qvxCommon::focusManager::FocusManager>(
            qvxCommon::focusManager::FocusManager::getDefaultAudioChannels());
        args_.customerDataManager = dataManager;
        args_.reportStateHandler = reportState_;
        args_.directiveSequencer = qvxCommon::qvx::DirectiveSequencer::create(exceptions);
        args_.contextManager = std::make_shared<clientsdk_core_tests::AnsweringContextManager>();
        // Reads the directive sequencer and context manager back out of args_, so both must be
        // assigned above this call; moved up, it would be given null pointers.
        args_.audioInputProcessor = capabilityAgents::aip::AudioInputProcessor::create(
            args_.directiveSequencer, connection, args_.contextManager, nullptr, nullptr, exceptions, nullptr);
        args_.speakerManager = speakerManager_;
        args_.ringtone = std::make_shared<agentfakes::SilentPlayer>();
        auto players = std::make_shared<Players>();
        // The build looks for an adapter under this key. Without it no device discovery agent is
        // made and the build ends there, as a test below shows with a registry that holds a
        // different key.
        players->adapters["spotify_esdk"] = std::make_shared<emp::ExternalMediaAdapter>();
        args_.externalMediaPlayer = players;
        vipc_ = corvane::util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc_);
        // The cast gives make_shared a null of the handle's pointer type to pass on. This wrapper
        // has no connection behind it; the registration monitor uses busMipc_ instead.
        mipc_ = std::make_shared<corvane::util::MipcWrapper>(static_cast<MipcHandleStruct*>(nullptr));
        orlinSender_ = capabilityAgents::orlin::OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(
            args_.contextManager, sender_, shutdownNotifier_);
        ASSERT_TRUE(orlinSender_);
    }
    // GoogleTest runs this even when an assertion in SetUp failed, hence the null checks: members
    // assigned after the failed line are still empty. The test's own locals, builders included,
    // are already gone by now.
    void TearDown() override {
        // The call manager is one per process: the next test makes its own.
        if (auto callManager = capabilityAgents::callManager::CallManager::getInstance()) callManager->shutdown();
        if (args_.audioInputProcessor) args_.audioInputProcessor->shutdown();
        if (args_.directiveSequencer) args_.directiveSequencer->shutdown();
        // Its message store is messages.db under the root, so it is shut down before the base
        // class's TearDown.
        if (args_.certifiedSender) args_.certifiedSender->shutdown();
        if (orlinSender_) orlinSender_->shutdown();
        // The report state handler keeps every build's settings, whose
        // threads may still be storing what a default's report changed in
        // the root's settings file: they end before the root goes, or the
        // removal of the root can fail halfway and leave it behind.
        args_.reportStateHandler.reset();
        // args_ and reportState_ hold the same handler, so both have to let go. With one of them
        // left, the handler would live on and keep the settings with it.
        reportState_.reset();
        // Confirms that no build's settings are still held by anybody. A build that made no
        // settings manager left an empty weak pointer, which counts as expired and passes.
        for (const auto& manager : settingsManagers_) EXPECT_TRUE(manager.expired()) << "settings outlive the test";
        PortRootTest::TearDown();
    }
    // Restores the controls' create counts and forced failures to their starting state. Tests that
    // build several times in a loop call it again for each case, as their counts are meant per
    // build.
    static void resetPlaceholders() {
        using namespace vantor::pending;
        control<capabilityAgents::dreml::DremlHandler>().reset();
        control<capabilityAgents::dreml::DremlCA>().reset();
        control<capabilityAgents::udpController::UDPControllerCapabilityAgent>().reset();
        control<corvane::vantorApp::AudioFrontEndPublisher>().reset();
        control<corvane::vantorApp::smarthub::SmartHubProvider>().reset();
    }

    // The registration monitor follows the platform's events on a bus of
    // the test's own.
    std::shared_ptr<corvane::vantorApp::RegistrationStatusMonitor> registrationMonitor() {
        // The wrapper is made on first use and kept, so several builders in one test share a
        // single bus client, while each call still gets a monitor of its own.
        if (!busMipc_) busMipc_ = corvane::util::MipcWrapper::create("com.corvane.vantor");
        auto monitor = corvane::vantorApp::RegistrationStatusMonitor::create(busMipc_);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // creation is reported here and the null monitor is passed on, which makes the builder's
        // creation fail as well.
        EXPECT_TRUE(monitor);
        return monitor;
    }

    // A builder with the application's inputs and setters; the optional
    // agents only when asked for.
    std::shared_ptr<VantorCapabilitiesBuilder> makeBuilder(bool optionalAgents) {
        // Each call returns a fresh builder over the fixture's shared storage, template runtime
        // and sender. What one build stores or registers there is therefore visible to the next
        // builder of the same test.
        auto deviceInfo = std::shared_ptr<qvxCommon::utils::DeviceInfo>(qvxCommon::utils::DeviceInfo::create(
            "client", "product", "serial", "maker", "speaker", "Kitchen", "SPEAKER", "", "", ""));
        auto builder = VantorCapabilitiesBuilder::create(corvane::vantorApp::DeviceLocalPairClient::create(),
                                                         std::make_shared<InertRouter>(), nullptr,
                                                         registrationMonitor(),
                                                         std::make_shared<NoMetrics>(), deviceInfo, nullptr, vipc_,
                                                         mipc_);
        builder->withUdpControllerHandler(corvane::vantorApp::UdpControllerHandler::create("127.0.0.1"))
            .withEndpointDetectionProvider(detectionProvider_)
            .withSpeechSpeaker(std::make_shared<clientfakes::NoSpeaker>());
        if (optionalAgents) {
            // Kept in the fixture as well as in the builder so that a test can still make its
            // start fail after the builder is complete. Every call with optional agents replaces
            // it.
            smartHub_ = corvane::vantorApp::smarthub::SmartHubProvider::create(vipc_);
            builder
                ->withSoftwareUpdate(
                    corvane::vantorApp::SoftwareUpdateController::create(
                        vipc_, corvane::util::ScheduledExecutor::create(), std::make_shared<NoBlocking>(),
                        std::make_shared<NoUxEvents>(), 15, std::chrono::milliseconds(500)),
                    std::make_shared<capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage>())
                .withSmartHubProvider(smartHub_)
                .withGadgetManager(corvane::vantorApp::GadgetManager::create(vipc_, nullptr));
        }
        builder->withSettingStorage(settingStorage_)
            .withTemplateRuntime(templateRuntime_)
            .withInternetConnectionMonitor(nullptr)
            .withOrlinInterfaceMessageSender(orlinSender_)
            .withDialogUXStateAggregator(nullptr);
        return builder;
    }
    // Fills the 23 positional arguments: thirteen from the given set, the fixture's endpoint
    // registration, and nine nulls. As the nulls are accepted by a successful build, those inputs
    // are not required. The order must follow the signature, since a null in the wrong place would
    // still compile.
    VantorCapabilitiesBuilder::Capabilities build(VantorCapabilitiesBuilder& builder, const BuildArguments& a) {
        auto built = builder.buildCapabilities(
            a.externalMediaPlayer, a.connectionManager, a.messageSender, a.exceptionSender, a.certifiedSender,
            a.focusManager, a.customerDataManager, a.reportStateHandler, a.audioInputProcessor, a.speakerManager,
            a.directiveSequencer, nullptr, a.contextManager, nullptr, a.ringtone, nullptr, nullptr, nullptr, nullptr,
            nullptr, endpointRegistration_, nullptr, nullptr);
        // Noted after failed builds too, since a build that ends partway can already have made its
        // settings. The weak pointer does not prolong their life, which TearDown goes on to check.
        settingsManagers_.push_back(builder.getSupplementSettingsManager());
        return built;
    }
    // A record may carry a handler without a configuration and then has no interface name. It gets
    // a marker instead of being dropped, so that its place in the order can be checked as well.
    static std::vector<std::string> recordNames(const VantorCapabilitiesBuilder::Capabilities& built) {
        std::vector<std::string> names;
        for (const auto& record : built.first) {
            names.push_back(record.configuration.hasValue() ? record.configuration.value().interfaceName
                                                             : "(handler only)");
        }
        return names;
    }
    // The published form of each front-end record of a full build.
    std::vector<std::string> publishedAudioFrontEnd() {
        auto builder = makeBuilder(false);
        const auto built = build(*builder, args_);
        EXPECT_TRUE(builder->isBuilt());
        std::vector<std::string> published;
        for (const auto& record : built.first) {
            if (record.configuration.hasValue() &&
                record.configuration.value().interfaceName == "Orlin.AudioFrontEndController") {
                published.push_back(record.configuration.value().toJson());
            }
        }
        return published;
    }
    // Wraps the configurations in the fixed envelope. The comparison is by plain text, so the
    // order of the members and the absence of spaces count too.
    static std::string audioFrontEndJson(const std::string& configurations) {
        return R"({"type":"OrlinInterface","interface":"Orlin.AudioFrontEndController","version":"1.0",)"
               R"("configurations":)" +
               configurations + "}";
    }
    // Holds for a build that ended partway: even if agents had already been made, the caller gets
    // neither records nor shutdown objects.
    static void expectNothingBuilt(const VantorCapabilitiesBuilder& builder,
                                   const VantorCapabilitiesBuilder::Capabilities& built) {
        EXPECT_FALSE(builder.isBuilt());
        EXPECT_TRUE(built.first.empty());
        EXPECT_TRUE(built.second.empty());
    }

    BuildArguments args_;
    // The same sender serves the certified sender, the Orlin message sender and the build's own
    // message sender argument.
    std::shared_ptr<clientsdk_core_tests::RecordingSender> sender_ = std::make_shared<clientsdk_core_tests::RecordingSender>();
    std::shared_ptr<LimitSpeakerManager> speakerManager_ = std::make_shared<LimitSpeakerManager>();
    std::shared_ptr<capabilityAgents::system::ReportStateHandler> reportState_ =
        std::make_shared<capabilityAgents::system::ReportStateHandler>();
    // Opened in SetUp rather than initialized here, because its path needs the root, which does
    // not exist yet when the fixture is constructed.
    std::shared_ptr<storage::sqliteStorage::SQLiteDeviceSettingStorage> settingStorage_;
    std::shared_ptr<corvane::vantorApp::detection::EndpointDetectionProvider> detectionProvider_ =
        std::make_shared<corvane::vantorApp::detection::EndpointDetectionProvider>();
    std::shared_ptr<capabilityAgents::templateRuntime::TemplateRuntime> templateRuntime_ =
        std::make_shared<capabilityAgents::templateRuntime::TemplateRuntime>();
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistration_ =
        std::make_shared<NoRegistrations>();
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifier> shutdownNotifier_ =
        std::make_shared<ocsdkShutdownManager::ShutdownNotifier>();
    std::shared_ptr<capabilityAgents::orlin::OrlinInterfaceMessageSender> orlinSender_;
    std::shared_ptr<corvane::util::VipcWrapper> vipc_;
    std::shared_ptr<corvane::util::MipcWrapper> mipc_;
    std::shared_ptr<corvane::util::MipcWrapper> busMipc_;
    std::shared_ptr<corvane::vantorApp::smarthub::SmartHubProvider> smartHub_;
    // The settings of each build, which must not outlive the test's root.
    std::vector<std::weak_ptr<settings::SupplementSettingsManager>> settingsManagers_;
};

TEST_F(VantorCapabilitiesBuilderTest, CreationNeedsItsFourDependencies) {
    using Make = std::function<std::shared_ptr<VantorCapabilitiesBuilder>()>;
    auto client = corvane::vantorApp::DeviceLocalPairClient::create();
    auto router = std::make_shared<InertRouter>();
    auto monitor = registrationMonitor();
    auto metrics = std::make_shared<NoMetrics>();
    // Each entry leaves out one dependency and gives the other three, so the failure can be due to
    // that one alone. The remaining parameters are null throughout.
    const std::vector<std::pair<const char*, Make>> missing{
        {"device-local-pair client",
         [&] { return VantorCapabilitiesBuilder::create(nullptr, router, nullptr, monitor, metrics, nullptr, nullptr,
                                                        nullptr, nullptr); }},
        {"IPC router",
         [&] { return VantorCapabilitiesBuilder::create(client, nullptr, nullptr, monitor, metrics, nullptr, nullptr,
                                                        nullptr, nullptr); }},
        {"registration status monitor",
         [&] { return VantorCapabilitiesBuilder::create(client, router, nullptr, nullptr, metrics, nullptr, nullptr,
                                                        nullptr, nullptr); }},
        {"metric recorder",
         [&] { return VantorCapabilitiesBuilder::create(client, router, nullptr, monitor, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr); }},
    };
    for (const auto& c : missing) {
        // A new capture for each case, so that log lines of the previous failure cannot satisfy
        // this one's check.
        LogCapture log;
        EXPECT_FALSE(c.second()) << c.first;
        EXPECT_TRUE(log.containsAll({"VantorCapabilitiesBuilder", "createFailed", "nullDependency"}))
            << c.first << log.dump();
    }
    // The other five are not checked.
    auto builder = VantorCapabilitiesBuilder::create(client, router, nullptr, monitor, metrics, nullptr, nullptr,
                                                     nullptr, nullptr);
    ASSERT_TRUE(builder);
    EXPECT_FALSE(builder->isBuilt());
    EXPECT_FALSE(builder->getCallManager());
}

TEST_F(VantorCapabilitiesBuilderTest, EachTestedArgumentMissingEndsTheBuildAtItsEntry) {
    // These nine are checked before anything is created. The player registry and the ringtone
    // player are not among them: their absence is noticed later, and separate tests cover it.
    const std::vector<std::pair<const char*, std::function<void(BuildArguments&)>>> cases{
        {"connection manager", [](BuildArguments& a) { a.connectionManager.reset(); }},
        {"message sender", [](BuildArguments& a) { a.messageSender.reset(); }},
        {"exception sender", [](BuildArguments& a) { a.exceptionSender.reset(); }},
        {"certified sender", [](BuildArguments& a) { a.certifiedSender.reset(); }},
        {"audio focus manager", [](BuildArguments& a) { a.focusManager.reset(); }},
        {"customer data manager", [](BuildArguments& a) { a.customerDataManager.reset(); }},
        {"report state handler", [](BuildArguments& a) { a.reportStateHandler.reset(); }},
        {"audio input processor", [](BuildArguments& a) { a.audioInputProcessor.reset(); }},
        {"speaker manager", [](BuildArguments& a) { a.speakerManager.reset(); }},
    };
    for (const auto& c : cases) {
        resetPlaceholders();
        // Built with the optional agents, so the empty result comes from the missing argument and
        // not from a sparsely equipped builder.
        auto builder = makeBuilder(true);
        BuildArguments a = args_;
        c.second(a);
        LogCapture log;
        const auto built = build(*builder, a);
        expectNothingBuilt(*builder, built);
        EXPECT_TRUE(log.containsAll({"buildCapabilitiesFailed", "nullParameter"})) << c.first << log.dump();
        EXPECT_EQ(vantor::pending::control<corvane::vantorApp::AudioFrontEndPublisher>().count("create"), 0u)
            << c.first << ": nothing is created";
        // The focus manager was passed in all cases but its own, yet the builder has not kept it:
        // the arguments are checked before any is stored.
        EXPECT_FALSE(builder->getAudioFocusManager()) << c.first;
    }
}

TEST_F(VantorCapabilitiesBuilderTest, WithoutTheStreamingAdapterTheBuildEndsAtDeviceDiscovery) {
    auto noAdapter = std::make_shared<Players>();
    noAdapter->adapters["other"] = std::make_shared<emp::ExternalMediaAdapter>();
    // Two ways to lack the adapter, no registry at all and a registry with only another key, must
    // end the same way.
    for (const auto& player : std::vector<std::shared_ptr<emp::ExternalPlayerRegistry>>{nullptr, noAdapter}) {
        resetPlaceholders();
        auto builder = makeBuilder(false);
        BuildArguments a = args_;
        a.externalMediaPlayer = player;
        LogCapture log;
        const auto built = build(*builder, a);
        expectNothingBuilt(*builder, built);
        EXPECT_TRUE(log.containsAll({"buildCapabilitiesFailed", "unableToCreateDeviceDiscoveryCA"})) << log.dump();
        // Everything before the device discovery agent was made and is kept;
        // nothing after it was.
        EXPECT_TRUE(builder->getSupplementSettingsManager());
        EXPECT_TRUE(builder->getTimeSequenceBuilderCapabilityAgent());
        // In a full build the UDP controller comes directly after device discovery, so a create
        // count of zero shows that the build stopped at that point.
        EXPECT_EQ(vantor::pending::control<capabilityAgents::udpController::UDPControllerCapabilityAgent>().count(
                      "create"),
                  0u);
    }
}

TEST_F(VantorCapabilitiesBuilderTest, AFullBuildListsItsRecordsAndShutdownsInTheOrderMade) {
    auto builder = makeBuilder(true);
    LogCapture log;
    const auto built = build(*builder, args_);
    ASSERT_TRUE(builder->isBuilt()) << log.dump();
    // The order is part of what is checked. The entry with only a handler is there because a
    // gadget manager was given; it sits between SmartHub and DeviceDiscovery, just where Gadget
    // stands among the shutdowns.
    EXPECT_EQ(recordNames(built),
              (std::vector<std::string>{"LegacyFlags", "Orlin.AudioFrontEndController", "ManagedDevice",
                                        "AcousticConfirmation", "EndpointDetector", "DuckingController",
                                        "TimeSequenceBuilder", "SoftwareUpdate", "SmartHub", "(handler only)",
                                        "DeviceDiscovery", "UDPController", "SipUserAgent",
                                        "Halvora", "AdaptiveVolume", "Presence", "DeviceArtifactManager",
                                        "GenericDeviceArtifactManager", "MultiDeviceOrchestration",
                                        "LocalExecutionFlow", "FollowUpMode", "AssistantsVoice", "AdaptiveListening",
                                        "Orlin.Localization", "Dreml"}));
    // The two interfaces excepted here need no directive handler; every other record with a
    // configuration must have one, or its directives would have nobody to go to.
    for (const auto& record : built.first) {
        if (record.configuration.hasValue() && record.configuration.value().interfaceName != "LegacyFlags" &&
            record.configuration.value().interfaceName != "Orlin.AudioFrontEndController") {
            EXPECT_TRUE(record.directiveHandler) << record.configuration.value().interfaceName;
        }
    }
    std::vector<std::string> shutdowns;
    // This list does not mirror the records one to one. SoftwareUpdate and SmartHub, for example,
    // have records but no entry here, while ExternalCapabilityManager has an entry here and no
    // record.
    for (const auto& object : built.second) shutdowns.push_back(object->name());
    // In the order they were made: the Wi-Fi profile manager by its part to
    // shut down, the external capabilities by their manager.
    EXPECT_EQ(shutdowns,
              (std::vector<std::string>{"ManagedDevice", "AcousticConfirmation", "EndpointDetector",
                                        "DuckingController", "TimeSequenceBuilder", "Gadget", "DeviceDiscovery",
                                        "UDPController", "CallManager", "WiFiProfileManagerCapabilityAgent",
                                        "QRNCapabilityAgent", "AdaptiveVolume", "MultiDeviceOrchestration",
                                        "LocalExecutionFlow", "FollowUpMode", "AssistantsVoice", "AdaptiveListening",
                                        "Orlin.Localization", "Dreml", "ExternalCapabilityManager"}));
    // The builder hands out the process-wide call manager, not a second one, which is why shutting
    // down the instance in TearDown is enough.
    EXPECT_EQ(builder->getCallManager(), capabilityAgents::callManager::CallManager::getInstance());
    EXPECT_TRUE(builder->getCallManager());
    EXPECT_TRUE(builder->getQRNCapabilityAgent());
    EXPECT_TRUE(builder->getExternalCapabilityConfigurator());
    EXPECT_EQ(builder->getAudioFocusManager(), args_.focusManager);
    EXPECT_EQ(templateRuntime_->getProviders().size(), 1u) << "the multi-room agent gives player-info cards";
    EXPECT_FALSE(reportState_->generateReports().empty()) << "the settings' state report generator was handed over";
}

// The front end's record carries the publisher's reference level as a
// number; without a known level it has no configurations to publish.
TEST_F(VantorCapabilitiesBuilderTest, TheAudioFrontEndRecordCarriesThePublishersReferenceLevel) {
    // The level is static, so it is set before the build and applies to every publisher. -12.5 has
    // an exact binary form, which keeps the expected text free of rounding digits.
    corvane::vantorApp::AudioFrontEndPublisher::setReferenceAudioLevel(-12.5);
    EXPECT_EQ(publishedAudioFrontEnd(),
              std::vector<std::string>{audioFrontEndJson(R"({"referenceAudioLevelOutputInDb":-12.5})")});
    // Clears the level for later tests. The check above is non-fatal, so this line is reached even
    // when the comparison fails.
    corvane::vantorApp::AudioFrontEndPublisher::setReferenceAudioLevel({});
}

TEST_F(VantorCapabilitiesBuilderTest, WithoutAKnownLevelTheAudioFrontEndRecordHasNoMembers) {
    // Set explicitly so that the result does not depend on which tests ran before.
    corvane::vantorApp::AudioFrontEndPublisher::setReferenceAudioLevel({});
    EXPECT_EQ(publishedAudioFrontEnd(),
              std::vector<std::string>{
                  R"({"type":"OrlinInterface","interface":"Orlin.AudioFrontEndController","version":"1.0"})"});
}

TEST_F(VantorCapabilitiesBuilderTest, TheOptionalAgentsAreSkippedWithoutTheirInputs) {
    auto builder = makeBuilder(false);
    const auto built = build(*builder, args_);
    ASSERT_TRUE(builder->isBuilt());
    // Absence of these inputs is no failure: the build succeeds and the records are simply not
    // there. The handler-only marker stands for the gadget manager's record.
    const auto names = recordNames(built);
    for (const char* skipped : {"SoftwareUpdate", "SmartHub", "(handler only)"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), skipped), 0) << skipped;
    }
}

TEST_F(VantorCapabilitiesBuilderTest, ASmartHubThatCannotStartEndsTheBuild) {
    auto builder = makeBuilder(true);
    // Must follow makeBuilder, which creates the hub. The builder holds the same object, and it is
    // not initialized until the build runs, so the failure still takes effect.
    smartHub_->setInitializeFails(true);
    LogCapture log;
    const auto built = build(*builder, args_);
    expectNothingBuilt(*builder, built);
    EXPECT_TRUE(log.containsAll({"buildCapabilitiesFailed", "unableToInitializeSmartHubProvider"})) << log.dump();
}

TEST_F(VantorCapabilitiesBuilderTest, TheConnectedDeviceCapabilityIsOptional) {
    // The handler and the agent can fail separately. Each case forces one of them to fail and
    // expects that one's own log entry.
    const std::vector<std::pair<vantor::pending::PlaceholderControl*, const char*>> cases{
        {&vantor::pending::control<capabilityAgents::dreml::DremlHandler>(), "unableToCreateDremlHandler"},
        {&vantor::pending::control<capabilityAgents::dreml::DremlCA>(), "unableToCreateDremlCA"},
    };
    for (const auto& c : cases) {
        resetPlaceholders();
        // Comes after the reset, which would undo it. The reset also lets the handler succeed
        // again in the second case, so that the build gets as far as the agent.
        c.first->setCreateFails(true);
        auto builder = makeBuilder(false);
        LogCapture log;
        const auto built = build(*builder, args_);
        EXPECT_TRUE(builder->isBuilt()) << c.second;
        // The failure is logged under the same event name as one that ends the build, so the log
        // alone does not tell them apart; isBuilt() does.
        EXPECT_TRUE(log.containsAll({"buildCapabilitiesFailed", c.second})) << log.dump();
        const auto names = recordNames(built);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Dreml"), 0) << c.second;
        for (const auto& object : built.second) EXPECT_NE(object->name(), "Dreml") << c.second;
        // TearDown stops only the last call manager. The one from this case has to be shut down
        // here so that the next case's build can make its own.
        if (auto callManager = capabilityAgents::callManager::CallManager::getInstance()) callManager->shutdown();
    }
}

TEST_F(VantorCapabilitiesBuilderTest, WithoutARingtonePlayerCallingEndsTheBuild) {
    auto builder = makeBuilder(false);
    BuildArguments a = args_;
    a.ringtone.reset();
    LogCapture log;
    const auto built = build(*builder, a);
    expectNothingBuilt(*builder, built);
    // The reason is logged by the calling part's initialization, so the event is initializeFailed
    // and not the builder's buildCapabilitiesFailed.
    EXPECT_TRUE(log.containsAll({"initializeFailed", "nullRingtoneMediaPlayer"})) << log.dump();
    EXPECT_EQ(
        vantor::pending::control<capabilityAgents::udpController::UDPControllerCapabilityAgent>().count("create"),
        1u)
        << "everything before calling was made";
    EXPECT_FALSE(builder->getCallManager());
}

TEST_F(VantorCapabilitiesBuilderTest, TheVolumeLimitReachesTheSpeakerManager) {
    // Nothing stored: the default, through the apply function and again at build time.
    {
        auto builder = makeBuilder(false);
        build(*builder, args_);
        ASSERT_TRUE(builder->isBuilt());
        // One build sets the limit twice, hence two equal entries. With nothing stored both are
        // the default of 100.
        EXPECT_EQ(speakerManager_->recorded(), (std::vector<int8_t>{100, 100}));
        if (auto callManager = capabilityAgents::callManager::CallManager::getInstance()) callManager->shutdown();
    }
    // Drops the first build's two entries, so that the comparisons below see the second build
    // alone.
    speakerManager_->limits.clear();
    // Written straight to storage, under the setting's key and as text, before the next builder is
    // made: the build must pick up 42 in place of the default.
    ASSERT_TRUE(settingStorage_->storeSetting("Orlin.ManagedDevice.Settings::maximumVolumeLimit", "42",
                                              Status::SYNCHRONIZED));
    auto builder = makeBuilder(false);
    build(*builder, args_);
    ASSERT_TRUE(builder->isBuilt());
    EXPECT_EQ(speakerManager_->recorded(), (std::vector<int8_t>{42, 42})) << "the stored limit";
    auto limit = builder->getSupplementSettingsManager()->getSetting<settings::MAXIMUM_VOLUME_LIMIT>();
    ASSERT_TRUE(limit);
    // The cloud's change goes through the apply function; its result is the
    // speaker manager's answer.
    auto observer = std::make_shared<LimitObserver>();
    limit->addObserver(observer);
    // Set before the change is requested, because the answer is read when the speaker manager is
    // called, which may be on another thread.
    speakerManager_->answer = false;
    limit->setQvxChange(30);
    // The notification carries the value that remains, 42, and not the refused 30. Waiting for it
    // also ensures that the refusal has been given before the answer is switched back.
    ASSERT_TRUE(eventually([&] { return observer->has(settings::SettingNotifications::QVX_CHANGE_FAILED, 42); }))
        << "the speaker manager's refusal fails the change, the limit stays";
    speakerManager_->answer = true;
    limit->setQvxChange(60);
    // The change is applied asynchronously, so the test polls. Taking the last element is valid
    // because earlier entries are already in the list.
    ASSERT_TRUE(eventually([&] { return speakerManager_->recorded().back() == 60; }));
    EXPECT_TRUE(eventually([&] { return observer->has(settings::SettingNotifications::QVX_CHANGE, 60); }));
    const auto limits = speakerManager_->recorded();
    // 42 twice from the build, then 30, recorded although refused, then 60. No further 42 follows
    // the 30, so a refused change does not make the setting apply the old limit again.
    EXPECT_EQ(limits, (std::vector<int8_t>{42, 42, 30, 60}));
}

}  // namespace
