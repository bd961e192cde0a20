/* The bridge against a stand-in of the voice client's capability agent: a
 * second router under "com.corvane.vantor" on the private test bus, serving
 * the agent's two calls and making its two calls back, all over the real
 * D-Bus property transport. Each test body runs in a forked child, which
 * meets a fresh bridge and ends before the test's bus does (a process whose
 * bus goes away aborts). */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <regex>

#include <qvxipc/IPCRouterInterface.h>
#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "OrlinCommImpl.h"
#include "orlincomm/DremlRemoteCalls.h"
#include "orlincomm/OrlinComm.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace orlincomm;
using namespace std::chrono_literals;
using ipc::IPCField;
using ipc::IPCValue;
using port::testing::eventually;
using port::testing::LogCapture;

// A served call answering through a function.
class Served : public ipc::IPCConcrete {
public:
    using Body = std::function<bool(const std::vector<IPCField>&, IPCValue*)>;
    Served(ipc::IPCConfig config, Body body) : IPCConcrete(std::move(config)), m_body(std::move(body)) {}

protected:
    bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue* result) override {
        return m_body(fields, result);
    }

private:
    Body m_body;
};

class FakeAgent {
public:
    FakeAgent() {
        m_mipc = corvane::util::MipcWrapper::create(kVoiceClientServiceName);
        m_transport = corvane::vantor::common::MipcIPCTransport::create(m_mipc);
        m_router = ipc::IPCRouterInterface::create(
            kVoiceClientServiceName, std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>(), m_transport);
        m_transport->setIPCMessageHandler(m_router);
        m_router->registerConcreteHandler(std::make_shared<Served>(
            getInitStateConfig(), [this](const std::vector<IPCField>&, IPCValue* result) {
                ++initPolls;
                *result = IPCValue(ready.load());
                return true;
            }));
        m_router->registerConcreteHandler(std::make_shared<Served>(
            sendMessageToCloudConfig(), [this](const std::vector<IPCField>& fields, IPCValue* result) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sent.push_back(fields);
                *result = IPCValue(true);
                return true;
            }));
        for (const auto& config : {sendEventResultConfig(), handleDirectiveConfig()}) {
            m_router->setRpcProcessName(config, kDremlServiceName);
        }
        m_result = m_router->createIPCProxy(sendEventResultConfig());
        m_directive = m_router->createIPCProxy(handleDirectiveConfig());
    }
    ~FakeAgent() {
        m_transport->setIPCMessageHandler(nullptr);
        m_router->shutdown();
    }

    std::vector<std::vector<IPCField>> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    bool sendResult(uint64_t code, const std::string& messageId) {
        IPCValue answer(ipc::IPCType::VOID);
        return m_result->invoke({{"eventResultCode", IPCValue(code)}, {"messageId", IPCValue(messageId)}}, &answer);
    }
    bool sendDirective(const std::string& nameSpace, const std::string& name, IPCValue* answer) {
        return m_directive->invoke({{"namespace", IPCValue(nameSpace)},
                                    {"name", IPCValue(name)},
                                    {"instance", IPCValue("printer")},
                                    {"payload", IPCValue(R"({"header":{},"payload":{"a":1}})")},
                                    {"payloadVersion", IPCValue("3")},
                                    {"eventCorrelationToken", IPCValue("token-1")}},
                                   answer);
    }

    std::atomic<bool> ready{true};
    std::atomic<int> initPolls{0};

private:
    std::shared_ptr<corvane::util::MipcWrapper> m_mipc;
    std::shared_ptr<corvane::vantor::common::MipcIPCTransport> m_transport;
    std::shared_ptr<ipc::IPCRouterInterface> m_router;
    std::shared_ptr<ipc::IPCProxy> m_result;
    std::shared_ptr<ipc::IPCProxy> m_directive;
    std::mutex m_mutex;
    std::vector<std::vector<IPCField>> m_sent;
};

OrlinEvent event(const std::string& name, bool guaranteed = true) {
    return OrlinEvent("Orlin.Discovery", name, R"({"k":"v"})", "/v1/events", guaranteed, "3", "Discovery_ep1",
                      "corr-7", "inst");
}

// Results the bridge hands to its callbacks, in arrival order.
struct Results {
    std::mutex mutex;
    std::vector<std::pair<int32_t, bool>> got;
    EventResultCallback callback() {
        return [this](OrlinEventResult result) {
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(result.resultCode, result.retryable);
        };
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

// Runs body in a child; its failures are printed there and fail the test.
void inChild(const std::function<void()>& body) {
    port::testing::Child child([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(child.wait(std::chrono::milliseconds(30000)), 0);
}

// The bridge initialised against a ready agent. Each try is one remote call
// with its own time limit, which a loaded machine can pass before the
// answer comes: the answer is waited for, not the limit.
bool initializedOnceReady(OrlinComm& bridge) {
    return eventually([&] { return bridge.initialize(kDremlServiceName, 0s); }, std::chrono::milliseconds(30000),
                      std::chrono::milliseconds(50));
}

void initializeNeedsANameAndTheAgentsReadiness() {
    LogCapture log;
    auto& bridge = OrlinComm::getImpl();
    EXPECT_FALSE(bridge.initialize());
    EXPECT_FALSE(bridge.initialize("", 0s));
    EXPECT_TRUE(log.contains("msg=initFailed, reason=invalidDaemonName"));
    EXPECT_FALSE(log.contains("msg=setupIPC"));

    // No voice client: one poll, which fails; the IPC stays set up.
    EXPECT_FALSE(bridge.initialize(kDremlServiceName, 0s));
    EXPECT_TRUE(log.contains("msg=getCAInitState, result=false"));
    EXPECT_EQ(log.count("msg=setupIPCProxy"), 2u);

    FakeAgent agent;
    agent.ready = false;
    EXPECT_FALSE(bridge.initialize(kDremlServiceName, 0s));
    EXPECT_TRUE(eventually([&] { return agent.initPolls.load() == 1; }));
    agent.ready = true;
    EXPECT_TRUE(initializedOnceReady(bridge));
    EXPECT_EQ(log.count("msg=setupIPCProxy"), 2u);  // set up once, reused

    // Once ready, any later initialisation answers at once, name unchanged.
    const int polls = agent.initPolls.load();
    EXPECT_TRUE(bridge.initialize("com.corvane.other", 5s));
    EXPECT_TRUE(log.contains("msg=alreadyInitialized,daemonName=com.corvane.dreml"));
    EXPECT_EQ(agent.initPolls.load(), polls);
}

// The wait for readiness polls every 5 s: 30 s make seven polls, each
// failed one followed by a sleep (on the test's clock here).
void initializeWithATimeOutPollsUntilReadyOrTheTimeIsUp() {
    LogCapture log;
    auto& bridge = static_cast<OrlinCommImpl&>(OrlinComm::getImpl());
    FakeAgent agent;
    agent.ready = false;
    std::vector<std::chrono::seconds> sleeps;
    bridge.setSleep([&](std::chrono::seconds interval) { sleeps.push_back(interval); });

    EXPECT_FALSE(bridge.initialize(kDremlServiceName, 30s));
    // A poll that ran out of time on a loaded machine still reaches the agent.
    EXPECT_TRUE(eventually([&] { return agent.initPolls.load() == 7; }));
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(7, 5s));
    EXPECT_TRUE(log.contains("msg=timedOutWaitingForCAInit, waitTime=30, timeout"));
    EXPECT_TRUE(log.contains("msg=failedToWaitForCAInit"));

    // The IPC was shut down and is set up again (on the same wrapper); the
    // agent turns ready during the third sleep.
    sleeps.clear();
    bridge.setSleep([&](std::chrono::seconds interval) {
        sleeps.push_back(interval);
        if (sleeps.size() == 3) agent.ready = true;
    });
    EXPECT_TRUE(bridge.initialize(kDremlServiceName, 30s));
    EXPECT_TRUE(log.contains("msg=mipcWrapperCreatedBefore"));
    EXPECT_TRUE(log.contains("msg=initSuccess"));
    EXPECT_EQ(agent.initPolls.load(), 7 + 4);
    EXPECT_EQ(sleeps.size(), 3u);
}

// Lines of dbus-monitor until one holds every needle; false at its end or
// after the (scaled) limit.
bool monitorSees(port::testing::Process& monitor, const std::vector<std::string>& needles, std::string* seen) {
    const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(10000ms);
    std::string line;
    while (monitor.readLineBefore(line, deadline)) {
        *seen += line + "\n";
        bool all = true;
        for (const auto& needle : needles) all = all && line.find(needle) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// Writes `bytes` into the daemon's transport property as a client of the
// bus would; busctl's answer line.
std::string writeIntoTransport(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> args = {"--system", "call", kDremlServiceName, "/default", kDremlServiceName,
                                     "setMipcIPCTransportCha", "ay", std::to_string(bytes.size())};
    for (uint8_t byte : bytes) args.push_back(std::to_string(byte));
    return port::testing::runProgram("/usr/bin/busctl", args, "", true).output;
}

// Bytes that are no router message, and a result call of the wrong shape,
// are dropped: the pending event's callback keeps waiting for its real
// result, which still arrives.
void malformedRouterMessagesLoseNothing() {
    FakeAgent agent;
    auto& bridge = OrlinComm::getImpl();
    ASSERT_TRUE(initializedOnceReady(bridge));
    Results results;
    ASSERT_TRUE(bridge.sendEvent(event("ChangeReport"), results.callback()));
    ASSERT_EQ(agent.sent().size(), 1u);
    const std::string messageId = agent.sent()[0][8].value.stringValue;

    LogCapture log;
    EXPECT_EQ("u 0\n", writeIntoTransport({1, 2, 250, 0, 7}));
    ipc::IPCMessage call;
    call.messageId = "11111111-2222-4333-8444-555555555555";
    call.origin = kVoiceClientServiceName;
    call.destination = kDremlServiceName;
    call.version = ipc::IPCVersion(1, 0);
    call.rpcNamespace = kDremlServiceName;
    call.rpcName = kSendEventResult;
    for (int i = 0; i < 10; ++i) call.fields.push_back({"f" + std::to_string(i), IPCValue(messageId)});
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(corvane::vantor::common::nanopb::NPBSerializer().serialize(call, &bytes));
    EXPECT_EQ("u 0\n", writeIntoTransport(bytes));
    // The real result, after both: the only one the callback hears.
    ASSERT_TRUE(agent.sendResult(4, messageId));
    ASSERT_TRUE(eventually([&] { return results.size() == 1; }));
    std::lock_guard<std::mutex> lock(results.mutex);
    EXPECT_EQ(results.got[0], std::make_pair(4, true));
}

// The bridge's calls as the bus carries them: to the voice client's
// process, from the daemon's name.
void callsTravelTheBusBetweenTheTwoServices() {
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    port::testing::Process monitor({"/usr/bin/dbus-monitor", "--system", "destination='com.corvane.vantor'"},
                                   options);
    std::string seen;
    ASSERT_TRUE(monitorSees(monitor, {"member=NameLost"}, &seen)) << seen;
    FakeAgent agent;
    auto& bridge = OrlinComm::getImpl();
    // The readiness poll, then the event: each one write of the voice
    // client's transport property.
    const std::vector<std::string> write = {"method call", "destination=com.corvane.vantor",
                                            "member=setMipcIPCTransport"};
    ASSERT_TRUE(initializedOnceReady(bridge));
    EXPECT_TRUE(monitorSees(monitor, write, &seen)) << seen;
    ASSERT_TRUE(bridge.sendEvent(event("ChangeReport")));
    EXPECT_TRUE(monitorSees(monitor, write, &seen)) << seen;
    EXPECT_EQ(agent.sent().size(), 1u);
    monitor.kill(SIGTERM);
}

void eventsCarryElevenFieldsAndTheirResultsReachTheCallbacks() {
    FakeAgent agent;
    auto& bridge = OrlinComm::getImpl();
    ASSERT_TRUE(initializedOnceReady(bridge));

    Results results;
    ASSERT_TRUE(bridge.sendEvent(event("ChangeReport", true), results.callback()));
    auto sent = agent.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& fields = sent[0];
    ASSERT_EQ(fields.size(), 11u);
    const std::vector<std::string> texts = {kDremlServiceName, "Orlin.Discovery", "ChangeReport", "inst",
                                            R"({"k":"v"})",    "3",               "corr-7",       "/v1/events"};
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(fields[i].value.stringValue, texts[i]) << i;
    const std::string messageId = fields[8].value.stringValue;
    EXPECT_TRUE(std::regex_match(messageId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                       "[0-9a-f]{12}")))
        << messageId;
    EXPECT_FALSE(fields[9].value.boolValue);  // the event's own flag is not forwarded
    EXPECT_EQ(fields[10].value.stringValue, "Discovery_ep1");

    // 14 is final; 40 is past the table and maps to 16, retryable. Each id
    // takes one result: a second for the same id is refused.
    ASSERT_TRUE(agent.sendResult(14, messageId));
    EXPECT_FALSE(agent.sendResult(0, messageId));
    ASSERT_TRUE(bridge.sendEvent(event("ChangeReport"), results.callback()));
    ASSERT_TRUE(agent.sendResult(40, agent.sent().back()[8].value.stringValue));
    EXPECT_FALSE(agent.sendResult(0, ""));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.got[0], std::make_pair(14, false));
    EXPECT_EQ(results.got[1], std::make_pair(16, true));

    // Endpoint reports are not sent: answered 1, not retryable, at once.
    ASSERT_TRUE(bridge.sendEvent(event("AddOrUpdateReport")));
    ASSERT_TRUE(bridge.sendEvent(event("AddOrUpdateReport"), results.callback()));
    EXPECT_EQ(agent.sent().size(), 2u);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.got[2], std::make_pair(1, false));
}

void directivesReachTheOneCallbackOfTheirNamespaceAndName() {
    FakeAgent agent;
    auto& bridge = OrlinComm::getImpl();
    ASSERT_TRUE(initializedOnceReady(bridge));

    std::mutex mutex;
    std::vector<OrlinDirective> first;
    int second = 0;
    ASSERT_TRUE(bridge.registerForDirectives("Orlin.Discovery", "ServiceQueryResponse", [&](OrlinDirective d) {
        std::lock_guard<std::mutex> lock(mutex);
        first.push_back(d);
    }));
    EXPECT_FALSE(bridge.registerForDirectives("Orlin.Discovery", "ServiceQueryResponse", [&](OrlinDirective) {
        std::lock_guard<std::mutex> lock(mutex);
        ++second;
    }));
    EXPECT_FALSE(bridge.registerForDirectives("", "x", nullptr));

    IPCValue answer(ipc::IPCType::BOOL);
    ASSERT_TRUE(agent.sendDirective("Orlin.Discovery", "ServiceQueryResponse", &answer));
    EXPECT_TRUE(answer.boolValue);
    // Unknown namespaces are answered true and dropped; an empty one fails.
    ASSERT_TRUE(agent.sendDirective("Orlin.Unknown", "Thing", &answer));
    EXPECT_TRUE(answer.boolValue);
    EXPECT_FALSE(agent.sendDirective("", "Thing", &answer));

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(first[0].nameSpace, "Orlin.Discovery");
    EXPECT_EQ(first[0].instance, "printer");
    EXPECT_EQ(first[0].payload, R"({"header":{},"payload":{"a":1}})");
    EXPECT_EQ(first[0].payloadVersion, "3");
    EXPECT_EQ(first[0].eventCorrelationToken, "token-1");
    EXPECT_EQ(first[0].keys, "");
}

void registerEndpointRegistersItsDirectivesAndAnswersAtOnce() {
    auto& bridge = OrlinComm::getImpl();
    EndpointConfig endpoint("Discovery_abc", {});
    EXPECT_FALSE(bridge.registerEndpoint(event("AddOrUpdateReport"), endpoint, {}, nullptr, nullptr));

    std::vector<std::pair<int32_t, std::string>> registered;
    auto onRegistered = [&](OrlinEventResult result, std::string id) { registered.emplace_back(result.resultCode, id); };
    ASSERT_TRUE(bridge.registerEndpoint(event("AddOrUpdateReport"), endpoint, {}, onRegistered, nullptr));
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0], std::make_pair(1, std::string("Discovery_abc")));

    // A directive already taken stops the registration, earlier ones stay.
    const std::vector<DirectiveConfig> directives = {{"Orlin.A", "One"}, {"Orlin.A", "One"}, {"Orlin.B", "Two"}};
    EXPECT_FALSE(bridge.registerEndpoint(event("AddOrUpdateReport"), endpoint, directives, onRegistered, nullptr));
    EXPECT_EQ(registered.size(), 1u);
    EXPECT_FALSE(bridge.registerForDirectives("Orlin.A", "One", nullptr));
    EXPECT_TRUE(bridge.registerForDirectives("Orlin.B", "Two", nullptr));

    // The endpoint registered again (a retry, a reset bridge) takes over the
    // directives it claimed before; others still cannot.
    const std::vector<DirectiveConfig> own = {{"Orlin.DREML.Discovery", "LocalServiceReport"}};
    ASSERT_TRUE(bridge.registerEndpoint(event("AddOrUpdateReport"), endpoint, own, onRegistered, nullptr));
    ASSERT_TRUE(bridge.registerEndpoint(event("AddOrUpdateReport"), endpoint, own, onRegistered, nullptr));
    EXPECT_EQ(registered.size(), 3u);
    EXPECT_FALSE(bridge.registerForDirectives("Orlin.DREML.Discovery", "LocalServiceReport", nullptr));
}

void withoutTheAgentAnEventFailsAndItsCallbackIsForgotten() {
    LogCapture log;
    auto& bridge = OrlinComm::getImpl();
    Results results;
    EXPECT_FALSE(bridge.sendEvent(event("ChangeReport"), results.callback()));
    EXPECT_TRUE(log.contains("msg=invalidSendMsgToCloudProxy"));

    ASSERT_FALSE(bridge.initialize(kDremlServiceName, 0s));
    EXPECT_FALSE(bridge.sendEvent(event("ChangeReport"), results.callback()));
    EXPECT_TRUE(log.contains("msg=failedToSubmitEvent"));
    EXPECT_EQ(results.size(), 0u);
}

TEST(OrlinCommTest, EventsCarryElevenFieldsAndTheirResultsReachTheCallbacks) { inChild(eventsCarryElevenFieldsAndTheirResultsReachTheCallbacks); }
TEST(OrlinCommTest, DirectivesReachTheOneCallbackOfTheirNamespaceAndName) { inChild(directivesReachTheOneCallbackOfTheirNamespaceAndName); }
TEST(OrlinCommTest, RegisterEndpointRegistersItsDirectivesAndAnswersAtOnce) { inChild(registerEndpointRegistersItsDirectivesAndAnswersAtOnce); }
TEST(OrlinCommTest, WithoutTheAgentAnEventFailsAndItsCallbackIsForgotten) { inChild(withoutTheAgentAnEventFailsAndItsCallbackIsForgotten); }
TEST(OrlinCommTest, InitializeNeedsANameAndTheAgentsReadiness) { inChild(initializeNeedsANameAndTheAgentsReadiness); }
TEST(OrlinCommTest, CallsTravelTheBusBetweenTheTwoServices) { inChild(callsTravelTheBusBetweenTheTwoServices); }
TEST(OrlinCommTest, MalformedRouterMessagesLoseNothing) { inChild(malformedRouterMessagesLoseNothing); }
TEST(OrlinCommTest, InitializeWithATimeOutPollsUntilReadyOrTheTimeIsUp) {
    inChild(initializeWithATimeOutPollsUntilReadyOrTheTimeIsUp);
}

}  // namespace
