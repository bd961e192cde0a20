// Calls with the port stand-in's media sessions installed in the service,
// over the fake engine with real signalling channels: the session's reports
// come from its own thread, as a device's media would send them.
#include <gtest/gtest.h>

#include "ServiceFakes.h"
#include "callcore/PortMediaSessionManager.h"

namespace callcore_test {
namespace {

using Network = DeviceCallingServiceInterface::NetworkConnectivityParams;

const char kGruu[] = "sip:tgruu.7@example.net;gr";
const char kSipCallId[] = "first-dialog@10.0.0.1";

class PortMediaCallTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        manager = SharedPtr<PortMediaSessionManager>(new PortMediaSessionManager());
        static_cast<DeviceCallingService *>(service)->setMediaSessionManagerForTesting(manager);
        Registrar config;
        config.requestUri = "sip:reg";
        config.authTokenIntervalInSecs = 3600;
        initializeRegistered(config);
        listener.journal.clear();
    }
    void TearDown() override {
        service->hangupAllCalls();
        settle();
        ServiceTest::TearDown();
    }
    static Network network(bool connected) {
        Network n;
        n.isConnected = connected;
        return n;
    }
    // An incoming call whose INVITE carried the caller's GRUU, accepted
    // with reconnection allowed, its media connected.
    SharedPtr<CallInterface> answered() {
        SharedPtr<Participant> local(new Participant("me", "sip:me@example.net", "me"));
        SharedPtr<Participant> remote(new Participant("them", "sip:them@example.net", "them"));
        SharedPtr<CallInfo> info(new CallInfo(defaultCallProvider(), CallInterface::CALLEE, local, remote,
                                              MediaRelayInfo(), {{"X-Orlin-CallId", "in-1"}}, {}, false, false, "", {},
                                              false, RTCP_MUX_NEGOTIATE, MAXBUNDLE));
        info->setRemoteGruu(kGruu);
        info->setSipCallId(kSipCallId);
        SharedPtr<CallInterface> call = acceptIncoming(info, callListener, true);
        if (!call) return call;
        // The session's description goes in the 200 once it is made.
        EXPECT_TRUE(sipJournalHas(0, "answer 200 X-Orlin-CallId=in-1")) << log.dump();
        EXPECT_TRUE(port::testing::eventually([&] { return call->getState() == CallInterface::ACTIVE; }));
        media()->reportIceState(port::mediasession::IceState::Connected);
        EXPECT_TRUE(port::testing::eventually([&] { return log.contains("onIceConnected"); })) << log.dump();
        return call;
    }
    port::mediasession::Session *media() { return manager->sessions().at(0)->media(); }
    bool sipJournalHas(size_t index, const std::string &line) {
        return port::testing::eventually([&] {
            settle();
            if (engine->sipCalls().size() <= index) return false;
            Lines lines = engine->sipCalls()[index]->journal.lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    SharedPtr<PortMediaSessionManager> manager;
    RecordingCallListener callListener;
};

TEST_F(PortMediaCallTest, TheInitiatorReconnectsToTheCallersGruuAfterTheNetworkComesBack) {
    SharedPtr<CallInterface> call = answered();
    ASSERT_TRUE(call);
    engineJournal.clear();
    // The network goes: the signalling is torn down, the call waits.
    service->updateConnectivityState(network(false));
    settle();
    EXPECT_EQ(engineJournal.lines(), Lines{"exit"});
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    service->updateConnectivityState(network(true));
    settle();
    engine->reportRegistered();
    settle();
    service->reconnectCall(DeviceCallingServiceInterface::ReconnectParams());
    // The session offers again; its first offer places the new INVITE.
    // The engine was made again when the network came back: the new
    // dialog is its first call.
    ASSERT_TRUE(sipJournalHas(0, "message 0")) << log.dump();
    SharedPtr<FakePjsipCall> dialog = engine->sipCalls()[0];
    SharedPtr<CallInfo> placed = dialog->placedCall();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->getRemoteGruu(), kGruu);
    CallInfo::Headers headers = placed->getHeadersToSend();
    EXPECT_EQ(headers["X-Orlin-CallReconnection"], "true");
    EXPECT_EQ(headers["X-Orlin-PreviousSipCallId"], kSipCallId);
    EXPECT_EQ(manager->sessions().at(0)->requests().reconnects, 1);
    EXPECT_FALSE(media()->iceConnected()) << "ICE starts over";
    // The caller answers the new INVITE.
    AcceptMessage answer;
    answer.headers = {{"Call-ID", "second-dialog@10.0.0.1"}};
    for (PjsipCallObserverInterface *observer : dialog->observers) observer->onMessageReceived(answer);
    ASSERT_TRUE(port::testing::eventually([&] {
        settle();
        Lines lines = callListener.journal.lines();
        return std::find(lines.begin(), lines.end(), "reconnect 1 1 answered") != lines.end();
    })) << log.dump();
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    EXPECT_EQ(service->getCalls().size(), 1u) << "one call throughout";
    bool measured = false;
    for (const Published &event : published()) {
        measured = measured || (event.counters.count("initiate_reconnect_failed") == 1 &&
                                event.counters.at("initiate_reconnect_failed") == 0);
    }
    EXPECT_TRUE(measured);
}

}  // namespace
}  // namespace callcore_test
