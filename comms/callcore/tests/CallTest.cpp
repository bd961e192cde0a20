// The call object over the real signalling channel on a recording SIP
// call: its states and time-out rules on the test's timer, accept,
// hang-up and reject in every state, what the channel reports, and how a
// call ends.
#include <gtest/gtest.h>

#include <future>

#include "Call.h"
#include "PjsipSignalingChannel.h"
#include "ServiceFakes.h"
#include "callcore/CallingConstants.h"

namespace callcore_test {
namespace {

using State = CallInterface::State;
using Rules = Call::Timeouts;

// Stands for the service where the engine needs one.
class RegistrationStandIn : public SignalingListenerInterface {
public:
    // The bodies are empty because the reconnection tests need an owner to construct the engine
    // with, and check nothing of what it is told.
    void onRegistered() override {}
    void onRegistrationFailure(int, const std::string &, bool) override {}
    void onNewChannel(const std::string &, SharedPtr<SignalingChannelInterface>, SignalingMessage &,
                      SharedPtr<spanTrace::SpanTrace>) override {}
};

// Notes each end of a call, so a test can tell a call that finished once from one that reported it
// twice.
class FinishedListener : public CallFinishedListenerInterface {
public:
    void onCallFinished(const std::string &callId) override { journal.add("finished " + callId); }
    Journal journal;
};

// Holds one recording SIP call, a real channel on it and a real call on the channel. The call's
// work runs on the executor while the test runs on its own thread, so a test first waits with
// run() or settle() and then reads the journals. make() may be called several times in a test; it
// replaces the channel and the call but keeps the journals, which the test clears itself where it
// needs to.
class CallTest : public port::testing::PortRootTest {
protected:
    // Logger, metrics and timer must be in place before make() creates a call, because the call
    // arms its first timer as soon as it exists.
    void SetUp() override {
        PortRootTest::SetUp();
        Logger::setLogger(LoggerProvider::getLogger());
        qzmp::MetricsManagerInterface::getInstance()->init({&platform}, nullptr);
        Timer::setTimerForTesting(&timer);
        sip = SharedPtr<FakePjsipCall>(new FakePjsipCall());
    }
    void TearDown() override {
        // Work still queued may use the call, so it is run before the call is released; the second
        // drain then covers whatever the release itself queued.
        settle();
        call = SharedPtr<Call>();
        executor.flushTasks();
        channel = SharedPtr<PjsipSignalingChannel>();
        // A test that reads the published metrics sets metricsRead, and the shut-down is then left
        // out here.
        if (!metricsRead) qzmp::MetricsManagerInterface::getInstance()->shutdown();
        qzmp::MetricsManagerInterface::destroyInstance();
        Timer::setTimerForTesting(nullptr);
        Logger::setLogger(nullptr);
        PortRootTest::TearDown();
    }
    // A call of that origin on an active channel, with its rules.
    void make(CallInterface::Origin origin, Rules rules = {}, bool dropIn = false, std::string provider = "Provider",
              std::string srtpKeying = "") {
        // The remote participant starts as "them-id"; TheChannelsReports checks that a caller
        // identification replaces it.
        SharedPtr<Participant> local(new Participant("me", "sip:me@example.net", "me-id"));
        SharedPtr<Participant> remote(new Participant("them", "sip:them@example.net", "them-id"));
        // The fixture keeps its own reference to this record, so a test can change what the call
        // sees, such as the remote GRUU, or read what the call stored there.
        info = SharedPtr<CallInfo>(new CallInfo(provider, origin, local, remote, MediaRelayInfo(),
                                              {{"X-Orlin-CallId", "c1"}}, {}, dropIn, false, srtpKeying, {}, false,
                                              RTCP_MUX_NEGOTIATE, MAXBUNDLE));
        // A second SharedPtr is made from the raw pointer while `sip` keeps its own, which relies
        // on the count living in the object itself.
        channel = SharedPtr<PjsipSignalingChannel>(
            new PjsipSignalingChannel("c1", SharedPtr<PjsipCallInterface>(sip.get()), executor));
        channel->activate();
        // Creating the call and registering it with the channel form one executor task, and run()
        // waits for it, so both are done before the test's thread adds its listener.
        run([&] {
            call = SharedPtr<Call>(new Call("c1", info, channel, &finished, SharedPtr<spanTrace::SpanTrace>(),
                                            executor, rules, {}));
            channel->registerListener(call.get());
        });
        call->registerCallListener(&listener);
    }
    // Runs `work` on the executor, as the channel's reports come, and waits.
    void run(std::function<void()> work) {
        // The task refers to this function's locals, which stays valid because the function does
        // not return before the promise is set. It must not be called from a task on the executor:
        // that task would wait for a later one.
        std::promise<void> done;
        std::function<void()> task = [&] {
            work();
            done.set_value();
        };
        executor.submit("test", this, &CallTest::runTask, task);
        done.get_future().wait();
    }
    void settle() {
        // An empty task at the end of the queue: once it has run, so has everything queued before
        // it. Work that those tasks queue in turn lands behind it and needs another settle().
        run([] {});
    }
    void receive(SignalingMessage &message) {
        // Hands the message straight to the call, past the channel, on the thread where the
        // channel would deliver it.
        run([&] { call->onMessageReceived(message); });
    }
    void receive(int id) {
        SignalingMessage message(id);
        receive(message);
    }
    // The SIP operations the channel made (its metrics reads left out).
    Lines sent() {
        Lines lines;
        for (const auto &line : sip->journal.lines()) {
            // rfind() with position 0 matches a prefix only. Tests that care about the metrics
            // reads look at sip->journal directly.
            if (line.rfind("metrics", 0) != 0) lines.push_back(line);
        }
        return lines;
    }
    static StateTransitionTimeoutRule rule(State start, std::vector<State> ends, int ms) {
        StateTransitionTimeoutRule r;
        r.timeoutStartState = start;
        r.timeoutEndStates = std::move(ends);
        r.timeoutInMilliseconds = ms;
        return r;
    }
    CallInterface::HangupParams hangupParams(CallInterface::HangupRequestType type, HangupReason reason) {
        CallInterface::HangupParams params;
        params.requestType = type;
        params.reason = reason;
        // A fixed text, which comes back as "user" in the listener's hang-up lines and in the log.
        params.detailedReason = "user";
        return params;
    }

    port::testing::LogCapture log;
    qzmp::XQZMConfiguration platform;
    sipshim_test::ManualTimer timer;
    Executor executor;
    SharedPtr<FakePjsipCall> sip;
    SharedPtr<PjsipSignalingChannel> channel;
    SharedPtr<CallInfo> info;
    SharedPtr<Call> call;
    RecordingCallListener listener;
    FinishedListener finished;
    // Must be set before the published metrics are read; TearDown decides by it whether to shut
    // the metrics manager down.
    bool metricsRead = false;

    // Queues `work` without waiting for it.
    void post(std::function<void()> work) { executor.submit("test", this, &CallTest::runTask, work); }

private:
    // submit() is given an object and a member function, so closures are run through this one.
    void runTask(const std::function<void()> &task) { task(); }
};

TEST_F(CallTest, ANewCallArmsTheDefaultAutoCancelOfItsOrigin) {
    for (auto origin : {CallInterface::CALLER, CallInterface::CALLEE}) {
        make(origin);
        EXPECT_EQ(timer.pending(), 1u);
        // Without rules an outgoing call gives up after 60 seconds and an incoming one after 65.
        // The expectation of one pending timer on the second pass also shows that the first call
        // left none behind.
        EXPECT_EQ(timer.lastDelay(), origin == CallInterface::CALLER ? 60000u : 65000u);
        EXPECT_EQ(call->getState(), CallInterface::CREATED);
        run([&] { call->hangup(Cancelled, Cancelled, 0, "", CallInterface::EVERYWHERE); });
        EXPECT_EQ(timer.pending(), 0u) << "the end of the call disarms it";
    }
}

TEST_F(CallTest, ARuleForCreatedReplacesTheDefaultUntilRinging) {
    // The rule ends in RINGING, so its 30 seconds cover just the time before the other side rings.
    make(CallInterface::CALLER, {{CallInterface::CREATED, rule(CallInterface::CREATED, {CallInterface::RINGING}, 30000)}});
    EXPECT_EQ(timer.lastDelay(), 30000u);
    receive(SignalingMessageId::RINGING);
    // The rule ended; no timer ran, so the default starts for ringing.
    EXPECT_EQ(timer.pending(), 1u);
    EXPECT_EQ(timer.lastDelay(), 60000u);
    EXPECT_EQ(call->getState(), CallInterface::RINGING);
    EXPECT_EQ(listener.journal.lines(), Lines{"ringing"});
}

TEST_F(CallTest, RingingRulesArriveWithNotifyRingingAndAcceptEndsThem) {
    make(CallInterface::CALLEE);
    // The rule lists both ACTIVE and COMPLETED as ends, so an answer stops the 45 seconds as well
    // as a hang-up would. Until ringing, the default 65 seconds were running.
    call->notifyRinging({{CallInterface::RINGING,
                          rule(CallInterface::RINGING, {CallInterface::ACTIVE, CallInterface::COMPLETED}, 45000)}});
    settle();
    EXPECT_EQ(timer.pending(), 1u) << "the default timer was replaced";
    EXPECT_EQ(timer.lastDelay(), 45000u);
    call->accept(CallInterface::AcceptParams());
    settle();
    EXPECT_EQ(timer.pending(), 1u) << "only the statistics timer";
    EXPECT_EQ(timer.lastDelay(), 2000u);
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    EXPECT_EQ(sent(), Lines({"answer 180", "message 1", "answer 200 X-Orlin-CallId=c1"}));
    EXPECT_EQ(listener.journal.lines(), Lines({"ringing", "accepted"}));
}

TEST_F(CallTest, ARuleEndingInItsOwnStartStateIsRearmedEachTime) {
    // The first ringing arms the rule. The second enters an end state and the start state at once,
    // so the timer is stopped and then armed again: two starts and one stop in the log, and one
    // timer pending.
    make(CallInterface::CALLEE, {{CallInterface::RINGING, rule(CallInterface::RINGING, {CallInterface::RINGING}, 1000)}});
    call->notifyRinging({});
    call->notifyRinging({});
    settle();
    EXPECT_EQ(log.count("initializing auto cancel for start state 1"), 2u);
    EXPECT_EQ(log.count("shutdown auto cancel, entering end state 1"), 1u);
    EXPECT_EQ(timer.pending(), 1u);
    EXPECT_EQ(timer.lastDelay(), 1000u);
    EXPECT_EQ(sent(), Lines({"answer 180", "answer 180"}));
    EXPECT_EQ(listener.journal.lines(), Lines({"ringing", "ringing"}));
}

TEST_F(CallTest, AutoCancelEndsTheCallByItsRule) {
    struct Case {
        const char *name;
        CallInterface::Origin origin;
        Rules rules;
        Lines heard;
    };
    // The two ways to time out are reported differently: a rule gives an error with code 408 that
    // names its start state, the default a hang-up with reason Timedout and 487. Both complete the
    // call and tell the finished listener once.
    const Case cases[] = {
        {"a rule armed in CREATED", CallInterface::CALLER,
         {{CallInterface::CREATED, rule(CallInterface::CREATED, {CallInterface::ACTIVE}, 5000)}},
         {"error 408/408 Request timed out with CREATED start state, internalErrorCode - 408"}},
        {"the default time", CallInterface::CALLEE, {}, {"hangup Timedout 487  state 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listener.journal.clear();
        finished.journal.clear();
        make(c.origin, c.rules);
        // Firing only queues the expiry on the executor; the settle() after it lets the call act
        // on it.
        timer.fireAll();
        settle();
        EXPECT_EQ(listener.journal.lines(), c.heard);
        EXPECT_EQ(call->getState(), CallInterface::COMPLETED);
        EXPECT_EQ(finished.journal.lines(), Lines{"finished c1"});
    }
}

TEST_F(CallTest, AnExpiryOvertakenByTheAnswerIsIgnored) {
    make(CallInterface::CALLEE);
    // The accept is queued first; the timer fires while it waits.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Blocks the executor until the test releases it, so that the order of the next two events is
    // certain. The future is captured by value, since the task runs on another thread.
    std::function<void()> hold = [gate] { gate.wait(); };
    post(hold);
    call->accept(CallInterface::AcceptParams());
    // The timer is still armed at this moment, so its expiry is queued, but behind the accept.
    // When it runs, the accept has already disarmed the timer, and the expiry must not end the
    // answered call.
    timer.fireAll();
    release.set_value();
    settle();
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    EXPECT_EQ(listener.journal.lines(), Lines{"accepted"});
    EXPECT_TRUE(log.contains("executeAutoCancelTimerExpiry: timer no longer armed"));
}

TEST_F(CallTest, HangupChoosesTheReasonsByStateOriginAndRequest) {
    struct Case {
        const char *name;
        CallInterface::Origin origin;
        bool answered;
        CallInterface::HangupRequestType type;
        Lines heard;
        std::string sipStatus;
    };
    // The requested reason is Busy throughout, yet the listener hears one derived from the state
    // and the origin: Local_Hangup once active, Cancelled for an unanswered outgoing call,
    // Rejected for an unanswered incoming one. Declining on this device alone sends 480 instead of
    // 603, because a 6xx answer in SIP refuses the call on behalf of the callee everywhere.
    const Case cases[] = {
        {"active", CallInterface::CALLEE, true, CallInterface::EVERYWHERE, {"accepted", "hangup Local_Hangup 0 user state 3"},
         "hangup 603"},
        {"outgoing, not answered", CallInterface::CALLER, false, CallInterface::EVERYWHERE,
         {"hangup Cancelled 0 user state 3"}, "hangup 603"},
        {"incoming, everywhere", CallInterface::CALLEE, false, CallInterface::EVERYWHERE,
         {"hangup Rejected 0 user state 3"}, "hangup 603"},
        {"incoming, this device", CallInterface::CALLEE, false, CallInterface::THIS_DEVICE,
         {"hangup Rejected 913 user state 3"}, "hangup 480"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listener.journal.clear();
        sip->journal.clear();
        make(c.origin);
        if (c.answered) call->accept(CallInterface::AcceptParams());
        call->hangup(hangupParams(c.type, Busy));
        // The second hang-up finds a completed call: it is logged, once in each of the four cases,
        // and neither the listener nor the SIP call hears of it.
        call->hangup(hangupParams(c.type, Busy));
        settle();
        EXPECT_EQ(listener.journal.lines(), c.heard);
        Lines operations = sent();
        ASSERT_FALSE(operations.empty());
        EXPECT_EQ(operations.back(), c.sipStatus);
    }
    EXPECT_EQ(log.count("executeHangup:CannotHangupCompletedCall"), 4u);
    EXPECT_TRUE(log.contains("executeHangup: hangupRequestType = THIS_DEVICE hangupReason = Busy detailedReason = user"));
    bool counted = false;
    metricsRead = true;
    // The requested reason is not lost: it is counted in the same event as the local hang-up.
    for (const Published &event : publishedMetrics()) {
        counted = counted || (event.source == "Call" && event.counters.count("HangupCallLocally") == 1 &&
                              event.counters.count("Busy") == 1);
    }
    EXPECT_TRUE(counted);
}

TEST_F(CallTest, AcceptAndRejectActOnlyWhereTheyMayAct) {
    make(CallInterface::CALLER);
    // An outgoing call can be neither accepted nor rejected from this side; both requests leave it
    // in CREATED.
    call->accept(CallInterface::AcceptParams());
    call->reject();
    settle();
    EXPECT_TRUE(log.contains("accept:CannotAcceptOutgoingCall"));
    EXPECT_TRUE(log.contains("executeReject:CallerCannotRejectCall"));
    EXPECT_EQ(call->getState(), CallInterface::CREATED);

    make(CallInterface::CALLEE);
    // The three requests are queued together and the first one wins: the reject completes the
    // call, and the accept and the second reject find it in state 3.
    call->reject();
    call->accept(CallInterface::AcceptParams());
    call->reject();
    settle();
    EXPECT_EQ(listener.journal.lines(), Lines{"hangup Busy 0  state 3"});
    EXPECT_EQ(sent(), Lines{"hangup 486"});
    EXPECT_TRUE(log.contains("executeAccept:CannotAcceptCallInState:3"));
    EXPECT_TRUE(log.contains("executeReject:CannotRejectCompletedOrActiveCall"));
    call->notifyRinging({});
    settle();
    EXPECT_TRUE(log.contains("executeNotifyRinging:CannotRingCallInState:3"));
}

// A SIP peer may send 180 more than once. The listener hears the first alone, whereas each early
// media message is passed on.
TEST_F(CallTest, ARepeatedRingingOfAnOutgoingCallRingsOnce) {
    make(CallInterface::CALLER);
    receive(SignalingMessageId::RINGING);
    receive(SignalingMessageId::RINGING);
    EarlyMediaMessage early;
    receive(early);
    receive(early);
    EXPECT_EQ(listener.journal.lines(), Lines({"ringing", "early media", "early media"}));
    EXPECT_TRUE(log.contains("Do not notify listeners of ringing due to multiple 180 response from remote"));
}

TEST_F(CallTest, TheAnswerOfAnOutgoingCallGivesItsGruuAndCallId) {
    make(CallInterface::CALLER);
    AcceptMessage answer;
    // The GRUU is taken from the quoted temp-gruu parameter: the quotes go, while the semicolon
    // inside them belongs to the value, so ";gr" must survive.
    answer.headers = {{"Contact", "<sip:peer@10.0.0.1>;+sip.instance=\"x\";temp-gruu=\"sip:tgruu.7@example.net;gr\""},
                      {"Call-ID", "abc@10.0.0.1"}};
    receive(answer);
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    EXPECT_EQ(timer.pending(), 1u) << "the statistics timer alone";
    EXPECT_EQ(listener.journal.lines(), Lines{"accepted"});
    run([&] {
        // Read on the executor, where the call writes them.
        EXPECT_EQ(info->getRemoteGruu(), "sip:tgruu.7@example.net;gr");
        EXPECT_EQ(info->getSipCallId(), "abc@10.0.0.1");
    });
    receive(SignalingMessageId::RINGING);
    EXPECT_EQ(call->getState(), CallInterface::RINGING) << "ringing is never refused";
}

TEST_F(CallTest, TheChannelsReports) {
    make(CallInterface::CALLEE);
    CallerIdInfoMessage callerId;
    callerId.displayName = "Alice";
    callerId.callerId = "alice-id";
    receive(callerId);
    // A second caller identification during the call is logged and dropped, so "Bob" is not
    // announced and the participant remains Alice.
    callerId.isSecondCall = true;
    callerId.displayName = "Bob";
    receive(callerId);
    SipInfoMessage dtmf;
    dtmf.statusCode = 200;
    dtmf.dtmfTones = "OK";
    receive(dtmf);
    // No media session exists in these tests, so an ICE candidate has nowhere to go and is just
    // logged.
    receive(SignalingMessageId::ICE_CANDIDATE);
    receive(42);
    // The error code decides what an error means: a refused INFO (800) is passed on as non-fatal,
    // whereas the ICE failure (908) below completes the call and tells the finished listener.
    run([&] { call->onMessageError(SignalingMessageError{SIP_INFO_FAILURE, 481, "INFO refused"}); });
    EXPECT_EQ(call->getState(), CallInterface::CREATED) << "a failed INFO does not end the call";
    run([&] { call->onMessageError(SignalingMessageError{ICE_FAILURE, ICE_FAILURE, "ICE failed"}); });
    EXPECT_EQ(listener.journal.lines(),
              Lines({"participant Alice", "dtmf response 200 OK", "non-fatal 800/481 INFO refused, internalErrorCode - 481",
                     "error 908/908 ICE failed, internalErrorCode - 908"}));
    EXPECT_TRUE(log.contains("Second incoming call is not handled"));
    EXPECT_TRUE(log.contains("IceCandidateMessage: media is null"));
    EXPECT_TRUE(log.contains("Unhandled message id : 42"));
    EXPECT_EQ(call->getRemoteParticipant()->getProviderSpecifiedId(), "alice-id");
    EXPECT_EQ(finished.journal.lines(), Lines{"finished c1"});
}

TEST_F(CallTest, AHangupFromTheOtherSideAndALostNetworkEndTheCall) {
    make(CallInterface::CALLER);
    HangupMessage hangup;
    // Reason, status and text of a remote hang-up reach the listener unchanged, unlike a local
    // one, whose reason the call derives itself.
    hangup.reason = Remote_Hangup;
    hangup.statusCode = 200;
    hangup.reasonText = "BYE";
    receive(hangup);
    EXPECT_EQ(listener.journal.lines(), Lines{"hangup Remote_Hangup 200 BYE state 3"});

    listener.journal.clear();
    make(CallInterface::CALLEE);
    call->accept(CallInterface::AcceptParams());
    settle();
    // A lost network is reported as an error with 902 and not as a hang-up, though it ends the
    // call just the same.
    run([&] { call->onNetworkDisconnected(); });
    EXPECT_EQ(listener.journal.lines(), Lines({"accepted", "error 902/902 Lost connection with remote end, internalErrorCode - 902"}));
    // The call's listeners are gone with it.
    listener.journal.clear();
    // A report that arrives after the end finds no listener left and goes unheard.
    run([&] { call->onNonFatalErrorInternal(DTMF_NOT_ACTIVE, DTMF_NOT_ACTIVE, "late"); });
    EXPECT_TRUE(listener.journal.lines().empty());
}

TEST_F(CallTest, AnAnswerOrRingingThatCannotBeSentEndsTheCall) {
    struct Case {
        bool ring;
        std::string heard;
    };
    for (const Case &c : {Case{true, "error 904/904 Error sending ringing message, internalErrorCode - 904"},
                          Case{false, "error 904/904 Error accepting call, internalErrorCode - 904"}}) {
        listener.journal.clear();
        // Each case needs a fresh SIP call, since the refusal is set on the object, and needs it
        // before make(), which hands it to the channel.
        sip = SharedPtr<FakePjsipCall>(new FakePjsipCall());
        sip->throwAt = 1;  // the stack refuses the first answer
        make(CallInterface::CALLEE);
        if (c.ring) {
            call->notifyRinging({});
        } else {
            call->accept(CallInterface::AcceptParams());
        }
        settle();
        // The error is the only notice: a ringing or an answer that was not sent must not be
        // announced as "ringing" or "accepted".
        EXPECT_EQ(listener.journal.lines(), Lines{c.heard});
        EXPECT_EQ(call->getState(), CallInterface::COMPLETED);
    }
}

TEST_F(CallTest, StatisticsAreAskedForEveryTwoSecondsWhileActive) {
    make(CallInterface::CALLEE);
    call->accept(CallInterface::AcceptParams());
    settle();
    sip->journal.clear();
    for (int period = 0; period < 3; ++period) {
        // One timer is pending at the start of each round, so every expiry arms the next one
        // itself, and the timers do not pile up.
        ASSERT_EQ(timer.pending(), 1u);
        EXPECT_EQ(timer.lastDelay(), 2000u);
        timer.fireAll();
        settle();
    }
    // The periodic reads are noted as "metrics 0"; the read that goes with a hang-up shows as
    // "metrics 1" in the other tests.
    EXPECT_EQ(sip->journal.lines(), Lines({"metrics 0", "metrics 0", "metrics 0"}));
    CallQualityMetrics metrics;
    run([&] { call->onCallQualityMetricsUpdated(metrics); });
    call->hangup(CallInterface::HangupParams());
    settle();
    EXPECT_EQ(timer.pending(), 0u) << "stopped with the call";
}

TEST_F(CallTest, DtmfGoesByTheMediaOrBySipInfoOnlyWhileActive) {
    make(CallInterface::CALLEE);
    std::vector<CallInterface::DtmfSignalInfo> tones = {{"1", 120}, {"#", 200}};
    // Before the answer the tones are refused with a non-fatal 481, and the call goes on: it can
    // still be accepted below.
    call->sendDtmfTones(tones);
    settle();
    EXPECT_EQ(listener.journal.lines(),
              Lines{"non-fatal 481/481 User tried to send DTMF where there's no call in progress, "
                    "internalErrorCode - 481"});
    call->accept(CallInterface::AcceptParams());
    settle();
    listener.journal.clear();
    sip->journal.clear();
    call->sendDtmfTones(tones);
    // By signalling, each tone is an INFO of its own with its duration, 120 and 200 ms. The
    // listener is told after each one and gets the tones sent so far, "1" and then "1#".
    call->sendDtmfTones(tones, CallInterface::SIGNALING);
    settle();
    EXPECT_EQ(sent(), Lines({"media dtmf 1", "dtmf 7 1 120", "dtmf 7 # 200"}));
    EXPECT_EQ(listener.journal.lines(), Lines({"media dtmf", "tones sent 1", "tones sent 1#"}));
}

TEST_F(CallTest, MediaControlsWithoutAMediaSessionOnlyLog) {
    make(CallInterface::CALLEE);
    // Nothing here sets up a media session, so each control has to check for it: the request is
    // logged, with no notice to the listener and no SIP operation.
    call->setLocalAudioState(false);
    call->setLocalVideoState(true);
    call->setLocalVideoCapability(true);
    call->switchCamera();
    call->setVolume(0.5);
    settle();
    EXPECT_TRUE(log.contains("executeSetLocalAudioState:audioEnabled - 0"));
    EXPECT_TRUE(log.contains("executeSetLocalVideoState:videoEnabled - 1"));
    EXPECT_TRUE(log.contains("executeSetLocalVideoCapability:videoCapable - 1"));
    EXPECT_TRUE(log.contains("executeSwitchCamera"));
    EXPECT_TRUE(log.contains("setVolume: volume0.5"));
    EXPECT_TRUE(log.contains("setVolume: can't adjust call volume, media session is null"));
    EXPECT_TRUE(listener.journal.lines().empty());
    EXPECT_TRUE(sent().empty());
}

// The reconnection metric's counter and value, of each published one.
std::vector<std::pair<std::string, int64_t>> reconnectMetrics() {
    std::vector<std::pair<std::string, int64_t>> found;
    for (const Published &event : publishedMetrics()) {
        for (const char *name : {"initiate_reconnect_failed", "handle_reconnect_failed"}) {
            // The value is kept along with the name, because a success is published too, as the
            // same counter with 0; its mere presence does not mean a failure.
            if (event.source == "Call" && event.counters.count(name)) found.emplace_back(name, event.counters.at(name));
        }
    }
    return found;
}

// Adds what a reconnection needs beyond a plain call: an answer that allowed it, and an owner and
// a journal for the engines that supply new channels.
class ReconnectTest : public CallTest {
protected:
    // An active incoming call that may reconnect.
    void active(std::string provider = "Provider", std::string srtpKeying = "") {
        make(CallInterface::CALLEE, {}, false, provider, srtpKeying);
        CallInterface::AcceptParams params;
        // Reconnection is agreed to when the call is accepted, so it has to be set here and not
        // later.
        params.reconnectCallEnabled = true;
        call->accept(params);
        settle();
        // Drops the "accepted" notice, so the lists show just what the reconnection causes.
        listener.journal.clear();
    }
    Journal engineJournal;
    RegistrationStandIn owner;
};

TEST_F(ReconnectTest, TheRuleWhenACallMayReconnect) {
    make(CallInterface::CALLEE);
    // An expectation inside run(), because shouldReconnect() is asked on the executor, where the
    // call's state changes.
    run([&] { EXPECT_FALSE(call->shouldReconnect()) << "not active"; });
    active();
    run([&] { EXPECT_TRUE(call->shouldReconnect()); });
    active("Provider", SRTP_KEYING_DTLS);
    run([&] {
        EXPECT_TRUE(call->shouldReconnect()) << "DTLS towards a peer that is not pjmedia";
        // The record is shared with the call, so the new name counts at the next question. DTLS
        // alone does not rule out a reconnection; DTLS towards a pjmedia peer does.
        info->setRemoteSessionName(PJMEDIA_SESSION_NAME);
        EXPECT_FALSE(call->shouldReconnect());
    });
    EXPECT_TRUE(log.contains("shouldReconnect: call uses DTLS and remote side is pjmedia-based"));
}

TEST_F(ReconnectTest, TheReceiverEndsTheOldDialogAndAnswersTheNewOne) {
    active();
    SharedPtr<FakePjsipCall> oldSip = sip;
    SharedPtr<FakePjsipCall> newSip(new FakePjsipCall());
    // Activated but given no listener: attaching the call to this channel is left to
    // handleReconnect().
    SharedPtr<PjsipSignalingChannel> fresh(
        new PjsipSignalingChannel("c1", SharedPtr<PjsipCallInterface>(newSip.get()), executor));
    fresh->activate();
    SharedPtr<Sdp> offer;
    // Removes the operations of the first answer, so the old SIP call's list begins with the
    // reconnection.
    oldSip->journal.clear();
    run([&] { call->handleReconnect(SharedPtr<CallInfo>(), fresh, offer); });
    // The two figures tell the side and the outcome: 0 for the side that received the
    // reconnection, 1 for success. The initiator's tests below show 1 first.
    EXPECT_EQ(listener.journal.lines(), Lines{"reconnect 0 1 answered"}) << "no second accept notice";
    // The old dialog is read for its metrics a last time and hung up with its own reason, while
    // the call itself stays active on the new one.
    EXPECT_EQ(oldSip->journal.lines(), Lines({"metrics 1", "hangup 603 reconnecting"}));
    EXPECT_EQ(newSip->journal.lines(), Lines({"message 1", "answer 200 X-Orlin-CallId=c1"}));
    metricsRead = true;
    EXPECT_EQ(reconnectMetrics(), (std::vector<std::pair<std::string, int64_t>>{{"handle_reconnect_failed", 0}}));
    run([&] { call->hangup(Local_Hangup, Remote_Hangup, 0, "", CallInterface::EVERYWHERE); });
    // `fresh` is local and keeps a plain pointer to the call as its listener, so it is detached
    // before the fixture releases the call.
    fresh->unregisterListener();
}

TEST_F(ReconnectTest, TheInitiatorMovesToANewChannelWithTheReconnectionHeaders) {
    // Without a media session nothing places the new INVITE: the answer the
    // call tries on the new channel is refused by the stack (904), as a
    // real SIP call without a dialog does. With a stack that takes it, the
    // headers of the new call information show.
    struct Case {
        bool refused;
        Lines heard;
        int64_t failed;
    };
    const Case cases[] = {
        {true,
         {"reconnect 1 0 handleReconnect: error accepting new call",
          "error 904/904 handleReconnect: error accepting new call, internalErrorCode - 904"},
         1},
        {false, {"reconnect 1 1 answered"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        // The default provider is required: for another one the initiator refuses, as
        // TheInitiatorsRefusals shows.
        active(defaultCallProvider());
        SharedPtr<FakeEngine> engine(new FakeEngine(engineJournal, owner, executor));
        engine->refuseFirstOperation = c.refused;
        run([&] {
            info->setRemoteGruu("sip:tgruu.peer@example.net;gr");
            info->setSipCallId("old-call-id@peer");
            // The old dialog went with the network.
            channel->onDisconnected(SharedPtr<PjsipCallInterface>(sip.get()));
        });
        ASSERT_EQ(channel->getState(), SignalingChannelInterface::CLOSED);
        AuthenticationInfo auth;
        auth.authToken = "fresh-token";
        MediaRelayInfo relay;
        relay.calleeRelay = {"turn:198.51.100.1", "u", "c"};
        run([&] { call->reconnect(engine, auth, relay); });
        EXPECT_EQ(listener.journal.lines(), c.heard);
        ASSERT_EQ(engine->sipCalls().size(), 1u);
        if (!c.refused) {
            Lines answered = engine->sipCalls()[0]->journal.lines();
            ASSERT_EQ(answered.size(), 2u);
            // The headers draw on three sources: the relay and the token passed to reconnect(),
            // and the old SIP call's identifier stored in the call information, by which the peer
            // can find the call to replace.
            EXPECT_EQ(answered[1],
                      "answer 200 X-Callee-Turn-Credential=c X-Callee-Turn-Server=turn:198.51.100.1 "
                      "X-Callee-Turn-User=u X-Orlin-CallId=c1 X-Orlin-CallReconnection=true X-Orlin-IsDropIn=false "
                      "X-Orlin-PreviousSipCallId=old-call-id@peer X-authtoken=fresh-token");
            // In the refused case the 904 has already ended the call; the successful one is ended
            // here, before the next step reads the metrics.
            run([&] { call->hangup(Local_Hangup, Remote_Hangup, 0, "", CallInterface::EVERYWHERE); });
        }
    }
    metricsRead = true;
    // One event for each case in their order: 1 for the refused attempt, 0 for the successful one.
    EXPECT_EQ(reconnectMetrics(), (std::vector<std::pair<std::string, int64_t>>{{"initiate_reconnect_failed", 1},
                                                                               {"initiate_reconnect_failed", 0}}));
}

TEST_F(ReconnectTest, TheInitiatorsRefusals) {
    struct Case {
        const char *name;
        std::string provider;
        std::string gruu;
        bool channels;
        const char *log;
    };
    // Each case breaks one condition and meets the ones checked before it, so the logged text
    // tells which check refused.
    const Case cases[] = {
        {"another provider", "Other", "sip:g", true, "reconnect: call is not Orlin call, cannot initiate call reconnection"},
        {"no GRUU", defaultCallProvider(), "", true,
         "reconnect: Remote did not share it's gruu, cannot initiate call reconnection"},
        {"no channel", defaultCallProvider(), "sip:g", false, "reconnect: signalingChannel is NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        active(c.provider);
        SharedPtr<FakeEngine> engine(new FakeEngine(engineJournal, owner, executor));
        engine->makeChannels = c.channels;
        run([&] {
            info->setRemoteGruu(c.gruu);
            channel->onDisconnected(SharedPtr<PjsipCallInterface>(sip.get()));
        });
        listener.journal.clear();
        run([&] { call->reconnect(engine, AuthenticationInfo(), MediaRelayInfo()); });
        EXPECT_TRUE(log.contains(c.log));
        // A refused reconnection is silent and harmless to the call: the listener hears nothing
        // and the state stays ACTIVE.
        EXPECT_TRUE(listener.journal.lines().empty());
        EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    }
}

TEST_F(ReconnectTest, ReconnectingInTheOldDialogAnswersThere) {
    active();
    sip->journal.clear();
    // The channel is still open, so no engine is needed and a null one will do. The answer goes
    // out on the same SIP call, and no hang-up precedes it.
    run([&] { call->reconnect(SharedPtr<SignalingInterface>(), AuthenticationInfo(), MediaRelayInfo()); });
    EXPECT_EQ(listener.journal.lines(), Lines{"reconnect 1 1 answered"});
    EXPECT_EQ(sent(), Lines({"message 1", "answer 200 X-Orlin-CallId=c1"}));
}

TEST_F(CallTest, TheListenerRegistry) {
    make(CallInterface::CALLEE);
    RecordingCallListener second;
    call->registerCallListener(nullptr);
    // make() has already registered this listener. The duplicate is logged and dropped, so the
    // ringing below is heard once and not twice.
    call->registerCallListener(&listener);
    call->registerCallListener(&second);
    call->unregisterCallListener(&second);
    // Removing a listener that is no longer there does nothing, hence the single "removed
    // listener" line in the log.
    call->unregisterCallListener(&second);
    call->unregisterCallListener(nullptr);
    EXPECT_TRUE(log.contains("registerListener: listener is null"));
    EXPECT_TRUE(log.contains("registerListener: duplicate listener"));
    EXPECT_TRUE(log.contains("unregisterCallListener: listener is null"));
    EXPECT_EQ(log.count("unregisterCallListener: removed listener"), 1u);
    receive(SignalingMessageId::RINGING);
    EXPECT_EQ(listener.journal.lines(), Lines{"ringing"});
    EXPECT_TRUE(second.journal.lines().empty());
}

}  // namespace
}  // namespace callcore_test
