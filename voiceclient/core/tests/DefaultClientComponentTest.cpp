// The default client's cook book with the SDK's components and the
// placeholders: complete, the manufactory made from it, and the
// component's own recipes when their inputs fail.
#include <gtest/gtest.h>

#include <sstream>

#include "ClientFakes.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/agents/Captions.h"
#include "vantor/agents/InteractionModel.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/core/ContextManager.h"
#include "vantor/core/DefaultClientComponent.h"
#include "vantor/core/Manufactory.h"
#include "vantor/core/SDKComponents.h"
#include "vantor/hybridrouter/HybridMessageRouterFactory.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"

namespace {

using namespace orlinClientSDK;
using ocsdkManufactory::internal::CookBook;
using ocsdkManufactory::internal::RuntimeManufactory;
using qvxCommon::utils::TypeIndex;
using qvxCommon::utils::configuration::ConfigurationNode;
namespace sdk = qvxCommon::sdkInterfaces;
using port::testing::LogCapture;
using clientfakes::NullDelegate;
using clientfakes::OneLocale;

// Lets the test look into and trim a cook book.
class InspectedCookBook : public CookBook {
public:
    explicit InspectedCookBook(const CookBook& cookBook) : CookBook(cookBook) {}
    // Every dependency no recipe makes, as "dependent <- missing" names.
    std::vector<std::string> unmetDependencies() const {
        std::vector<std::string> unmet;
        for (const auto& entry : m_primaryRecipes) {
            if (!entry.second) continue;
            for (const auto& dependency : entry.second->getDependencies()) {
                if (!m_primaryRecipes.count(dependency)) {
                    unmet.push_back(entry.first.getName() + " <- " + dependency.getName());
                }
            }
        }
        return unmet;
    }
    bool has(const TypeIndex& type) const { return m_primaryRecipes.count(type) != 0; }
    void remove(const TypeIndex& type) { m_primaryRecipes.erase(type); }
    // Nothing is made when the manufactory is; each product on request.
    void dropRequiredGets() { m_requiredGets = std::make_shared<ocsdkManufactory::internal::GetWrapperCollection>(); }
};

class NullAuth : public sdk::AuthDelegateInterface {
public:
    void addAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
    void removeAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
    std::string getAuthToken() override { return ""; }
    void onAuthFailure(const std::string&) override {}
};

class NoInternet : public sdk::InternetConnectionMonitorInterface {
public:
    void addInternetConnectionObserver(std::shared_ptr<sdk::InternetConnectionObserverInterface>) override {}
    void removeInternetConnectionObserver(std::shared_ptr<sdk::InternetConnectionObserverInterface>) override {}
};

class NoPlayers : public qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface {
public:
    std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> acquireMediaPlayer() override {
        return nullptr;
    }
    bool releaseMediaPlayer(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface>) override {
        return false;
    }
    bool isMediaPlayerAvailable() override { return false; }
    void addObserver(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerFactoryObserverInterface>) override {}
    void removeObserver(std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerFactoryObserverInterface>) override {}
};

class NoVolumes : public sdk::ChannelVolumeFactoryInterface {
public:
    std::shared_ptr<sdk::ChannelVolumeInterface> createChannelVolumeInterface(std::shared_ptr<sdk::SpeakerInterface>,
                                                                              sdk::ChannelVolumeType,
                                                                              std::function<float(float)>) override {
        return nullptr;
    }
};

class ClosedStorage : public sdk::storage::DeviceSettingStorageInterface {
public:
    bool open() override { return false; }
    void close() override {}
    bool storeSetting(const std::string&, const std::string&, SettingStatus) override { return false; }
    std::pair<SettingStatus, std::string> loadSetting(const std::string&) override { return {}; }
    bool updateSettingStatus(const std::string&, SettingStatus) override { return false; }
    bool deleteSetting(const std::string&) override { return false; }
};

struct Inputs {
    std::shared_ptr<defaultClient::StubApplicationAudioPipelineFactory> stubFactory =
        defaultClient::StubApplicationAudioPipelineFactory::create(std::make_shared<NoVolumes>());
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage;
    std::shared_ptr<acl::MessageRouterFactoryInterface> routerFactory =
        std::make_shared<hybridRouter::HybridMessageRouterFactory>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                   "{}");
};

class DefaultClientComponentTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ConfigurationNode::uninitialize();
        const std::string json = R"({"ozl":{"endpoint":"https://localhost:1"},
            "capabilitiesDelegate":{"databaseFilePath":"/capabilities.db"},
            "miscDatabase":{"databaseFilePath":"/misc.db"},
            "deviceSettings":{"databaseFilePath":"/settings.db"},
            "certifiedSender":{"databaseFilePath":"/certified.db"}})";
        ASSERT_TRUE(ConfigurationNode::initialize(
            {std::make_shared<std::istringstream>(json),
             std::make_shared<std::istringstream>(
                 qvxCommon::interruptModel::InterruptModelConfiguration::configurationJsonSupportsDucking)}));
        deviceInfo_ = std::shared_ptr<qvxCommon::utils::DeviceInfo>(qvxCommon::utils::DeviceInfo::create(
            "client", "product", "serial", "maker", "speaker", "Speaker", "SPEAKER", "", "key", "productKey"));
        contextManager_ = contextManager::ContextManager::create(
            deviceInfo_, std::make_shared<qvxCommon::utils::timing::MultiTimer>());
        auto misc = storage::sqliteStorage::SQLiteMiscStorage::create(ConfigurationNode::getRoot());
        ASSERT_TRUE(misc && misc->createDatabase());
        miscStorage_ = std::move(misc);
        auto messages = storage::sqliteStorage::SQLiteMessageStorage::create(ConfigurationNode::getRoot());
        ASSERT_TRUE(messages);
        messageStorage_ = std::move(messages);
        auto settings = storage::sqliteStorage::SQLiteDeviceSettingStorage::create(ConfigurationNode::getRoot());
        ASSERT_TRUE(settings);
        inputs_.settingStorage = std::move(settings);
        transportFactory_ = std::make_shared<acl::HTTP2TransportFactory>(
            qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(),
            nullptr);
        for (auto* control : placeholders()) control->reset();
    }
    void TearDown() override {
        if (manufactory_) {
            if (auto notifier = manufactory_->get<std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>>()) {
                ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(notifier)->shutdown();
            }
        }
        manufactory_.reset();
        for (auto* control : placeholders()) control->reset();
        ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    static std::vector<vantor::pending::PlaceholderControl*> placeholders() {
        return {&hybridRouter::HybridMessageRouterFactory::placeholder(),
                &capabilityAgents::audioPlayer::AudioPlayer::placeholder(),
                &capabilityAgents::speakerManager::SpeakerManager::placeholder(),
                &capabilityAgents::interactionModel::InteractionModelCapabilityAgent::placeholder(),
                &capabilityAgents::alerts::AlertsCapabilityAgent::placeholder()};
    }
    CookBook component(const Inputs& inputs) {
        return defaultClient::DefaultClientComponent::getComponent(
            std::make_shared<NullAuth>(), contextManager_, std::make_shared<OneLocale>(), deviceInfo_,
            registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface(), miscStorage_,
            std::make_shared<NoInternet>(), nullptr, std::make_shared<NullDelegate>(), nullptr, transportFactory_,
            std::make_shared<NoVolumes>(), nullptr, std::make_shared<defaultClient::EqualizerRuntimeSetup>(false),
            std::make_shared<NoPlayers>(), messageStorage_, nullptr, nullptr, nullptr,
            std::make_shared<capabilityAgents::alerts::AlertStorageInterface>(),
            std::make_shared<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface>(), nullptr,
            nullptr, std::make_shared<capabilityAgents::notifications::NotificationsStorageInterface>(),
            crypto::createCryptoFactory(), inputs.stubFactory, inputs.settingStorage, inputs.routerFactory,
            {"spotify_esdk"}, true);
    }
    template <typename T>
    bool produces() {
        return static_cast<bool>(manufactory_->get<T>());
    }

    Inputs inputs_;
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo_;
    std::shared_ptr<contextManager::ContextManager> contextManager_;
    std::shared_ptr<sdk::storage::MiscStorageInterface> miscStorage_;
    std::shared_ptr<sdk::storage::MessageStorageInterface> messageStorage_;
    std::shared_ptr<acl::TransportFactoryInterface> transportFactory_;
    std::unique_ptr<RuntimeManufactory> manufactory_;
};

template <typename T>
TypeIndex type() {
    return TypeIndex::getTypeIndex<T>();
}

TEST_F(DefaultClientComponentTest, TheWholeBookIsCompleteAndMakesWhatTheClientAsksFor) {
    auto book = component(inputs_);
    InspectedCookBook inspected(book);
    EXPECT_TRUE(inspected.checkCompleteness());
    EXPECT_EQ(inspected.unmetDependencies(), std::vector<std::string>{});
    LogCapture capture;
    manufactory_ = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory_) << ::testing::PrintToString(capture.texts());

    // The SDK types no recipe of the client makes, from the SDK's components.
    EXPECT_TRUE(produces<std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::DirectiveSequencerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::FocusManagerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::StartupNotifierInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::UserInactivityMonitorInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<capabilityAgents::aip::AudioInputProcessor>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::RegistrationManagerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<speechencoder::AudioEncoderInterface>>());
    // What the client asks of the manufactory.
    EXPECT_TRUE(produces<std::shared_ptr<sdk::SpeakerManagerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<settings::DeviceSettingsManager>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::QVXConnectionManagerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::MessageSenderInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<capabilityAgents::orlin::OrlinInterfaceMessageSender>>());
    EXPECT_TRUE(produces<endpoints::DefaultEndpointBuilderInterface>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::SystemClockMonitorInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<certifiedSender::CertifiedSender>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::PlaybackRouterInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<capabilityAgents::bluetooth::BluetoothLocalInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<sdk::DeviceSetupHandlerInterface>>());
    EXPECT_TRUE(produces<std::shared_ptr<capabilityAgents::interactionModel::InteractionModelNotifierInterface>>());
    EXPECT_TRUE(produces<std::unique_ptr<sdk::storage::CapabilitiesDelegateStorageInterface>>());
    // Captions are off: the caption manager is empty.
    EXPECT_FALSE(produces<std::shared_ptr<captions::CaptionManagerInterface>>());
    // The router came from the router factory and the external player has
    // an adapter per id.
    EXPECT_EQ(hybridRouter::HybridMessageRouterFactory::placeholder().count("createMessageRouter"), 1u);
    auto registry = manufactory_->get<std::shared_ptr<capabilityAgents::externalMediaPlayer::ExternalPlayerRegistry>>();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->getAdapters().count("spotify_esdk"), 1u);
    EXPECT_EQ(capabilityAgents::alerts::AlertsCapabilityAgent::placeholder().calls(),
              std::vector<std::string>{"createAlertsCapabilityAgent scheduling"});
}

TEST_F(DefaultClientComponentTest, ATypeMissingFromAComponentFailsTheCreationNamingIt) {
    InspectedCookBook book(component(inputs_));
    ASSERT_TRUE(book.has(type<std::shared_ptr<sdk::FocusManagerInterface>>()));
    book.remove(type<std::shared_ptr<sdk::FocusManagerInterface>>());
    EXPECT_FALSE(book.unmetDependencies().empty());
    LogCapture capture;
    EXPECT_FALSE(RuntimeManufactory::create(book));
    EXPECT_TRUE(capture.containsAll({"createPointerCacheFailed", "no Recipe for type",
                                     type<std::shared_ptr<sdk::FocusManagerInterface>>().getName()}));
    EXPECT_TRUE(capture.containsAll({"RuntimeManufactory", "createFailed"}));

    // A placeholder that fails its creation fails the manufactory too.
    capabilityAgents::interactionModel::InteractionModelCapabilityAgent::placeholder().setCreateFails(true);
    EXPECT_FALSE(RuntimeManufactory::create(component(inputs_)));
    EXPECT_TRUE(capture.contains("requiredGetFailed"));
}

TEST_F(DefaultClientComponentTest, TheComponentsOwnRecipesReportTheirMissingInputs) {
    Inputs broken;
    broken.stubFactory = nullptr;
    broken.settingStorage = std::make_shared<ClosedStorage>();
    hybridRouter::HybridMessageRouterFactory::placeholder().setCreateFails(true);
    InspectedCookBook book(component(broken));
    book.dropRequiredGets();
    manufactory_ = RuntimeManufactory::create(book);
    ASSERT_TRUE(manufactory_);
    LogCapture capture;
    EXPECT_FALSE(produces<std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>>());
    EXPECT_TRUE(capture.containsAll({"DefaultClientComponent", "getCreateApplicationAudioPipelineFactoryFailed",
                                     "isStubAudioPipelineFactoryNull", "isSpeakerManagerNull"}));
    EXPECT_FALSE(produces<std::shared_ptr<sdk::storage::DeviceSettingStorageInterface>>());
    EXPECT_TRUE(capture.containsAll({"getCreateDeviceSettingStorageInterfaceFailed", "failed to open"}));
    EXPECT_FALSE(produces<std::shared_ptr<acl::MessageRouterInterface>>());
    EXPECT_EQ(capture.count("createMessageRouterFailed"), 1u);  // one line: its event and its reason
    EXPECT_TRUE(capture.containsAll({"createMessageRouterFailed", "reason", "createMessageRouterFailed"}));

    // Without a storage at all.
    Inputs none;
    none.settingStorage = nullptr;
    InspectedCookBook other(component(none));
    other.dropRequiredGets();
    auto second = RuntimeManufactory::create(other);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->get<std::shared_ptr<sdk::storage::DeviceSettingStorageInterface>>());
    EXPECT_TRUE(capture.containsAll({"getCreateDeviceSettingStorageInterfaceFailed", "isStorageNull"}));
}

TEST(RegistrationResultTest, ResultsPrintTheirNamesAndOthersUnknown) {
    using Result = sdk::endpoints::EndpointRegistrationManagerInterface::RegistrationResult;
    std::ostringstream names;
    for (int value = 0; value <= 7; ++value) names << static_cast<Result>(value) << ",";
    EXPECT_EQ(names.str(),
              "SUCCEEDED,CONFIGURATION_ERROR,INTERNAL_ERROR,PENDING_REGISTRATION,PENDING_DEREGISTRATION,PENDING_UPDATE,"
              "ALREADY_REGISTERED,UNKNOWN,");
}

}  // namespace
