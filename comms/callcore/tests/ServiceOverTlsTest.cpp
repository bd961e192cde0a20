// The calling service on the real SIP engine, registering over TLS from
// 127.0.0.1:5061 through kamailio to a sipp registrar: the states and
// notifications its caller gets for a success and for a refused token.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>

#include "ServiceOverTls.h"

namespace callcore_test {
namespace {

// The journal is not cleared here, unlike in the fixtures' registerAt, so the exact comparison
// below covers initialisation, registration and shut-down in one sequence.
TEST_F(ServiceOverTls, TheDeviceRegistersAndShutdownUnregisters) {
    pjsipx_test::Sipp::Options options;
    options.scenario = "reg_twice.xml";
    // Matches the 300 seconds that registrarConfig asks for, so the registrar's answer grants the
    // lifetime the device requested.
    options.fill = {{"expires", "300"}};
    // Built before kamailio, which takes sipp's port as the address to relay to.
    pjsipx_test::Sipp sipp(options, root_);
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2", pki->leaf("kamailio", "127.0.0.2"), sipp.port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    initializeOverTls();
    service->configureRegistrar(registrarConfig(kamailio.port()));
    ASSERT_TRUE(heardLine("state Registered")) << log.dump() << sipp.errors();
    service->shutdown();
    // shutdown has to come before this wait: the scenario takes two REGISTERs, and the second is
    // sent by the shut-down.
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    // The first entry comes from initializeOverTls. The shut-down goes from Registered straight to
    // Uninitialized: a "state Unregistered" in between would make the list differ.
    EXPECT_EQ(heard(), Lines({"state Unregistered", "state Registered", "state Uninitialized"}));
    std::vector<std::string> registers = sipp.received("REGISTER");
    ASSERT_EQ(registers.size(), 2u) << sipp.trace();
    EXPECT_EQ(pjsipx_test::headerOf(registers[0], "X-authtoken"), "token-1");
    // In SIP a REGISTER with Expires 0 removes the binding, so the second request is told from a
    // mere refresh by this header alone.
    EXPECT_EQ(pjsipx_test::headerOf(registers[1], "Expires"), "0") << "unregistered at shut-down";
}

// A 403 to the REGISTER must reach the listener as an error, a return to Unregistered and then a
// request for a fresh token, in that order.
TEST_F(ServiceOverTls, ARefusedTokenEndsUnregisteredAndAsksForANewOne) {
    pjsipx_test::Sipp::Options options;
    options.scenario = "reg_refuse.xml";
    options.fill = {{"code", "403"}, {"reason", "Forbidden"}};
    pjsipx_test::Sipp sipp(options, root_);
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2", pki->leaf("kamailio-403", "127.0.0.2"), sipp.port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    initializeOverTls();
    service->configureRegistrar(registrarConfig(kamailio.port()));
    // Waits for the last line of the expected sequence, so the lines before it are already in the
    // journal when the whole list is compared.
    ASSERT_TRUE(heardLine("expiring 0")) << log.dump() << sipp.errors();
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    // The two "state Unregistered" lines have different causes: the first is the end of
    // initialisation, the second follows the refusal. The 403 shows up twice in the error line, as
    // the code after 906 and inside the text.
    EXPECT_EQ(heard(), Lines({"state Unregistered", "error  906/403 Failed to register, internalErrorCode: 403",
                              "state Unregistered", "expiring 0"}));
    EXPECT_EQ(service->getState(), Unregistered);
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

TEST_F(IncomingThroughTheService, TheDeviceRingsAndRefusesEachWay) {
    // An ASSERT inside registerAt leaves just that helper. The wrapper stops the test as well, so
    // that it does not go on without a registration.
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-refuse"));
    // One way to refuse: `code` is the SIP status the caller's scenario is filled with, `refuse`
    // the action on the ringing call, and `heard` the full journal line of the call's listener,
    // since this fixture's callHeard compares whole lines.
    struct Case {
        const char *name;
        const char *code;
        std::function<void(CallInterface &)> refuse;
        const char *heard;
    };
    // The status depends on the method used, not on the reason passed: reject() gives 486 and is
    // heard as Busy, while hangup() with THIS_DEVICE gives 480 and is heard as Rejected 913,
    // although its params say Busy. The detailed reason "elsewhere" comes through to the listener
    // unchanged.
    const Case cases[] = {
        {"reject", "486", [](CallInterface &call) { call.reject(); }, "hangup Busy 0  state 3"},
        {"dismissed here", "480",
         [](CallInterface &call) {
             CallInterface::HangupParams params;
             params.requestType = CallInterface::THIS_DEVICE;
             params.reason = Busy;
             params.detailedReason = "elsewhere";
             call.hangup(params);
         },
         "hangup Rejected 913 elsewhere state 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds use the call id svc-in-1 and the same two recorders. With the first round's
        // lines left in, the waits for "added svc-in-1" and "ringing" would succeed at once,
        // before the second INVITE had arrived.
        listener.journal.clear();
        callListener.journal.clear();
        auto sipp = caller("caller_refused_by_device.xml", {{"code", c.code}});
        SharedPtr<CallInterface> call = awaitCall("svc-in-1");
        ASSERT_TRUE(call);
        call->notifyRinging({});
        // Refusing after the ringing has been reported makes sure that the caller gets its 180
        // before the final status, which the count of 180s below relies on.
        ASSERT_TRUE(callHeard("ringing"));
        c.refuse(*call);
        ASSERT_TRUE(callHeard(c.heard)) << log.dump();
        EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
        EXPECT_EQ(sipp->received("SIP/2.0 180").size(), 1u);
        // The next round reuses the id, so the service must have dropped this call before another
        // INVITE brings it in again.
        ASSERT_TRUE(heardLine("removed svc-in-1"));
        call = SharedPtr<CallInterface>();
    }
}

// The first call is left ringing and unanswered while the second arrives: a call that is not yet
// active already blocks another one.
TEST_F(IncomingThroughTheService, ASecondInviteDuringACallIsBusy) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-busy"));
    auto first = caller("caller_refused_by_device.xml", {{"code", "486"}});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    call->notifyRinging({});
    // This scenario gets no help from the test: the service itself must answer 486, with no
    // listener or reject() involved.
    auto second = caller("caller_refused_at_once.xml", {{"code", "486"}});
    EXPECT_EQ(second->wait(), 0) << second->errors() << second->trace();
    ASSERT_TRUE(heardLine("error svc-in-2 912/912 incoming call is not allowed."));
    // The first call is still there after the second was turned away, and can be refused in the
    // normal way.
    call->reject();
    EXPECT_EQ(first->wait(), 0) << first->errors() << first->trace();
    ASSERT_TRUE(heardLine("removed svc-in-1"));
    // The refused INVITE appears as an error with its own id, svc-in-2, and has neither an "added"
    // nor a "removed" line. The list starts at the first call because registerAt cleared the
    // journal.
    EXPECT_EQ(heard(),
              Lines({"added svc-in-1", "error svc-in-2 912/912 incoming call is not allowed.", "removed svc-in-1"}));
}

TEST_F(IncomingThroughTheService, AnAnsweredCallEndsWithTheCallersBye) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-answer"));
    auto sipp = caller("caller_hangs_up_after_answer.xml", {});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    call->notifyRinging({});
    call->accept(CallInterface::AcceptParams());
    ASSERT_TRUE(callHeard("accepted"));
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    // The test does nothing to end the call: the removal is brought about by the caller's BYE.
    ASSERT_TRUE(heardLine("removed svc-in-1")) << log.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    Lines heardByCall = callListener.journal.lines();
    // Ringing, accepted and the hang-up, which is why the hang-up is looked up at index 2 below.
    ASSERT_EQ(heardByCall.size(), 3u);
    // rfind with position 0 returns 0 just when the line starts with the text, so the fields after
    // the reason are left open.
    EXPECT_EQ(heardByCall[2].rfind("hangup Remote_Hangup", 0), 0u) << heardByCall[2];
    // The answer carries the headers the INVITE asked the device to send.
    std::vector<std::string> answers = sipp->received("SIP/2.0 200");
    // A 200 to the caller's BYE can be in this list too. The answer to the INVITE comes before it,
    // so the headers are read from the front entry.
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(pjsipx_test::headerOf(answers.front(), "X-Orlin-CallId"), "svc-in-1");
    EXPECT_EQ(pjsipx_test::headerOf(answers.front(), "X-Orlin-CallerId"), "caller-8");
}

// INFO requests travel both ways in this call: the caller's carry caller ids, the device's carry
// tones. sipp's received() lists what came from the device, so the caller's own INFOs do not count
// in it.
TEST_F(IncomingThroughTheService, CallerIdInfoAndDtmfBySipInfo) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-dtmf"));
    auto sipp = caller("caller_answered_by_device.xml", {{"dtmf_answer", "200 OK"}});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    call->notifyRinging({});
    call->accept(CallInterface::AcceptParams());
    ASSERT_TRUE(callHeard("accepted"));
    // The caller's two caller-id INFOs: one understood (it names a second
    // call, which the call leaves alone), one without a name.
    ASSERT_TRUE(log.waitFor("Second incoming call is not handled")) << log.dump();
    // The 400 is the device's answer to the INFO without a name. Both caller-id INFOs have been
    // dealt with before the first tone is sent.
    ASSERT_TRUE(
        port::testing::eventually([&] { return sipp->received("SIP/2.0 400").size() == 1; }, std::chrono::seconds(15)))
        << sipp->trace();
    std::vector<CallInterface::DtmfSignalInfo> tones = {{"1", 120}, {"#", 200}, {"9", 80}};
    // getCallByCallId hands out the interface, and the tones are sent through Call. The cast is
    // unchecked and relies on the service creating its calls as Call objects.
    static_cast<Call *>(call.get())->sendDtmfTones(tones, CallInterface::SIGNALING);
    // One notification covers the whole request, with the signals joined in the order given: "1",
    // "#" and "9" become "1#9".
    ASSERT_TRUE(callHeard("tones sent 1#9"));
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    std::vector<std::string> infos = sipp->received("INFO");
    // One INFO per tone, sent in the order of the request: the second entry {"#", 200} must arrive
    // second, with the body lines Signal=# and Duration=200.
    ASSERT_EQ(infos.size(), 3u);
    const char *const expected[] = {"Signal=1\r\nDuration=120", "Signal=#\r\nDuration=200", "Signal=9\r\nDuration=80"};
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(pjsipx_test::headerOf(infos[i], "Content-Type"), "application/dtmf-relay");
        // Searches within the body instead of comparing it whole, so a line end after the duration
        // does not matter.
        EXPECT_NE(pjsipx_test::bodyOf(infos[i]).find(expected[i]), std::string::npos) << infos[i];
    }
    ASSERT_TRUE(callHeard("hangup Remote_Hangup 200  state 3")) << "the caller's BYE";
    ASSERT_TRUE(heardLine("removed svc-in-1"));
}

TEST_F(IncomingThroughTheService, ShutdownEndsTheActiveCallFirstAndInitialisesAgain) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-shutdown"));
    auto sipp = caller("caller_awaits_bye.xml", {});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    // Accepted without notifyRinging, so this call's listener hears two lines in all, "accepted"
    // and the hang-up, as counted below.
    call->accept(CallInterface::AcceptParams());
    ASSERT_TRUE(callHeard("accepted"));
    // The caller's ACK has confirmed the dialog: a BYE can follow its route.
    ASSERT_TRUE(log.waitFor("onCallState state: 5")) << log.dump();
    service->shutdown();
    // shutdown returned: the call had ended, its BYE answered, before the
    // signalling went.
    EXPECT_TRUE(log.contains("shutdown: Waiting for possible calls to finish hanging up. Calls remaining = 1"));
    EXPECT_TRUE(service->getCalls().empty());
    // The scenario waits for a BYE, so its clean end shows that the shut-down ended the dialog at
    // the peer and not just inside the service.
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    EXPECT_EQ(sipp->received("BYE").size(), 1u);
    Lines heardByCall = callListener.journal.lines();
    ASSERT_EQ(heardByCall.size(), 2u);
    EXPECT_EQ(heardByCall[1].rfind("hangup Local_Hangup", 0), 0u) << heardByCall[1];
    // The order matters: the call is removed while the service is still up, and Uninitialized
    // comes last. A listener can therefore clean up its call before the service reports that it is
    // gone.
    EXPECT_EQ(heard(), Lines({"added svc-in-1", "removed svc-in-1", "state Uninitialized"}));
    // The same service object must come up again after a shut-down. The helper itself asserts that
    // it reaches Unregistered.
    initializeOverTls();
}

// Two SIP dialogs serve one call here. The second INVITE carries the id of the active call, so it
// is neither refused as busy nor announced as a new call, and the listener registered on the first
// dialog goes on hearing the call.
TEST_F(IncomingThroughTheService, APeerReconnectingWithANewInviteTakesOverTheCall) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-reconnect"));
    auto first = caller("caller_awaits_bye.xml", {});
    SharedPtr<CallInterface> call = awaitCall("svc-in-1");
    ASSERT_TRUE(call);
    call->notifyRinging({});
    call->accept(CallInterface::AcceptParams());
    ASSERT_TRUE(callHeard("accepted"));
    // The peer lost its network and calls again with the call's id.
    auto second = caller("caller_reconnects.xml", {});
    ASSERT_TRUE(callHeard("reconnect 0 1 answered")) << log.dump();
    // The first caller finishes on the device's BYE, while the call itself goes on over the second
    // dialog until that peer hangs up.
    EXPECT_EQ(first->wait(), 0) << first->errors() << first->trace();
    EXPECT_EQ(first->received("BYE").size(), 1u) << "the old dialog ended";
    ASSERT_TRUE(heardLine("removed svc-in-1")) << log.dump();
    EXPECT_EQ(second->wait(), 0) << second->errors() << second->trace();
    Lines heardByCall = callListener.journal.lines();
    ASSERT_EQ(heardByCall.size(), 4u) << "ringing, accepted, reconnected, the peer's hang-up";
    EXPECT_EQ(heardByCall[3].rfind("hangup Remote_Hangup", 0), 0u) << heardByCall[3];
    EXPECT_EQ(heard(), Lines({"added svc-in-1", "removed svc-in-1"})) << "one call throughout";
    // The old dialog's end is no disconnection of the call: only the
    // peer's final BYE is marked (once the stack has reported it).
    const std::string disconnected = "TimeSnapshotEvent for event CALL_DISCONNECTED";
    // First waits for one mark, then demands exactly one: had the end of the old dialog been
    // marked as well, the count would be 2.
    EXPECT_TRUE(port::testing::eventually([&] { return log.count(disconnected) >= 1; }));
    EXPECT_EQ(log.count(disconnected), 1u);
    bool measured = false;
    // Looks for one published event that has the counter with the value 0. count() is tested first
    // because at() throws on a missing key, and `measured ||` keeps an earlier find when later
    // events lack the counter.
    for (const Published &event : published()) {
        measured = measured || (event.counters.count("handle_reconnect_failed") == 1 &&
                                event.counters.at("handle_reconnect_failed") == 0);
    }
    EXPECT_TRUE(measured);
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

// Outgoing calls through the service: kamailio relays the REGISTER and the
// INVITE to a sipp registrar and callee.
class OutgoingThroughTheService : public ServiceOverTls {
protected:
    // Gives the full path to a scenario in this suite's own data, where the registration tests
    // pass a bare file name. sipp counts calls by their Call-ID: the REGISTER is one and the
    // INVITE the other, hence 2, and wait() can return once both are through.
    std::unique_ptr<pjsipx_test::Sipp> callee(const std::string &scenario) {
        pjsipx_test::Sipp::Options options;
        options.scenario = std::string(CALLCORE_TEST_DATA) + "/sipp/" + scenario;
        options.calls = 2;
        return std::make_unique<pjsipx_test::Sipp>(options, root_);
    }
    // Must run before outgoing(), which reads the port from the kamailio created here. The callee
    // must exist even earlier, as kamailio relays to its port.
    void registerAt(pjsipx_test::Sipp &sipp, const std::string &name) {
        kamailio.reset(new pjsipx_test::Kamailio(root_, "127.0.0.2", pki->leaf(name, "127.0.0.2"), sipp.port()));
        ASSERT_TRUE(kamailio->ready()) << kamailio->log();
        initializeOverTls();
        service->configureRegistrar(registrarConfig(kamailio->port()));
        ASSERT_TRUE(heardLine("state Registered")) << log.dump() << sipp.errors();
        listener.journal.clear();
    }
    // The callee's address is kamailio's own port, so the INVITE takes the same way to sipp as the
    // REGISTER did. Dereferences kamailio, so registerAt has to come first.
    BeginCallParams outgoing() {
        BeginCallParams params;
        params.callId = "out-1";
        params.provider = "VESPERA";
        params.caller.uri = "sips:device@127.0.0.1";
        params.caller.providerSpecifiedId = "caller-1";
        params.callee.uri = "sips:callee@127.0.0.2:" + std::to_string(kamailio->port());
        params.callee.providerSpecifiedId = "callee-1";
        params.tracer = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)
                            ->createSpanTrace("out-1", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING,
                                              spanTrace::CALLER, {});
        return params;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A call that
    // was not found comes back as a null pointer, which the tests check before going on. What the
    // call reported before the listener was registered is not in callListener's journal.
    SharedPtr<CallInterface> awaitCall() {
        EXPECT_TRUE(heardLine("added out-1")) << log.dump();
        SharedPtr<CallInterface> call = service->getCallByCallId("out-1");
        if (call) call->registerCallListener(&callListener);
        return call;
    }
    // Matches the start of a line, unlike the incoming fixture's callHeard: "hangup Local_Hangup"
    // is found whatever code and state follow it.
    bool callHeard(const std::string &prefix) {
        return port::testing::eventually(
            [&] {
                for (const auto &heard : callListener.journal.lines()) {
                    if (heard.rfind(prefix, 0) == 0) return true;
                }
                return false;
            },
            std::chrono::seconds(15));
    }
    std::unique_ptr<pjsipx_test::Kamailio> kamailio;
    RecordingCallListener callListener;
};

// The callee sends 180 more than once before it answers. The service must pass on the first and
// swallow the repeat.
TEST_F(OutgoingThroughTheService, ARepeatedRingingRingsOnceAndTheDeviceHangsUp) {
    auto sipp = callee("registrar_and_answering_callee.xml");
    ASSERT_NO_FATAL_FAILURE(registerAt(*sipp, "kamailio-svc-out"));
    service->beginCall(outgoing());
    SharedPtr<CallInterface> call = awaitCall();
    ASSERT_TRUE(call);
    ASSERT_TRUE(callHeard("accepted")) << log.dump() << sipp->trace();
    call->hangup(CallInterface::HangupParams());
    ASSERT_TRUE(callHeard("hangup Local_Hangup")) << log.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    Lines heard = callListener.journal.lines();
    // The listener came after the call was added: the first ringing may
    // have gone before it, the second never reaches it.
    size_t ringings = std::count(heard.begin(), heard.end(), std::string("ringing"));
    EXPECT_LE(ringings, 1u);
    // The log does not depend on when the listener was registered, so it gives the exact count
    // that the journal cannot.
    EXPECT_EQ(log.count("Notifying listeners of ringing, callId: out-1"), 1u);
    EXPECT_TRUE(log.contains("Do not notify listeners of ringing due to multiple 180 response from remote"));
    std::vector<std::string> invites = sipp->received("INVITE");
    // A single INVITE got through, so the headers checked next belong to the one request of this
    // call.
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(pjsipx_test::headerOf(invites[0], "X-Orlin-CallId"), "out-1");
    EXPECT_EQ(pjsipx_test::headerOf(invites[0], "X-Orlin-CalleeId"), "callee-1");
    EXPECT_EQ(sipp->received("BYE").size(), 1u);
    ASSERT_TRUE(heardLine("removed out-1"));
}

TEST_F(OutgoingThroughTheService, AutoCancelSendsCancelAndReportsTimedout) {
    auto sipp = callee("registrar_and_cancelled_callee.xml");
    ASSERT_NO_FATAL_FAILURE(registerAt(*sipp, "kamailio-svc-cancel"));
    service->beginCall(outgoing());
    SharedPtr<CallInterface> call = awaitCall();
    ASSERT_TRUE(call);
    // Waits on the log and not on the listener, which may have been registered after the ringing.
    // The wait is needed because SIP allows a CANCEL only after a provisional response to the
    // INVITE.
    ASSERT_TRUE(port::testing::eventually([&] { return log.contains("Notifying listeners of ringing, callId: out-1"); },
                                          std::chrono::seconds(15)))
        << sipp->trace();
    // The auto-cancel time has come (the token alarm is the other timer).
    timer.fireAll();
    // 487 is the SIP status that ends a cancelled INVITE. The listener hears it as Timedout and
    // not as a local hang-up, since the timer and not the user ended the call.
    ASSERT_TRUE(callHeard("hangup Timedout 487")) << log.dump();
    EXPECT_EQ(sipp->wait(), 0) << sipp->errors() << sipp->trace();
    EXPECT_EQ(sipp->received("CANCEL").size(), 1u);
    ASSERT_TRUE(heardLine("removed out-1"));
}

}  // namespace
}  // namespace callcore_test

namespace callcore_test {
namespace {

// The two tones are far apart and 1000 is no multiple of 440, so the share measured at one is not
// raised by the other or its overtones.
constexpr double kDeviceTone = 1000;  // what the device's capture file holds
constexpr double kPeerTone = 440;     // what baresip sends
// The rate of the capture file. The checks do not assume it for the recordings but take the rate
// from each WAV file they read.
constexpr unsigned kWavRate = 16000;

// Calls to baresip: the device, registered at kamailio, calls baresip's TLS
// address with SDES-keyed SRTP, its audio on the stack's WAV devices.
class CallsWithBaresip : public IncomingThroughTheService {
protected:
    void SetUp() override {
        IncomingThroughTheService::SetUp();
        // initializeOverTls reads this flag, and registerAt calls that, so setting it here is
        // early enough for each test of the fixture.
        wavAudio = true;
        // mkdir creates one level at a time, so the parent comes first. capture.wav has to be in
        // place before the service opens its sound devices.
        mkdir((root_ + "/data").c_str(), 0755);
        mkdir((root_ + "/data/pjsipx").c_str(), 0755);
        pjsipx_test::writeToneWav(root_ + "/data/pjsipx/capture.wav", kWavRate, kDeviceTone, 30.0);
    }
    std::unique_ptr<pjsipx_test::Baresip> baresip() {
        peerCert = pki->leaf("peer", "127.0.0.1");
        pjsipx_test::Baresip::Options options;
        options.toneHz = kPeerTone;
        // Makes SRTP mandatory at baresip: a call without media encryption would not be
        // established, so an accepted one shows that the keys were agreed.
        options.mediaenc = "srtp-mand";
        options.certificate = peerCert.combined;
        // The peer's certificate comes from the same authority whose file the service is given as
        // root, so the two ends can verify each other over TLS.
        options.caFile = pki->caFile();
        return std::make_unique<pjsipx_test::Baresip>(options, root_);
    }
    // Starts the call and returns it with the listener attached, or null after a recorded failure
    // when the service does not know "out-b".
    SharedPtr<CallInterface> callTo(const pjsipx_test::Baresip &peer) {
        BeginCallParams params;
        params.callId = "out-b";
        params.provider = "VESPERA";
        params.caller.uri = "sips:device@127.0.0.1";
        params.caller.providerSpecifiedId = "caller-1";
        params.callee.uri = peer.uri(true);
        params.callee.providerSpecifiedId = "callee-1";
        params.tracer = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)
                            ->createSpanTrace("out-b", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING,
                                              spanTrace::CALLER, {});
        service->beginCall(params);
        EXPECT_TRUE(heardLine("added out-b")) << log.dump();
        SharedPtr<CallInterface> call = service->getCallByCallId("out-b");
        if (call) call->registerCallListener(&callListener);
        return call;
    }
    // The device has played `seconds` of what it heard: the media flows.
    bool played(double seconds) {
        return port::testing::eventually(
            [&] {
                // Stays 0 as long as the file has no readable header, for instance before the
                // device has begun to play.
                unsigned rate = 0;
                size_t samples = pjsipx_test::readWav(playback(), &rate).size();
                // Without the check on rate the limit would be 0 samples. With a file at 16000 Hz,
                // played(2.0) needs more than 32000 samples. The file is read anew on each poll,
                // as it grows during the call.
                return rate > 0 && samples > size_t(seconds * rate);
            },
            std::chrono::seconds(20));
    }
    std::string playback() const { return root_ + "/data/pjsipx/playback.wav"; }
    // Compares the start of the line, because the inherited callHeard wants the whole line and the
    // hang-up carries more fields after its reason.
    bool hungUpHere() {
        return port::testing::eventually(
            [&] {
                for (const auto &heard : callListener.journal.lines()) {
                    if (heard.rfind("hangup Local_Hangup", 0) == 0) return true;
                }
                return false;
            },
            std::chrono::seconds(15));
    }
    pjsipx_test::TestPki::Leaf peerCert;
};

TEST_F(CallsWithBaresip, AudioCrossesBothWaysThroughTheWavFiles) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-baresip-audio"));
    auto peer = baresip();
    SharedPtr<CallInterface> call = callTo(*peer);
    ASSERT_TRUE(call);
    ASSERT_TRUE(callHeard("accepted")) << log.dump() << peer->log();
    // Long enough of both tones: the playback file grows as the device
    // plays what it hears.
    ASSERT_TRUE(played(2.0)) << peer->log();
    call->hangup(CallInterface::HangupParams());
    ASSERT_TRUE(hungUpHere()) << log.dump();
    ASSERT_TRUE(peer->waitLog("terminated")) << peer->log();
    // The peer is stopped before its decoded file is read, so the file no longer changes during
    // the measurement.
    peer->stop();
    unsigned rate = 0;
    std::vector<int16_t> heard = pjsipx_test::readWav(playback(), &rate);
    // More than one second of sound, since the rate is the number of samples in a second. A
    // missing file fails here too, with 0 not greater than 0.
    ASSERT_GT(heard.size(), size_t(rate));
    EXPECT_GT(pjsipx_test::toneShare(heard, rate, kPeerTone), 0.5) << "the device played the peer's tone";
    // Next to none of the device's own tone may be in its playback: otherwise it would be hearing
    // its capture file and not the peer.
    EXPECT_LT(pjsipx_test::toneShare(heard, rate, kDeviceTone), 0.05);
    unsigned peerRate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer->decodedFile(), &peerRate);
    ASSERT_GT(peerHeard.size(), size_t(peerRate)) << peer->decodedFile();
    EXPECT_GT(pjsipx_test::toneShare(peerHeard, peerRate, kDeviceTone), 0.5) << "the peer decoded the device's tone";
}

// RFC 4733 events from the stack's media, over the SDES-keyed call.
TEST_F(CallsWithBaresip, DtmfOverTheMediaIsHeardAtBaresip) {
    ASSERT_NO_FATAL_FAILURE(registerAt("kamailio-svc-baresip-dtmf"));
    auto peer = baresip();
    SharedPtr<CallInterface> call = callTo(*peer);
    ASSERT_TRUE(call);
    ASSERT_TRUE(callHeard("accepted")) << log.dump() << peer->log();
    // Half a second of played audio shows that the media runs. The tones travel in the same stream
    // and could not be sent before.
    ASSERT_TRUE(played(0.5)) << peer->log();
    // The stack's media takes one tone per request.
    for (const char *digit : {"1", "9", "#"}) {
        std::vector<CallInterface::DtmfSignalInfo> tone = {{digit, 120}};
        // Called without a type, so the default applies and the tones go through the media. The
        // SIP INFO test passes SIGNALING instead.
        static_cast<Call *>(call.get())->sendDtmfTones(tone);
        EXPECT_TRUE(callHeard(std::string("tones sent ") + digit)) << log.dump();
        // "end=1" is the end mark of an RFC 4733 event, so the tone has arrived completely before
        // the next round sends another one.
        EXPECT_TRUE(peer->waitLog(std::string("received event: '") + digit + "' (end=1)")) << digit << peer->log();
    }
    call->hangup(CallInterface::HangupParams());
    ASSERT_TRUE(hungUpHere()) << log.dump();
}

}  // namespace
}  // namespace callcore_test
