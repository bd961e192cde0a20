// The call shim on the wire: calls placed from a CallMessage to sipp, and
// sipp's answers as the observer hears them.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "CallShimSupport.h"
#include "ShimLog.h"
#include "cutils/properties.h"
#include "port/testing/eventually.h"
#include "peers.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "sipshim/PjsipCallShimInterface.h"
#include "spantrace/SpanTrace.h"
#include "stack_fixture.h"
#include "statpush/Publishers.h"

namespace sipshim_test {
namespace {

using namespace commsPackage::callCore;
using commsPackage::SharedPtr;
using pjsipx_test::Sipp;

class CallShimTest : public pjsipx_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        startEndpoint();
        pj::AudDevManager &devices = ep->audDevManager();
        devices.setCaptureDev(devices.lookupDev("null", "null"));
        devices.setPlaybackDev(devices.lookupDev("null", "null"));
        account.reset(PjsipAccountShimInterface::createInstance());
        pj::AccountConfig cfg = accountConfig();
        account->createAccount(cfg, false);
    }
    void TearDown() override {
        if (shim) shim->unregisterObserver();
        shim = SharedPtr<PjsipCallShimInterface>();
        account.reset();
        StackTest::TearDown();
    }
    std::unique_ptr<Sipp> callee(const std::string &scenario, std::vector<std::pair<std::string, std::string>> fill = {},
                                 const std::string &transport = "u1") {
        Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        options.transport = transport;
        return std::make_unique<Sipp>(options, root->path());
    }
    // The shim goes only once its call has ended: the stack calls a call
    // object until then, on its own thread.
    void release() {
        EXPECT_TRUE(events.waitFor("state 6")) << events.dump();
        shim->unregisterObserver();
        shim = SharedPtr<PjsipCallShimInterface>();
    }
    // A shim placing the message's call, observed.
    void place(CallMessage &m) {
        shim = kit.make(account.get(), PJSUA_INVALID_ID, "call-77");
        observer.shim = shim.get();
        shim->registerObserver(&observer);
        ASSERT_TRUE(shim->sendMessage(&m)) << shimLog.dump();
    }

    ShimLog shimLog;
    ShimKit kit;
    std::unique_ptr<PjsipAccountShimInterface> account;
    RecordingObserver observer{events};
    SharedPtr<PjsipCallShimInterface> shim;
};

TEST_F(CallShimTest, CallMessagePlacesTheCallWithItsHeadersAndGruuAndAcceptsOnce) {
    auto sipp = callee("callee_answer.xml");
    const std::string gruu = "sip:gruu-9@127.0.0.1:" + std::to_string(sipp->port()) + ";gr";
    CallMessage m = callMessage(sipp->uri("bob"), gruu);
    place(m);
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << shimLog.dump();
    EXPECT_EQ(events.count("message 1"), 1u);
    EXPECT_TRUE(shimLog.hasPrefix("I CCS-PjsipStockCallShim: CallMessage: Outgoing Call, sipCallId - ")) << shimLog.dump();
    EXPECT_GE(shim->getCallId(), 0);
    // The confirmation is the accept message, not a state.
    EXPECT_EQ(events.count("state 5"), 0u) << events.dump();
    EXPECT_EQ(events.count("state 3"), 1u) << "the 180 is a state: " << events.dump();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: onCallMediaState callMediaId: 0")) << shimLog.dump();

    shim->hangupCall(pj::CallOpParam());
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    release();
    std::vector<std::string> invites = sipp->received("INVITE");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].substr(0, invites[0].find(' ', 7)), "INVITE " + gruu) << invites[0];
    EXPECT_EQ(pjsipx_test::headerOf(invites[0], "X-Orlin-CallId"), "call-77");
    EXPECT_EQ(pjsipx_test::headerOf(invites[0], "X-Orlin-Caller"), "kitchen");
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: stopMedia callMediaId: 0")) << shimLog.dump();
}

// Once confirmed, the connection check's task holds a reference: a shim
// its user let go lives until the disconnection, which cancels that task
// from inside the stack's callback, and goes after it.
TEST_F(CallShimTest, AShimHeldOnlyByItsConnectionCheckOutlivesItsDisconnection) {
    auto sipp = callee("callee_bye_after_info.xml");
    CallMessage m = callMessage(sipp->uri("bob"));
    place(m);
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << shimLog.dump();
    shim->unregisterObserver();
    // The INFO makes the callee hang up; the last reference here goes first
    // (or at worst just after the BYE, which this test then does not stage).
    shim->sendDTMF(shim->getCallId(), "5", 100);
    shim = SharedPtr<PjsipCallShimInterface>();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    EXPECT_TRUE(port::testing::eventually([&] {
        return shimLog.has("I CCS-PjsipStockCallShim: onCallState: Received call disconnect");
    })) << shimLog.dump();
    EXPECT_TRUE(port::testing::eventually([&] {
        return shimLog.hasPrefix("I CCS-PjsipStockCallShim: Destructor: callId - call-77");
    })) << shimLog.dump();
}

TEST_F(CallShimTest, RefusalsAndEarlyMediaReachTheObserver) {
    struct Case {
        const char *code, *reason;
        bool stopsMedia;
    };
    // The 500 first: the log then holds no stop of media before the 486.
    for (const Case &c : {Case{"500", "Server Internal Error", false}, Case{"486", "Busy Here", true}}) {
        SCOPED_TRACE(c.code);
        events.clear();
        auto sipp = callee("callee_refuse.xml", {{"code", c.code}, {"reason", c.reason}});
        CallMessage m = callMessage(sipp->uri("bob"));
        place(m);
        const std::string expected = std::string("tsx ") + c.code + " " + c.reason + "|0 INVITE";
        ASSERT_TRUE(events.waitFor(expected)) << events.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        // No media was active yet: stopping it only logs.
        // The refusal stops the media (none was active yet: only the log).
        EXPECT_EQ(shimLog.has("E CCS-PjsipStockCallShim: stopMedia:invalidCallMediaId"), c.stopsMedia);
        release();
    }

    // 183: one early-media message, no transaction report of it.
    events.clear();
    auto early = callee("callee_early_cancel.xml");
    CallMessage m = callMessage(early->uri("bob"));
    place(m);
    ASSERT_TRUE(events.waitFor("message 3")) << events.dump();
    EXPECT_EQ(events.count("message 3"), 1u);
    EXPECT_EQ(events.count("tsx 183"), 0u) << events.dump();
    shim->hangupCall(pj::CallOpParam());
    EXPECT_EQ(early->wait(), 0) << early->errors();
    release();
}

// The service hangs up from inside the shim's callbacks (on the stack's
// thread, under the shim's lock): the hang-up goes out and the call ends.
class HangingUpObserver : public RecordingObserver {
public:
    HangingUpObserver(pjsipx_test::Events &events, SignalingMessageId on) : RecordingObserver(events), m_on(on) {}
    void onNewMessage(SignalingMessage &message) override {
        RecordingObserver::onNewMessage(message);
        if (message.messageId == m_on && shim) shim->hangupCall(pj::CallOpParam());
    }

private:
    SignalingMessageId m_on;
};

TEST_F(CallShimTest, ObserverHangsUpFromInsideItsCallback) {
    struct Case {
        const char *scenario;
        SignalingMessageId on;
        const char *request;  // what sipp must receive
    };
    // Confirmation as caller (a BYE), early media (a CANCEL).
    for (const Case &c : {Case{"callee_answer.xml", ACCEPT, "BYE"}, Case{"callee_early_cancel.xml", EARLY_MEDIA, "CANCEL"}}) {
        SCOPED_TRACE(c.scenario);
        events.clear();
        HangingUpObserver hangingUp(events, c.on);
        auto sipp = callee(c.scenario);
        CallMessage m = callMessage(sipp->uri("bob"));
        shim = kit.make(account.get(), PJSUA_INVALID_ID, "call-77");
        hangingUp.shim = shim.get();
        shim->registerObserver(&hangingUp);
        ASSERT_TRUE(shim->sendMessage(&m)) << shimLog.dump();
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump() << shimLog.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        EXPECT_EQ(sipp->received(c.request).size(), 1u) << sipp->trace();
        EXPECT_EQ(events.count("message " + std::to_string(c.on)), 1u) << events.dump();
        shim->unregisterObserver();
        shim = SharedPtr<PjsipCallShimInterface>();
    }
}

// Early media from a peer whose answer has no telephone-event: digits
// cannot go in the media.
TEST_F(CallShimTest, NoDtmfOverMediaWithAPeerWithoutTelephoneEvent) {
    auto sipp = callee("callee_early_cancel.xml");
    CallMessage m = callMessage(sipp->uri("bob"));
    place(m);
    ASSERT_TRUE(events.waitFor("message 3")) << events.dump();
    ASSERT_TRUE(port::testing::eventually(
        [&] { return shimLog.has("I CCS-PjsipStockCallShim: onCallMediaState callMediaId: 0"); }))
        << shimLog.dump();
    EXPECT_FALSE(shim->supportsDtmfOverMediaChannel());
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: supportsDtmfOverMediaChannel callMediaId: 0")) << shimLog.dump();
    shim->hangupCall(pj::CallOpParam());
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    release();
}

TEST_F(CallShimTest, ReceivedByeIsReportedAsA200OfBye) {
    auto sipp = callee("callee_hangs_up.xml");
    CallMessage m = callMessage(sipp->uri("bob"));
    place(m);
    ASSERT_TRUE(events.waitFor("tsx 200 |3 BYE")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: stopMedia callMediaId: 0")) << shimLog.dump();
    release();  // the disconnection is passed on
}

// SRTP required, as on the device; the call's keying picks DTLS or SDES.
TEST_F(CallShimTest, DtlsKeyingOffersAFingerprintAndOtherKeyingCryptoLines) {
    pj::AccountConfig cfg = accountConfig();
    cfg.mediaConfig.srtpUse = PJMEDIA_SRTP_MANDATORY;
    cfg.mediaConfig.srtpSecureSignaling = 0;
    account->modifyAccount(cfg, false);
    for (const char *keying : {"DTLS", "SDES"}) {
        SCOPED_TRACE(keying);
        auto sipp = callee("callee_refuse.xml", {{"code", "486"}, {"reason", "Busy Here"}});
        CallMessage m = callMessage(sipp->uri("bob"), "", keying);
        place(m);
        ASSERT_TRUE(events.waitFor("tsx 486")) << events.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        std::vector<std::string> invites = sipp->received("INVITE");
        ASSERT_EQ(invites.size(), 1u);
        std::string offer = pjsipx_test::bodyOf(invites[0]);
        bool dtls = std::string(keying) == "DTLS";
        EXPECT_EQ(offer.find("a=fingerprint:") != std::string::npos, dtls) << offer;
        EXPECT_EQ(offer.find("a=crypto:") != std::string::npos, !dtls) << offer;
        release();
        events.clear();
    }
}

TEST_F(CallShimTest, TheCallerRelayIsAllocatedForItsUser) {
    pjsipx_test::Coturn turn(root->path(), "caller-user", "caller-secret");
    auto sipp = callee("callee_refuse.xml", {{"code", "486"}, {"reason", "Busy Here"}});
    pj::AccountConfig cfg = accountConfig();
    cfg.natConfig.iceEnabled = true;
    account->modifyAccount(cfg, false);
    CallMessage m = callMessage(sipp->uri("bob"), "", "SDES",
                            {"turn:127.0.0.1:" + std::to_string(turn.port()), "caller-user", "caller-secret"});
    place(m);
    EXPECT_TRUE(turn.waitLog("user <caller-user>: incoming packet ALLOCATE processed, success")) << turn.log();
    ASSERT_TRUE(events.waitFor("tsx 486")) << events.dump();
    std::vector<std::string> invites = sipp->received("INVITE");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_NE(pjsipx_test::bodyOf(invites[0]).find("typ relay"), std::string::npos) << invites[0];
    release();
}

TEST_F(CallShimTest, KilledTcpPeerGivesATransportErrorOnTheNextRequest) {
    auto sipp = callee("callee_answer.xml", {}, "t1");
    CallMessage m = callMessage(sipp->uri("bob") + ";transport=tcp");
    place(m);
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << sipp->errors();
    sipp->kill(SIGKILL);
    shim->sendDTMF(shim->getCallId(), "1", 100);
    ASSERT_TRUE(events.waitFor("error 904 904 SIP Transport Error")) << events.dump();
    shim->hangupCall(pj::CallOpParam());
    release();
}

// The calling service's account observer makes a call shim for each call.
class CallMaker : public PjsipAccountShimObserverInterface {
public:
    CallMaker(PjsipAccountShimInterface *account, ShimKit &kit, RecordingObserver &observer)
        : m_account(account), m_kit(kit), m_observer(observer) {}
    void onRegState(pj::OnRegStateParam &) override {}
    void onIncomingCall(pj::OnIncomingCallParam &prm, SharedPtr<Sdp>) override {
        std::lock_guard<std::mutex> lock(mutex);
        call = m_kit.make(m_account, prm.callId, "incoming-1");
        m_observer.shim = call.get();
        call->registerObserver(&m_observer);
    }
    SharedPtr<PjsipCallShimInterface> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return call;
    }
    std::mutex mutex;
    SharedPtr<PjsipCallShimInterface> call;

private:
    PjsipAccountShimInterface *m_account;
    ShimKit &m_kit;
    RecordingObserver &m_observer;
};

TEST_F(CallShimTest, InfoIsAnsweredByTheObserverAndDtmfGoesAsDtmfRelay) {
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        CallMaker maker(account.get(), kit, observer);
        account->registerObserver(&maker);
        observer.infoAnswer = answer;
        Sipp::Options options;
        options.scenario = "caller_info.xml";
        options.fill = {{"ctype", "application/callerid-received"},
                        {"body", "{\"display_name\":\"A\",\"caller_id\":\"1\"}"},
                        {"answer", answer ? "200" : "400"}};
        options.remote = localUdp();
        options.extra = {"-s", "device"};
        Sipp sipp(options, root->path());
        ASSERT_TRUE(port::testing::eventually([&] { return bool(maker.take()); })) << sipp.errors();
        shim = maker.take();
        shim->answerCall(pj::CallOpParam(true));
        ASSERT_TRUE(events.waitFor("info application/callerid-received")) << events.dump() << sipp.errors();
        ASSERT_TRUE(events.waitFor("info application/dtmf-relay")) << events.dump();
        shim->sendDTMF(shim->getCallId(), "7", 250);
        release();
        EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
        std::vector<std::string> infos = sipp.received("INFO");
        ASSERT_EQ(infos.size(), 1u) << sipp.trace();
        EXPECT_EQ(pjsipx_test::headerOf(infos[0], "Content-Type"), "application/dtmf-relay");
        EXPECT_EQ(pjsipx_test::bodyOf(infos[0]), "Signal=7\r\nDuration=250\r\n");
        // Confirmed as callee: nothing to the observer.
        EXPECT_EQ(events.count("message 1"), 0u) << events.dump();
        EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: onCallState: ignore call acceptance being a callee"));
        account->unregisterObserver();
        maker.call = SharedPtr<PjsipCallShimInterface>();
        events.clear();
    }
}

TEST_F(CallShimTest, AnswerWithUnreachableIceCandidatesGives908) {
    // The checks are sent again after 5, 10, 20 ms ... instead of from
    // libre's 100 ms: the unreachable pair fails after about 0.4 s, not 8 s.
    struct CheckRetransmissions {
        CheckRetransmissions() { property_set(kIceCheckRto, "5"); }
        ~CheckRetransmissions() { property_set(kIceCheckRto, ""); }
        const char *kIceCheckRto = "persist.pjsipx.ice_check_rto_ms";
    } fast;
    pj::AccountConfig cfg = accountConfig();
    cfg.natConfig.iceEnabled = true;
    account->modifyAccount(cfg, false);
    auto sipp = callee("callee_dead_ice.xml", {{"deadport", std::to_string(pjsipx_test::freePort())}});
    CallMessage m = callMessage(sipp->uri("bob"));
    place(m);
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << sipp->errors();
    EXPECT_TRUE(events.waitFor("error 908 908 ICE negotiation failure", 1, std::chrono::milliseconds(60000)))
        << events.dump() << log.dump();
    shim->hangupCall(pj::CallOpParam());
    release();
}

// What the wire cannot produce: transaction events without a message, and
// a received message without a CSeq, as the stack's callback gets them.
TEST_F(CallShimTest, TransactionEventsWithoutMessageOrCseq) {
    shim = kit.make(account.get(), PJSUA_INVALID_ID, "call-2");
    shim->registerObserver(&observer);
    pj::Call &call = *dynamic_cast<pj::Call *>(shim.get());

    pj::OnCallTsxStateParam none;
    none.e.type = PJSIP_EVENT_TSX_STATE;
    none.e.body.tsxState.type = PJSIP_EVENT_RX_MSG;
    call.onCallTsxState(none);
    EXPECT_TRUE(shimLog.has("E CCS-PjsipStockCallShim: onCallTsxState: Received sip message is null")) << shimLog.dump();

    pjsip_msg msg{};
    msg.type = PJSIP_RESPONSE_MSG;
    msg.line.status.code = 500;
    msg.line.status.reason = pj_str(const_cast<char *>("Server Internal Error"));
    msg.hdr.prev = msg.hdr.next = &msg.hdr;
    pjsip_rx_data rdata{};
    rdata.msg_info.msg = &msg;
    pjsip_event event{};
    event.type = PJSIP_EVENT_TSX_STATE;
    event.body.tsx_state.type = PJSIP_EVENT_RX_MSG;
    event.body.tsx_state.src.rdata = &rdata;
    pj::OnCallTsxStateParam noCseq;
    noCseq.e.type = PJSIP_EVENT_TSX_STATE;
    noCseq.e.body.tsxState.type = PJSIP_EVENT_RX_MSG;
    noCseq.e.pjEvent = &event;
    call.onCallTsxState(noCseq);
    EXPECT_EQ(events.count("tsx 500 Server Internal Error|6 "), 1u) << events.dump();

    // Events of other kinds, and a transport error.
    pj::OnCallTsxStateParam timer;
    timer.e.type = PJSIP_EVENT_TSX_STATE;
    timer.e.body.tsxState.type = PJSIP_EVENT_TIMER;
    call.onCallTsxState(timer);
    pj::OnCallTsxStateParam transport;
    transport.e.type = PJSIP_EVENT_TSX_STATE;
    transport.e.body.tsxState.type = PJSIP_EVENT_TRANSPORT_ERROR;
    call.onCallTsxState(transport);
    EXPECT_EQ(events.count("error 904 904 SIP Transport Error"), 1u) << events.dump();
    EXPECT_EQ(events.count("tsx "), 1u) << events.dump();

    // ICE: success marks the media start, a failure is reported as 908.
    pj::OnIceCompleteParam failed;
    failed.success = false;
    call.onIceComplete(failed);
    EXPECT_EQ(events.count("error 908 908 ICE negotiation failure"), 1u) << events.dump();
}

// Observer calls run without the shim's lock; unregistering still returns
// only once a call on another thread has ended, and an observer may
// unregister itself from inside its own call.
class BlockingObserver : public RecordingObserver {
public:
    using RecordingObserver::RecordingObserver;
    void onError(ErrorCode code, int internal, std::string text) override {
        if (unregisterInside) {
            shim->unregisterObserver();
            RecordingObserver::onError(code, internal, text);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false, finished = false, unregisterInside = false;
};

TEST_F(CallShimTest, UnregisteringWaitsForAnObserverCallOnAnotherThread) {
    shim = kit.make(account.get(), PJSUA_INVALID_ID, "call-3");
    BlockingObserver blocking(events);
    blocking.shim = shim.get();
    shim->registerObserver(&blocking);
    std::thread reporter([&] { shim->handleSipClientFailure("", 403, "Forbidden"); });
    {
        std::unique_lock<std::mutex> lock(blocking.mutex);
        ASSERT_TRUE(blocking.changed.wait_for(lock, std::chrono::seconds(30), [&] { return blocking.entered; }));
    }
    std::atomic<bool> finishedAtReturn{false};
    std::thread unregistering([&] {
        shim->unregisterObserver();
        std::lock_guard<std::mutex> lock(blocking.mutex);
        finishedAtReturn = blocking.finished;
    });
    {
        std::lock_guard<std::mutex> lock(blocking.mutex);
        blocking.release = true;
        blocking.changed.notify_all();
    }
    unregistering.join();
    reporter.join();
    EXPECT_TRUE(finishedAtReturn) << "unregisterObserver returned while the observer still ran";

    // Unregistering from inside the call itself returns, and the call ends.
    blocking.unregisterInside = true;
    shim->registerObserver(&blocking);
    shim->handleSipClientFailure("", 404, "Not Found");
    EXPECT_EQ(events.count("error 400 404 Not Found"), 1u) << events.dump();
    shim->handleSipClientFailure("", 404, "Not Found");
    EXPECT_EQ(events.count("error 400 404 Not Found"), 1u) << "no observer any more";
}

TEST_F(CallShimTest, MessagesThatNeedNothingAndCallsBeforeMedia) {
    shim = kit.make(account.get(), PJSUA_INVALID_ID, "call-1");
    observer.shim = shim.get();
    shim->registerObserver(&observer);
    AcceptMessage accept;
    EXPECT_TRUE(shim->sendMessage(&accept));
    SdpMessage sdp;
    EXPECT_TRUE(shim->sendMessage(&sdp));
    SignalingMessage ringing(RINGING);
    EXPECT_TRUE(shim->sendMessage(&ringing));
    EXPECT_TRUE(shimLog.has("W CCS-PjsipStockCallShim: Unhandled message id : 2")) << shimLog.dump();
    // A call message without a record, or to no address, fails.
    CallMessage empty;
    EXPECT_FALSE(shim->sendMessage(&empty));
    EXPECT_TRUE(shimLog.hasPrefix("E CCS-PjsipStockCallShim: CallMessage: makeCall error: ")) << shimLog.dump();
    CallMessage bad = callMessage("not a uri");
    EXPECT_FALSE(shim->sendMessage(&bad));

    EXPECT_FALSE(shim->supportsDtmfOverMediaChannel());
    EXPECT_TRUE(shimLog.has("E CCS-PjsipStockCallShim: supportsDtmfOverMediaChannel:invalidCallMediaId"));
    shim->setRemoteAudioState(false);
    EXPECT_TRUE(shimLog.has("E CCS-PjsipStockCallShim: setRemoteAudioState:invalidCallMediaId"));

    // Reports before media only log.
    shim->updateCallQualityMetrics(false);
    shim->updateCallQualityMetrics(true);
    EXPECT_TRUE(shimLog.has("E CCS-PjsipStockCallShim: updateCallQualityMetrics:invalidCallMediaId"));
    EXPECT_EQ(events.count("metrics"), 0u);

    shim->handleSipClientFailure("ignored", 404, "Not Found");
    EXPECT_EQ(events.count("error 400 404 Not Found"), 1u) << events.dump();
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: Constructor: callId - call-1"));
}

}  // namespace
}  // namespace sipshim_test
