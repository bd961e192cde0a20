// The SIP call between its shim and its observers: what each received
// transaction, INFO, INFO response and state change becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>

#include "PjsipAccount.h"
#include "PjsipCall.h"
#include "SipFakes.h"
#include "callcore/CallingConstants.h"
#include "port/testing/log_capture.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Logger.h"

namespace callcore_test {
namespace {

using Headers = std::map<std::string, std::string>;

// PjsipCall's constructor takes an account, and the account takes an observer. These tests look at
// neither, so the callbacks do nothing.
class NoAccountEvents : public PjsipAccountObserverInterface {
public:
    void onRegistered() override {}
    void onRegistrationFailure(int, const std::string &) override {}
    void onIncomingCall(const std::string &, SharedPtr<PjsipCallInterface>, SharedPtr<CallInfo>,
                        SharedPtr<spanTrace::SpanTrace>, SharedPtr<Sdp>) override {}
};

// A real PjsipCall between a fake shim below and two recording observers above. Both observers
// write to one journal under their own prefix, so a test checks what each heard and also that the
// engine hears before the channel.
class SipCallTest : public ::testing::Test {
protected:
    SipCallTest() {
        Logger::setLogger(LoggerProvider::getLogger());
        tracer = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)
                     ->createSpanTrace("call-1", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING,
                                       spanTrace::CALLEE, {});
        shim = SharedPtr<FakeCallShim>(new FakeCallShim());
        // The fixture keeps its own reference to the shim, so tests can set the state the call
        // reads, see what the call asked for, and still look at the shim after the call is gone.
        call = SharedPtr<PjsipCall>(new PjsipCall("call-1", account, tracer, executor,
                                                  SharedPtr<PjsipCallShimInterface>(shim.get())));
        call->registerObserver(&engine);
        call->registerObserver(&channel);
    }
    // The call is released by hand because the journal and both observers are declared after it
    // and would otherwise be destroyed first, leaving the call with pointers to dead observers.
    ~SipCallTest() override {
        call = SharedPtr<PjsipCall>();
        Logger::setLogger(nullptr);
    }
    std::vector<std::string> heard() { return journal.lines(); }

public:
    // Lets the executor run any function object through a member function pointer. It is public
    // because a test class derived from the fixture may not form &SipCallTest::run for a protected
    // member.
    void run(const std::function<void()> &work) { work(); }

protected:
    // Delivers an INFO as the shim would and returns the call's answer: in these tests 1 for a
    // body that was taken and 0 for one that was refused.
    int info(const std::string &contentType, const std::string &body) {
        pj::OnCallSipInfoParam prm;
        prm.contentType = contentType;
        prm.body = body;
        return call->onCallSipInfo(prm);
    }

    port::testing::LogCapture log;
    NoAccountEvents accountEvents;
    Executor executor;
    PjsipAccount account{accountEvents, executor};
    SharedPtr<spanTrace::SpanTrace> tracer;
    SharedPtr<FakeCallShim> shim;
    SharedPtr<PjsipCall> call;
    Journal journal;
    // Declared after the journal because each observer is constructed with it.
    RecordingObserver engine{"engine", journal};
    RecordingObserver channel{"channel", journal};
};

TEST_F(SipCallTest, HangupTransactionsMapToTheirReasons) {
    struct Case {
        int status;
        pjsip_method_e method;
        Headers headers;
        std::string heard;  // reason, status, reason text
    };
    // For a cancelled call the Reason header's cause decides: 200 gives 3, 603 gives 2, and any
    // other, unreadable or absent cause gives 1. Parameter names may differ in case and spacing,
    // but the header name must match exactly, so "reason" counts as absent. Without a cancellation
    // the status picks the reason, as 486 gives 6.
    const Case cases[] = {
        {487, PJSIP_INVITE_METHOD, {{"Reason", "SIP;cause=200;text=\"Call completed elsewhere\""}}, "3 487 AnsweredElsewhere"},
        {200, PJSIP_CANCEL_METHOD, {{"Reason", "SIP;cause=603;text=\"Declined\""}}, "2 200 RejectedElsewhere"},
        {487, PJSIP_INVITE_METHOD, {{"Reason", "SIP; Cause = 200 "}}, "3 487 AnsweredElsewhere"},
        {487, PJSIP_INVITE_METHOD, {{"Reason", "SIP;cause=404"}}, "1 487 CallCancelled"},
        {487, PJSIP_INVITE_METHOD, {{"Reason", "SIP;cause=busy"}}, "1 487 CallCancelled"},
        {487, PJSIP_INVITE_METHOD, {{"reason", "SIP;cause=200"}}, "1 487 CallCancelled"},
        {200, PJSIP_CANCEL_METHOD, {}, "1 200 CallCancelled"},
        {603, PJSIP_BYE_METHOD, {}, "0 603 CallDeclined"},
        {603, PJSIP_OTHER_METHOD, {}, "0 603 CallDeclined"},
        {404, PJSIP_BYE_METHOD, {}, "9 404 CalleeNotProvisioned"},
        {404, PJSIP_INVITE_METHOD, {}, "9 404 CalleeNotProvisioned"},
        {480, PJSIP_INVITE_METHOD, {}, "8 480 CalleeNotAvailable"},
        {486, PJSIP_INVITE_METHOD, {}, "6 486 CalleeBusy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.heard);
        journal.clear();
        // The peer's text matches none of the expected ones, which shows that the reason text
        // heard is chosen by the call.
        call->onCallTsxState(c.status, "Peer's Text", c.method, "X", c.headers);
        EXPECT_EQ(heard(), (std::vector<std::string>{"engine hangup " + c.heard, "channel hangup " + c.heard}));
    }
    EXPECT_TRUE(shim->journal.lines().empty()) << "no final metrics for these";
}

// Observers may tear down on a hang-up, so the metrics have to reach both of them before either
// hears of it. The trailing space in the hang-up lines is the empty reason text after the status.
TEST_F(SipCallTest, ReceivedByeHandsTheFinalMetricsOverFirst) {
    call->onCallTsxState(200, "", PJSIP_BYE_METHOD, "BYE", {});
    EXPECT_EQ(heard(), (std::vector<std::string>{"engine metrics", "channel metrics", "engine hangup 5 200 ",
                                                 "channel hangup 5 200 "}));
    EXPECT_EQ(shim->journal.lines(), std::vector<std::string>{"metrics 1"});
    EXPECT_TRUE(log.contains("onCallTsxState: Received Hangup, reason: Remote_Hangup"));
}

TEST_F(SipCallTest, OtherTransactionsRingFailOrChangeNothing) {
    struct Case {
        int status;
        pjsip_method_e method;
        std::vector<std::string> heard;
    };
    // A 180 rings whatever the method. Failures that are not hang-ups become an error with the
    // class of the status, 400 or 500, followed by the status itself and the peer's text. The 480
    // that meant "not available" for an INVITE in the hang-up test is such an error here.
    const Case cases[] = {
        {180, PJSIP_INVITE_METHOD, {"engine ringing", "channel ringing"}},
        {180, PJSIP_OTHER_METHOD, {"engine ringing", "channel ringing"}},
        {181, PJSIP_INVITE_METHOD, {}},
        {183, PJSIP_INVITE_METHOD, {}},
        {200, PJSIP_INVITE_METHOD, {}},
        {302, PJSIP_INVITE_METHOD, {}},
        {606, PJSIP_INVITE_METHOD, {}},
        // A 480 to an INFO is no hang-up: the shim reports a client failure.
        {480, PJSIP_OTHER_METHOD, {"engine error 400 480 Temporarily Unavailable",
                                   "channel error 400 480 Temporarily Unavailable"}},
        {500, PJSIP_INVITE_METHOD, {"engine error 500 500 Temporarily Unavailable",
                                    "channel error 500 500 Temporarily Unavailable"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        journal.clear();
        call->onCallTsxState(c.status, "Temporarily Unavailable", c.method, "INFO", {});
        EXPECT_EQ(heard(), c.heard);
    }
    // The shim's journal is not cleared between rows, so this covers the whole table: the 480 was
    // reported to the shim and the 500 was not.
    EXPECT_EQ(shim->journal.lines(), std::vector<std::string>{"client failure INFO 480"});
}

TEST_F(SipCallTest, HeaderParametersAreFoundByNameWithoutRegardToCase) {
    struct Case {
        std::string value;
        std::string attribute;
        std::string expected;
    };
    // The name must match a whole parameter name, so neither "causes" nor the value "cause"
    // counts. Blanks around the value are trimmed: " =  603 " gives "603". An empty name finds
    // nothing.
    const Case cases[] = {
        {"SIP;cause=200;text=\"x\"", "cause", "200"},
        {"SIP;;CAUSE =  603 ;", "cause", "603"},
        {"SIP;a=1=2;cause=486", "cause", "486"},  // a malformed parameter is skipped
        {"SIP;causes=1;text=cause", "cause", ""},
        {"", "cause", ""},
        {"SIP;cause=1", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PjsipCall::parseHeaderValueAttribute(c.value, c.attribute), c.expected) << c.value;
    }
    EXPECT_EQ(PjsipCall::getHeaderValue({{"Reason", "r"}}, "Reason"), "r");
    // Unlike the parameters inside a value, header names are looked up with regard to case.
    EXPECT_EQ(PjsipCall::getHeaderValue({{"Reason", "r"}}, "REASON"), "");
    EXPECT_EQ(PjsipCall::getHeaderValue({}, "Reason"), "");
}

TEST_F(SipCallTest, CallerIdBodiesGiveAMessageOnlyWithBothTexts) {
    struct Case {
        std::string body;
        int answer;
        std::string heard;  // empty: no message
    };
    // Both texts must be non-empty strings, or the body is refused. second_call is optional and
    // counts as true only as a JSON boolean: the string "true" reads as 0 and the message is still
    // given.
    const Case cases[] = {
        {R"({"display_name":"Ann","caller_id":"+1555","second_call":true})", 1, "callerid Ann|+1555|1"},
        {R"({"display_name":"Ann","caller_id":"+1555","second_call":false})", 1, "callerid Ann|+1555|0"},
        {R"({"display_name":"Ann","caller_id":"+1555"})", 1, "callerid Ann|+1555|0"},
        {R"({"display_name":"Ann","caller_id":"+1555","second_call":"true"})", 1, "callerid Ann|+1555|0"},
        {R"({"display_name":"","caller_id":"+1555","second_call":true})", 0, ""},
        {R"({"display_name":"Ann","second_call":true})", 0, ""},
        {R"({"display_name":7,"caller_id":"+1555"})", 0, ""},
        {"display_name=Ann", 0, ""},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        journal.clear();
        EXPECT_EQ(info(CALLER_ID_RECEIVED_CONTENT_TYPE, c.body), c.answer);
        // A refused body must be silent for both observers, not arrive as a message with empty
        // fields.
        if (c.heard.empty()) {
            EXPECT_TRUE(heard().empty());
        } else {
            EXPECT_EQ(heard(), (std::vector<std::string>{"engine " + c.heard, "channel " + c.heard}));
        }
    }
    EXPECT_TRUE(log.contains("MissingIsSecondCallInBody"));
    EXPECT_TRUE(log.contains("MissingCallerIdInBody"));
    // The log runs on over all the rows. Four of them give a message and two observers hear each,
    // so a mark per observer would count 8.
    EXPECT_EQ(log.count("TimeSnapshotEvent for event CALLEE_INFO_RECEIVED"), 4u) << "marked once per message";
}

TEST_F(SipCallTest, TrickleIceBodiesGiveCandidatesAndOtherInfosAreRefused) {
    const std::string body =
        "m=audio 9 RTP/AVP 0\r\na=mid:0\r\na=candidate:1 1 UDP 2130706431 192.0.2.1 5000 typ host\r\n"
        "a=candidate:2 1 UDP 1694498815 198.51.100.7 6000 typ srflx raddr 192.0.2.1 rport 5000\r\n";
    EXPECT_EQ(info(TRICKLE_ICE_CONTENT_TYPE, body), 1);
    // Stops the test before the index below could run past the end of the journal.
    ASSERT_EQ(heard().size(), 2u);
    // The 2 matches the two candidate lines in the body, which reach an observer as one message.
    EXPECT_EQ(heard()[1], "channel ice 2");
    journal.clear();
    EXPECT_EQ(info(TRICKLE_ICE_CONTENT_TYPE, ""), 0);
    EXPECT_EQ(info(DTMF_RELAY_CONTENT_TYPE, "Signal=1\r\nDuration=160\r\n"), 0);
    EXPECT_EQ(info("application/x-unknown", "{}"), 0);
    EXPECT_TRUE(heard().empty());
    // Counts the DTMF and the unknown type. The empty trickle body is refused too, but without
    // this line, because its content type is one the call accepts.
    EXPECT_EQ(log.count("Unexpected Sip Info message received,  ctype : "), 2u);
}

// The DTMF INFO this side sent, as the stack's transaction event shows it.
class SentInfo {
public:
    // Links event, transmit data, message, CSeq header and body through pointers to this object's
    // own members. The object must therefore not be copied or moved, and must live as long as prm
    // is in use.
    SentInfo(int cseq, const char *subtype) {
        msg.type = PJSIP_REQUEST_MSG;
        // PJSIP's header list is circular with the message's own hdr as its head, so an empty list
        // points to itself. Null pointers here would break both link() and a walk over the
        // headers.
        msg.hdr.prev = msg.hdr.next = &msg.hdr;
        cseqHdr.type = PJSIP_H_CSEQ;
        cseqHdr.cseq = cseq;
        // INFO is not among PJSIP's built-in method ids, so it goes by the general id and is told
        // apart by its name.
        cseqHdr.method.id = PJSIP_OTHER_METHOD;
        cseqHdr.method.name = text("INFO");
        // PJSIP header structs begin with the same link and type fields, which is what allows the
        // cast to the generic header.
        link(reinterpret_cast<pjsip_hdr *>(&cseqHdr));
        body.content_type.type = text("application");
        body.content_type.subtype = text(subtype);
        // The parameter list is circular as well and has to point to itself to be empty.
        body.content_type.param.prev = body.content_type.param.next = &body.content_type.param;
        msg.body = &body;
        tdata.msg = &msg;
        event.type = PJSIP_EVENT_TSX_STATE;
        event.body.tsx_state.src.tdata = &tdata;
        prm.e.pjEvent = &event;
    }
    pj::OnCallTsxStateParam prm;

private:
    // pj_str_t holds a pointer and a length and copies nothing, so the text must outlive the
    // message; the string literals passed here do.
    static pj_str_t text(const char *value) { return pj_str_t{const_cast<char *>(value), static_cast<long>(std::strlen(value))}; }
    // Appends before the list head. The old tail is read through msg.hdr.prev twice, so that
    // pointer has to be moved last; moved earlier, the old tail would no longer lead to the new
    // header.
    void link(pjsip_hdr *hdr) {
        hdr->prev = msg.hdr.prev;
        hdr->next = &msg.hdr;
        msg.hdr.prev->next = hdr;
        msg.hdr.prev = hdr;
    }
    // The empty braces zero every field, so whatever the constructor leaves unset is null or 0.
    pjsip_msg msg{};
    pjsip_cseq_hdr cseqHdr{};
    pjsip_msg_body body{};
    pjsip_tx_data tdata{};
    pjsip_event event{};
};

TEST_F(SipCallTest, InfoResponsesMarkTheLastDtmfOrReportItsFailure) {
    SentInfo first(5, "dtmf-relay");
    SentInfo last(6, "dtmf-relay");
    SentInfo ice(7, "trickle-ice-sdpfrag");
    // Each DTMF INFO overwrites the remembered number, 5 and then 6, so only the answer to the
    // newest one is marked.
    call->onCacheCseqNumOfSipInfo(first.prm);
    call->onCacheCseqNumOfSipInfo(last.prm);
    call->onCacheCseqNumOfSipInfo(ice.prm);  // not DTMF: the last DTMF stays 6
    EXPECT_TRUE(log.contains("onCacheCseqNumOfSipInfo contentType - application/dtmf-relay"));

    // The reason text is the same for every answer, successes included; it can be heard only where
    // a failure is reported.
    auto respond = [&](int status, int cseq, const std::string &contentType) {
        pj::OnCallSipInfoResponseParam prm;
        prm.statusCode = status;
        prm.reason = "Busy Here";
        prm.cseq = cseq;
        prm.contentType = contentType;
        call->onCallSipInfoResponse(prm);
    };
    respond(200, 5, DTMF_RELAY_CONTENT_TYPE);
    // This has to be checked before the answer to 6 arrives, as the log keeps everything and the
    // mark would then be found.
    EXPECT_FALSE(log.contains("CALL_INFO_RESPONSE_RECEIVED")) << "an earlier INFO's answer";
    respond(200, 6, DTMF_RELAY_CONTENT_TYPE);
    EXPECT_TRUE(log.contains("CALL_INFO_RESPONSE_RECEIVED"));
    EXPECT_TRUE(heard().empty());

    respond(488, 7, TRICKLE_ICE_CONTENT_TYPE);
    EXPECT_TRUE(heard().empty()) << "only counted";
    // The number 99 was never cached: a DTMF failure is reported for any INFO, while the success
    // mark depends on the remembered number. The failed trickle INFO before it reaches no
    // observer.
    respond(486, 99, DTMF_RELAY_CONTENT_TYPE);
    EXPECT_EQ(heard(), (std::vector<std::string>{"engine error 800 486 Busy Here", "channel error 800 486 Busy Here"}));
}

TEST_F(SipCallTest, DisconnectionReachesEveryObserverAndIsMarkedUnlessReconnecting) {
    // onCallState takes the state from the shim's call info; prm stays empty throughout.
    shim->info.state = PJSIP_INV_STATE_DISCONNECTED;
    pj::OnCallStateParam prm;
    // The flag says that the hang-up is part of a reconnect. The call remembers it until the next
    // hangupCall, so the observers still hear of the disconnection but the event is not marked.
    call->hangupCall(pj::CallOpParam(), true);
    call->onCallState(prm);
    EXPECT_EQ(heard(), (std::vector<std::string>{"engine disconnected", "channel disconnected"}));
    EXPECT_FALSE(log.contains("CALL_DISCONNECTED"));
    call->hangupCall(pj::CallOpParam(), false);
    call->onCallState(prm);
    EXPECT_TRUE(log.contains("CALL_DISCONNECTED"));

    // Early with 183 marks nothing; with 180 it is the answering side's ring.
    shim->info.state = PJSIP_INV_STATE_EARLY;
    shim->info.role = PJSIP_ROLE_UAS;
    // The 183 comes first because the log is not cleared: once the 180 is marked, its absence
    // could no longer be shown.
    shim->info.lastStatusCode = static_cast<pjsip_status_code>(183);
    call->onCallState(prm);
    EXPECT_FALSE(log.contains("CALLEE_180RINGING_SENT"));
    shim->info.lastStatusCode = static_cast<pjsip_status_code>(180);
    call->onCallState(prm);
    EXPECT_TRUE(log.contains("CALLEE_180RINGING_SENT"));
}

// The engine and the channel drop their references on the executor while
// the stack's thread may still be inside the disconnect report: the call
// must not be destroyed inside that report (its shim would be freed under
// its own callback), but on the executor.
class DropsTheCallWhenDisconnected : public PjsipCallObserverInterface {
public:
    // Takes the fixture's own handle by reference, so clearing m_holder empties SipCallTest::call
    // itself and not a copy.
    explicit DropsTheCallWhenDisconnected(SharedPtr<PjsipCall> &holder) : m_holder(holder) {}
    void onMessageReceived(SignalingMessage &) override {}
    void onMessageError(const SignalingMessageError &) override {}
    void onDisconnected(SharedPtr<PjsipCallInterface>) override { m_holder = SharedPtr<PjsipCall>(); }
    void onNetworkDisconnected() override {}
    void onCallQualityMetricsUpdated(const CallQualityMetrics &) override {}

private:
    SharedPtr<PjsipCall> &m_holder;
};

TEST_F(SipCallTest, ACallWhoseHoldersLeaveDuringItsDisconnectReportEndsOnTheExecutor) {
    DropsTheCallWhenDisconnected dropper(call);
    // Registered last, so the engine and the channel have been told before the handle is dropped.
    call->registerObserver(&dropper);
    // The executor is busy until the report has returned.
    std::promise<void> reportReturned;
    // std::function needs a copyable target, and a lambda holding a plain std::future is not
    // copyable; a shared_future is.
    std::shared_future<void> returned = reportReturned.get_future().share();
    std::function<void()> wait = [returned] { returned.wait(); };
    // With the executor held here, a release the call hands to it cannot run before the checks
    // below. Without this the outcome would depend on which thread is faster.
    executor.submit("busy", this, &SipCallTest::run, wait);

    shim->info.state = PJSIP_INV_STATE_DISCONNECTED;
    pj::OnCallStateParam prm;
    // The call goes through a raw pointer because the handle is emptied while onCallState runs,
    // and a second SharedPtr here would itself keep the object alive and hide what is being
    // tested.
    PjsipCall *raw = call.get();
    raw->onCallState(prm);
    EXPECT_FALSE(call) << "the last holder left during the report";
    // The shim's observer pointer shows whether the call still exists: set while it lives, null
    // once it is destroyed. The fixture's reference keeps the shim itself readable.
    EXPECT_NE(shim->observer, nullptr) << "destroyed inside its own report";
    // Has to come before flushTasks, which would otherwise wait for a task that is itself waiting
    // for this promise.
    reportReturned.set_value();
    executor.flushTasks();
    EXPECT_EQ(shim->observer, nullptr) << "destroyed once the executor dropped the report's reference";
}

TEST_F(SipCallTest, ObserversAreKeptInOrderOnceEachAndCloseForgetsThem) {
    // The channel is already registered, so the second registration must not make it hear twice;
    // the network check below expects one line from each observer.
    call->registerObserver(&channel);
    call->registerObserver(nullptr);
    EXPECT_TRUE(log.contains("registerObserver: duplicate observer"));
    EXPECT_TRUE(log.contains("registerObserver: observer is null"));
    call->onNetworkDisconnect();
    EXPECT_EQ(heard(), (std::vector<std::string>{"engine network", "channel network"}));
    call->unregisterObserver(&engine);
    call->onError(ICE_FAILURE, ICE_FAILURE, "ICE failed");
    // Only the channel is left to hear the error once the engine is unregistered. The first 908 is
    // the error type and the second the status passed with it, both ICE_FAILURE here.
    EXPECT_EQ(heard().back(), "channel error 908 908 ICE failed");
    journal.clear();
    // close tells the remaining observers of the disconnection before it forgets them, so an
    // observer gets its last event without the shim reporting any state.
    call->close();
    EXPECT_EQ(heard(), std::vector<std::string>{"channel disconnected"});
    call->onNetworkDisconnect();
    EXPECT_EQ(heard().size(), 1u) << "nobody hears after close";
}

// Kept off the wire by the shim (it reports no media transport state):
// the call's own handling, by direct call.
TEST_F(SipCallTest, StunTimeOutOnTheMediaTransportIsAnIceFailure) {
    pj::OnCallMediaTransportStateParam prm;
    // A general time-out is ignored; the STUN one alone counts as an ICE failure. The observers
    // get the ICE error type 908 together with the raw status, 370004, and a fixed text.
    prm.status = PJ_ETIMEDOUT;
    call->onCallMediaTransportState(prm);
    EXPECT_TRUE(heard().empty());
    prm.status = PJNATH_ESTUNTIMEDOUT;
    call->onCallMediaTransportState(prm);
    EXPECT_EQ(heard(), (std::vector<std::string>{"engine error 908 370004 STUN resolution failure",
                                                 "channel error 908 370004 STUN resolution failure"}));
}

}  // namespace
}  // namespace callcore_test
