// The gateway verification and the capabilities publication on the real
// connection stack against the test cloud over TLS on loopback: the SDK's
// post-connect sequencer runs both, EventProcessed comes back through the
// "Orlin" agent, "SetGateway" is pushed on the downchannel. jq reads the
// cloud's record and sqlite3 the files left under the root.
#include <gtest/gtest.h>

#include <filesystem>

#include "CloudStack.h"
#include "GatewayFixture.h"
#include "port/testing/log_capture.h"
#include "vantor/connectivity/InternetConnectionMonitor.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/core/ApiGateway.h"
#include "vantor/core/CapabilitiesDelegate.h"
#include "vantor/core/QVXGatewayManager.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"

namespace {

using namespace cloudtest;
using orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate;
using orlinClientSDK::capabilityAgents::apiGateway::ApiGateway;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManager;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManagerStorage;
using port::testing::LogCapture;

// The client's side of this test: the gateway manager, the delegate and
// the agent, on the stack, with their databases under the root.
struct Client {
    // One scheduler serves both the gateway manager and the delegate. These member initialisers
    // run before the constructor's body, so the fixture must have set up the configuration and
    // token before a Client is made.
    std::shared_ptr<cloudtest::ManualScheduler> clock = std::make_shared<cloudtest::ManualScheduler>();
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerData =
        std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>();
    // The registration's token, which the cloud checks (the fixture stores it).
    std::shared_ptr<corvane::vantorApp::QZPLiteAuthDelegate> auth = corvane::vantorApp::QZPLiteAuthDelegate::create();
    std::shared_ptr<QVXGatewayManager> gateway;
    std::shared_ptr<CapabilitiesDelegate> delegate;
    std::shared_ptr<ApiGateway> agent;
    // Stays null when the gateway manager or the delegate could not be created, which is how a
    // test detects a failed construction.
    std::unique_ptr<CloudStack> stack;

    // The order follows the dependencies: the stack needs the gateway's address and both
    // providers, while the gateway and the delegate need the stack's connection manager. So those
    // two are created first, and the manager is handed to them once the stack exists.
    Client(TestCloud& cloud) {
        // The setup flow tells a set-up, registered device's delegate so.
        if (auth) auth->onSetupStateChange(corvane::vantorApp::SETUP_COMPLETE);
        std::shared_ptr<orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage> misc =
            orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage::create(ConfigurationNode::getRoot());
        gateway = QVXGatewayManager::create(QVXGatewayManagerStorage::create(misc), customerData,
                                            ConfigurationNode::getRoot(), auth, nullptr, clock);
        // Naming the type turns the result of create() into the shared interface pointer that the
        // delegate takes.
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface> storage =
            orlinClientSDK::capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage::create(
                ConfigurationNode::getRoot());
        delegate = CapabilitiesDelegate::create(auth, storage, customerData, clock);
        // A constructor cannot use gtest's ASSERT macros, so it leaves early with stack null. The
        // destructor copes with a Client that is only partly built.
        if (!gateway || !delegate) return;
        StackOptions options;
        // The address comes from the gateway manager, not directly from the cloud, so the stack
        // connects wherever the manager says.
        options.gateway = gateway->getGatewayURL();
        options.providers = {gateway, delegate};
        stack = std::make_unique<CloudStack>(cloud, options);
        gateway->setQVXGatewayAssigner(stack->manager);
        // This link lets a gateway change reach the delegate, which has to publish its endpoints
        // again at the new gateway.
        gateway->addObserver(delegate);
        delegate->setMessageSender(stack->manager);
        stack->manager->addConnectionStatusObserver(delegate);
        stack->eventProcessedNotifier->addObserver(delegate);
        agent = ApiGateway::create(gateway, stack->exceptionSender);
        // The agent is registered before any test calls enable(), so no SetGateway can arrive
        // while there is no handler for it.
        stack->sequencer->addDirectiveHandler(agent);
    }
    // Tests call this before enable(), so the endpoint is already waiting when the first
    // connection is made. The id given here is the one they look for in the cloud's record and in
    // the database.
    bool registerDefaultEndpoint() {
        orlinClientSDK::qvxCommon::qvx::QVXDiscoveryEndpointAttributes attributes;
        attributes.endpointId = "device-serial";
        attributes.friendlyName = "Speaker";
        attributes.description = "The speaker";
        attributes.manufacturerName = "Maker";
        attributes.displayCategories = {"SPEAKER"};
        return delegate->addOrUpdateEndpoint(
            attributes, {orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration("OrlinInterface", "Speaker", "1.0")});
    }
    // The agent and the delegate are shut down while the stack still lives, because both were
    // given parts of it: the exception sender and the connection manager. The null checks cover a
    // constructor that returned early.
    ~Client() {
        if (agent) agent->shutdown();
        if (delegate) delegate->shutdown();
        stack.reset();
    }
};

class CloudPublicationTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        std::filesystem::create_directories(root_ + "/data");
        // The address is read after CloudTest::SetUp, because the configuration has to name the
        // cloud that is running for this test.
        configureClient(cloud_->url());
    }
    void configureClient(const std::string& gatewayURL) {
        // The fragment is unbalanced on purpose: it begins by closing an object that is already
        // open and ends inside "qvxGatewayManager", right after the address. configure() has to
        // supply the text before it and the closing braces after it, so keep both ends as they are
        // when adding a node.
        configure(cloud_->caFile(), R"(},"miscDatabase":{"databaseFilePath":"/data/misc.db"},)"
                                    R"("capabilitiesDelegate":{"databaseFilePath":"/data/capabilities.db"},)"
                                    R"("qvxGatewayManager":{"qvxGateway":")" + gatewayURL + "\"");
    }
    // With -r strings come out without quotes. Normally the filter runs once per record; allInputs
    // adds -n, so that a filter using "inputs" sees the records together and can sort them.
    std::string jq(const std::string& filter, const std::string& file, bool allInputs = false) {
        std::vector<std::string> args{"-r"};
        if (allInputs) args.push_back("-n");
        args.push_back(filter);
        args.push_back(file);
        return gatewaytest::toolOutput("/usr/bin/jq", args);
    }
    std::string sqlite(const std::string& file, const std::string& command) {
        return gatewaytest::sqliteOutput(root_ + "/data/" + file, command);
    }
    // The result ends in a newline, and it is empty as long as no row has been saved, so it can be
    // polled.
    std::string gatewayRow() {
        return sqlite("misc.db", "SELECT value FROM qvxGatewayManager_verificationState WHERE key='state';");
    }
    // Records without an event and the state synchronisation are left out. What remains is in
    // recorded order, so comparing the whole text checks the order and that nothing was sent
    // twice.
    std::string events(TestCloud& cloud) {
        return jq(R"(select(.event != null and .event != "System.SynchronizeState") | .event)", cloud.record());
    }
};

TEST_F(CloudPublicationTest, AFirstConnectionVerifiesThenPublishesAndARestartSendsNeither) {
    LogCapture capture;
    {
        // The inner scope destroys the first client completely before the second opens the same
        // databases.
        Client client(*cloud_);
        ASSERT_TRUE(client.stack);
        ASSERT_TRUE(client.registerDefaultEndpoint());
        client.stack->manager->enable();
        ASSERT_TRUE(client.stack->connected());
        ASSERT_TRUE(cloud_->waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
        // The cloud can have recorded the report before the client has saved the endpoint, so the
        // row is waited for while the client still lives. Ending the scope earlier could leave the
        // database empty and make the restart publish again.
        ASSERT_TRUE(port::testing::eventually([&] { return sqlite("capabilities.db", "SELECT count(*) FROM endpointConfigTable;") == "1\n"; },
                                              milliseconds(20000), milliseconds(20)));
    }
    EXPECT_EQ(events(*cloud_), "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
    EXPECT_EQ(jq(R"(select(.event == "Orlin.ApiGateway.VerifyGateway") | .answer)", cloud_->record()), "204\n");
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | .answer)", cloud_->record()), "202\n");
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | .json.event.payload.endpoints[0].endpointId)",
                 cloud_->record()),
              "device-serial\n");
    // The scope token is the bearer token, and no log line carries it.
    EXPECT_EQ(jq(R"(select(.event == "Orlin.Discovery.AddOrUpdateReport") | .json.event.payload.scope.token == .token)",
                 cloud_->record()),
              "true\n");
    EXPECT_FALSE(capture.contains(kToken)) << capture.dump();
    EXPECT_EQ(gatewayRow(), "{\"gatewayURL\":\"" + cloud_->url() + "\",\"isVerified\":true}\n");
    EXPECT_EQ(sqlite("capabilities.db", "SELECT endpointId FROM endpointConfigTable;"), "device-serial\n");

    // The same endpoint on the same databases: the saved verification and the saved endpoint are
    // what make both messages unnecessary.
    Client restarted(*cloud_);
    ASSERT_TRUE(restarted.registerDefaultEndpoint());
    restarted.stack->manager->enable();
    ASSERT_TRUE(restarted.stack->connected());
    // The second directives request belongs to the restarted client, so the comparison below looks
    // at a record that includes its connection.
    ASSERT_TRUE(cloud_->waitForRecords("/v1/directives", 2));
    EXPECT_EQ(events(*cloud_), "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
}

TEST_F(CloudPublicationTest, SetGatewayMovesToASecondCloudWhichVerifiesAndGetsEverythingAgain) {
    // The second cloud uses the first one's certificates, so the CA file already configured fits
    // both.
    TestCloud second(root_ + "/second", {"--certs", cloud_->certs()});
    ASSERT_TRUE(second.ready());
    Client client(*cloud_);
    ASSERT_TRUE(client.registerDefaultEndpoint());
    client.stack->manager->enable();
    ASSERT_TRUE(client.stack->connected());
    ASSERT_TRUE(cloud_->waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    // The verified state must be saved before the row is copied below. Otherwise the row could
    // still change by itself and look as if a refused directive had done it.
    ASSERT_TRUE(port::testing::eventually([&] { return gatewayRow().find("true") != std::string::npos; },
                                          milliseconds(20000), milliseconds(20)));

    // Directives the agent refuses change nothing.
    const std::string before = gatewayRow();
    // Five directives but three expected exceptions: the first three rows each cause one, while
    // the last two are only logged by the client.
    struct Bad {
        std::string name, payload;
    } bad[] = {
        // No handler takes it: the sequencer answers "Unsupported operation".
        {"SetOther", R"({"gateway":")" + second.url() + "\"}"},
        // No payload object: the directive parser answers.
        {"SetGateway", R"("just text")"},
        // The agent answers "unable to parse payload".
        {"SetGateway", R"({"other":1})"},
        // Refused by the manager: logged only.
        {"SetGateway", R"({"gateway":""})"},
        {"SetGateway", R"({"gateway":"http://127.0.0.1:1"})"},
    };
    int pushed = 0;
    for (const auto& directive : bad) {
        // The pushes are numbered bad-1 to bad-5, so each has a message id of its own.
        const std::string id = "bad-" + std::to_string(++pushed);
        EXPECT_NE(cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Orlin.ApiGateway","name":")" +
                                  directive.name + R"(","messageId":")" + id + R"("},"payload":)" + directive.payload + "}}}"),
                  "");
    }
    ASSERT_TRUE(cloud_->waitForRecords("System.ExceptionEncountered", 3));
    // Parser and sequencer answer on threads of their own: in sorted order.
    EXPECT_EQ(jq(R"([inputs | select(.event == "System.ExceptionEncountered") | .json.event.payload.error.message | split(" ")[0:2] | join(" ")] | sort | .[])",
                 cloud_->record(), true),
              "Parsing directive\nUnsupported operation\nunable to\n");
    EXPECT_EQ(gatewayRow(), before);

    EXPECT_NE(cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Orlin.ApiGateway","name":"SetGateway","messageId":"good"},"payload":{"gateway":")" +
                              second.url() + R"("}}}})"),
              "");
    // The report comes after the verification, so once it is recorded the comparison below finds
    // both events.
    ASSERT_TRUE(second.waitForRecords("Orlin.Discovery.AddOrUpdateReport", 1));
    EXPECT_EQ(events(second), "Orlin.ApiGateway.VerifyGateway\nOrlin.Discovery.AddOrUpdateReport\n");
    // The whole row is compared this time: looking for "true" would already be satisfied by the
    // row saved for the first cloud.
    ASSERT_TRUE(port::testing::eventually([&] { return gatewayRow() == "{\"gatewayURL\":\"" + second.url() + "\",\"isVerified\":true}\n"; },
                                          milliseconds(20000), milliseconds(20)));
    // Publishing the endpoint a second time replaces its row, so the count stays at one.
    ASSERT_TRUE(port::testing::eventually([&] { return sqlite("capabilities.db", "SELECT count(*) FROM endpointConfigTable;") == "1\n"; },
                                          milliseconds(20000), milliseconds(20)));
    EXPECT_EQ(client.gateway->getGatewayURL(), second.url());
}

// The road the default client takes: the cloud link's transport factory
// (the SDK's HTTP/2 transport) with the post-connect sequence and the
// registration's token.
TEST_F(CloudPublicationTest, TheCloudLinkCarriesTheClientToTheCloud) {
    // The parts are put together by hand instead of through Client. There is no delegate here, so
    // only the gateway manager takes part after connecting and only its verification is expected.
    auto auth = corvane::vantorApp::QZPLiteAuthDelegate::create();
    ASSERT_TRUE(auth);
    auth->onSetupStateChange(corvane::vantorApp::SETUP_COMPLETE);
    std::shared_ptr<orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage> misc =
        orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage::create(ConfigurationNode::getRoot());
    auto clock = std::make_shared<cloudtest::ManualScheduler>();
    auto gateway = QVXGatewayManager::create(QVXGatewayManagerStorage::create(misc),
                                             std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>(),
                                             ConfigurationNode::getRoot(), auth, nullptr, clock);
    ASSERT_TRUE(gateway);
    auto transports = std::make_shared<corvane::vantorApp::VLinkHTTP2TransportFactory>(
        nullptr,
        qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(nullptr),
        acl::PostConnectSequencerFactory::create({gateway}),
        corvane::vantorApp::VLinkController::create(corvane::util::ScheduledExecutor::create()),
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageObserverInterface>());
    auto router = acl::MessageRouter::create(
        auth, qvxCommon::qvx::attachment::AttachmentManager::createInProcessAttachmentManagerInterface(), transports,
        gateway->getGatewayURL(), acl::MessageRouter::CLOUD_ENGINE);
    auto log = std::make_shared<EventLog>();
    // The status observer is passed in at creation, before enable(), so the CONNECTED change
    // cannot slip past it.
    auto manager = acl::QVXConnectionManager::create(router, false, {std::make_shared<StatusObserver>(log)}, {});
    ASSERT_TRUE(manager);
    gateway->setQVXGatewayAssigner(manager);
    manager->enable();
    EXPECT_TRUE(log->waitFor(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)));
    EXPECT_TRUE(cloud_->waitForRecords("Orlin.ApiGateway.VerifyGateway", 1));
    // The recorded token shows that the request carried the registration's token over this
    // transport too.
    EXPECT_EQ(jq(R"(select(.event == "Orlin.ApiGateway.VerifyGateway") | .token)", cloud_->record()),
              std::string(kToken) + "\n");
    // No Client or CloudStack owns this manager, so the test has to shut it down itself.
    manager->shutdown();
}

}  // namespace
