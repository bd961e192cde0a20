/* The voice client's handler and the daemon's bridge, each on a bus
 * connection of its own (in a forked child) on the private test bus: events from the bridge reach the
 * handler's message sender (or its certified sender) as cloud events and
 * their send statuses come back to the bridge's callbacks; directives the
 * handler forwards reach the bridge's callbacks. The child ends before the
 * test's bus does (a process whose bus goes away aborts). */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "clientsdk/Storage.h"
#include "clientsdk/core/CustomerData.h"
#include "ocsdkDremlCA/DremlCA.h"
#include "ocsdkDremlCA/DremlHandler.h"
#include "orlincomm/DremlRemoteCalls.h"
#include "orlincomm/OrlinComm.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace ipc = orlinClientSDK::qvxShared::ipc;
using namespace std::chrono_literals;
using orlinClientSDK::certifiedSender::CertifiedSender;
using orlinClientSDK::ocsdkDremlCA::DremlCA;
using orlinClientSDK::ocsdkDremlCA::DremlHandler;
using orlinClientSDK::qvxCommon::qvx::MessageRequest;
using orlinClientSDK::qvxCommon::qvx::QVXDirective;
using orlinClientSDK::qvxCommon::qvx::QVXMessageHeader;
using port::testing::Child;
using port::testing::eventually;
using port::testing::LogCapture;
using Status = MessageRequest::Status;

// Answers every request with the status the test sets; connected always.
class Cloud : public sdk::QVXConnectionManagerInterface {
public:
    void sendMessage(std::shared_ptr<MessageRequest> request) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(request->getJsonContent());
        }
        request->sendCompleted(status);
    }
    void setQVXGateway(const std::string&) override {}
    void enable() override {}
    void disable() override {}
    bool isEnabled() override { return true; }
    bool isConnected() const override { return true; }
    void addConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface> observer) override {
        observer->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                            sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    }
    void removeConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::atomic<Status> status{Status::SUCCESS};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
};

// The voice client's side: a router under "com.corvane.vantor" with the
// handler on it.
struct VoiceClient {
    explicit VoiceClient(const std::string& folder) {
        mipc = corvane::util::MipcWrapper::create(orlincomm::kVoiceClientServiceName);
        transport = corvane::vantor::common::MipcIPCTransport::create(mipc);
        router = ipc::IPCRouterInterface::create(orlincomm::kVoiceClientServiceName,
                                                 std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>(),
                                                 transport);
        transport->setIPCMessageHandler(router);
        cloud = std::make_shared<Cloud>();
        certified = CertifiedSender::create(
            cloud, cloud, std::make_shared<orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage>(folder + "/m.db"),
            orlinClientSDK::registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface());
        handler = DremlHandler::create(router, cloud, cloud, certified);
    }
    ~VoiceClient() {
        if (handler) handler->shutdown();
        if (certified) certified->shutdown();
        transport->setIPCMessageHandler(nullptr);
        router->shutdown();
    }
    std::shared_ptr<corvane::util::MipcWrapper> mipc;
    std::shared_ptr<corvane::vantor::common::MipcIPCTransport> transport;
    std::shared_ptr<ipc::IPCRouterInterface> router;
    std::shared_ptr<Cloud> cloud;
    std::shared_ptr<CertifiedSender> certified;
    std::shared_ptr<DremlHandler> handler;
};

// The bridge set up and the voice client's agent reported ready. Each try
// is one remote call with its own time limit, which a loaded machine can
// pass before the answer comes: the answer is waited for, not the limit.
bool bridgeReady(orlincomm::OrlinComm& bridge) {
    return port::testing::eventually([&] { return bridge.initialize(orlincomm::kDremlServiceName, 0s); },
                                     std::chrono::milliseconds(30000), std::chrono::milliseconds(50));
}

// Runs body in a child; its failures are printed there and fail the test.
void inChild(const std::function<void()>& body) {
    Child child([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(child.wait(std::chrono::milliseconds(60000)), 0);
}

std::shared_ptr<QVXDirective> directive(const std::string& nameSpace, const std::string& name) {
    auto header = std::make_shared<QVXMessageHeader>(nameSpace, name, "msg-1", "", "", "corr-9", "3", "inst");
    const std::string unparsed = R"({"directive":{"header":{"namespace":")" + nameSpace + R"("},"payload":{}}})";
    return std::shared_ptr<QVXDirective>(QVXDirective::create(unparsed, header, "{}", nullptr, "").release());
}

class DremlHandlerTest : public port::testing::PortRootTest {};

TEST_F(DremlHandlerTest, CreateRefusesMissingParts) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        LogCapture log;
        EXPECT_FALSE(DremlHandler::create(nullptr, client.cloud, client.cloud, client.certified));
        EXPECT_FALSE(DremlHandler::create(client.router, nullptr, client.cloud, client.certified));
        EXPECT_FALSE(DremlHandler::create(client.router, client.cloud, client.cloud, nullptr));
        for (const char* reason : {"ipcRouter is nullptr.", "messageSender is nullptr.", "certifiedSender is nullptr."}) {
            EXPECT_TRUE(log.contains(std::string("create:reason=") + reason)) << reason;
        }
    });
}

TEST_F(DremlHandlerTest, EventsGoToTheCloudAndTheirStatusesBackToTheBridge) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        EXPECT_TRUE(client.handler->getInitializationState());
        auto& bridge = orlincomm::OrlinComm::getImpl();
        ASSERT_TRUE(bridgeReady(bridge));

        std::mutex mutex;
        std::vector<std::pair<int32_t, bool>> results;
        auto onResult = [&](orlincomm::OrlinEventResult result) {
            std::lock_guard<std::mutex> lock(mutex);
            results.emplace_back(result.resultCode, result.retryable);
        };
        auto count = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return results.size();
        };
        client.cloud->status = Status::CLIENT_ERROR_BAD_REQUEST;
        ASSERT_TRUE(bridge.sendEvent(orlincomm::OrlinEvent("Orlin.DREML.Discovery", "ChangeReport", R"({"a":1})", "",
                                                           false, "3", "Discovery_x", "corr", "inst"),
                                     onResult));
        ASSERT_TRUE(eventually([&] { return count() == 1; }));
        client.cloud->status = Status::THROTTLED;
        ASSERT_TRUE(bridge.sendEvent(orlincomm::OrlinEvent("Orlin.DREML.Discovery", "ChangeReport", R"({"a":2})", "",
                                                           false, "3", "", "", ""),
                                     onResult));
        ASSERT_TRUE(eventually([&] { return count() == 2; }));
        // A payload that is no JSON object: nothing goes out, the sender
        // hears internal error.
        ASSERT_TRUE(bridge.sendEvent(orlincomm::OrlinEvent("Orlin.DREML.Discovery", "ChangeReport", "[1", "", false,
                                                           "3", "", "", ""),
                                     onResult));
        ASSERT_TRUE(eventually([&] { return count() == 3; }));
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(results[0], std::make_pair(14, false));
            EXPECT_EQ(results[1], std::make_pair(12, true));
            EXPECT_EQ(results[2], std::make_pair(8, true));
        }
        const auto sent = client.cloud->sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_NE(sent[0].find(R"("endpoint":{"endpointId":"Discovery_x")"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find(R"("payload":{"a":1})"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find(R"("eventCorrelationToken":"corr")"), std::string::npos) << sent[0];
        EXPECT_EQ(sent[1].find("endpoint"), std::string::npos) << sent[1];
    });
}

TEST_F(DremlHandlerTest, DirectivesOfTheFiveNamespacesReachTheBridge) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        auto& bridge = orlincomm::OrlinComm::getImpl();
        ASSERT_TRUE(bridgeReady(bridge));
        std::mutex mutex;
        std::vector<orlincomm::OrlinDirective> got;
        ASSERT_TRUE(bridge.registerForDirectives("Orlin.DREML.Authorization", "SetPolicy",
                                                 [&](orlincomm::OrlinDirective d) {
                                                     std::lock_guard<std::mutex> lock(mutex);
                                                     got.push_back(d);
                                                 }));
        EXPECT_TRUE(client.handler->handleDirective(directive("Orlin.DREML.Authorization", "SetPolicy")));
        // Unregistered at the daemon: answered true and dropped there.
        EXPECT_TRUE(client.handler->handleDirective(directive("Orlin.DREML.Discovery", "Other")));
        LogCapture log;
        EXPECT_FALSE(client.handler->handleDirective(directive("Orlin.Other", "SetPolicy")));
        EXPECT_TRUE(log.contains("Unable to find directiveHandleProxy for nameSpace"));
        EXPECT_FALSE(client.handler->handleDirective(nullptr));

        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].instance, "inst");
        EXPECT_EQ(got[0].payloadVersion, "3");
        EXPECT_EQ(got[0].eventCorrelationToken, "corr-9");
        EXPECT_EQ(got[0].payload, R"({"directive":{"header":{"namespace":"Orlin.DREML.Authorization"},"payload":{}}})");
    });
}

TEST_F(DremlHandlerTest, GuaranteedAndForeignEventsReportNoStatus) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        LogCapture log;
        // A sender other than the daemon: sent, but its status goes nowhere.
        client.handler->sendMessageToCloud("com.corvane.other", "Orlin.DREML.Discovery", "ChangeReport", "", "{}",
                                           "3", "", "", "id-1", false, "");
        ASSERT_TRUE(eventually([&] { return client.cloud->sent().size() == 1; }));
        ASSERT_TRUE(eventually([&] { return log.contains("EventResultProxy not found"); }));
        // Guaranteed delivery: through the certified sender, no status back.
        client.handler->sendMessageToCloud(orlincomm::kDremlServiceName, "Orlin.DREML.Discovery", "ChangeReport", "",
                                           R"({"g":true})", "3", "", "", "id-2", true, "");
        ASSERT_TRUE(eventually([&] { return client.cloud->sent().size() == 2; }));
        EXPECT_NE(client.cloud->sent()[1].find(R"("payload":{"g":true})"), std::string::npos);
        EXPECT_EQ(log.count("onSendCompleted"), 1u);
    });
}

TEST_F(DremlHandlerTest, AnEventCallWithTenFieldsIsRefused) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        // A caller of its own whose idea of the call lacks "endpointId".
        auto mipc = corvane::util::MipcWrapper::create("com.test.caller");
        auto transport = corvane::vantor::common::MipcIPCTransport::create(mipc);
        auto router = ipc::IPCRouterInterface::create(
            "com.test.caller", std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>(), transport);
        transport->setIPCMessageHandler(router);
        const auto full = orlincomm::sendMessageToCloudConfig();
        std::vector<ipc::IPCParameter> ten(full.getParameters().begin(), full.getParameters().end() - 1);
        const ipc::IPCConfig short_(full.getVersion(), full.getRpcNamespace(), full.getRpcName(), ten,
                                    ipc::IPCValue(false), 1000ms);
        router->setRpcProcessName(short_, orlincomm::kVoiceClientServiceName);
        auto proxy = router->createIPCProxy(short_);
        ASSERT_TRUE(proxy);
        std::vector<ipc::IPCField> fields;
        for (const auto& parameter : ten) {
            fields.emplace_back(parameter.name, parameter.type == ipc::IPCType::BOOL ? ipc::IPCValue(false)
                                                                                     : ipc::IPCValue("x"));
        }
        ipc::IPCValue answer(false);
        EXPECT_FALSE(proxy->invoke(fields, &answer));
        EXPECT_FALSE(answer.boolValue);
        EXPECT_TRUE(client.cloud->sent().empty());
        // The same caller with all eleven fields is served.
        router->setRpcProcessName(full, orlincomm::kVoiceClientServiceName);
        auto fullProxy = router->createIPCProxy(full);
        fields.emplace_back("endpointId", ipc::IPCValue(""));
        fields[4].value = ipc::IPCValue("{}");  // the payload
        EXPECT_TRUE(fullProxy->invoke(fields, &answer));
        EXPECT_TRUE(eventually([&] { return client.cloud->sent().size() == 1u; }));
        transport->setIPCMessageHandler(nullptr);
        router->shutdown();
    });
}

// Records the exceptions the agent sends.
class Exceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string& unparsedDirective, ExceptionErrorType error,
                                  const std::string& description) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(std::to_string(static_cast<int>(error)) + "|" + description + "|" + unparsedDirective);
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
};

// The first report on a directive.
class Outcome : public sdk::DirectiveHandlerResultInterface {
public:
    explicit Outcome(std::shared_ptr<std::string> report) : m_report(std::move(report)) {}
    void setCompleted() override { set("completed"); }
    void setFailed(const std::string& description) override { set("failed: " + description); }

private:
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        if (m_report->empty()) *m_report = text;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    std::shared_ptr<std::string> m_report;
};

TEST_F(DremlHandlerTest, AgentRoutesItsFiveNamespacesAndDeclaresThreeCapabilities) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        auto exceptions = std::make_shared<Exceptions>();
        LogCapture log;
        EXPECT_FALSE(DremlCA::create(client.handler, nullptr, "ep"));
        EXPECT_FALSE(DremlCA::create(nullptr, exceptions, "ep"));
        const size_t lines = log.lines().size();
        EXPECT_FALSE(DremlCA::create(client.handler, exceptions, ""));
        EXPECT_EQ(log.lines().size(), lines);  // an empty endpoint id is refused silently

        auto agent = DremlCA::create(client.handler, exceptions, "device-ep");
        ASSERT_TRUE(agent);
        const auto routing = agent->getConfiguration();
        ASSERT_EQ(routing.size(), 5u);
        std::set<std::string> namespaces;
        for (const auto& [rule, policy] : routing) {
            EXPECT_EQ(rule.endpointId, "device-ep");
            EXPECT_FALSE(policy.isBlocking());
            EXPECT_TRUE(policy.getMediums().none());
            namespaces.insert(rule.nameSpace);
        }
        EXPECT_EQ(namespaces, (std::set<std::string>{"Orlin.DREML.Discovery", "Orlin.DREML.Authentication",
                                                      "Orlin.DREML.Authorization.Client",
                                                      "Orlin.DREML.Authorization.ResourceServer",
                                                      "Orlin.DREML.Authorization"}));
        std::set<std::string> capabilities;
        for (const auto& configuration : agent->getCapabilityConfigurations()) {
            capabilities.insert(configuration->toJson());
        }
        ASSERT_EQ(capabilities.size(), 3u);
        auto has = [&](const std::string& part) {
            for (const auto& json : capabilities) {
                if (json.find(part) != std::string::npos) return true;
            }
            return false;
        };
        EXPECT_TRUE(has("Orlin.EndpointConnectivity"));
        EXPECT_TRUE(has("SampleApp.Server"));
        EXPECT_TRUE(has("OrlinHybridEngine.Server"));
        agent->shutdown();
    });
}

TEST_F(DremlHandlerTest, AgentCompletesWhatTheDaemonTakesAndFailsTheRest) {
    inChild([&] {
        VoiceClient client(root_);
        ASSERT_TRUE(client.handler);
        auto& bridge = orlincomm::OrlinComm::getImpl();
        ASSERT_TRUE(bridgeReady(bridge));
        auto exceptions = std::make_shared<Exceptions>();
        auto agent = DremlCA::create(client.handler, exceptions, "device-ep");
        ASSERT_TRUE(agent);

        // Taken by the daemon: completed.
        auto taken = std::make_shared<std::string>();
        auto first = directive("Orlin.DREML.Authentication", "SetPolicy");
        agent->preHandleDirective(first, std::make_unique<Outcome>(taken));
        ASSERT_TRUE(agent->handleDirective(first->getMessageId()));
        // Not forwarded (no proxy for its namespace): failed, one exception.
        auto refused = std::make_shared<std::string>();
        auto header = std::make_shared<QVXMessageHeader>("Orlin.Elsewhere", "Thing", "msg-2");
        std::shared_ptr<QVXDirective> second(QVXDirective::create("{}", header, "{}", nullptr, "").release());
        agent->preHandleDirective(second, std::make_unique<Outcome>(refused));
        ASSERT_TRUE(agent->handleDirective(second->getMessageId()));
        ASSERT_TRUE(eventually([&] { return exceptions->sent().size() == 1u; }));
        ASSERT_TRUE(eventually([&] { return !refused->empty(); }));
        EXPECT_EQ(*taken, "completed");
        EXPECT_EQ(*refused, "failed: failedToHandleDirective, namespace=Orlin.Elsewhere, name=Thing");
        EXPECT_EQ(exceptions->sent()[0], "2|failedToHandleDirective, namespace=Orlin.Elsewhere, name=Thing|{}");
        // Both records are gone: a second handling finds neither.
        EXPECT_FALSE(agent->handleDirective(first->getMessageId()));
        EXPECT_FALSE(agent->handleDirective(second->getMessageId()));
        agent->shutdown();
    });
}

}  // namespace
