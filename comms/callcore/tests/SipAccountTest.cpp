// The SIP account: registration results, and the call information an
// incoming INVITE's headers give, as the engine receives it.
#include <gtest/gtest.h>

#include "BuiltMessage.h"
#include "PjsipAccount.h"
#include "SipFakes.h"
#include "callcore/CallingConstants.h"
#include "port/testing/log_capture.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Logger.h"

namespace callcore_test {
namespace {

using Headers = std::map<std::string, std::string>;

// Turns each callback into one journal line, so a test can compare results and their order as
// plain strings. Of a reported call only the id and the call information are kept; the call,
// tracer and offer are dropped.
class RecordingAccountObserver : public PjsipAccountObserverInterface {
public:
    void onRegistered() override { journal.add("registered"); }
    void onRegistrationFailure(int code, const std::string &reason) override {
        journal.add("failure " + std::to_string(code) + " " + reason);
    }
    void onIncomingCall(const std::string &callId, SharedPtr<PjsipCallInterface>, SharedPtr<CallInfo> info,
                        SharedPtr<spanTrace::SpanTrace>, SharedPtr<Sdp>) override {
        journal.add("call " + callId);
        callInfo = info;
    }
    Journal journal;
    SharedPtr<CallInfo> callInfo;
};

class SipAccountTest : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the account already exists when the
    // logger is installed. The two URIs are set on the fake call because the participants' URIs
    // come from the call, not from the INVITE's headers.
    SipAccountTest() {
        Logger::setLogger(LoggerProvider::getLogger());
        call->info.localUri = "<sip:device@127.0.0.1>";
        call->info.remoteUri = "<sip:caller@127.0.0.2>";
    }
    // Runs before the members are destroyed, so the log capture and the account still exist when
    // the logger is taken away.
    ~SipAccountTest() override { Logger::setLogger(nullptr); }
    // Passes the headers through the account and returns what the observer was given. It does not
    // flush the executor, so it relies on the account telling the observer before onIncomingCall
    // returns.
    SharedPtr<CallInfo> incoming(Headers headers, SharedPtr<Sdp> sdp = SharedPtr<Sdp>()) {
        SharedPtr<spanTrace::SpanTrace> tracer = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)
            ->createSpanTrace("c", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING, spanTrace::CALLEE, {});
        // Cleared first, so an INVITE that is not reported gives a null result and not the
        // information of the call before it.
        observer.callInfo = SharedPtr<CallInfo>();
        account.onIncomingCall(headers, {}, tracer, SharedPtr<PjsipCallInterface>(call.get()), sdp);
        return observer.callInfo;
    }

    port::testing::LogCapture log;
    Executor executor;
    RecordingAccountObserver observer;
    // Declared after the observer and the executor it is given, so it is destroyed before either
    // of them.
    PjsipAccount account{observer, executor};
    SharedPtr<FakePjsipCall> call{new FakePjsipCall()};
};

// The code alone decides: 200 counts as registered even with an expiration of 0, while 403 is
// passed on with its reason text.
TEST_F(SipAccountTest, RegistrationResultsAre200OrAFailureWithTheCode) {
    pj::OnRegStateParam prm;
    prm.code = PJSIP_SC_OK;
    prm.expiration = 0;  // an unregistration's answer
    account.onRegState(prm);
    prm.code = static_cast<pjsip_status_code>(403);
    prm.reason = "Forbidden";
    account.onRegState(prm);
    EXPECT_EQ(observer.journal.lines(), (std::vector<std::string>{"registered", "failure 403 Forbidden"}));
}

TEST_F(SipAccountTest, InviteHeadersAreCollectedByExactNameTheLaterWinning) {
    BuiltMessage invite({{"Call-ID", "sip-1"},
                         {"X-Orlin-enableAEC", "false"},
                         {"X-Orlin-CallId", "first"},
                         {"x-orlin-callid", "case variant"},
                         {"X-Orlin-CallId", "second"},
                         {"X-Orlin-enableRxNR", "true"}});
    Headers headers;
    std::vector<DynamicAcousticParam> params;
    PjsipAccount::parseInboundCallSIPHeaders(invite.msg(), params, headers);
    // Names are map keys compared byte for byte, so "second" replaces "first" while the lower-case
    // spelling keeps its own entry. The enable headers stay in the map as well as becoming
    // acoustic parameters.
    EXPECT_EQ(headers, (Headers{{"Call-ID", "sip-1"},
                                {"X-Orlin-CallId", "second"},
                                {"X-Orlin-enableAEC", "false"},
                                {"X-Orlin-enableRxNR", "true"},
                                {"x-orlin-callid", "case variant"}}));
    // An ASSERT, because the lines below index the vector. The parameters follow the order of the
    // headers in the message: AEC off, then RX_NR on.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].type, AEC);
    EXPECT_FALSE(params[0].enabled);
    EXPECT_EQ(params[1].type, RX_NR);
    EXPECT_TRUE(params[1].enabled);
}

TEST_F(SipAccountTest, TheInviteGivesTheCallInformation) {
    Headers headers = {
        {"X-Orlin-CallId", "svc-1"},
        {"X-Orlin-CallerId", "caller-7"},
        {"X-Orlin-CalleeId", "callee-9"},
        {"X-Orlin-CallProvider", "VESPERA"},
        {"X-Callee-Turn-Server", "turn:192.0.2.9:3478"},
        {"X-Callee-Turn-User", "u"},
        {"X-Callee-Turn-Credential", "tc"},
        {"X-Callee-Credential", "cc"},
        {"X-Orlin-IsDropIn", "true"},
        {"X-Orlin-IsCheckIn", "true"},
        {"Contact", "<sip:caller@192.0.2.1;transport=tls>;+sip.instance=\"<urn:x>\";temp-gruu=\"sip:tgruu.7@example.net;gr\""},
        {"Call-ID", "abc@192.0.2.1"},
        {"X-Other", "kept"},
    };
    SharedPtr<CallInfo> info = incoming(headers);
    ASSERT_TRUE(info);
    EXPECT_EQ(observer.journal.lines(), std::vector<std::string>{"call svc-1"});
    EXPECT_EQ(info->getProvider(), "VESPERA");
    EXPECT_EQ(info->getOrigin(), CallInterface::CALLEE);
    EXPECT_EQ(info->getLocalParticipant()->getUri(), "<sip:device@127.0.0.1>");
    EXPECT_EQ(info->getLocalParticipant()->getProviderSpecifiedId(), "callee-9");
    EXPECT_EQ(info->getRemoteParticipant()->getUri(), "<sip:caller@127.0.0.2>");
    EXPECT_EQ(info->getRemoteParticipant()->getProviderSpecifiedId(), "caller-7");
    EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.server, "turn:192.0.2.9:3478");
    EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.user, "u");
    // Both credential headers are present here; the second row of the next test shows
    // X-Callee-Credential used when it stands alone.
    EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.credential, "tc") << "the TURN credential wins";
    EXPECT_TRUE(info->getMediaRelayInfo().callerRelay.server.empty());
    EXPECT_TRUE(info->isDropIn());
    EXPECT_TRUE(info->isCheckIn());
    // The value is what stands between the quotes of temp-gruu in Contact; the semicolon before gr
    // lies inside them and does not end it.
    EXPECT_EQ(info->getRemoteGruu(), "sip:tgruu.7@example.net;gr");
    EXPECT_EQ(info->getSipCallId(), "abc@192.0.2.1");
    // Of the thirteen headers only the three ids are to be sent on; the incoming headers below
    // keep them all, X-Other included.
    EXPECT_EQ(info->getHeadersToSend(),
              (Headers{{"X-Orlin-CallId", "svc-1"}, {"X-Orlin-CallerId", "caller-7"}, {"X-Orlin-CalleeId", "callee-9"}}));
    EXPECT_EQ(info->getIncomingHeaders(), headers);
    EXPECT_TRUE(info->getSrtpKeying().empty()) << "no offer";
    EXPECT_FALSE(info->isTrickleIceEnabled());
    // With both drop-in and check-in set, the event carries the drop-in name.
    EXPECT_TRUE(log.contains("TimeSnapshotEvent for event CALLEE_INVITE_RECEIVED_DROPIN"));
}

TEST_F(SipAccountTest, MissingOrOddHeadersReadAsEmptyAndFalse) {
    // The rows expect the constant, so the test stops here if the provider in force differs from
    // it.
    ASSERT_EQ(defaultCallProvider(), kDefaultCallProvider);
    struct Case {
        Headers headers;
        std::string provider, credential, gruu;
        bool dropIn;
    };
    // An empty provider header counts as none, "True" is not "true", a temp-gruu without its
    // closing quote is dropped, and a header name in the wrong case is not found.
    const Case cases[] = {
        {{}, kDefaultCallProvider, "", "", false},
        {{{"X-Orlin-CallProvider", ""}, {"X-Callee-Credential", "cc"}}, kDefaultCallProvider, "cc", "", false},
        {{{"X-Orlin-IsDropIn", "True"}, {"Contact", "<sip:a@b>;temp-gruu=\"unterminated"}}, kDefaultCallProvider, "", "",
         false},
        {{{"x-orlin-callprovider", "VESPERA"}, {"Contact", "<sip:a@b>"}}, kDefaultCallProvider, "", "", false},
    };
    for (const Case &c : cases) {
        // Each row must be judged by its own events, above all the check that no drop-in event was
        // logged.
        log.clear();
        SharedPtr<CallInfo> info = incoming(c.headers);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getProvider(), c.provider);
        EXPECT_EQ(info->getMediaRelayInfo().calleeRelay.credential, c.credential);
        EXPECT_EQ(info->getRemoteGruu(), c.gruu);
        EXPECT_EQ(info->isDropIn(), c.dropIn);
        EXPECT_FALSE(info->isCheckIn());
        // The three ids are present even when the INVITE had none of them, each with an empty
        // value.
        EXPECT_EQ(info->getHeadersToSend(),
                  (Headers{{"X-Orlin-CallId", ""}, {"X-Orlin-CallerId", ""}, {"X-Orlin-CalleeId", ""}}));
        EXPECT_TRUE(log.contains("TimeSnapshotEvent for event CALLEE_INVITE_RECEIVED"));
        // Needed beside the line above: the plain event name is a prefix of the drop-in one, so
        // that check would pass for either.
        EXPECT_FALSE(log.contains("CALLEE_INVITE_RECEIVED_DROPIN"));
    }
}

TEST_F(SipAccountTest, TrickleIceOnlyWithTheDefaultProviderAndATrickleOffer) {
    SharedPtr<Sdp> trickle(new Sdp("v=0\r\ns=-\r\na=ice-options:trickle\r\nm=audio 9 RTP/AVP 0\r\n"));
    SharedPtr<Sdp> plain(new Sdp("v=0\r\ns=-\r\nm=audio 9 RTP/AVP 0\r\n"));
    std::string lower = kDefaultCallProvider;
    for (char &ch : lower) {
        // std::tolower is undefined for negative values other than EOF, which a plain char may
        // hold; hence the cast to unsigned char first.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_TRUE(PjsipAccount::trickleIceEnabled(kDefaultCallProvider, trickle));
    EXPECT_TRUE(PjsipAccount::trickleIceEnabled(lower, trickle)) << "the provider without regard to case";
    EXPECT_FALSE(PjsipAccount::trickleIceEnabled("VESPERA", trickle));
    EXPECT_FALSE(PjsipAccount::trickleIceEnabled(kDefaultCallProvider, plain));
    EXPECT_FALSE(PjsipAccount::trickleIceEnabled(kDefaultCallProvider, SharedPtr<Sdp>()));
    // The same rule through a whole INVITE: the lower-case provider from the header and the offer
    // together switch trickle ICE on.
    SharedPtr<CallInfo> info = incoming({{"X-Orlin-CallProvider", lower}}, trickle);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isTrickleIceEnabled());
}

TEST_F(SipAccountTest, AnInviteWithoutItsMessageMakesNoCall) {
    pj::OnIncomingCallParam prm;
    account.onIncomingCall(prm, SharedPtr<Sdp>());
    // Must outlive the second call, since prm only holds a raw pointer to its receive data. The
    // first call above had no receive data at all, so the two calls reach different checks.
    BuiltMessage empty({});
    empty.rxData()->msg_info.msg = nullptr;
    prm.rdata.pjRxData = empty.rxData();
    account.onIncomingCall(prm, SharedPtr<Sdp>());
    EXPECT_TRUE(log.contains("onIncomingCall: rxData is null"));
    EXPECT_TRUE(log.contains("onIncomingCall: received msg is null"));
    EXPECT_TRUE(observer.journal.lines().empty());
}

}  // namespace
}  // namespace callcore_test
