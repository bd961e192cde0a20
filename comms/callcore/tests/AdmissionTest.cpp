// Call admission over the fake engine with real signalling channels: the
// refusals and their texts, the one call of the call map, the first-call
// counter, and a shut-down that waits for the call to end.
#include <gtest/gtest.h>

#include "ServiceFakes.h"

namespace callcore_test {
namespace {

// Runs the calling service against an engine that records what it is asked, and checks which calls
// are let in, what the service's listener hears and what goes out over SIP. A test asks for calls
// through the service or has the engine report them, lets the queued work finish with settle(),
// then compares the listener's lines and the SIP call's own lines with exact lists. An additional,
// missing or reordered notice therefore fails the test. The listener's journal is emptied after
// initialisation, so the lists hold just what the test itself caused.
class AdmissionTest : public ServiceTest {
protected:
    // Leaves the journal empty, so the state changes of starting up and registering do not have to
    // be repeated in every expected list.
    void registered() {
        initializeRegistered();
        listener.journal.clear();
    }
    // The two headers serve the merge check in OneCallAtATime: "maybe" is no boolean the service
    // could have written, so finding it proves that the caller's value won, and X-Extra must pass
    // through unchanged.
    static BeginCallParams outgoing(const std::string &callId) {
        BeginCallParams params;
        params.callId = callId;
        params.provider = "Provider";
        params.callee.providerSpecifiedId = "callee";
        params.caller.providerSpecifiedId = "caller";
        params.authenticationInfo.authToken = "call-token";
        params.headers = {{"X-Orlin-IsDropIn", "maybe"}, {"X-Extra", "e"}};
        return params;
    }
    // The X-Orlin-CallId header stays "in-1" even when a test reports the call under another
    // identifier, as the second call of AnIncomingCallEndsAndLeavesTheMap does.
    static SharedPtr<CallInfo> incomingInfo() {
        SharedPtr<Participant> local(new Participant("me", "sip:me@example.net", "me"));
        SharedPtr<Participant> remote(new Participant("them", "sip:them@example.net", "them"));
        return SharedPtr<CallInfo>(new CallInfo("Provider", CallInterface::CALLEE, local, remote, MediaRelayInfo(),
                                                {{"X-Orlin-CallId", "in-1"}}, {}, false, false, "", {}, false,
                                                RTCP_MUX_NEGOTIATE, MAXBUNDLE));
    }
    // Counts published events that carry the counter, not the counter's value: the && gives 0 or 1
    // for each event. The tests read it once, as their last step.
    int firstCallCounters() {
        int count = 0;
        for (const Published &event : published()) {
            count += event.source == "CCL-DeviceCallingService" && event.counters.count("FirstCallAfterAppStartup");
        }
        return count;
    }
};

TEST_F(AdmissionTest, RefusedCallsAndTheirTexts) {
    service->initialize(DeviceCallingServiceInterface::InitializationParams());
    settle();
    service->shutdown();
    // Installed after the first shut-down, so the next initialize() gets an engine whose own
    // initialisation fails, and the warm-up and the call meet a service that did not start.
    DeviceCallingService::setSignalingFactoryForTesting([this](SignalingListenerInterface &owner, Executor &executor) {
        SharedPtr<FakeEngine> made(new FakeEngine(engineJournal, owner, executor));
        made->initResult = false;
        engines.push_back(made);
        return SharedPtr<SignalingInterface>(made);
    });
    initialize();  // fails: not initialised
    listener.journal.clear();
    WarmupParams warmup;
    warmup.callId = "w0";
    service->warmup(warmup);
    service->beginCall(outgoing("c0"));
    settle();
    // The record is adjusted even though the warm-up itself is refused with 900, so warmup() has
    // to work on the caller's object and not on a copy.
    EXPECT_EQ(warmup.maxDurationMs, 100u) << "raised in the caller's record";
    EXPECT_EQ(heard(), Lines({"error w0 900/900 Warmup attempted without initializing",
                              "error c0 900/900 Call attempted without initializing"}));
}

TEST_F(AdmissionTest, AnOutgoingCallWhileUnregisteredOrWithoutAChannel) {
    initialize();
    listener.journal.clear();
    service->beginCall(outgoing("c1"));
    settle();
    // No settle() stands between the registration and the second call: the state line ahead of
    // c2's error shows that the two are handled in order.
    engine->reportRegistered();
    engine->makeChannels = false;
    service->beginCall(outgoing("c2"));
    settle();
    EXPECT_EQ(heard(), Lines({"error c1 905/905 Call attempted when device is not registered", "state Registered",
                              "error c2 900/900 Error while processing outgoing call"}));
}

TEST_F(AdmissionTest, OneCallAtATime) {
    registered();
    service->beginCall(outgoing("c1"));
    settle();
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(engine->sipCalls().size(), 1u);
    SharedPtr<FakePjsipCall> sip = engine->sipCalls()[0];
    EXPECT_EQ(sip->journal.lines(), Lines({"acoustic 0", "message 0"})) << "the INVITE went at once";
    ASSERT_TRUE(service->getCallByCallId("c1"));
    EXPECT_EQ(service->getCalls().size(), 1u);
    // The headers of the INVITE: a caller's header overrides the service's,
    // the call token overrides both.
    const CallInfo::Headers expected = {{"X-Callee-Turn-Credential", ""}, {"X-Callee-Turn-Server", ""},
                                        {"X-Callee-Turn-User", ""},       {"X-Extra", "e"},
                                        {"X-Orlin-CallId", "c1"},         {"X-Orlin-CalleeId", "callee"},
                                        {"X-Orlin-CallerId", "caller"},   {"X-Orlin-IsDropIn", "maybe"},
                                        {"X-authtoken", "call-token"}};
    // The fake SIP call notes the INVITE just as "message 0", so the headers are worked out here
    // by a direct call with the same parameters.
    std::map<std::string, std::string> headers;
    Call::getOutgoingHeaders(headers, outgoing("c1"));
    EXPECT_EQ(headers, expected);

    WarmupParams warmup;
    warmup.callId = "w1";
    warmup.maxDurationMs = 500;
    // Three requests meet the active call c1 in one go. The warm-up and the outgoing call get 911,
    // the incoming one 912, and c1 hears nothing of it.
    service->warmup(warmup);
    service->beginCall(outgoing("c2"));
    engine->reportIncoming("in-1", incomingInfo());
    settle();
    EXPECT_EQ(heard(), Lines({"added c1", "error w1 911/911 Warmup received when device is in a call",
                              "error c2 911/911 Call attempted when device is in another call",
                              "error in-1 912/912 incoming call is not allowed."}));
    // The second SIP call belongs to in-1; the refused c2 made none. An incoming call has a caller
    // waiting, so it must also be answered, here with 486 (Busy Here).
    ASSERT_EQ(engine->sipCalls().size(), 2u);
    Lines refused = engine->sipCalls()[1]->journal.lines();
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), "hangup 486");
    EXPECT_EQ(firstCallCounters(), 1);
}

TEST_F(AdmissionTest, AnIncomingCallEndsAndLeavesTheMap) {
    registered();
    engine->reportIncoming("in-1", incomingInfo());
    settle();
    SharedPtr<CallInterface> call = service->getCallByCallId("in-1");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->getOrigin(), CallInterface::CALLEE);
    // Ringing first makes the 180 go out before the 486, so the journal shows a complete refused
    // call and not just its end.
    call->notifyRinging({});
    call->reject();
    settle();
    settle();  // the call tells the service on the executor
    EXPECT_FALSE(service->getCallByCallId("in-1"));
    EXPECT_EQ(heard(), Lines({"added in-1", "removed in-1"}));
    EXPECT_EQ(engine->sipCalls()[0]->journal.lines(), Lines({"acoustic 0", "answer 180", "metrics 1", "hangup 486"}));
    // A later call of the same initialisation is not the first.
    engine->reportIncoming("in-2", incomingInfo());
    settle();
    EXPECT_EQ(firstCallCounters(), 1);
}

TEST_F(AdmissionTest, AnInviteWithoutCallInformationIsRefused) {
    registered();
    // A null record stands for an INVITE that yielded no call information. The listener gets 900
    // and the caller a 603, unlike the 486 sent when another call is in the way.
    engine->reportIncoming("in-1", SharedPtr<CallInfo>());
    settle();
    EXPECT_EQ(heard(), Lines{"error in-1 900/900 Error while processing incoming call"});
    EXPECT_EQ(engine->sipCalls()[0]->journal.lines().back(), "hangup 603");
}

TEST_F(AdmissionTest, ShutdownHangsUpAndWaitsForTheCall) {
    registered();
    service->beginCall(outgoing("c1"));
    settle();
    service->shutdown();
    // The hang-up runs on the executor, which may have finished it before
    // the count is logged; the call's removal before the shutdown's end
    // shows the wait.
    EXPECT_TRUE(log.contains("shutdown: Waiting for possible calls to finish hanging up. Calls remaining = "));
    EXPECT_EQ(heard(), Lines({"added c1", "removed c1", "state Uninitialized"}));
    Lines sent = engine->sipCalls()[0]->journal.lines();
    EXPECT_EQ(sent.back(), "hangup 603") << "the unanswered call is cancelled";
    // And the service starts again, counting its first call anew.
    initialize();
    service->configureRegistrar(Registrar());
    settle();
    engine->reportRegistered();
    service->beginCall(outgoing("c2"));
    settle();
    // Two events over the whole test: one for c1 before the shut-down and one for c2 after it.
    EXPECT_EQ(firstCallCounters(), 2);
}

}  // namespace
}  // namespace callcore_test
