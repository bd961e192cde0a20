// The default client as the application builds it: its builder with the
// application's inputs through the client registry, then connect against
// the test cloud over TLS on loopback (the gateway verified, the default
// endpoint published, sqlite3 and jq reading what is left), the failures
// of construct and connect, the observer registrations and shutdown.
#include <gtest/gtest.h>

#include <filesystem>

#include "CapabilitiesFakes.h"
#include "ClientFakes.h"
#include "CloudStack.h"
#include "GatewayFixture.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testbus.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/app/VantorCapabilitiesBuilder.h"
#include "vantor/connectivity/InternetConnectionMonitor.h"
#include "vantor/connectivity/OrlinConnectionManager.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/core/CapabilitiesDelegate.h"
#include "vantor/core/ContextManager.h"
#include "vantor/core/DefaultClient.h"
#include "vantor/core/Manufactory.h"
#include "vantor/core/QVXGatewayManager.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"
#include "vantorapp/EndpointDetection.h"
#include "vantorapp/UdpControllerHandler.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace {

using namespace cloudtest;
using orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate;
using orlinClientSDK::defaultClient::DefaultClient;
using orlinClientSDK::defaultClient::DefaultClientBuilder;
using orlinClientSDK::defaultClient::DefaultClientInputs;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManager;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManagerStorage;
using orlinClientSDK::sdkClient::SDKClientBuildEntry;
using orlinClientSDK::sdkClient::SDKClientBuilder;
using orlinClientSDK::sdkClient::SDKClientRegistry;
using port::testing::LogCapture;
using RegistrationResult = sdk::endpoints::EndpointRegistrationManagerInterface::RegistrationResult;

// What the application makes before the client: the placeholders, the
// gateway manager and the capabilities delegate on SQLite files under the
// root, the cloud link's transport factory running both after connecting.
struct Application {
    // The gateway manager and the capabilities delegate share this one scheduler, so both take
    // their timing from the object the test holds.
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerData =
        registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface();
    std::shared_ptr<corvane::vantorApp::QZPLiteAuthDelegate> auth = corvane::vantorApp::QZPLiteAuthDelegate::create();
    std::shared_ptr<corvane::vantorApp::InternetConnectionMonitor> network =
        corvane::vantorApp::InternetConnectionMonitor::create();
    // The default endpoint id comes from this object. The tests compare the published id with
    // getDefaultEndpointId() instead of a literal, so these strings can change without breaking
    // them.
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo{qvxCommon::utils::DeviceInfo::create(
        "client", "product", "serial", "Maker", "The speaker", "Speaker", "SPEAKER", "", "key", "productKey")};
    // Shared by two users: the gateway manager's storage is created on it, and builder() passes
    // the same object to the client.
    std::shared_ptr<sdk::storage::MiscStorageInterface> misc;
    std::shared_ptr<QVXGatewayManager> gateway;
    std::shared_ptr<sdk::CapabilitiesDelegateInterface> delegate;
    // Set only with publishing false, and then the same object as delegate. It is kept under its
    // concrete type so that a test can change accepts; otherwise it stays null.
    std::shared_ptr<clientfakes::NullDelegate> refusingDelegate;
    std::shared_ptr<acl::TransportFactoryInterface> transports;
    // This map and adapterSpeakers are empty by default and matched by adapter name. They are read
    // when builder() runs, so a test has to fill them before that call.
    std::unordered_map<std::string, orlinClientSDK::defaultClient::MediaPlayerPtr> adapterPlayers;
    std::unordered_map<std::string, std::shared_ptr<sdk::SpeakerInterface>> adapterSpeakers;
    // One player per name the client registers.
    std::map<std::string, std::shared_ptr<clientfakes::NoPlayer>> players;
    std::shared_ptr<sdk::SpeakerInterface> speaker = std::make_shared<clientfakes::NoSpeaker>();
    // Null unless a test sets it before builder(). The client then makes a setup of its own, which
    // is disabled.
    std::shared_ptr<orlinClientSDK::defaultClient::EqualizerRuntimeSetup> equalizer;

    // Opens its storage from the process-wide configuration, so an Application can only be made
    // once SetUp has initialised the ConfigurationNode. With publishing false the real
    // capabilities delegate is replaced by a fake whose answer the test controls.
    explicit Application(bool publishing = true) {
        // The setup flow tells a set-up, registered device's delegate so.
        if (auth) auth->onSetupStateChange(corvane::vantorApp::SETUP_COMPLETE);
        for (const char* name : {"SpeakMediaPlayer", "AlertsMediaPlayer", "NotificationsMediaPlayer",
                                 "BluetoothMediaPlayer", "RingtoneMediaPlayer", "SystemSoundMediaPlayer"}) {
            // A separate object for each name lets a test tell by pointer comparison which player
            // ended up under which name. One shared player would hide a mix-up.
            players[name] = std::make_shared<clientfakes::NoPlayer>();
        }
        auto miscStorage = storage::sqliteStorage::SQLiteMiscStorage::create(ConfigurationNode::getRoot());
        misc = std::move(miscStorage);
        // The same gateway object is used in three places: the client builder, the post-connect
        // providers below and, through them, the transports. A second instance would keep its own
        // view of whether the gateway is verified.
        gateway = QVXGatewayManager::create(QVXGatewayManagerStorage::create(misc), customerData,
                                            ConfigurationNode::getRoot(), auth, nullptr, clock);
        std::shared_ptr<sdk::storage::CapabilitiesDelegateStorageInterface> storage =
            capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage::create(ConfigurationNode::getRoot());
        if (publishing) {
            delegate = CapabilitiesDelegate::create(auth, storage, customerData, clock);
        } else {
            refusingDelegate = std::make_shared<clientfakes::NullDelegate>();
            delegate = refusingDelegate;
        }
        // The gateway always provides a post-connect operation. The delegate joins only if it also
        // implements the provider interface: the cast gives null when it does not, and the list
        // then holds just the gateway.
        std::vector<std::shared_ptr<sdk::PostConnectOperationProviderInterface>> providers{gateway};
        if (auto provider = std::dynamic_pointer_cast<sdk::PostConnectOperationProviderInterface>(delegate)) {
            providers.push_back(provider);
        }
        // The sequencer made from the providers goes into the transport factory, which is how
        // verification and publishing come to run on a new connection. Leaving a provider out of
        // the list would drop its step without any error here.
        transports = std::make_shared<corvane::vantorApp::VLinkHTTP2TransportFactory>(
            nullptr,
            qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(
                nullptr),
            acl::PostConnectSequencerFactory::create(providers),
            corvane::vantorApp::VLinkController::create(corvane::util::ScheduledExecutor::create()),
            std::shared_ptr<sdk::MessageObserverInterface>());
    }

    // Each call opens new message and setting storages on the same database files and makes a new
    // context manager, while the gateway, delegate, players and transports are shared by all
    // builders of one Application. Two clients built from it are therefore not independent.
    std::unique_ptr<DefaultClientBuilder> builder(
        std::shared_ptr<orlinClientSDK::defaultClient::ExternalCapabilitiesBuilderInterface> deviceCapabilities =
            nullptr) {
        auto contextManager = contextManager::ContextManager::create(
            deviceInfo, std::make_shared<qvxCommon::utils::timing::MultiTimer>());
        std::shared_ptr<sdk::storage::MessageStorageInterface> messages =
            storage::sqliteStorage::SQLiteMessageStorage::create(ConfigurationNode::getRoot());
        std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settings =
            storage::sqliteStorage::SQLiteDeviceSettingStorage::create(ConfigurationNode::getRoot());
        // The map's operator[] adds a null entry for an unknown name instead of failing, so the
        // names used below must be spelled exactly as in the constructor. The lambda holds this
        // and is used only within this call.
        auto player = [this](const char* name) -> orlinClientSDK::defaultClient::MediaPlayerPtr { return players[name]; };
        // The arguments go by position and many have the same type, so two swapped players or a
        // null moved by one place can still compile. The test on players and the pipeline is what
        // notices players in the wrong slot.
        return DefaultClientBuilder::create(
            deviceInfo, customerData, adapterPlayers, adapterSpeakers,
            {{"spotify_esdk", [] { return std::make_shared<capabilityAgents::externalMediaPlayer::ExternalMediaAdapter>(); }}},
            player("SpeakMediaPlayer"),
            qvxCommon::utils::mediaPlayer::PooledMediaPlayerFactory::create({std::make_shared<clientfakes::NoPlayer>()}),
            player("AlertsMediaPlayer"), player("NotificationsMediaPlayer"),
            player("BluetoothMediaPlayer"), player("RingtoneMediaPlayer"), player("SystemSoundMediaPlayer"), speaker,
            {speaker}, speaker, speaker, speaker, speaker, speaker, {}, equalizer, nullptr, auth,
            std::make_shared<capabilityAgents::alerts::AlertStorageInterface>(), messages,
            std::make_shared<capabilityAgents::notifications::NotificationsStorageInterface>(), settings, nullptr,
            misc, {}, {}, network, true, delegate, contextManager, transports, gateway,
            std::make_shared<clientfakes::OneLocale>(), {}, nullptr, 0, true, nullptr, nullptr, nullptr, nullptr,
            nullptr, deviceCapabilities, std::make_shared<clientfakes::RecordingVolumeFactory>(), 0,
            std::make_shared<acl::MessageRouterFactory>(), nullptr,
            capabilityAgents::aip::AudioProvider::null(), crypto::createCryptoFactory());
    }
};

// The registry the application builds from the builder; the client in it.
struct Built {
    // Null when the build failed, in which case client is null too. Tests assert on client before
    // they use either.
    std::shared_ptr<SDKClientRegistry> registry;
    std::shared_ptr<DefaultClient> client;
    // Shuts the client down while registry and client are both still held, since members are
    // released only after this body. The tests declare their Application before the Built, so it
    // is destroyed later and the client's collaborators are still alive here. After an explicit
    // shutdown() in a test this is a second call, unless the test has reset registry.
    ~Built() {
        if (registry) registry->shutdown();
    }
};

// Takes over the builder and hands it to the SDK's client builder as a feature, then looks the
// client up by type. A refused builder shows only as a null client, which is why tests print the
// captured log at that assertion.
Built build(std::unique_ptr<DefaultClientBuilder> builder) {
    Built built;
    SDKClientBuilder clients;
    clients.withFeature(SDKClientBuildEntry::create<DefaultClient>(std::move(builder)));
    built.registry = clients.build();
    if (built.registry) built.client = built.registry->getClient<DefaultClient>();
    return built;
}

// Gives each test a running test cloud, an empty configuration filled for that cloud, and helpers
// that read results with outside tools rather than through the code under test.
class DefaultClientTest : public CloudTest {
protected:
    // The base goes first because it provides cloud_ and root_, from which the configuration is
    // made. The data directory must exist before an Application is created, as SQLite creates a
    // database file but not its directory. The configuration is global to the process, so the
    // previous test's values are dropped before the new ones are loaded.
    void SetUp() override {
        CloudTest::SetUp();
        std::filesystem::create_directories(root_ + "/data");
        ConfigurationNode::uninitialize();
        // The database paths are given as the device sees them, without root_. The file configured
        // as /data/misc.db is the one that sqlite("misc.db", ...) opens as root_ +
        // "/data/misc.db". The cloud's URL appears twice, as the endpoint to connect to and as the
        // first gateway.
        const std::string json = R"({"ozl":{"caFile":")" + devicePath(cloud_->caFile()) + R"(","endpoint":")" +
                                 cloud_->url() +
                                 R"("},"miscDatabase":{"databaseFilePath":"/data/misc.db"},)"
                                 R"("capabilitiesDelegate":{"databaseFilePath":"/data/capabilities.db"},)"
                                 R"("deviceSettings":{"databaseFilePath":"/data/settings.db"},)"
                                 R"("certifiedSender":{"databaseFilePath":"/data/certified.db"},)"
                                 R"("qvxGatewayManager":{"qvxGateway":")" +
                                 cloud_->url() + "\"}}";
        // The two JSON documents are loaded together as one configuration tree, the second one
        // supplying the interrupt model with ducking.
        ASSERT_TRUE(ConfigurationNode::initialize(
            {std::make_shared<std::istringstream>(json),
             std::make_shared<std::istringstream>(
                 qvxCommon::interruptModel::InterruptModelConfiguration::configurationJsonSupportsDucking)}));
        // The placeholders are static and outlive a test. Without the reset, a check such as
        // count("addObserver") == 1 would also count calls made by tests that ran earlier in the
        // process.
        for (auto* control : placeholders()) control->reset();
    }
    // A test that counts calls on a further placeholder has to add it here, or its count depends
    // on which tests ran before.
    static std::vector<vantor::pending::PlaceholderControl*> placeholders() {
        return {&capabilityAgents::audioPlayer::AudioPlayer::placeholder(),
                &capabilityAgents::externalMediaPlayer::ExternalMediaPlayer::placeholder(),
                &capabilityAgents::speakerManager::SpeakerManager::placeholder(),
                &capabilityAgents::alerts::AlertsCapabilityAgent::placeholder()};
    }
    // The output keeps the tool's final newline, so expected values end in one: a count of one row
    // compares equal to "1\n".
    std::string sqlite(const std::string& file, const std::string& command) {
        return gatewaytest::sqliteOutput(root_ + "/data/" + file, command);
    }
    // Reads the record of the first cloud only; a test with a second cloud passes that cloud's
    // record to the tool itself. With -r strings are printed without quotes, one result to a line.
    std::string jq(const std::string& filter) {
        return gatewaytest::toolOutput("/usr/bin/jq", {"-r", filter, cloud_->record()});
    }
};

// Follows one endpoint through a first connection and then through a restart on the same
// databases, to show both that the work is done and that its result is remembered.
TEST_F(DefaultClientTest, ConnectingVerifiesTheGatewayThenPublishesTheDefaultEndpoint) {
    // Opened before the Application is made, so the check for the token further down covers
    // creation and building as well as connecting.
    LogCapture capture;
    Application application;
    ASSERT_TRUE(application.gateway && application.delegate);
    auto built = build(application.builder());
    ASSERT_TRUE(built.client) << ::testing::PrintToString(capture.texts());
    // Before any connection the address is already the configured gateway.
    EXPECT_EQ(built.client->getGatewayAddress(), cloud_->url());
    // With true the default endpoint is built and registered before the connection is enabled;
    // with false only the connection is enabled.
    built.client->connect(true);
    ASSERT_TRUE(cloud_->waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    // The cloud records the report when it arrives, but the row is written on the client's side,
    // which can be later. The test has to poll for it before reading the database.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return sqlite("capabilities.db", "SELECT count(*) FROM endpointConfigTable;") == "1\n"; },
        milliseconds(20000), milliseconds(20)));

    // Records without an event are left out, and so are state synchronisations. Comparing the
    // whole remaining list proves the order, verification before publishing, and that each event
    // went out exactly once.
    EXPECT_EQ(jq(R"(select(.event != null and .event != "System.SynchronizeState") | .event)"),
              "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
    // The answers are those the cloud recorded giving, so a request that was sent but rejected
    // would fail here.
    EXPECT_EQ(jq(R"(select(.event == "Orlin.ApiGateway.VerifyGateway") | .answer)"), "204\n");
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | .answer)"), "202\n");
    // The default endpoint, with the gateway agent among its interfaces.
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | .json.event.payload.endpoints[0].endpointId)"),
              application.deviceInfo->getDefaultEndpointId() + "\n");
    // In jq, index gives a position or null. Comparing with null keeps a match at position 0 true,
    // and the output is the same wherever the interface stands in the list.
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | [.json.event.payload.endpoints[0].capabilities[].interface] | index("Orlin.ApiGateway") != null)"),
              "true\n");
    // The stored JSON is compared as a whole, so a changed key name or key order fails here. An
    // installed device has to be able to read this value back after an update.
    EXPECT_EQ(sqlite("misc.db", "SELECT value FROM qvxGatewayManager_verificationState WHERE key='state';"),
              "{\"gatewayURL\":\"" + cloud_->url() + "\",\"isVerified\":true}\n");
    EXPECT_EQ(sqlite("capabilities.db", "SELECT endpointId FROM endpointConfigTable;"),
              application.deviceInfo->getDefaultEndpointId() + "\n");
    EXPECT_FALSE(capture.contains(kToken));

    // A restarted application: verified gateway and unchanged endpoint, so
    // neither event goes out again.
    built.registry->shutdown();
    // With registry reset, the destructor of Built finds nothing left to shut down. The client is
    // let go before the registry it came from.
    built.client.reset();
    built.registry.reset();
    // Only the database files link this Application to the first one: the configuration is still
    // loaded, and the new gateway manager and delegate read what the old ones saved.
    Application restarted;
    auto again = build(restarted.builder());
    ASSERT_TRUE(again.client);
    again.client->connect(true);
    // The record goes on across both clients. The first client accounts for one request to this
    // path, so the second request belongs to the restarted one.
    ASSERT_TRUE(cloud_->waitForRecords("/v1/directives", 2));
    auto connection = again.registry->getComponent<sdk::QVXConnectionManagerInterface>();
    // Waiting for the connected state keeps the next check honest: read too early, the list would
    // be unchanged simply because nothing had been sent yet.
    ASSERT_TRUE(port::testing::eventually([&] { return connection->isConnected(); }, milliseconds(20000),
                                          milliseconds(20)));
    // The same two lines as before the restart. A repeated verification would add a third line,
    // and a repeated report as well a fourth.
    EXPECT_EQ(jq(R"(select(.event != null and .event != "System.SynchronizeState") | .event)"),
              "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
}

// The registration monitor the capabilities need follows the platform's
// events on a bus: each test process gets a private one.
::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

// The device's capabilities builder as the application makes it.
std::shared_ptr<corvane::vantorApp::VantorCapabilitiesBuilder> deviceCapabilities(
    const Application& application, const std::shared_ptr<corvane::util::VipcWrapper>& vipc,
    const std::shared_ptr<corvane::util::MipcWrapper>& bus) {
    // The registration monitor listens on the real bus passed in, while the last argument is a
    // wrapper around a null handle, so only the monitor depends on the test's private bus.
    auto builder = corvane::vantorApp::VantorCapabilitiesBuilder::create(
        corvane::vantorApp::DeviceLocalPairClient::create(), std::make_shared<capabilitiesfakes::InertRouter>(),
        nullptr, corvane::vantorApp::RegistrationStatusMonitor::create(bus),
        std::make_shared<capabilitiesfakes::NoMetrics>(), application.deviceInfo, nullptr, vipc,
        std::make_shared<corvane::util::MipcWrapper>(static_cast<MipcHandleStruct*>(nullptr)));
    // Returned before the calls below dereference the builder; the test then fails on its
    // assertion instead of crashing.
    if (!builder) return nullptr;
    // The speaker is the same object the client builder receives, so the device's capabilities and
    // the client act on one speaker.
    builder->withUdpControllerHandler(corvane::vantorApp::UdpControllerHandler::create("127.0.0.1"))
        .withEndpointDetectionProvider(std::make_shared<corvane::vantorApp::detection::EndpointDetectionProvider>())
        .withSpeechSpeaker(application.speaker);
    return builder;
}

// Builds the client with the device's own capabilities builder and checks three results: the
// interfaces in the published endpoint, a value in the setting storage, and the state after
// shutdown.
TEST_F(DefaultClientTest, TheDeviceCapabilitiesJoinTheDefaultEndpointAndGoDownWithTheClient) {
    LogCapture capture;
    Application application;
    auto vipc = corvane::util::VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(vipc);
    auto bus = corvane::util::MipcWrapper::create("com.corvane.vantor");
    ASSERT_TRUE(bus);
    auto capabilities = deviceCapabilities(application, vipc, bus);
    ASSERT_TRUE(capabilities);
    // The test keeps its own pointer to the capabilities builder, so it can still ask for its
    // parts after the client has gone down.
    auto built = build(application.builder(capabilities));
    ASSERT_TRUE(built.client) << ::testing::PrintToString(capture.texts());
    // Creating the builder is not enough: it counts as built only after the client's construction
    // has run it, so this check comes after build().
    ASSERT_TRUE(capabilities->isBuilt()) << ::testing::PrintToString(capture.texts());
    ASSERT_TRUE(capabilities->getCallManager());
    built.client->connect(true);
    ASSERT_TRUE(cloud_->waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    // The device's interfaces are published with the client's own.
    const std::string interfaces =
        R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | [.json.event.payload.endpoints[0].capabilities[].interface])";
    for (const char* name : {"LegacyFlags", "Orlin.AudioFrontEndController", "ManagedDevice", "Halvora", "SipUserAgent",
                             "Orlin.Localization", "Orlin.ApiGateway"}) {
        // The name is placed inside the filter, which for the first one ends in
        // index("LegacyFlags") != null. Seven separate checks name the missing interface on
        // failure, which one comparison of the full list would not.
        EXPECT_EQ(jq(interfaces + " | index(\"" + name + "\") != null"), "true\n") << name;
    }
    // The supplementary settings live in the client's setting storage.
    EXPECT_EQ(sqlite("settings.db", "SELECT value FROM deviceSettings WHERE key='Orlin.ManagedDevice.Settings::maximumVolumeLimit';"),
              "100\n");
    // An explicit shutdown, because the checks after it need the client down while capabilities is
    // still held.
    built.registry->shutdown();
    EXPECT_FALSE(orlinClientSDK::capabilityAgents::callManager::CallManager::getInstance())
        << "the call manager went down with the client";
    EXPECT_TRUE(capabilities->getQRNCapabilityAgent()->isShutdown());
}

// Starts on the fixture's cloud and is moved by a directive. The second cloud has to receive the
// full sequence although the endpoint is already saved as published from the first.
TEST_F(DefaultClientTest, SetGatewayMovesTheClientToASecondCloudWhichVerifiesAndGetsTheEndpointAgain) {
    // The second cloud uses the first one's certificates, because the configuration names only the
    // first one's CA file and the client must accept both. Declared before the Application, it
    // also outlives the client.
    TestCloud second(root_ + "/second", {"--certs", cloud_->certs()});
    ASSERT_TRUE(second.ready());
    Application application;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    built.client->connect(true);
    ASSERT_TRUE(cloud_->waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    auto connection = built.registry->getComponent<sdk::QVXConnectionManagerInterface>();
    // The directive is pushed to the client over its connection, so the client has to be connected
    // before the push.
    ASSERT_TRUE(port::testing::eventually([&] { return connection->isConnected(); }, milliseconds(20000),
                                          milliseconds(20)));

    // The raw string is split around the URL. Its tail closes four objects: the payload, the inner
    // directive, the outer directive and the command itself.
    EXPECT_NE(cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Orlin.ApiGateway","name":"SetGateway","messageId":"move"},"payload":{"gateway":")" +
                              second.url() + R"("}}}})"),
              "");
    ASSERT_TRUE(second.waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    // The full list on the second cloud shows that neither the stored verification nor the stored
    // endpoint was taken over from the first gateway.
    EXPECT_EQ(gatewaytest::toolOutput("/usr/bin/jq", {"-r", R"(select(.event != null and .event != "System.SynchronizeState") | .event)", second.record()}),
              "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
    // The state is saved on the client's side and can trail the report seen by the cloud, hence
    // the polling.
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            // The new URL and the verified flag must appear in the same value; the first gateway's
            // URL with isVerified true would keep this false until the time runs out.
            return sqlite("misc.db", "SELECT value FROM qvxGatewayManager_verificationState WHERE key='state';") ==
                   "{\"gatewayURL\":\"" + second.url() + "\",\"isVerified\":true}\n";
        },
        milliseconds(20000), milliseconds(20)));
    EXPECT_EQ(built.client->getGatewayAddress(), second.url());
}

// Checks two ways of using a builder: through the registry, where the client's parts can be looked
// up by type, and directly through construct(), which works a single time.
TEST_F(DefaultClientTest, TheBuilderConstructsOnceAndPublishesTheClientsParts) {
    Application application;
    // This builder is set aside for the direct construction below. The registry gets another one,
    // since a builder is used up by constructing.
    auto builder = application.builder();
    ASSERT_TRUE(builder);
    EXPECT_EQ(builder->name(), "DefaultClientBuilder");
    auto registry = build(application.builder());
    ASSERT_TRUE(registry.client);
    EXPECT_TRUE(registry.registry->getComponent<sdk::QVXConnectionManagerInterface>());
    // Equality of the pointers is the point here: the registry must hand out the client's own
    // parts, not further instances of the same type.
    EXPECT_EQ(registry.registry->getComponent<sdk::SpeakerManagerInterface>(), registry.client->getSpeakerManager());
    EXPECT_EQ(registry.registry->getComponent<capabilityAgents::aip::AudioInputProcessor>(),
              registry.client->getAudioInputProcessor());
    EXPECT_EQ(registry.registry->getComponent<sdk::endpoints::EndpointRegistrationManagerInterface>(),
              registry.client->getComponent().get<std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>>());
    // The first client goes down before a second is made, because both would share the gateway,
    // delegate and players of the one Application.
    registry.registry->shutdown();

    auto client = builder->construct(nullptr);
    ASSERT_TRUE(client);
    LogCapture capture;
    // The capture starts after the successful call, so the logged failure can only come from this
    // one. The refusal shows as a null client, not as an exception.
    EXPECT_FALSE(builder->construct(nullptr));
    EXPECT_TRUE(capture.containsAll({"DefaultClientBuilder", "constructFailed", "Repeated call to construct()"}));
    // The client built first is untouched.
    EXPECT_FALSE(client->isShutdown());
    // This client belongs to no registry and no Built, so nothing else would shut it down.
    client->shutdown();
}

// Covers the mapping from names to players in both directions: complete entries are found in the
// pipeline under the expected name, and incomplete ones are logged and left out without failing
// the build.
TEST_F(DefaultClientTest, PlayersGoToThePipelineUnderTheirNamesAndIncompleteAdaptersAreRefused) {
    Application application;
    auto good = std::make_shared<clientfakes::NoPlayer>();
    // Together with the speakers below this gives one complete adapter and three faulty ones: a
    // player without a speaker, an entry whose player is null, and a speaker without any player
    // entry.
    application.adapterPlayers = {{"spotify_esdk", good}, {"noSpeaker", std::make_shared<clientfakes::NoPlayer>()},
                                  {"nullPlayer", nullptr}};
    application.adapterSpeakers = {{"spotify_esdk", application.speaker},
                                   {"nullPlayer", application.speaker},
                                   {"speakerOnly", application.speaker}};
    LogCapture capture;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    // Each faulty name is paired with the reason expected in the log. A missing player entry and a
    // null player give the same reason, nullMediaPlayer.
    for (const auto& refused : std::vector<std::pair<std::string, std::string>>{
             {"noSpeaker", "nullSpeaker"}, {"nullPlayer", "nullMediaPlayer"}, {"speakerOnly", "nullMediaPlayer"}}) {
        EXPECT_TRUE(capture.containsAll({"externalMediaAdapterCreationFailed", refused.first, refused.second}))
            << refused.first;
    }
    EXPECT_FALSE(capture.containsAll({"externalMediaAdapterCreationFailed", "spotify_esdk"}));

    auto pipeline = built.registry->getComponent<sdk::ApplicationAudioPipelineFactoryInterface>();
    ASSERT_TRUE(pipeline);
    // Asks the pipeline for a name and returns its player, or null if the pipeline gives nothing
    // for that name. The checks for refused names rely on that null.
    auto mediaOf = [&](const std::string& name) -> std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> {
        auto media = pipeline->createApplicationMediaInterfaces(name, false, false, false,
                                                                sdk::ChannelVolumeType::QVX_SPEAKER_VOLUME, nullptr);
        return media ? media->mediaPlayer : nullptr;
    };
    for (const char* name : {"NotificationsMediaPlayer", "AlertsMediaPlayer", "SpeakMediaPlayer",
                             "SystemSoundMediaPlayer", "BluetoothMediaPlayer"}) {
        // Pointer equality with the Application's own player shows that the positional arguments
        // in builder() reached the right names.
        EXPECT_EQ(mediaOf(name), application.players[name]) << name;
    }
    // The pipeline name is the adapter's name with MediaPlayer added, so spotify_esdk is asked for
    // as spotify_esdkMediaPlayer.
    EXPECT_EQ(mediaOf("spotify_esdkMediaPlayer"), good);
    // The ringtone player is the call manager's, which this client has not.
    EXPECT_FALSE(mediaOf("RingtoneMediaPlayer"));
    EXPECT_FALSE(mediaOf("noSpeakerMediaPlayer"));
}

// Runs once without a setup from the application and once with an enabled one. In both cases the
// client must be built and hold a setup, though it has no controller.
TEST_F(DefaultClientTest, TheClientAlwaysHasAnEqualizerSetupAndGoesOnWithoutAController) {
    using orlinClientSDK::defaultClient::EqualizerRuntimeSetup;
    {
        // The inner scope ends the first client and its Application before the second pair is made
        // on the same database files.
        Application application;
        auto built = build(application.builder());
        ASSERT_TRUE(built.client);
        auto setup = built.client->getComponent().get<std::shared_ptr<EqualizerRuntimeSetup>>();
        ASSERT_TRUE(setup);
        EXPECT_FALSE(setup->isEnabled());
        EXPECT_FALSE(built.client->getEqualizerController());
    }
    Application application;
    // Enabled, unlike the default, so the client tries to make a controller. That attempt is what
    // produces the logged failure below.
    application.equalizer = std::make_shared<EqualizerRuntimeSetup>(true);
    LogCapture capture;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    // A setup supplied by the application must be used as it is and not replaced by the client's
    // default.
    EXPECT_EQ(built.client->getComponent().get<std::shared_ptr<EqualizerRuntimeSetup>>(), application.equalizer);
    EXPECT_TRUE(capture.contains("unableToCreateEqualizerController"));
    EXPECT_FALSE(built.client->getEqualizerController());
}

// Breaks connect(true) at two different steps, registration and the building of the endpoint, and
// checks each time that the connection was not enabled.
TEST_F(DefaultClientTest, ConnectStopsAtEachFailureWithoutEnablingTheConnection) {
    {
        Application application(false);
        // Only the fake delegate can refuse on demand, which is why this Application is made with
        // publishing false.
        application.refusingDelegate->accepts = false;
        auto built = build(application.builder());
        ASSERT_TRUE(built.client);
        LogCapture capture;
        built.client->connect(true);
        EXPECT_TRUE(capture.containsAll({"connectFailed", "registrationFailed", "CONFIGURATION_ERROR"}))
            << ::testing::PrintToString(capture.texts());
        EXPECT_FALSE(built.registry->getComponent<sdk::QVXConnectionManagerInterface>()->isEnabled());
    }
    {
        Application application;
        auto built = build(application.builder());
        ASSERT_TRUE(built.client);
        // A capability without an interface name spoils the endpoint.
        built.client->getDefaultEndpointBuilder()->withCapability(
            qvxCommon::qvx::CapabilityConfiguration("OrlinInterface", "", "1.0"), nullptr);
        // Opened after the build, so what it holds comes from connect() and not from construction.
        LogCapture capture;
        built.client->connect(true);
        EXPECT_TRUE(capture.containsAll({"connectFailed", "couldNotBuildDefaultEndpoint"}));
        EXPECT_FALSE(built.registry->getComponent<sdk::QVXConnectionManagerInterface>()->isEnabled());
        // Without a reset only the connection is enabled.
        built.client->connect(false);
        EXPECT_TRUE(built.registry->getComponent<sdk::QVXConnectionManagerInterface>()->isEnabled());
        built.client->disconnect();
        // Disabling is visible at once; no wait for a connection to close is needed, as only the
        // manager's enabled flag is read.
        EXPECT_FALSE(built.registry->getComponent<sdk::QVXConnectionManagerInterface>()->isEnabled());
    }
}

// Keeps the full history of statuses rather than the latest, so a status that was passed through
// briefly is not missed. The mutex is there because the test polls saw() while the client may be
// reporting.
class Statuses : public sdk::ConnectionStatusObserverInterface {
public:
    void onConnectionStatusChanged(Status status, ChangedReason) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(status);
    }
    bool saw(Status status) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(seen.begin(), seen.end(), status) != seen.end();
    }
    std::mutex mutex;
    std::vector<Status> seen;
};

// Stores each registration as the endpoint id, a space and the result, for example the id followed
// by SUCCEEDED, so one comparison checks who was registered, with what result and how often.
class Registrations : public sdk::endpoints::EndpointRegistrationObserverInterface {
public:
    void onEndpointRegistration(const sdk::endpoints::EndpointIdentifier& id, const qvxCommon::qvx::QVXDiscoveryEndpointAttributes&,
                                RegistrationResult result) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(id + " " + sdk::endpoints::registrationResultToString(result));
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// Does nothing when called. The tests with this watcher look at the calls recorded by the
// component's placeholder, so they only need an object to add and remove.
class AudioPlayerWatcher : public sdk::AudioPlayerObserverInterface {
public:
    void onPlayerActivityChanged(qvxCommon::qvx::PlayerActivity, const Context&) override {}
};
class ExternalPlayerWatcher : public sdk::ExternalMediaPlayerObserverInterface {
public:
    void onPlayerActivityChanged(const std::string&, qvxCommon::qvx::PlayerActivity) override {}
};
class SpeakerWatcher : public sdk::SpeakerManagerObserverInterface {
public:
    void onSpeakerSettingsChanged(const Source&, const sdk::ChannelVolumeType&,
                                  const sdk::SpeakerInterface::SpeakerSettings&) override {}
};
// Counts the reports and ignores their value; the test is about being told at all, not about the
// network's state.
class NetworkWatcher : public sdk::InternetConnectionObserverInterface {
public:
    void onConnectionStatusChanged(bool) override { ++reports; }
    std::atomic<int> reports{0};
};

// The counter is atomic because the test polls it while reports can arrive from another thread.
class DialogWatcher : public sdk::DialogUXStateObserverInterface {
public:
    void onDialogUXStateChanged(DialogUXState) override { ++reports; }
    std::atomic<int> reports{0};
};
class AlertWatcher : public sdk::AlertObserverInterface {
public:
    void onAlertStateChange(const std::string&, const std::string&, int, const std::string&) override {}
};
// Keeps the states in order and without a lock. The test reads them directly after
// notifyObservers(), so it relies on the observers having been called by the time that returns.
class IndicatorWatcher : public sdk::NotificationsObserverInterface {
public:
    void onSetIndicator(int state) override { states.push_back(state); }
    std::vector<int> states;
};

// Each observer is put through the client's register, add and remove methods, and the effect is
// checked at the component behind them.
TEST_F(DefaultClientTest, AgentAndDialogObserversReachTheirComponentsAndAreRemoved) {
    Application application;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    auto& client = *built.client;

    // The aggregator tells a new observer its state; only a removed
    // observer can be added, and told, a second time.
    auto dialog = std::make_shared<DialogWatcher>();
    client.registerDialogUXStateObserver(dialog);
    client.removeDialogUXStateObserver(dialog);
    client.addDialogUXStateObserver(dialog);
    // One report comes from registering and one from adding again. Had the removal not reached the
    // aggregator, the second add would be ignored and the count would stay at 1.
    EXPECT_TRUE(port::testing::eventually([&] { return dialog->reports == 2; }, milliseconds(20000), milliseconds(5)));

    auto alerts = std::make_shared<AlertWatcher>();
    client.registerAlertsObserver(alerts);
    client.removeAlertsObserver(alerts);
    // A count of exactly one also shows that building the client registers no alerts observer of
    // its own.
    EXPECT_EQ(capabilityAgents::alerts::AlertsCapabilityAgent::placeholder().count("addObserver"), 1u);
    EXPECT_EQ(capabilityAgents::alerts::AlertsCapabilityAgent::placeholder().count("removeObserver"), 1u);

    auto kept = std::make_shared<IndicatorWatcher>();
    auto removed = std::make_shared<IndicatorWatcher>();
    client.registerNotificationsObserver(kept);
    // One observer goes in through the register method and the other through the add method, so
    // both entry points are used.
    client.addNotificationsObserver(removed);
    client.removeNotificationsObserver(removed);
    auto notifications =
        client.getComponent().get<std::shared_ptr<capabilityAgents::notifications::NotificationsCapabilityAgent>>();
    ASSERT_TRUE(notifications);
    // Notifies through the agent's own notifier, so the test needs neither a connection nor a
    // directive from the cloud.
    notifications->getNotificationsNotifierInterface()->notifyObservers(
        [](const std::shared_ptr<sdk::NotificationsObserverInterface>& observer) { observer->onSetIndicator(1); });
    // A single entry means the observer was told once by the call above and had received no state
    // on registration.
    EXPECT_EQ(kept->states, std::vector<int>{1});
    EXPECT_TRUE(removed->states.empty());
}

// The first part works without a connection and checks calls and logs. The last part connects for
// real, because statuses and registrations only occur then.
TEST_F(DefaultClientTest, ObserversReachTheirComponentsAndAreRemovedFromThem) {
    Application application;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    auto& client = *built.client;

    auto audio = std::make_shared<AudioPlayerWatcher>();
    client.addAudioPlayerObserver(audio);
    client.removeAudioPlayerObserver(audio);
    // The full call list is compared, not just counts. It begins with the creation during build()
    // and shows that the client passed on nothing between that and the test's own calls.
    EXPECT_EQ(capabilityAgents::audioPlayer::AudioPlayer::placeholder().calls(),
              (std::vector<std::string>{"createAudioPlayerInterface", "addObserver", "removeObserver"}));
    auto external = std::make_shared<ExternalPlayerWatcher>();
    client.addExternalMediaPlayerObserver(external);
    client.removeExternalMediaPlayerObserver(external);
    EXPECT_EQ(capabilityAgents::externalMediaPlayer::ExternalMediaPlayer::placeholder().count("addObserver"), 1u);
    EXPECT_EQ(capabilityAgents::externalMediaPlayer::ExternalMediaPlayer::placeholder().count("removeObserver"), 1u);
    auto speaker = std::make_shared<SpeakerWatcher>();
    client.registerSpeakerObserver(speaker);
    client.removeSpeakerManagerObserver(speaker);
    EXPECT_EQ(capabilityAgents::speakerManager::SpeakerManager::placeholder().count("addSpeakerManagerObserver"), 1u);
    EXPECT_EQ(capabilityAgents::speakerManager::SpeakerManager::placeholder().count("removeSpeakerManagerObserver"), 1u);
    // The monitor tells a new observer the state at once.
    auto network = std::make_shared<NetworkWatcher>();
    client.addInternetConnectionObserver(network);
    // Read without waiting, so the monitor has to report within the add call itself.
    EXPECT_EQ(network->reports, 1);
    client.removeInternetConnectionObserver(network);

    // Revocation observers go to the handler, which the client has.
    LogCapture capture;
    // No observer is needed: only the route is tested. Without a handler the client would log that
    // revoking is not supported.
    client.addRevokeAuthorizationObserver(nullptr);
    client.removeRevokeAuthorizationObserver(nullptr);
    EXPECT_FALSE(capture.contains("revokeAuthorizationNotSupported"));
    // No equalizer controller: an empty listener is still reported.
    client.registerEqualizerListener(nullptr);
    EXPECT_TRUE(capture.containsAll({"addListener", "nullListener"}));

    // Connection and registration observers, kept and removed, over a real connection.
    auto kept = std::make_shared<Statuses>();
    auto removed = std::make_shared<Statuses>();
    auto registrations = std::make_shared<Registrations>();
    auto removedRegistrations = std::make_shared<Registrations>();
    // All observers are in place before connect(), because the endpoint is registered during that
    // call and a later observer would miss it.
    client.addConnectionStatusObserver(kept);
    client.addConnectionObserver(removed);
    client.removeConnectionObserver(removed);
    client.addEndpointRegistrationManagerObserver(registrations);
    client.addEndpointRegistrationManagerObserver(removedRegistrations);
    client.removeEndpointRegistrationManagerObserver(removedRegistrations);
    client.connect(true);
    ASSERT_TRUE(port::testing::eventually([&] { return kept->saw(sdk::ConnectionStatusObserverInterface::Status::CONNECTED); },
                                          milliseconds(20000), milliseconds(20)));
    // Only CONNECTED is looked for. The removed observer may have been told the present status
    // while it was added, so its list need not be empty.
    EXPECT_FALSE(removed->saw(sdk::ConnectionStatusObserverInterface::Status::CONNECTED));
    // Exactly one entry: the default endpoint was registered a single time and with success.
    EXPECT_EQ(registrations->seen,
              std::vector<std::string>{application.deviceInfo->getDefaultEndpointId() + " SUCCEEDED"});
    EXPECT_TRUE(removedRegistrations->seen.empty());
}

TEST_F(DefaultClientTest, ShutdownRunsOnceAndLeavesAClientThatNoLongerConnects) {
    Application application;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    // Fetched before the shutdown and held by the test, so the connection's state can still be
    // read once the client is down.
    auto connection = built.registry->getComponent<sdk::QVXConnectionManagerInterface>();
    // Enables the connection without publishing, which is enough here: there must be something for
    // the shutdown to switch off.
    built.client->connect(false);
    EXPECT_TRUE(connection->isEnabled());
    built.client->shutdown();
    EXPECT_TRUE(built.client->isShutdown());
    EXPECT_FALSE(connection->isEnabled());
    LogCapture capture;
    built.client->shutdown();
    // After shutdown this must return before any of its steps. The connection stays disabled, and
    // the check at the end shows that no connect failure was logged either.
    built.client->connect(true);
    EXPECT_FALSE(connection->isEnabled());
    // The registry's own shutdown finds the client already down.
    built.registry->shutdown();
    EXPECT_FALSE(capture.contains("connectFailed"));
}

// The connection manager's wake lock: each acquire and release in order.
class RecordingPower : public corvane::util::PowerResourceWrapper {
public:
    void acquirePowerResource() override { add("acquire"); }
    // Recorded like the acquire without a time limit, so a test sees that the lock was taken but
    // not for how long.
    void acquirePowerResource(std::chrono::milliseconds) override { add("acquire"); }
    void releasePowerResource() override { add("release"); }
    bool isPowerResourceAcquired() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The last event decides, in line with a lock that is not counted: after acquire, acquire,
        // release it is no longer held.
        return !m_events.empty() && m_events.back() == "acquire";
    }
    bool getIsRefCounted() override { return false; }
    uint64_t timeSinceLastResumeMS() override { return 0; }
    int64_t timeSinceLastPartialMS(unsigned*, unsigned) override { return 0; }
    // The events since the last call.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out(m_events.begin() + m_taken, m_events.end());
        m_taken = m_events.size();
        return out;
    }

private:
    void add(const char* event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    size_t m_taken = 0;
};

// The client's connection statuses as the client reports them.
class StatusLog : public sdk::ConnectionStatusObserverInterface {
public:
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    // Statuses are stored as numbers so that lists can be compared and printed by the test
    // framework.
    void onConnectionStatusChanged(Status status, ChangedReason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(static_cast<int>(status));
    }
    // The statuses since the last call, once the last is `last`.
    std::vector<int> takeUntil(Status last) {
        std::vector<int> out;
        const bool reached = port::testing::eventually(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Requires a new status as well as the right one. Without the size check, asking
                // for CONNECTED twice in a row would succeed at once on the old entry and return
                // an empty list.
                return m_statuses.size() > m_taken && m_statuses.back() == static_cast<int>(last);
            },
            milliseconds(20000), milliseconds(10));
        // A timeout marks the test as failed but does not stop it; the statuses that did arrive
        // are still returned and appear in the comparison that follows.
        EXPECT_TRUE(reached);
        // The lock is taken anew, since the one in the wait is gone. A status arriving in between
        // is returned too, so an unexpected extra change makes the caller's comparison fail.
        std::lock_guard<std::mutex> lock(m_mutex);
        out.assign(m_statuses.begin() + m_taken, m_statuses.end());
        m_taken = m_statuses.size();
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_statuses;
    size_t m_taken = 0;
};

// The connection manager on the default client and the test cloud: the
// setup, block and demo inputs disconnect and connect the client; a lost
// network restarts its connection once and keeps the device awake until
// the client is connected again.
TEST_F(DefaultClientTest, TheConnectionManagerConnectsAndRestartsTheClient) {
    using corvane::vantorApp::OrlinConnectionManager;
    namespace blocking = corvane::vantorApp::blocking;
    using Demo = corvane::vantorApp::demo::DemoConstants;
    using Network = corvane::vantorApp::NetworkConnectionState;
    using Status = sdk::ConnectionStatusObserverInterface::Status;
    // These match the numeric values of the Status enumerators as StatusLog stores them; a
    // reordered enumeration would break the lists below.
    constexpr int kDisconnected = 0, kPending = 1, kConnected = 2;
    Application application;
    auto built = build(application.builder());
    ASSERT_TRUE(built.client);
    auto statuses = std::make_shared<StatusLog>();
    // Added before connect(), or the first list would not start with the disconnected status.
    built.client->addConnectionObserver(statuses);
    auto power = std::make_shared<RecordingPower>();
    // As the application: the client already asked to connect.
    built.client->connect(true);
    auto manager = OrlinConnectionManager::create(built.client, application.auth, true, power);
    ASSERT_TRUE(manager);
    // A new observer hears the present status first.
    EXPECT_EQ(statuses->takeUntil(Status::CONNECTED), (std::vector<int>{kDisconnected, kPending, kConnected}));
    // The manager learns of the connection by its own route and can lag behind the observer, so
    // its state is polled after each change.
    ASSERT_TRUE(port::testing::eventually([&] { return manager->isConnected(); }));
    // The last event being a release shows that the device may sleep once connected. Taking the
    // events also empties the list for the next step.
    EXPECT_EQ(power->take().back(), "release");

    // The setup flow starting again disconnects; once complete, the
    // registered device connects again.
    manager->onSetupStateChange(corvane::vantorApp::OOBE_STARTED);
    EXPECT_EQ(statuses->takeUntil(Status::DISCONNECTED), (std::vector<int>{kDisconnected}));
    EXPECT_TRUE(port::testing::eventually([&] { return !manager->isConnected(); }));
    manager->onSetupStateChange(corvane::vantorApp::SETUP_COMPLETE);
    EXPECT_EQ(statuses->takeUntil(Status::CONNECTED), (std::vector<int>{kPending, kConnected}));

    // The connecting block is no block; the demo telling of the service
    // disconnects (the only change since), its end connects again.
    manager->enterBlockMode(blocking::QVX_CONNECTING_BLOCK);
    manager->setDemoMode(Demo::ORLIN_TELLS);
    // The list holds a single change although two inputs came before it. Had the connecting block
    // ended the connection, the statuses would show it here.
    EXPECT_EQ(statuses->takeUntil(Status::DISCONNECTED), (std::vector<int>{kDisconnected}));
    manager->setDemoMode(Demo::OFF);
    EXPECT_EQ(statuses->takeUntil(Status::CONNECTED), (std::vector<int>{kPending, kConnected}));
    ASSERT_TRUE(port::testing::eventually([&] { return manager->isConnected(); }));
    // Drops what was recorded so far, so that the events read after the restart belong to the
    // restart alone.
    power->take();

    // The network lost: one restart, awake until connected again; a second
    // loss and an internet reported while connected change nothing.
    manager->onNetworkConnectionStateChanged(Network::CONNECTED_TO_INTERNET);
    manager->onNetworkConnectionStateChanged(Network::DISCONNECTED);
    EXPECT_EQ(statuses->takeUntil(Status::CONNECTED), (std::vector<int>{kDisconnected, kPending, kConnected}));
    ASSERT_TRUE(port::testing::eventually([&] { return manager->isConnected(); }));
    // The release can follow the connected status by a moment, so the events are taken only once
    // the lock is free.
    ASSERT_TRUE(port::testing::eventually([&] { return !power->isPowerResourceAcquired(); }));
    const auto awake = power->take();
    ASSERT_FALSE(awake.empty());
    EXPECT_EQ(awake.front(), "acquire");
    // One release in total means the lock was not let go and taken again midway. Repeated acquires
    // are accepted: acquire, acquire, release passes.
    EXPECT_EQ(std::count(awake.begin(), awake.end(), "release"), 1) << ::testing::PrintToString(awake);
    // Nothing is awaited here. If this loss restarted the client, the next list would hold more
    // than the one disconnect, for example 0, 1, 2, 0.
    manager->onNetworkConnectionStateChanged(Network::DISCONNECTED);
    manager->onConnectionStatusChanged(true);
    // A block ends the connection: the only change since the restart.
    manager->enterBlockMode(blocking::OTA_BLOCK);
    EXPECT_EQ(statuses->takeUntil(Status::DISCONNECTED), (std::vector<int>{kDisconnected}));
    // Removed by hand so that the client's shutdown at the end of the test no longer reports to
    // it.
    built.client->removeConnectionObserver(statuses);
}

// The manager's refusals and what a client that went away leaves.
TEST_F(DefaultClientTest, TheConnectionManagerNeedsTheClientAndLogsOneThatWentAway) {
    using corvane::vantorApp::OrlinConnectionManager;
    LogCapture capture;
    // An empty weak pointer stands for a client that is already gone; creation must give null and
    // log the reason.
    EXPECT_FALSE(OrlinConnectionManager::create(std::weak_ptr<OrlinConnectionManager::Client>(), nullptr, true,
                                                std::make_shared<RecordingPower>()));
    EXPECT_TRUE(capture.contains("createFailed:reason=default client null"));
    // Declared outside the block so that it survives the client and the Application made inside.
    std::shared_ptr<OrlinConnectionManager> manager;
    {
        Application application;
        auto built = build(application.builder());
        ASSERT_TRUE(built.client);
        // Unlike a missing client, a missing auth object is logged but does not prevent creation.
        manager = OrlinConnectionManager::create(built.client, nullptr, true, std::make_shared<RecordingPower>());
        ASSERT_TRUE(manager);
        EXPECT_TRUE(capture.contains("createFailed:reason=auth info retriever null"));
    }
    // The block has ended, so the client is shut down and released and the manager's weak pointer
    // is empty.
    manager->onSetupStateChange(corvane::vantorApp::SETUP_COMPLETE);
    EXPECT_TRUE(capture.contains("handleConnectionLocked:null default client"));
    manager->onNetworkConnectionStateChanged(corvane::vantorApp::NetworkConnectionState::DISCONNECTED);
    // The capture runs through the whole test, but each message begins with the name of its own
    // method, so an earlier line cannot satisfy a later check.
    EXPECT_TRUE(capture.contains("onNetworkConnectionStateChanged:null default client"));
    manager->onConnectionStatusChanged(false);
    EXPECT_TRUE(capture.contains("onConnectionStatusChanged:null default client"));
    // Without a client the manager must report no connection rather than a remembered one.
    EXPECT_FALSE(manager->isConnected());
}

}  // namespace
