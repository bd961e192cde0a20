// The proxy against a stand-in daemon in this process: a socket-IPC service
// 211 that records the requests it receives and publishes events.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "talkproxy/TalkProxy.h"
#include "talkutil/Logger.h"
#include "ujo_vipc.h"

using commsPackage::talkClientProxy::TalkProxy;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

using namespace std::chrono_literals;

// Built on the first call and then shared by the tests until the process ends. It is called before
// the service or the proxy is touched.
port::testing::TempRoot &root() {
    static port::testing::TempRoot tree("tproxy");
    return tree;
}

struct Request {
    uint16_t id;
    std::string bytes;
};

// Guards g_requests and g_seen, which the callbacks fill while the test polls them.
std::mutex g_mutex;
std::vector<Request> g_requests;
std::vector<std::string> g_seen;  // what the host's observers were told

void seen(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back(line);
}

// Returns a copy, so callers can walk the lines without holding the lock while observers go on
// adding to them.
std::vector<std::string> seenLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

size_t requestCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_requests.size();
}

// Records asynchronous messages only; other types are acknowledged with 0 and left out of the
// request count. The bytes are copied because the tests look at them after the handler has
// returned. A null length pointer counts as length 0.
int serviceHandler(ujoVipc_parameter_t *task) {
    if (task->type != UJO_VIPC_MSG_ASYNC) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t length = task->data_length ? *task->data_length : 0;
    g_requests.push_back({task->function_id, std::string(static_cast<const char *>(task->data), length)});
    return 0;
}

void onEvent(const char *interfaceName, const char *name, const char *payload) {
    seen(std::string("event ") + interfaceName + " " + name + " " + payload);
}
// Flattens the state into one line that tests can compare whole. The two flags at the end have no
// space between them: "01" is not a check-in, but a drop-in.
void onState(SipUserAgentStateInfo s) {
    seen("state " + std::to_string(s.callType) + " " + std::to_string(s.previousState) + " " +
         std::to_string(s.currentState) + " " + s.displayName + " " + s.callProvider + " " +
         std::to_string(s.isCheckIn) + std::to_string(s.isDropIn));
}
void onAcquire(int channel) { seen("acquire " + std::to_string(channel)); }
void onRelease(int channel) { seen("release " + std::to_string(channel)); }
// Differs from onRelease in address and text, so a test can pair it with onAcquire and tell which
// observer was called.
void otherRelease(int channel) { seen("other release " + std::to_string(channel)); }
void onDtmf(const char *tones) { seen(std::string("dtmf ") + tones); }

// Runs the service and the proxy in one process. The service starts before the proxy initializes,
// and stops after the proxy has shut down, so an ordinary teardown does not look like the daemon
// dying.
class TalkProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root();
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_requests.clear();
            g_seen.clear();
        }
        startService();
        SipUserAgentInterfaceCreateParameters parameters;
        // Observers not set below stay null.
        std::memset(&parameters, 0, sizeof parameters);
        parameters.eventObserver.onEvent = onEvent;
        parameters.stateObserver.onStateChanged = onState;
        parameters.focusObserver = {onAcquire, onRelease};
        parameters.dtmfObserver.onDtmfTones = onDtmf;
        proxy_ = TalkProxy::getInstance();
        ASSERT_TRUE(proxy_->initialize(parameters));
        // Subscriptions are in place once an event makes it through.
        ASSERT_TRUE(eventually([&] {
            // Published again on each poll, since an event sent before the subscription exists
            // would not arrive. Several "dtmf ping" lines may therefore be in g_seen when a test
            // begins, which is why tests search for a line rather than count them.
            publish(5, "ping");
            return hasSeen("dtmf ping");
        }, 5000ms));
    }
    void TearDown() override {
        proxy_->shutdown();
        TalkProxy::destroyInstance();
        stopService();
    }

    void startService() {
        ujoVipc_serverConfig_t configuration;
        std::memset(&configuration, 0, sizeof configuration);
        configuration.service_uuid = 211;
        configuration.service_handler = serviceHandler;
        // Exactly the largest directive the limit test sends, its NUL included.
        configuration.max_payload_size = 16384;
        configuration.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
        configuration.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
        ASSERT_EQ(ujoVipc_start(&service_, &configuration), 0);
    }
    // May be called twice: the daemon death test stops the service itself, and the -1 makes the
    // call in TearDown do nothing.
    void stopService() {
        if (service_ >= 0) {
            ujoVipc_stop(&service_);
            service_ = -1;
        }
    }
    // The length includes the terminating NUL, so "ping" travels as 5 bytes.
    void publish(uint16_t id, const std::string &text) {
        ujoVipc_eventParams_t event{};
        event.event_id = id;
        event.data = const_cast<char *>(text.c_str());
        event.data_length = static_cast<uint32_t>(text.size() + 1);
        ASSERT_EQ(ujoVipc_publishEvent(service_, &event), 0);
    }
    // Zero-initialized, so the event has a null data pointer and length 0, unlike an empty string
    // passed to publish, which still carries its NUL.
    void publishEmpty(uint16_t id) {
        ujoVipc_eventParams_t event{};
        event.event_id = id;
        ASSERT_EQ(ujoVipc_publishEvent(service_, &event), 0);
    }
    static bool hasSeen(const std::string &line) {
        for (const std::string &s : seenLines()) {
            if (s == line) return true;
        }
        return false;
    }
    static bool waitSeen(const std::string &line) { return eventually([&] { return hasSeen(line); }, 5000ms); }
    // Builds a complete state document. Type 1 gives "SIP" and other values "NO_CALL"; the name
    // "Anna" and the drop-in flag are fixed, so expected lines end in "Anna Unknown 01" whenever
    // the provider is reported as Unknown.
    static std::string state(int type, int previous, int current, const std::string &provider = "Unknown") {
        return "{\"call_type\":\"" + std::string(type == 1 ? "SIP" : "NO_CALL") + "\",\"previous_state\":\"" +
               name(previous) + "\",\"current_state\":\"" + name(current) +
               "\",\"inbound_ringtone_url\":\"\",\"outbound_ringback_url\":\"\",\"is_checkin\":false,"
               "\"is_dropin\":true,\"display_name\":\"Anna\",\"endpoint_label\":\"\",\"inbound_callee_name\":\"\","
               "\"call_provider\":\"" +
               provider + "\"}";
    }
    // Maps the numbers used in the tests to the protocol's names, such as 2 to IDLE and 4 to
    // OUTBOUND_LOCAL_RINGING. The argument must be 0 to 9, as the index is not checked.
    static std::string name(int state) {
        static const char *names[] = {"",       "UNREGISTERED", "IDLE",    "TRYING",          "OUTBOUND_LOCAL_RINGING",
                                      "OUTBOUND_PROVIDER_RINGING", "ACTIVE", "INVITED", "INBOUND_RINGING", "STOPPING"};
        return names[state];
    }

    TalkProxy *proxy_ = nullptr;
    int32_t service_ = -1;
};

TEST_F(TalkProxyTest, RequestsCarryTheProtocolsPayloads) {
    EXPECT_TRUE(proxy_->handleNetworkConnectivityEvent(true));
    EXPECT_TRUE(proxy_->handleQvxConnectivityEvent(false));
    proxy_->sendDtmf(static_cast<DTMFTone>(11));
    proxy_->muteOther();
    // Sending does not wait for the service to handle a request, so the test waits for all four
    // before it indexes the vector.
    ASSERT_TRUE(eventually([] { return requestCount() == 4; }, 5000ms));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_requests[0].id, 32);
    EXPECT_EQ(g_requests[0].bytes, std::string("\x01", 1));
    EXPECT_EQ(g_requests[1].id, 33);
    // The explicit length matters: built from the literal alone, the string would end at the NUL
    // and be empty.
    EXPECT_EQ(g_requests[1].bytes, std::string("\x00", 1));
    EXPECT_EQ(g_requests[2].id, 41);
    // The tone travels as a four-byte integer, low byte first: 11 is 0B 00 00 00.
    EXPECT_EQ(g_requests[2].bytes, std::string("\x0B\x00\x00\x00", 4));
    EXPECT_EQ(g_requests[3].id, 35);
    EXPECT_EQ(g_requests[3].bytes, "");
}

TEST_F(TalkProxyTest, DirectiveLimitIsSixteenThousandBytesWithTheNul) {
    // A payload that makes the document exactly 16383 characters long.
    const std::string frame = "{\"directive_name\":\"N\",\"directive_payload\":\"\"}";
    // The frame is 45 characters, which leaves 16338 for the payload. 'p' needs no JSON escaping,
    // so each one adds exactly one character to the document.
    std::string payload(16383 - frame.size(), 'p');
    EXPECT_TRUE(proxy_->handleDirective("N", payload));
    ASSERT_TRUE(eventually([] { return requestCount() == 1; }, 5000ms));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_requests[0].id, 31);
        EXPECT_EQ(g_requests[0].bytes.size(), 16384u);
        EXPECT_EQ(g_requests[0].bytes.back(), '\0');
    }
    LogCapture log;
    // One more character makes the document 16384 long and 16385 with its NUL, over the limit. The
    // logged length leaves the NUL out.
    EXPECT_FALSE(proxy_->handleDirective("N", payload + "p"));
    EXPECT_TRUE(log.contains("handleDirective: failed to send directive N as message exceeds maximum allowed over IPC, "
                             "length - 16384"));
}

TEST_F(TalkProxyTest, EventsReachObserversAndBadDocumentsAreDropped) {
    LogCapture log;
    publish(1, state(1, 2, 4, "XYZ"));
    // The provider "XYZ" is not recognised and is reported as "Unknown"; unlike a missing
    // provider, it does not cause the document to be dropped.
    EXPECT_TRUE(waitSeen("state 1 2 4 Anna Unknown 01"));
    EXPECT_EQ(proxy_->currentState(), OUTBOUND_LOCAL_RINGING);

    // Without "call_provider", or with a state name not in the table: dropped.
    std::string noProvider = state(1, 4, 6);
    // Erases from the comma to the end of the text, closing brace included, so the brace is added
    // back when publishing. The result is valid JSON that lacks just the one member.
    noProvider.erase(noProvider.find(",\"call_provider\""));
    publish(1, noProvider + "}");
    publish(1, "{\"call_type\":\"SIP\",\"previous_state\":\"BOGUS\"}");
    publish(0, "not json");
    publish(4, "{\"interface_name\":\"I\"}");
    EXPECT_TRUE(log.waitFor("deserializeSipUserAgentStateInfo: error getting callProviderType"));
    EXPECT_TRUE(log.waitFor("sendEvent: event deserialization failed."));
    EXPECT_TRUE(log.waitFor("updateContext: context deserialization failed."));
    // Two failures are expected, one for the missing provider and one for the unknown state name.
    EXPECT_TRUE(eventually([&] { return log.count("sendStateUpdate: state deserialization failed.") == 2; }, 5000ms));
    // The first dropped document named ACTIVE as its current state, so an unchanged value shows
    // that nothing was taken from it.
    EXPECT_EQ(proxy_->currentState(), OUTBOUND_LOCAL_RINGING);

    publishEmpty(2);
    EXPECT_TRUE(waitSeen("acquire 1"));
    publishEmpty(3);
    EXPECT_TRUE(waitSeen("release 1"));
    // An event with no data is reported as null, separately from text that fails to parse.
    publishEmpty(0);
    EXPECT_TRUE(log.waitFor("onSendEvent: Received null event"));

    publish(4, "{\"interface_name\":\"SipUserAgent\",\"context_name\":\"C\",\"context_payload\":\"{\\\"a\\\":1}\"}");
    EXPECT_TRUE(eventually([&] { return std::string(proxy_->getSipUserAgentStateContext().contextName) == "C"; },
                           5000ms));
    // The context payload is JSON inside a JSON string; the proxy keeps it with one level of
    // escaping removed.
    EXPECT_STREQ(proxy_->getSipUserAgentStateContext().contextPayload, "{\"a\":1}");
}

TEST_F(TalkProxyTest, CallIdFollowsInvitesAndTermination) {
    LogCapture log;
    // Wraps a payload as a string inside an event document and waits until the observer has been
    // told. Only quotes are escaped, so payloads must contain no backslashes or control
    // characters.
    auto event = [&](const std::string &name, const std::string &payload) {
        std::string escaped;
        for (char c : payload) {
            if (c == '"') escaped += '\\';
            escaped += c;
        }
        publish(0, "{\"interface_name\":\"SipUserAgent\",\"event_name\":\"" + name + "\",\"event_payload\":\"" +
                       escaped + "\"}");
        EXPECT_TRUE(waitSeen("event SipUserAgent " + name + " " + payload));
    };
    // The proxy hands an event to its observers before it takes the call id
    // from it: the id is waited for, not read as soon as the event is seen.
    auto callIdBecomes = [&](const std::string &id) {
        return eventually([&] { return proxy_->activeCallId() == id; }, 5000ms);
    };
    event("InviteReceived", "{\"callId\":\"a\"}");
    EXPECT_TRUE(callIdBecomes("a")) << proxy_->activeCallId();
    event("InviteReceived", "{}");
    // This message shows that the proxy has got as far as the call id for this event, so the id
    // can be read directly on the next line. An invite without an id keeps the former one.
    EXPECT_TRUE(log.waitFor("updateActiveCallIdIfNeeded: callId retrieval failed, eventName - InviteReceived"));
    EXPECT_EQ(proxy_->activeCallId(), "a");
    // Termination clears the id even though this payload names no call.
    event("callterminated", "{}");
    EXPECT_TRUE(callIdBecomes("")) << proxy_->activeCallId();
    event("invitesent", "{\"callId\":\"b\"}");
    EXPECT_TRUE(callIdBecomes("b")) << proxy_->activeCallId();
}

TEST_F(TalkProxyTest, FocusObserversAreComparedByBothFunctions) {
    LogCapture log;
    // The same pair was registered by SetUp, so this one is a duplicate.
    proxy_->addSipUserAgentFocusObserver({onAcquire, onRelease});
    EXPECT_TRUE(log.contains("addSipUserAgentFocusObserver:DuplicateObserver"));
    // Sharing only the acquire function does not make it a duplicate: it is added, and the next
    // release event reaches it.
    proxy_->addSipUserAgentFocusObserver({onAcquire, otherRelease});
    publishEmpty(3);
    EXPECT_TRUE(waitSeen("other release 1"));
    proxy_->removeSipUserAgentFocusObserver({onAcquire, otherRelease});
    EXPECT_TRUE(log.contains("removeSipUserAgentFocusObserver:RemovedObserver"));
    proxy_->setMediaFrameworkConfig(MediaFrameworkConfig{});
    EXPECT_TRUE(log.contains("setMediaFrameworkConfig(no-op)"));
}

// Puts the proxy in IDLE with no call and no focus, then stops the service. The proxy must report
// the move to UNREGISTERED itself, with no focus release and no terminated call, and then schedule
// a reconnect.
TEST_F(TalkProxyTest, DaemonDeathWhileIdleReportsOnlyUnregistered) {
    publish(1, state(1, 1, 2));
    EXPECT_TRUE(waitSeen("state 1 1 2 Anna Unknown 01"));
    LogCapture log;
    stopService();
    // From IDLE (2) to UNREGISTERED (1). The three spaces surround an empty display name and an
    // empty provider; both flags are false.
    EXPECT_TRUE(waitSeen("state 1 2 1   00"));
    EXPECT_FALSE(hasSeen("release 1"));
    for (const std::string &line : seenLines()) EXPECT_EQ(line.find("CallTerminated"), std::string::npos);
    EXPECT_STREQ(proxy_->getSipUserAgentStateContext().contextName, "SipUserAgentState");
    // The first retry is 4 to 6.25 s away.
    ASSERT_TRUE(log.waitFor("startServiceRecoveryTimer:nextRetryTimerDelay:"));
    for (const auto &line : log.lines()) {
        size_t at = line.text.find("nextRetryTimerDelay:");
        if (at == std::string::npos) continue;
        // 20 is the length of "nextRetryTimerDelay:", so the number starts there; stol stops at
        // the first character that is not a digit.
        long delay = std::stol(line.text.substr(at + 20));
        EXPECT_GE(delay, 4000);
        EXPECT_LE(delay, 6250);
    }
    // Requests are refused by the IPC library meanwhile.
    EXPECT_FALSE(proxy_->handleRegistrationStatusChange(true));
}

// Uses no fixture, so there is neither a service nor an initialized proxy: requests must return
// false, and calls without a result must simply return. The instance is destroyed at the end so
// that it does not carry over into another test.
TEST(TalkProxyLifecycleTest, RequestsBeforeInitializeSendNothing) {
    root();
    commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    TalkProxy *proxy = TalkProxy::getInstance();
    EXPECT_FALSE(proxy->handleNetworkConnectivityEvent(true));
    EXPECT_FALSE(proxy->handleDirective("N", "{}"));
    proxy->muteOther();
    LogCapture log;
    proxy->acquireWakeLock("x", 5);
    EXPECT_TRUE(log.contains("acquireWakeLock: CommsPowerResourceManagerMultiProcess not initialized"));
    TalkProxy::destroyInstance();
}

}  // namespace
