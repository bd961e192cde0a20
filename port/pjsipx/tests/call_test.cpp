// Calls against sipp as callee and caller: states, transaction events with
// their messages, hang-ups, session timers, INFO, transport failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "peers.h"
#include "port/testing/eventually.h"
#include "stack_fixture.h"

namespace pjsipx_test {
namespace {

std::string stateLine(pjsip_inv_state state, int code) {
    // Builds only the start of a recorded line: confirmed with 200 gives "state 5 200", while the
    // log holds "state 5 200 CONFIRMED".
    return "state " + std::to_string(state) + " " + std::to_string(code);
}

// Runs one endpoint with one account per test, with sipp processes as the other side. The stack
// reports through callbacks that append text lines to a shared event log, and the tests wait for
// such lines or count them.
class CallTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // The endpoint has to be running before an account can be created on it.
        startEndpoint();
        account.reset(new TestAccount(events));
        account->create(accountConfig());
    }
    void TearDown() override {
        // Calls refer to the account and the account to the endpoint, so they are released in that
        // order.
        releaseCalls(calls);
        account.reset();
        StackTest::TearDown();
    }
    std::unique_ptr<Sipp> peer(const std::string &scenario, std::vector<std::pair<std::string, std::string>> fill = {},
                               const std::string &transport = "u1", const std::string &remote = "") {
        Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        // These are sipp's own mode names: "u1" uses one UDP socket and "t1" one TCP connection
        // for its calls.
        options.transport = transport;
        options.remote = remote;
        return std::make_unique<Sipp>(options, root->path());
    }
    TestCall &call(const std::string &uri, const pj::CallOpParam &prm = pj::CallOpParam(true)) {
        // The vector holds pointers, so the returned reference stays valid when later calls make
        // it grow. It ends when the calls are released.
        calls.push_back(std::make_unique<TestCall>(*account, events));
        calls.back()->makeCall(uri, prm);
        return *calls.back();
    }
    // Events of one kind in order, as written.
    std::vector<std::string> linesOf(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &line : events.all()) {
            // Comparing from position 0 makes this a prefix test, so "state " does not pick up
            // lines that merely contain the word.
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        }
        return out;
    }

    // sipp calling this endpoint's account.
    std::unique_ptr<Sipp> caller(const std::string &scenario, std::vector<std::pair<std::string, std::string>> fill = {},
                                 const std::string &transport = "u1") {
        Sipp::Options options;
        options.scenario = scenario;
        options.fill = std::move(fill);
        options.transport = transport;
        // The target has to match the transport sipp uses, because the endpoint's UDP and TCP
        // listeners are looked up separately.
        options.remote = transport == "t1" ? localTcp() : localUdp();
        // With -s sipp puts "device" into the request's user part, the same user the account's
        // Contact shows.
        options.extra = {"-s", "device"};
        return std::make_unique<Sipp>(options, root->path());
    }
    TestCall *incomingCall() {
        // Returns null if no call arrives in time, so callers assert on the result before using
        // it.
        if (!events.waitFor("incoming")) return nullptr;
        TestCall *c = nullptr;
        // A test that loops without clearing the log still has an "incoming" line from an earlier
        // round, so finding the line is not enough: the poll waits for the call object itself. The
        // assignment inside the condition keeps the pointer that ended the wait.
        port::testing::eventually([&] { return (c = account->lastIncoming()) != nullptr; });
        return c;
    }

    // Members are destroyed in reverse order of declaration, so the calls would go before the
    // account even without TearDown.
    std::unique_ptr<TestAccount> account;
    std::vector<std::unique_ptr<TestCall>> calls;
};

const char *kOpusOffer =
    "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=sipp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n";

// A derived call object destroyed on another thread while one of its
// callbacks runs on the stack: its destructor waits (stopCallbacks) for that
// callback to end before its own members go.
class OrderLog {
public:
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Returns a copy made under the lock, so the test can poll while the callback's thread and the
    // deleting thread append.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class HeldCall : public pj::Call {
public:
    // The log is shared, so it can still be read after the call object is gone.
    HeldCall(pj::Account &account, std::shared_ptr<OrderLog> log, std::shared_future<void> release)
        : pj::Call(account), log_(std::move(log)), release_(std::move(release)) {}
    ~HeldCall() override {
        log_->add("destructor");
        // The line after this one can only be logged once a running callback has returned. Without
        // the wait, "destructor body" could come before "callback end" and the members would go
        // while the callback still uses them.
        stopCallbacks();
        log_->add("destructor body");
    }
    void onCallState(pj::OnCallStateParam &) override {
        // Only the first state change is held. Later ones return at once and log nothing, which
        // keeps the log at exactly the four lines the test compares.
        if (held_.exchange(true)) return;
        log_->add("callback");
        // Blocks the thread that delivers callbacks until the test sets the promise.
        release_.wait();
        log_->add("callback end");
    }

private:
    std::shared_ptr<OrderLog> log_;
    std::shared_future<void> release_;
    std::atomic<bool> held_{false};
};

TEST_F(CallTest, ADerivedCallDestroyedDuringItsCallbackWaitsForIt) {
    auto sipp = peer("callee_answer.xml");
    auto log = std::make_shared<OrderLog>();
    std::promise<void> release;
    auto held = std::make_unique<HeldCall>(*account, log, release.get_future().share());
    held->makeCall(sipp->uri("bob"), pj::CallOpParam(true));
    // One line means that the callback has been entered and is held, so the destruction that
    // follows is certain to overlap it.
    ASSERT_TRUE(port::testing::eventually([&] { return log->lines().size() == 1; }));
    // The reset needs a thread of its own: it blocks until the callback ends, and the callback
    // ends only after this thread sets the promise.
    std::thread deleter([&] { held.reset(); });
    // The second line shows that the destructor has started. Releasing the callback earlier could
    // let it finish first, and the test would then prove nothing about waiting.
    ASSERT_TRUE(port::testing::eventually([&] { return log->lines().size() == 2; }));
    release.set_value();
    deleter.join();
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"callback", "destructor", "callback end", "destructor body"}));
    sipp->wait();
}

TEST_F(CallTest, OutgoingCallCarriesHeadersAndTargetAndEndsWithBye) {
    auto sipp = peer("callee_answer.xml");
    pj::CallOpParam prm(true);
    prm.txOption.headers.push_back({"X-Orlin-CallId", "call-1234"});
    prm.txOption.headers.push_back({"X-Orlin-CallerId", "alice"});
    // The target URI replaces only the request line's address. The To header keeps the URI passed
    // to the call, and both are checked below.
    prm.txOption.targetUri = "sip:gruu-17@127.0.0.1:" + std::to_string(sipp->port()) + ";gr";
    TestCall &c = call(sipp->uri("bob"), prm);
    ASSERT_TRUE(events.waitFor(stateLine(PJSIP_INV_STATE_CONFIRMED, 200))) << events.dump() << sipp->errors();
    EXPECT_TRUE(events.waitFor("media"));
    pj::CallInfo info = c.getInfo();
    EXPECT_EQ(info.role, PJSIP_ROLE_UAC);
    ASSERT_EQ(info.media.size(), 1u);
    EXPECT_EQ(info.media[0].status, PJSUA_CALL_MEDIA_ACTIVE);

    c.hangup(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor(stateLine(PJSIP_INV_STATE_DISCONNECTED, 200))) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();

    std::vector<std::string> invites = sipp->received("INVITE");
    // A single INVITE also shows that nothing was retransmitted and no re-INVITE was sent.
    ASSERT_EQ(invites.size(), 1u) << sipp->trace();
    const std::string &invite = invites[0];
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")),
              "INVITE sip:gruu-17@127.0.0.1:" + std::to_string(sipp->port()) + ";gr SIP/2.0");
    EXPECT_NE(headerOf(invite, "To").find("sip:bob@127.0.0.1"), std::string::npos) << invite;
    EXPECT_EQ(headerOf(invite, "X-Orlin-CallId"), "call-1234");
    EXPECT_EQ(headerOf(invite, "X-Orlin-CallerId"), "alice");
    EXPECT_NE(headerOf(invite, "Contact").find("sip:device@" + localUdp()), std::string::npos);
    EXPECT_EQ(headerOf(invite, "Content-Type"), "application/sdp");
    EXPECT_EQ(sipp->received("BYE").size(), 1u);

    // The caller's states in order, and the answers as transaction events.
    std::vector<std::string> states = linesOf("state ");
    ASSERT_GE(states.size(), 5u) << events.dump();
    // Eight characters cover "state 1 " and leave the code that follows out of the comparison.
    EXPECT_EQ(states[0].substr(0, 8), "state 1 ");
    EXPECT_EQ(states[1], "state 3 180 EARLY");
    EXPECT_EQ(states[2], "state 4 200 CONNECTING");
    EXPECT_EQ(states[3], "state 5 200 CONFIRMED");
    EXPECT_EQ(states.back(), "state 6 200 DISCONNCTD");
    EXPECT_EQ(events.count("tsx rx INVITE 180"), 1u);
    EXPECT_EQ(events.count("tsx rx INVITE 200"), 1u);
    // Code 0 marks the request itself, and a response carries its own code. The INVITE sent is
    // thus "tsx tx INVITE 0" and its answers are "tsx rx INVITE 180" and "tsx rx INVITE 200".
    EXPECT_EQ(events.count("tsx tx INVITE 0"), 1u);
    EXPECT_EQ(events.count("tsx tx BYE 0"), 1u);
    EXPECT_EQ(events.count("tsx rx BYE 200"), 1u);
}

TEST_F(CallTest, RefusalsEndTheCallWithTheirCodeAsTransactionEvents) {
    struct Case {
        const char *code;
        const char *reason;
    };
    // The log is not cleared between rounds. Each round uses a different code, so its waits and
    // counts cannot match lines left by the one before.
    for (Case c : {Case{"486", "Busy Here"}, Case{"404", "Not Found"}, Case{"480", "Temporarily Unavailable"},
                   Case{"603", "Decline"}}) {
        SCOPED_TRACE(c.code);
        auto sipp = peer("callee_refuse.xml", {{"code", c.code}, {"reason", c.reason}});
        TestCall &made = call(sipp->uri());
        ASSERT_TRUE(events.waitFor(std::string("state 6 ") + c.code)) << events.dump() << sipp->errors();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        EXPECT_EQ(events.count(std::string("tsx rx INVITE ") + c.code), 1u) << events.dump();
        std::vector<std::string> messages = made.messages();
        ASSERT_FALSE(messages.empty());
        // "SIP/2.0 " has eight characters and the code three, so the first eleven hold the version
        // and the code without the reason phrase.
        EXPECT_EQ(messages.back().substr(0, 11), std::string("SIP/2.0 ") + c.code);
        EXPECT_THROW(made.getInfo(), pj::Error) << "the stack no longer knows the call";
        // Ends the lifetime of the call that `made` refers to, so the next round starts without
        // it.
        releaseCalls(calls);
    }
}

TEST_F(CallTest, EarlyMediaThenCancel) {
    auto sipp = peer("callee_early_cancel.xml");
    TestCall &c = call(sipp->uri());
    // SIP allows a CANCEL only after a provisional response has arrived, so the 183 has to be seen
    // before hanging up.
    ASSERT_TRUE(events.waitFor("tsx rx INVITE 183")) << events.dump() << sipp->errors();
    ASSERT_TRUE(events.waitFor("media")) << "the 183's answer starts the media";
    c.hangup(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor(stateLine(PJSIP_INV_STATE_DISCONNECTED, 487))) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    EXPECT_EQ(sipp->received("CANCEL").size(), 1u);
    EXPECT_EQ(events.count("tsx tx CANCEL 0"), 1u) << events.dump();
    // Two transactions end here: the CANCEL gets its own 200, while the INVITE it cancels finishes
    // with 487, which is also the code of the final state.
    EXPECT_EQ(events.count("tsx rx CANCEL 200"), 1u);
    EXPECT_EQ(events.count("tsx rx INVITE 487"), 1u);
}

TEST_F(CallTest, ByeFromTheCalleeIsATransactionEventBeforeTheDisconnection) {
    auto sipp = peer("callee_hangs_up.xml");
    call(sipp->uri());
    ASSERT_TRUE(events.waitFor(stateLine(PJSIP_INV_STATE_DISCONNECTED, 200))) << events.dump() << sipp->errors();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> all = events.all();
    // Here the callee sends the BYE, so the directions are the reverse of a local hang-up: the
    // request is received with code 0 and the endpoint transmits the 200.
    auto bye = std::find(all.begin(), all.end(), "tsx rx BYE 0");
    auto gone = std::find(all.begin(), all.end(), "state 6 200 DISCONNCTD");
    ASSERT_NE(bye, all.end()) << events.dump();
    // Positions in the log stand for time: the request must be recorded before the state change it
    // causes.
    EXPECT_LT(bye - all.begin(), gone - all.begin());
    EXPECT_EQ(events.count("tsx tx BYE 200"), 1u);
}

TEST_F(CallTest, IncomingCallIsAnsweredAndEndedByTheCaller) {
    auto sipp = caller("caller_basic.xml", {{"hold", "300"}});
    TestCall *c = incomingCall();
    ASSERT_NE(c, nullptr) << events.dump() << sipp->errors();
    {
        // The message is written from the stack's callback, so it is read under the account's
        // mutex.
        std::lock_guard<std::mutex> lock(account->mutex);
        EXPECT_NE(account->lastIncomingMessage.find("X-Orlin-CallId: inbound-1"), std::string::npos);
    }
    // The call is answered in two steps, 180 and then 200, each with its own state line. Waiting
    // for the first keeps the two from running together.
    pj::CallOpParam ringing;
    ringing.statusCode = PJSIP_SC_RINGING;
    c->answer(ringing);
    ASSERT_TRUE(events.waitFor("state 3 180"));
    pj::CallOpParam ok;
    ok.statusCode = PJSIP_SC_OK;
    c->answer(ok);
    ASSERT_TRUE(events.waitFor("state 5 200 CONFIRMED")) << events.dump();
    EXPECT_TRUE(events.waitFor("media"));
    EXPECT_EQ(c->getInfo().role, PJSIP_ROLE_UAS);
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> oks = sipp->received("SIP/2.0 200");
    ASSERT_FALSE(oks.empty()) << sipp->trace();
    // The caller ends the call, so the first 200 it receives answers its INVITE, and the one for
    // its BYE comes later. Only the first carries the session description checked here.
    const std::string &answer = oks.front();
    EXPECT_EQ(headerOf(answer, "Content-Type"), "application/sdp");
    EXPECT_NE(bodyOf(answer).find("s=pjmedia"), std::string::npos) << answer;
    EXPECT_NE(headerOf(answer, "Contact").find("sip:device@" + localUdp()), std::string::npos) << answer;
    EXPECT_EQ(events.count("tsx rx BYE 0"), 1u) << events.dump();
}

TEST_F(CallTest, HangupBeforeAnswerRefusesWithItsCode) {
    struct Case {
        int given;      // the hang-up's status code (0: none)
        const char *sent;
    };
    // The last case gives no code, and the call is then refused with 603. The same text configures
    // the scenario and serves for the event checks.
    for (Case k : {Case{486, "486"}, Case{480, "480"}, Case{0, "603"}}) {
        SCOPED_TRACE(k.sent);
        auto sipp = caller("caller_refused.xml", {{"code", k.sent}, {"sdp", kOpusOffer}});
        TestCall *c = incomingCall();
        ASSERT_NE(c, nullptr) << events.dump() << sipp->errors();
        pj::CallOpParam prm;
        prm.statusCode = pjsip_status_code(k.given);
        c->hangup(prm);
        ASSERT_TRUE(events.waitFor(std::string("state 6 ") + k.sent)) << events.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        EXPECT_EQ(events.count(std::string("tsx tx INVITE ") + k.sent), 1u);
        // Lets go of this round's call so that the next incomingCall does not pick it up again;
        // the event log is not cleared here.
        account->releaseIncoming();
    }
}

TEST_F(CallTest, CancelledIncomingCallIsReportedWithTheCancel) {
    auto sipp = caller("caller_cancel.xml");
    TestCall *c = incomingCall();
    ASSERT_NE(c, nullptr) << events.dump() << sipp->errors();
    pj::CallOpParam ringing;
    ringing.statusCode = PJSIP_SC_RINGING;
    c->answer(ringing);
    // The state ends with 487, the code this side sends for the cancelled INVITE, although it was
    // the caller who gave up.
    ASSERT_TRUE(events.waitFor("state 6 487")) << events.dump() << sipp->errors();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    EXPECT_EQ(events.count("tsx rx CANCEL 0"), 1u) << events.dump();
    EXPECT_EQ(events.count("tsx tx INVITE 487"), 1u);
    // The CANCEL itself, as received, with its Reason.
    bool found = false;
    for (const std::string &message : c->messages()) {
        // rfind with position 0 matches only at the start, so a message that merely mentions
        // CANCEL is passed over. The cause looked for comes from the Reason header.
        if (message.rfind("CANCEL ", 0) == 0) found = message.find("cause=200") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(CallTest, SipInfoBothWays) {
    // The callback's return value decides the response: 1 is expected to give 200 and 0 to give
    // 400, which the scenario is told to check.
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        const char *expected = answer ? "200" : "400";
        auto sipp = caller("caller_info.xml", {{"ctype", "application/callerid-received"},
                                               {"body", "{\"display_name\":\"A\",\"caller_id\":\"1\"}"},
                                               {"answer", expected}});
        TestCall *c = incomingCall();
        ASSERT_NE(c, nullptr) << events.dump() << sipp->errors();
        // Set before answering, so that the value is in place when the peer's INFO arrives in the
        // established call.
        c->infoAnswer = answer;
        c->answer(pj::CallOpParam(true));
        ASSERT_TRUE(events.waitFor("info application/callerid-received {")) << events.dump() << sipp->errors();
        // The DTMF INFO: a digit and the INFO itself, answered 200.
        ASSERT_TRUE(events.waitFor("dtmf info 5")) << events.dump();
        ASSERT_TRUE(events.waitFor("info application/dtmf-relay Signal=5")) << events.dump();
        c->sendDTMFinInfo(c->getId(), "7", 250);
        ASSERT_TRUE(events.waitFor("info-response 200 ")) << events.dump();
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
        std::vector<std::string> infos = sipp->received("INFO");
        ASSERT_EQ(infos.size(), 1u) << sipp->trace();
        EXPECT_EQ(headerOf(infos[0], "Content-Type"), "application/dtmf-relay");
        // The key and the duration given to sendDTMFinInfo appear as the two lines of the body.
        EXPECT_EQ(bodyOf(infos[0]), "Signal=7\r\nDuration=250\r\n");
        std::string cseq = headerOf(infos[0], "CSeq");
        // Cutting the CSeq at its first space leaves the number, so "2 INFO" gives "2". The
        // response event has to carry the number of the request it belongs to.
        EXPECT_EQ(events.count("info-response 200 " + cseq.substr(0, cseq.find(' ')) + " application/dtmf-relay"), 1u)
            << events.dump();
        EXPECT_EQ(events.count("tsx tx INFO 0"), 1u) << "the INFO's transmission, for its CSeq";
        account->releaseIncoming();
        // Both rounds produce the same lines, so without clearing, the second would be satisfied
        // by what the first left behind.
        events.clear();
    }
}

TEST_F(CallTest, SessionTimerIsAskedForAndRefreshed) {
    pj::AccountConfig cfg = accountConfig();
    cfg.callConfig.timerSessExpiresSec = 4;
    cfg.callConfig.timerMinSESec = 2;
    // The timer values have to be in the account before the call is made, since its INVITE already
    // announces them.
    account->modify(cfg);
    auto sipp = peer("callee_timer.xml", {{"interval", "4"}, {"refresh", "INVITE"}, {"ackOptional", "false"}});
    TestCall &c = call(sipp->uri());
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << sipp->errors();
    // The refresh comes at half the interval, as a re-INVITE (no UPDATE allowed).
    ASSERT_TRUE(events.waitFor("tsx rx INVITE 200", 2, std::chrono::milliseconds(20000))) << events.dump();
    // By now two 200 answers have been seen, the call's own and that of the refresh, due about two
    // seconds into a four-second interval. Hanging up at once leaves no time for a third INVITE.
    c.hangup(pj::CallOpParam());
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
    std::vector<std::string> invites = sipp->received("INVITE");
    ASSERT_EQ(invites.size(), 2u) << sipp->trace();
    EXPECT_EQ(headerOf(invites[0], "Session-Expires"), "4");
    EXPECT_EQ(headerOf(invites[0], "Min-SE"), "2");
    EXPECT_NE(headerOf(invites[0], "Supported").find("timer"), std::string::npos);
    // The first INVITE names no refresher; the one after the negotiation says that the caller does
    // the refreshing.
    EXPECT_EQ(headerOf(invites[1], "Session-Expires"), "4;refresher=uac");
    // An equal Call-ID shows that the second INVITE belongs to the running call and does not start
    // a new one.
    EXPECT_EQ(headerOf(invites[0], "Call-ID"), headerOf(invites[1], "Call-ID"));
}

TEST_F(CallTest, KilledTcpPeerGivesATransportError) {
    auto sipp = peer("callee_answer.xml", {}, "t1");
    // Both ends have to be told: the peer listens on TCP through "t1", and the URI parameter makes
    // the endpoint connect that way.
    TestCall &c = call(sipp->uri() + ";transport=tcp");
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << sipp->errors();
    // SIGKILL cannot be caught, so the peer ends without sending a BYE and the endpoint still
    // takes the call as established.
    sipp->kill(SIGKILL);
    // The next request finds no peer.
    c.sendDTMFinInfo(c.getId(), "1", 100);
    ASSERT_TRUE(events.waitFor("tsx err INFO")) << events.dump();
    // No peer is left to send this 503; the stack reports the failed transport under that code.
    EXPECT_TRUE(events.waitFor("info-response 503"));
}

TEST_F(CallTest, LibDestroyMidCallSendsByeAndUnregistration) {
    // The registrar is a separate sipp process, so the unregistration and the BYE can each be
    // checked at its own receiver.
    Sipp::Options regOptions;
    regOptions.scenario = "reg_twice.xml";
    regOptions.fill = {{"expires", "300"}};
    Sipp registrar(regOptions, root->path());
    auto callee = peer("callee_answer.xml");
    TestAccount registered(events);
    registered.create(accountConfig("sip:127.0.0.1:" + std::to_string(registrar.port())));
    ASSERT_TRUE(events.waitFor("reg 200 300")) << events.dump() << registrar.errors();
    // Declared after its account, the call is destroyed before it. Both are still alive when the
    // endpoint stops, so the shutdown itself has to end them.
    TestCall c(registered, events);
    c.makeCall(callee->uri(), pj::CallOpParam(true));
    ASSERT_TRUE(events.waitFor("state 5 200")) << events.dump() << callee->errors();
    // The flag tells the shutdown not to wait for responses. The requests must still go out, and
    // the exit codes of the two peers show that they did.
    stopEndpoint(PJSUA_DESTROY_NO_RX_MSG);
    EXPECT_EQ(callee->wait(), 0) << "the BYE reached the callee: " << callee->errors();
    EXPECT_EQ(registrar.wait(), 0) << "the unregistration reached the registrar: " << registrar.errors();
    std::vector<std::string> registers = registrar.received("REGISTER");
    ASSERT_EQ(registers.size(), 2u);
    // An Expires of 0 is how SIP removes a registration, so the second REGISTER is the
    // unregistration.
    EXPECT_EQ(headerOf(registers[1], "Expires"), "0");
}

// Raw bytes to one of the endpoint's ports.
void sendRaw(const std::string &address, const std::string &bytes, bool tcp) {
    std::string host = address.substr(0, address.rfind(':'));
    int port = std::stoi(address.substr(address.rfind(':') + 1));
    int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    // A failed ASSERT returns from this helper only, and the test that called it goes on with the
    // failure recorded.
    ASSERT_GE(fd, 0);
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (tcp) {
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    } else {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    close(fd);
}

TEST_F(CallTest, BadInputIsRefusedAndTheStackServesOn) {
    // The first sample needs an explicit length because it begins with a zero byte, which would
    // otherwise end it at once. The third announces a body of 900 bytes and carries five, and the
    // last is 60000 bytes, still within what one UDP datagram can hold.
    const std::vector<std::string> garbage = {
        std::string("\x00\x01\x02garbage\xff", 12),
        "INVITE sip:device@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKx\r\nFrom: <sip",
        "INVITE sip:device@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKy\r\nFrom: "
        "<sip:a@b>;tag=1\r\nTo: <sip:device@127.0.0.1>\r\nCall-ID: trunc\r\nCSeq: 1 INVITE\r\n"
        "Content-Type: application/sdp\r\nContent-Length: 900\r\n\r\nv=0\r\n",
        "SIP/2.0 200 OK\r\nCSeq: x\r\n\r\n",
        std::string(60000, 'A'),
    };
    // Each sample goes over both transports, because a datagram is a complete message while a TCP
    // stream has to be cut into messages by the receiver.
    for (const std::string &bytes : garbage) {
        sendRaw(localUdp(), bytes, false);
        sendRaw(localTcp(), bytes, true);
    }
    // No common codec: 488.
    const std::string pcmuOnly =
        "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=sipp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    auto noCodec = caller("caller_refused.xml", {{"code", "488"}, {"sdp", pcmuOnly}});
    // A zero exit code means that sipp's scenario ran through, including the refusal code it was
    // given to expect.
    EXPECT_EQ(noCodec->wait(), 0) << noCodec->errors();
    // A description that does not parse: 400.
    auto broken = caller("caller_refused.xml", {{"code", "400"}, {"sdp", "v=0\r\nthis is no description\r\nm=audio"}});
    EXPECT_EQ(broken->wait(), 0) << broken->errors();
    // Counted before the proper call below, so the zero covers the raw samples and both refused
    // descriptions.
    EXPECT_EQ(events.count("incoming"), 0u) << "refused before reaching the account";
    // And a proper call still goes through.
    auto good = caller("caller_basic.xml", {{"hold", "100"}});
    TestCall *c = incomingCall();
    ASSERT_NE(c, nullptr) << events.dump() << good->errors();
    c->answer(pj::CallOpParam(true));
    EXPECT_TRUE(events.waitFor("state 6")) << events.dump();
    EXPECT_EQ(good->wait(), 0) << good->errors();
}

TEST_F(CallTest, DtmfInfoWithABrokenBodyIsRefused) {
    auto sipp = caller("caller_info.xml",
                       {{"ctype", "application/dtmf-relay"}, {"body", "Signal=Z\r\nDuration=abc"}, {"answer", "400"}});
    TestCall *c = incomingCall();
    ASSERT_NE(c, nullptr) << events.dump() << sipp->errors();
    c->answer(pj::CallOpParam(true));
    // The good DTMF INFO after it is taken.
    ASSERT_TRUE(events.waitFor("dtmf info 5")) << events.dump() << sipp->errors();
    // The count is taken after the good INFO has been reported. That one follows the broken one,
    // so a callback for the broken body would already be in the log.
    EXPECT_EQ(events.count("info application/dtmf-relay Signal=Z"), 0u) << "refused before the callback";
    // The key may be other than a digit, such as "#". The call's end is awaited only after this
    // INFO has been sent.
    c->sendDTMFinInfo(c->getId(), "#", 100);
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors();
}

}  // namespace
}  // namespace pjsipx_test
