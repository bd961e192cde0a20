// The signalling channel between a call and its SIP call: what each sent
// message becomes, and how received messages and errors reach the
// listener on the executor, closing the channel where they must.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PjsipSignalingChannel.h"
#include "SipFakes.h"
#include "callcore/CallingConstants.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"

namespace callcore_test {
namespace {

using port::testing::eventually;
using Lines = std::vector<std::string>;

// The fixture puts a fake SIP call below the channel and a recording listener above it. A test
// drives either side and compares the text lines the other side's journal collected.
class SignalingChannelTest : public ::testing::Test {
protected:
    SignalingChannelTest() {
        Logger::setLogger(LoggerProvider::getLogger());
        call = SharedPtr<FakePjsipCall>(new FakePjsipCall());
        channel = SharedPtr<PjsipSignalingChannel>(
            new PjsipSignalingChannel("call-1", SharedPtr<PjsipCallInterface>(call.get()), executor));
        channel->registerListener(&listener);
    }
    // Tasks still queued run first, while the listener they may report to exists. The fixture's
    // channel reference goes next, before the members are destroyed in reverse order, listener
    // first.
    ~SignalingChannelTest() override {
        executor.flushTasks();
        channel = SharedPtr<PjsipSignalingChannel>();
        Logger::setLogger(nullptr);
    }
    // Waits for at least this many lines, because reports arrive through the executor. The tests
    // then compare the whole journal, so a surplus line still fails them.
    bool listenerHeard(size_t lines) {
        return eventually([&] { return listener.journal.lines().size() >= lines; });
    }

    port::testing::LogCapture log;
    Executor executor;
    SharedPtr<FakePjsipCall> call;
    SharedPtr<PjsipSignalingChannel> channel;
    RecordingListener listener;
};

// The request type weighs more than the reason: Busy gives 480 for this device but 486 for
// everywhere. Local_Hangup and Rejected, sent everywhere, both give 603. The "metrics 1" line
// comes before the hang-up in each case.
TEST_F(SignalingChannelTest, HangupsAreSentWithTheStatusOfTheirKind) {
    struct Case {
        CallInterface::HangupRequestType requestType;
        HangupReason reason;
        bool reconnecting;
        Lines sent;
    };
    const Case cases[] = {
        {CallInterface::THIS_DEVICE, Busy, false, {"metrics 1", "hangup 480"}},
        {CallInterface::EVERYWHERE, Busy, false, {"metrics 1", "hangup 486"}},
        {CallInterface::EVERYWHERE, Local_Hangup, false, {"metrics 1", "hangup 603"}},
        {CallInterface::EVERYWHERE, Rejected, true, {"metrics 1", "hangup 603 reconnecting"}},
    };
    for (const Case &c : cases) {
        // One channel serves the whole table, since sending a hang-up does not close it. Clearing
        // the journal keeps the previous case's lines out of this comparison.
        call->journal.clear();
        HangupMessage hangup;
        hangup.requestType = c.requestType;
        hangup.reason = c.reason;
        hangup.isReconnecting = c.reconnecting;
        EXPECT_TRUE(channel->sendMessage(hangup));
        EXPECT_EQ(call->journal.lines(), c.sent);
    }
    // Before a dialog exists no SIP request goes out; the send still succeeds.
    call->journal.clear();
    // An id of -1 is the stack's mark for no call. The metrics step still runs, so its line
    // appears without a "hangup" line behind it.
    call->callId = -1;
    HangupMessage early;
    EXPECT_TRUE(channel->sendMessage(early));
    EXPECT_EQ(call->journal.lines(), Lines{"metrics 1"});
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::IDLE);
}

TEST_F(SignalingChannelTest, AnswersRingingDtmfAndCandidatesBecomeSipOperations) {
    AcceptMessage plain;
    EXPECT_TRUE(channel->sendMessage(plain));
    AcceptMessage accept;
    // The headers come out in byte order of their names, not in the order given here: after the
    // common "X-Orlin-Call", "I" sorts before "ee", and "ee" before "er".
    accept.headers = {{"X-Orlin-CallerId", "caller"}, {"X-Orlin-CallId", "c1"}, {"X-Orlin-CalleeId", "callee"}};
    EXPECT_TRUE(channel->sendMessage(accept));
    SignalingMessage ringing(RINGING);
    EXPECT_TRUE(channel->sendMessage(ringing));
    SipInfoMessage dtmf;
    // Each signal becomes an operation of its own, in list order and with its own duration, so
    // three entries give three "dtmf" lines.
    dtmf.dtmfSignals = {{"1", 100}, {"#", 250}, {"9", 80}};
    EXPECT_TRUE(channel->sendMessage(dtmf));
    IceCandidateMessage ice;
    ice.candidates = SharedPtr<Sdp>(new Sdp("a=candidate:1 1 UDP 1 192.0.2.1 5000 typ host\r\n"));
    EXPECT_TRUE(channel->sendMessage(ice));
    // These two kinds have no SIP operation for sending. The send reports success and leaves the
    // call's journal alone; the two "Unhandled message id" log lines are the trace it leaves.
    EarlyMediaMessage early;
    CallerIdInfoMessage callerId;
    EXPECT_TRUE(channel->sendMessage(early));
    EXPECT_TRUE(channel->sendMessage(callerId));
    EXPECT_EQ(call->journal.lines(),
              (Lines{"message 1", "answer 200", "message 1",
                     "answer 200 X-Orlin-CallId=c1 X-Orlin-CalleeId=callee X-Orlin-CallerId=caller", "answer 180",
                     "dtmf 7 1 100", "dtmf 7 # 250", "dtmf 7 9 80",
                     "info 7 application/trickle-ice-sdpfrag a=candidate:1 1 UDP 1 192.0.2.1 5000 typ host\r\n"}));
    EXPECT_EQ(log.count("Unhandled message id : "), 2u);
}

TEST_F(SignalingChannelTest, AStackErrorClosesTheChannelAndStopsTheRest) {
    // The fake throws on the second operation. The first tone is therefore journaled, the second
    // is refused and the third is not attempted, which leaves the single line expected below.
    call->throwAt = 2;
    SipInfoMessage dtmf;
    dtmf.dtmfSignals = {{"1", 100}, {"2", 100}, {"3", 100}};
    // The stack's exception must not leave sendMessage: it is turned into a false result, a logged
    // error and a closed channel.
    EXPECT_FALSE(channel->sendMessage(dtmf));
    EXPECT_EQ(call->journal.lines(), Lines{"dtmf 7 1 100"});
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::CLOSED);
    EXPECT_TRUE(log.contains("SipInfoMessage: error: Call error: refused by the test"));
    // A closed channel sends nothing more.
    SignalingMessage ringing(RINGING);
    HangupMessage hangup;
    EXPECT_FALSE(channel->sendMessage(ringing));
    // Even a hang-up is refused once the channel is closed, before its metrics step, so the
    // journal stays at the one tone.
    EXPECT_FALSE(channel->sendMessage(hangup));
    EXPECT_EQ(call->journal.lines().size(), 1u);
    EXPECT_EQ(log.count("sendMessage: channel closed"), 2u);
}

TEST_F(SignalingChannelTest, ACallMessageActivatesTheChannelOrClosesItWhenRefused) {
    CallMessage placed;
    EXPECT_TRUE(channel->sendMessage(placed));
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::ACTIVE);

    SharedPtr<FakePjsipCall> refusing(new FakePjsipCall());
    // The fake still journals the message it refuses. That makes it possible to count how many
    // reached the call.
    refusing->acceptMessages = false;
    SharedPtr<PjsipSignalingChannel> other(
        new PjsipSignalingChannel("call-2", SharedPtr<PjsipCallInterface>(refusing.get()), executor));
    CallMessage refused;
    EXPECT_FALSE(other->sendMessage(refused));
    EXPECT_EQ(other->getState(), SignalingChannelInterface::CLOSED);
    EXPECT_FALSE(other->sendMessage(refused)) << "not reactivated by a second call message";
    // One "message 0" for two sends: the second was stopped at the closed channel and did not
    // reach the call.
    EXPECT_EQ(refusing->journal.lines(), Lines{"message 0"});
}

// The stray call message is delivered third of four. As the caller id is the third line heard, the
// stray was dropped and not merely late.
TEST_F(SignalingChannelTest, ReceivedMessagesReachTheListenerOnTheExecutorInOrder) {
    SignalingMessage ringing(RINGING);
    AcceptMessage accept;
    CallerIdInfoMessage callerId;
    callerId.displayName = "Ann";
    callerId.callerId = "+1555";
    CallMessage stray;  // an INVITE's message never travels this way
    channel->onMessageReceived(ringing);
    channel->onMessageReceived(accept);
    channel->onMessageReceived(stray);
    channel->onMessageReceived(callerId);
    ASSERT_TRUE(listenerHeard(3)) << log.dump();
    EXPECT_EQ(listener.journal.lines(), (Lines{"ringing", "message 1", "callerid Ann|+1555|0"}));
    // The messages were handed in on the test's thread, so a listener call on that same thread
    // would mean the executor had been bypassed.
    for (std::thread::id thread : listener.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::IDLE);
}

// Closing happens inside onMessageReceived, while the listener is told later on the executor. A
// send made in between must already fail, which is what the late accept checks.
TEST_F(SignalingChannelTest, AReceivedHangupClosesAtOnceAndEndsTheObservation) {
    HangupMessage hangup;
    hangup.reason = Remote_Hangup;
    hangup.statusCode = 200;
    channel->onMessageReceived(hangup);
    AcceptMessage late;
    EXPECT_FALSE(channel->sendMessage(late)) << "refused even before the listener heard";
    ASSERT_TRUE(listenerHeard(1));
    // The line ends in a blank because the reason text, its last field, was left empty in this
    // message.
    EXPECT_EQ(listener.journal.lines(), Lines{"hangup 5 200 "});
    EXPECT_EQ(call->observerCount(), 0u);
}

TEST_F(SignalingChannelTest, OnlyFatalErrorsCloseButEveryErrorIsHeard) {
    struct Case {
        ErrorCode code;
        int internal;
        bool closes;
    };
    // The error code alone does not decide: ICE_FAILURE leaves the channel open when the internal
    // code repeats it, and closes it when the internal code is 370004.
    const Case cases[] = {
        {SIP_INFO_FAILURE, 486, false},
        {ICE_FAILURE, ICE_FAILURE, false},
        {ICE_FAILURE, 370004, true},
        {SIP_SERVER_ERROR, 500, true},
        {SIGNALING_TRANSPORT_ERROR, SIGNALING_TRANSPORT_ERROR, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.internal));
        SharedPtr<FakePjsipCall> sip(new FakePjsipCall());
        SharedPtr<PjsipSignalingChannel> open(
            new PjsipSignalingChannel("call-e", SharedPtr<PjsipCallInterface>(sip.get()), executor));
        RecordingListener heard;
        open->registerListener(&heard);
        // Starting from ACTIVE makes an error that leaves the state alone distinguishable from one
        // that closes or resets the channel.
        open->activate();
        SignalingMessageError error;
        error.errorCode = c.code;
        error.internalErrorCode = c.internal;
        error.errorMessage = "why";
        open->onMessageError(error);
        EXPECT_EQ(open->getState(), c.closes ? SignalingChannelInterface::CLOSED : SignalingChannelInterface::ACTIVE);
        ASSERT_TRUE(eventually([&] { return heard.journal.lines().size() == 1; }));
        EXPECT_EQ(heard.journal.lines()[0], "error " + std::to_string(c.code) + " " + std::to_string(c.internal) + " why");
        EXPECT_EQ(sip->observerCount(), c.closes ? 0u : 1u);
        // The listener was declared after the channel and is destroyed before it, so the channel
        // has to let go of it first.
        open->unregisterListener();
    }
}

TEST_F(SignalingChannelTest, DisconnectionClosesQuietlyAndNetworkLossIsOnlyTold) {
    channel->activate();
    channel->onNetworkDisconnected();
    ASSERT_TRUE(listenerHeard(1));
    EXPECT_EQ(listener.journal.lines(), Lines{"network"});
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::ACTIVE);
    channel->onCallQualityMetricsUpdated(CallQualityMetrics());
    // No wait is needed before this check: the metrics report runs on the calling thread, unlike
    // the network report above it.
    EXPECT_EQ(listener.journal.lines().back(), "metrics") << "metrics are handed over at once";
    channel->onDisconnected(SharedPtr<PjsipCallInterface>(call.get()));
    EXPECT_EQ(channel->getState(), SignalingChannelInterface::CLOSED);
    // A disconnection changes the state but keeps the observation, whereas a received hang-up ends
    // both.
    EXPECT_EQ(call->observerCount(), 1u) << "still observing";
    // Flushing first gives a report queued by the disconnection its chance to show up; the count
    // of two, network and metrics, then proves there was none.
    executor.flushTasks();
    EXPECT_EQ(listener.journal.lines().size(), 2u);
}

// The final report of a hang-up comes on the stack's thread while the call
// ends on the executor, unregisters and goes: unregistering waits for a
// report in flight, and no report reaches the listener after it.
TEST_F(SignalingChannelTest, UnregisteringWaitsForAMetricsReportInFlight) {
    // Holds its report open until the test sets left or 200 ms pass. If unregistering returns
    // early, left is set in that time and leftDuringReport becomes true; if it waits, the time
    // runs out and the flag stays false.
    class HeldListener : public RecordingListener {
    public:
        void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override {
            entered = true;
            // Ample time for an unregistration that does not wait to end.
            leftDuringReport = eventually([&] { return left.load(); }, std::chrono::milliseconds(200));
            RecordingListener::onCallQualityMetricsUpdated(metrics);
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> left{false};
        bool leftDuringReport = false;
    };
    HeldListener held;
    channel->registerListener(&held);
    std::thread stack([&] { channel->onCallQualityMetricsUpdated(CallQualityMetrics()); });
    ASSERT_TRUE(eventually([&] { return held.entered.load(); }));
    channel->unregisterListener();
    // Set only after unregisterListener has returned, so seeing it inside the report means the two
    // overlapped.
    held.left = true;
    // leftDuringReport is a plain bool written on the other thread; joining first makes the read
    // below well defined.
    stack.join();
    EXPECT_FALSE(held.leftDuringReport) << "the listener was let go while it was being called";
    channel->onCallQualityMetricsUpdated(CallQualityMetrics());
    EXPECT_EQ(held.journal.lines(), Lines{"metrics"});
}

// Unregistering normally waits for a report in flight. Here the report is the caller itself, so
// waiting would block for good; the call must return, and the second report must find no listener.
TEST_F(SignalingChannelTest, AListenerMayUnregisterFromItsOwnMetricsReport) {
    class LeavingListener : public RecordingListener {
    public:
        explicit LeavingListener(PjsipSignalingChannel &channel) : m_channel(channel) {}
        void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override {
            RecordingListener::onCallQualityMetricsUpdated(metrics);
            m_channel.unregisterListener();
        }

    private:
        PjsipSignalingChannel &m_channel;
    };
    LeavingListener leaving(*channel);
    channel->registerListener(&leaving);
    channel->onCallQualityMetricsUpdated(CallQualityMetrics());
    channel->onCallQualityMetricsUpdated(CallQualityMetrics());
    EXPECT_EQ(leaving.journal.lines(), Lines{"metrics"});
}

}  // namespace
}  // namespace callcore_test
