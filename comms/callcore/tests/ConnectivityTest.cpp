// Network changes with a call in progress and the reconnection of calls,
// over the fake engine with real signalling channels.
#include <gtest/gtest.h>

#include "ServiceFakes.h"

namespace callcore_test {
namespace {

using Network = DeviceCallingServiceInterface::NetworkConnectivityParams;

class ConnectivityTest : public ServiceTest {
protected:
    void registered() {
        Registrar config;
        config.requestUri = "sip:reg";
        config.authTokenIntervalInSecs = 3600;
        initializeRegistered(config);
    }
    static SharedPtr<CallInfo> incomingInfo(const std::string &provider = "Provider") {
        SharedPtr<Participant> local(new Participant("me", "sip:me@example.net", "me"));
        SharedPtr<Participant> remote(new Participant("them", "sip:them@example.net", "them"));
        return SharedPtr<CallInfo>(new CallInfo(provider, CallInterface::CALLEE, local, remote, MediaRelayInfo(),
                                                {{"X-Orlin-CallId", "in-1"}}, {}, false, false, "", {}, false,
                                                RTCP_MUX_NEGOTIATE, MAXBUNDLE));
    }
    // An answered incoming call; `reconnect` allows its reconnection.
    SharedPtr<CallInterface> answered(bool reconnect, const std::string &provider = "Provider") {
        SharedPtr<CallInterface> call = acceptIncoming(incomingInfo(provider), callListener, reconnect);
        if (!call) return call;
        engineJournal.clear();
        listener.journal.clear();
        return call;
    }
    static Network network(bool connected) {
        Network n;
        n.isConnected = connected;
        return n;
    }
    RecordingCallListener callListener;
};

TEST_F(ConnectivityTest, ACallThatMayNotReconnectDefersTheExitToItsEnd) {
    struct Case {
        const char *name;
        bool restoredBeforeTheEnd;
        Lines engine;
    };
    const Case cases[] = {
        {"restored first", true, {"exit", "init", "connect sip:reg  0 "}},
        {"still down", false, {"exit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registered();
        SharedPtr<CallInterface> call = answered(false);
        ASSERT_TRUE(call);
        service->updateConnectivityState(network(false));
        settle();
        EXPECT_TRUE(log.contains("processNetworkDisconnected:CallPresentAndNoReconnectShouldBeDone"));
        EXPECT_TRUE(engineJournal.lines().empty()) << "the signalling stays up for the call";
        if (c.restoredBeforeTheEnd) {
            service->updateConnectivityState(network(true));
            settle();
            EXPECT_TRUE(log.contains("processNetworkConnected:CallPresentAndNoReconnectShouldBeDone"));
        }
        call->hangup(CallInterface::HangupParams());
        settle();
        settle();  // the pending exit is posted when the call leaves the map
        EXPECT_EQ(engineJournal.lines(), c.engine);
        service->shutdown();
        engineJournal.clear();
        listener.journal.clear();
        log.clear();
    }
}

TEST_F(ConnectivityTest, AReconnectableCallTearsSignallingDownAtOnceAndReconnectsAfterRegistering) {
    registered();
    SharedPtr<CallInterface> call = answered(true, defaultCallProvider());
    ASSERT_TRUE(call);
    service->updateConnectivityState(network(false));
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines{"exit"});
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE) << "the call waits for its reconnection";
    // Not registered yet: the request is refused.
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    settle();
    EXPECT_TRUE(log.contains("reconnectCall: reconnect attempted when SIP Client not registered"));
    service->updateConnectivityState(network(true));
    settle();
    engine->reportRegistered();
    settle();
    // The caller shared no GRUU: an incoming call cannot be reconnected
    // from here.
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    settle();
    EXPECT_TRUE(log.contains("reconnect: Remote did not share it's gruu, cannot initiate call reconnection"));
    EXPECT_EQ(engineJournal.lines(), Lines({"exit", "init", "connect sip:reg  0 "}));
    EXPECT_EQ(heard(), Lines({"state Uninitialized", "state Unregistered", "state Registered"}));
}

TEST_F(ConnectivityTest, ReconnectRequestsWithoutACallOrARightToReconnect) {
    registered();
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    settle();
    EXPECT_TRUE(log.contains("reconnectCall: no active call"));
    SharedPtr<CallInterface> call = answered(false);
    ASSERT_TRUE(call);
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    settle();
    EXPECT_TRUE(log.contains("reconnectCall: not supported"));
    EXPECT_TRUE(heard().empty()) << "no refusal is reported";
}

TEST_F(ConnectivityTest, AnInviteForTheActiveCallReconnectsIt) {
    registered();
    SharedPtr<CallInterface> call = answered(false);
    ASSERT_TRUE(call);
    engine->reportIncoming("in-1", incomingInfo());
    settle();
    ASSERT_EQ(engine->sipCalls().size(), 2u);
    Lines old = engine->sipCalls()[0]->journal.lines();
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old.back(), "hangup 603 reconnecting");
    EXPECT_EQ(engine->sipCalls()[1]->journal.lines(), Lines({"message 1", "answer 200 X-Orlin-CallId=in-1"}));
    EXPECT_EQ(callListener.journal.lines(), Lines({"accepted", "reconnect 0 1 answered"}));
    EXPECT_TRUE(heard().empty()) << "no admission, no error, no new call";
    EXPECT_EQ(service->getCalls().size(), 1u);
}

}  // namespace
}  // namespace callcore_test
