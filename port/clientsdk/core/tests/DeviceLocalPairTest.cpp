/*
 * Checks that the handler is created only from four non-null parts and passes its calls on to the
 * client, and that the capability agent built on it claims no directives and answers one with an
 * exception. Two small recording classes take the places of the client and the exception sender.
 * The fixture makes a real certified sender over a fake connection and a temporary database,
 * because the handler needs one to be created.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/DeviceLocalPair.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::capabilityAgents::deviceLocalPair;
using orlinClientSDK::certifiedSender::CertifiedSender;
using orlinClientSDK::registrationManager::CustomerDataManager;
using orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage;
using port::testing::LogCapture;
using port::testing::PortRootTest;

// The framework's router is only held by the handler; a stand-in object will do.
class orlinClientSDK::qvxShared::ipc::IPCRouterInterface {};

namespace {

// Records the calls it gets and lets its answer depend on their order: opening the microphone
// succeeds only after setAudioInputProcessor() has been called at least once.
class Client : public sdk::DeviceLocalPairClientInterface {
public:
    bool requestToOpenMic(const std::string& token) override {
        tokens.push_back(token);
        return processorsSet > 0;
    }
    void setAudioInputProcessor(
        std::shared_ptr<orlinClientSDK::capabilityAgents::aip::AudioInputProcessor>) override {
        // Counts calls and ignores the pointer, so passing null counts as well.
        ++processorsSet;
    }
    std::vector<std::string> tokens;
    int processorsSet = 0;
};

class Exceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string& directive, ExceptionErrorType type, const std::string&) override {
        // Type and directive text go into one string, so a single comparison covers both. The
        // error message is left out.
        sent.push_back(std::string(sdk::exceptionErrorTypeToString(type)) + " " + directive);
    }
    std::vector<std::string> sent;
};

class SdkDeviceLocalPairTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        connection_ = std::make_shared<FakeConnectionManager>();
        certified_ = CertifiedSender::create(connection_, connection_,
                                             std::make_shared<SQLiteMessageStorage>(root_ + "/certified.db"),
                                             std::make_shared<CustomerDataManager>());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // certified_ without checking it.
        ASSERT_TRUE(certified_);
        router_ = std::make_shared<orlinClientSDK::qvxShared::ipc::IPCRouterInterface>();
        client_ = std::make_shared<Client>();
    }
    std::shared_ptr<FakeConnectionManager> connection_;
    std::shared_ptr<CertifiedSender> certified_;
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> router_;
    std::shared_ptr<Client> client_;
};

TEST_F(SdkDeviceLocalPairTest, HandlerNeedsAllFourAndReachesTheClient) {
    // Has to exist before the table below is built, because the refusals are logged while its rows
    // call create().
    LogCapture capture;
    // Each row leaves out one part and names the reason expected in the log, for instance
    // "DeviceLocalPairHandler:createFailed:reason=nullIPCRouter" for the first.
    const std::vector<std::pair<std::shared_ptr<DeviceLocalPairHandler>, const char*>> refusals{
        {DeviceLocalPairHandler::create(nullptr, connection_, certified_, client_), "nullIPCRouter"},
        {DeviceLocalPairHandler::create(router_, nullptr, certified_, client_), "nullMessageSender"},
        {DeviceLocalPairHandler::create(router_, connection_, nullptr, client_), "nullCertifiedSender"},
        {DeviceLocalPairHandler::create(router_, connection_, certified_, nullptr), "nullDeviceLocalPairClient"}};
    for (const auto& refusal : refusals) {
        EXPECT_FALSE(refusal.first);
        EXPECT_TRUE(capture.contains(std::string("DeviceLocalPairHandler:createFailed:reason=") + refusal.second))
            << refusal.second;
    }

    auto handler = DeviceLocalPairHandler::create(router_, connection_, certified_, client_);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->getIPCRouter(), router_);
    // The client answers false but still records the token, which is why "first" appears in the
    // list checked below.
    EXPECT_FALSE(handler->requestToOpenMic("first"));  // no audio input processor yet
    handler->setAudioInputProcessor(nullptr);  // the processor itself is the voice client's
    EXPECT_TRUE(handler->requestToOpenMic("second"));
    EXPECT_EQ(client_->tokens, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(client_->processorsSet, 1);
}

TEST_F(SdkDeviceLocalPairTest, AgentTakesAnEmptyDataManagerAndRefusesEveryDirective) {
    auto handler = DeviceLocalPairHandler::create(router_, connection_, certified_, client_);
    auto exceptions = std::make_shared<Exceptions>();
    // Each call spoils one required argument: the handler, the exception sender, then the endpoint
    // id. The last argument is null in these calls and also in the accepted one below, so it is
    // optional.
    EXPECT_FALSE(DeviceLocalPairCapabilityAgent::create(nullptr, exceptions, "endpoint", nullptr));
    EXPECT_FALSE(DeviceLocalPairCapabilityAgent::create(handler, nullptr, "endpoint", nullptr));
    EXPECT_FALSE(DeviceLocalPairCapabilityAgent::create(handler, exceptions, "", nullptr));

    auto agent = DeviceLocalPairCapabilityAgent::create(handler, exceptions, "endpoint", nullptr);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->getHandler(), handler);
    // Both are empty, so the agent offers no rule by which a directive could be routed to it; the
    // test hands it one directly.
    EXPECT_TRUE(agent->getConfiguration().empty());
    EXPECT_TRUE(agent->getCapabilityConfigurations().empty());
    const std::string text =
        R"({"directive":{"header":{"namespace":"DeviceLocalPair","name":"Pair","messageId":"m1"},"payload":{}}})";
    agent->handleDirectiveImmediately(
        orlinClientSDK::qvxCommon::qvx::QVXDirective::create(text, nullptr, "").first);
    // The exception carries the whole directive text, not just the payload. Comparing the full
    // list also proves that exactly one was sent, and that it was sent before the call returned.
    EXPECT_EQ(exceptions->sent, std::vector<std::string>{"UNSUPPORTED_OPERATION " + text});
}

}  // namespace
