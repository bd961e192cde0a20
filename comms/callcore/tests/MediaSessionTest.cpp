// Calls with a media session, through the service's test entry for a
// media session manager: the session's offer places the INVITE, an answer
// waits for the user, ICE and its timers, trickled candidates and SDP
// updates, DTMF, the media's stop ending the call, and the drop-in video
// effect. The session's reports come from a thread of the test's.
#include <gtest/gtest.h>

#include <thread>

#include "ServiceFakes.h"

namespace callcore_test {
namespace {

const char kOffer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=session\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/SAVP 96\r\na=rtpmap:96 opus/48000/2\r\n";

// Records what the call asks of it; its reports are the test's.
class RecordingSession : public MediaSessionInterface {
public:
    void initialize(const std::string &callId, const std::string &, bool isIncoming,
                    MediaSessionListenerInterface *l, const MediaSessionConfig &config, bool isDropIn,
                    SharedPtr<spanTrace::SpanTrace>) override {
        listener = l;
        journal.add("initialize " + callId + (isIncoming ? " in" : " out") + (isDropIn ? " dropin" : "") + " " +
                    config.srtpKeying);
    }
    bool supportsDtmf() override { return dtmf; }
    void insertDtmf(const std::string &tones, int durationMs, int gap) override {
        journal.add("insertDtmf " + tones + " " + std::to_string(durationMs) + " " + std::to_string(gap));
    }
    void setMediaRelayInfo(const TurnServerInfo &relay) override { journal.add("relay " + relay.server); }
    void prepareReconnect() override { journal.add("prepareReconnect"); }
    void start(SharedPtr<Sdp> offer) override { journal.add(std::string("start") + (offer ? " offer" : "")); }
    void stop() override { journal.add("stop"); }
    void accept(bool video) override { journal.add(std::string("accept ") + (video ? "1" : "0")); }
    void notifyCallActive() override { journal.add("active"); }
    void setVolume(double volume) override { journal.add("volume " + std::to_string(volume)); }
    MediaStatus getMediaStatus() override { return MediaStatus(); }
    void resetRemoteSignaling(bool) override { journal.add("reset"); }
    bool setRemoteSdp(SharedPtr<Sdp>, int32_t type) override {
        journal.add("remote sdp " + std::to_string(type));
        return true;
    }
    void notifyAnswerSent() override { journal.add("answer sent"); }
    void setRemoteAudioState(bool on, MediaStateChangeTrigger) override {
        journal.add(std::string("remote audio ") + (on ? "1" : "0"));
    }
    void setLocalAudioState(bool on, MediaStateChangeTrigger) override {
        journal.add(std::string("local audio ") + (on ? "1" : "0"));
    }
    void setLocalVideoState(bool on, MediaStateChangeTrigger) override {
        journal.add(std::string("local video ") + (on ? "1" : "0"));
    }
    void setLocalVideoCapability(bool on) override { journal.add(std::string("capability ") + (on ? "1" : "0")); }
    void reconnect(SharedPtr<Sdp>, bool isNew) override { journal.add(std::string("reconnect ") + (isNew ? "1" : "0")); }
    void switchCamera() override { journal.add("switch camera"); }
    void requestMediaStats() override { journal.add("stats"); }
    bool wasIceEverConnected() override { return true; }
    bool isIceConnected() override { return false; }
    void startIceTrickling() override { journal.add("trickle"); }
    void stopIceTrickling() override { journal.add("stop trickle"); }
    void addRemoteIceCandidates(SharedPtr<Sdp>) override { journal.add("candidates"); }
    void enableVideoEffects() override { journal.add("effects on"); }
    void applyVideoEffect(const std::string &command) override {
        journal.add(command == FrimbleVideoEffectController::fadeOutCommand() ? "effect fade"
                    : command == FrimbleVideoEffectController::endCommand() ? "effect end"
                                                                            : "effect full");
    }
    void disableVideoEffects() override { journal.add("effects off"); }

    // A report from the session's own thread.
    void report(std::function<void(MediaSessionListenerInterface &)> what) {
        std::thread([&] { what(*listener); }).join();
    }
    MediaSessionListenerInterface *listener = nullptr;
    bool dtmf = true;
    Journal journal;
};

class RecordingManager : public MediaSessionManagerInterface {
public:
    SharedPtr<MediaSessionInterface> createMediaSession(CallInterface::Origin, const MediaSessionConfig &) override {
        session = SharedPtr<RecordingSession>(new RecordingSession());
        return session;
    }
    void warmup(const WarmupParams &params, uint32_t ms, const DeviceCallingServiceInterface::MediaParams &) override {
        journal.add("warmup " + params.callId + " " + std::to_string(ms));
    }
    void setMediaFrameworkConfig(const MediaFrameworkConfig &config) override {
        journal.add("framework " + config.frameworkSetting1);
    }
    MediaFrameworkConfig getMediaFrameworkConfig() override { return MediaFrameworkConfig(); }
    SharedPtr<RecordingSession> session;
    Journal journal;
};

class MediaSessionTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        manager = SharedPtr<RecordingManager>(new RecordingManager());
        static_cast<DeviceCallingService *>(service)->setMediaSessionManagerForTesting(manager);
        initializeRegistered();
        listener.journal.clear();
    }
    void TearDown() override {
        // The session answers the stop of a call still running.
        service->hangupAllCalls();
        settle();
        if (manager->session) manager->session->report([](MediaSessionListenerInterface &l) { l.onMediaStopped(); });
        ServiceTest::TearDown();
    }
    SharedPtr<CallInterface> incoming(bool dropIn = false) {
        SharedPtr<Participant> local(new Participant("me", "sip:me", "me"));
        SharedPtr<Participant> remote(new Participant("them", "sip:them", "them"));
        SharedPtr<CallInfo> info(new CallInfo("Provider", CallInterface::CALLEE, local, remote, MediaRelayInfo(),
                                              {{"X-Orlin-CallId", "in-1"}}, {}, dropIn, false, "", {}, false,
                                              RTCP_MUX_NEGOTIATE, MAXBUNDLE));
        engine->reportIncoming("in-1", info);
        settle();
        SharedPtr<CallInterface> call = service->getCallByCallId("in-1");
        if (call) call->registerCallListener(&callListener);
        return call;
    }
    SharedPtr<FakePjsipCall> sipCall(size_t index = 0) { return engine->sipCalls().at(index); }
    // What the listener heard of the call map (the token alarm fires too
    // when the test says time has come).
    Lines callMap() {
        Lines lines;
        for (const auto &line : heard()) {
            if (line.rfind("added", 0) == 0 || line.rfind("removed", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    void report(std::function<void(MediaSessionListenerInterface &)> what) {
        manager->session->report(std::move(what));
        settle();
    }
    static MediaSessionListenerInterface::SdpParams sdp(int32_t type) {
        return MediaSessionListenerInterface::SdpParams{SharedPtr<Sdp>(new Sdp(kOffer)), type};
    }
    SharedPtr<RecordingManager> manager;
    RecordingCallListener callListener;
};

TEST_F(MediaSessionTest, TheOutgoingInviteWaitsForTheSessionsOffer) {
    BeginCallParams params;
    params.callId = "out-1";
    service->beginCall(params);
    settle();
    ASSERT_TRUE(manager->session);
    EXPECT_EQ(manager->session->journal.lines(), Lines({"initialize out-1 out SDES", "relay ", "start"}));
    EXPECT_EQ(sipCall()->journal.lines(), Lines{"acoustic 0"}) << "no INVITE yet";
    report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(0)); });
    EXPECT_EQ(sipCall()->journal.lines(), Lines({"acoustic 0", "message 0"}));
    EXPECT_EQ(timer.lastDelay(), 60000u) << "the auto-cancel time starts again with the offer";
}

TEST_F(MediaSessionTest, AnAnswerIsHeldUntilTheUserAccepts) {
    SharedPtr<CallInterface> call = incoming();
    ASSERT_TRUE(call);
    // An INVITE without an offer: the session makes the offer, SDES keyed.
    EXPECT_EQ(manager->session->journal.lines(), Lines({"initialize in-1 in SDES", "relay ", "start"}));
    report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(1)); });
    EXPECT_EQ(sipCall()->journal.lines(), Lines{"acoustic 0"}) << "held";
    CallInterface::AcceptParams params;
    params.videoEnabled = true;
    call->accept(params);
    settle();
    EXPECT_EQ(sipCall()->journal.lines(), Lines({"acoustic 0", "message 1", "answer 200 X-Orlin-CallId=in-1"}));
    EXPECT_EQ(callListener.journal.lines(), Lines{"accepted"});
    Lines ops = manager->session->journal.lines();
    EXPECT_EQ(Lines(ops.begin() + 3, ops.end()), Lines({"accept 1", "answer sent", "active"}));
}

TEST_F(MediaSessionTest, IceDisconnectedForTwentySecondsEndsTheCall) {
    SharedPtr<CallInterface> call = incoming();
    ASSERT_TRUE(call);
    call->accept(CallInterface::AcceptParams());
    report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(1)); });
    ASSERT_EQ(call->getState(), CallInterface::ACTIVE);
    report([](MediaSessionListenerInterface &l) { l.onIceDisconnected(); });
    EXPECT_EQ(timer.lastDelay(), 20000u);
    // An ICE failure while the timer runs waits for it.
    report([](MediaSessionListenerInterface &l) { l.onIceFailed(); });
    EXPECT_TRUE(log.contains("Auto disconnect timer has been started, do not hang up the call"));
    EXPECT_EQ(call->getState(), CallInterface::ACTIVE);
    timer.fireAll();  // the statistics timer fires too: it asks the session
    settle();
    EXPECT_EQ(callListener.journal.lines(),
              Lines({"accepted", "error 902/902 ICE disconnected, internalErrorCode - 902"}));
    EXPECT_EQ(callMap(), Lines{"added in-1"}) << "the call stays until the media stops";
    report([](MediaSessionListenerInterface &l) { l.onMediaStopped(); });
    EXPECT_EQ(callMap(), Lines({"added in-1", "removed in-1"}));
    manager->session = SharedPtr<RecordingSession>();
}

TEST_F(MediaSessionTest, IceThatFailsOrComesBack) {
    SharedPtr<CallInterface> call = incoming();
    ASSERT_TRUE(call);
    call->accept(CallInterface::AcceptParams());
    report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(1)); });
    report([](MediaSessionListenerInterface &l) { l.onIceDisconnected(); });
    report([](MediaSessionListenerInterface &l) { l.onIceConnected(); });
    EXPECT_EQ(timer.pending(), 2u) << "the statistics timer and the token alarm are left";
    report([](MediaSessionListenerInterface &l) { l.onIceFailed(); });
    EXPECT_EQ(callListener.journal.lines(), Lines({"accepted", "error 908/908 ICE failed, internalErrorCode - 908"}));
}

TEST_F(MediaSessionTest, CandidatesUpdatesAndDtmfGoThroughTheChannelAndTheSession) {
    SharedPtr<CallInterface> call = incoming();
    ASSERT_TRUE(call);
    call->accept(CallInterface::AcceptParams());
    report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(1)); });
    report([](MediaSessionListenerInterface &l) { l.onIceCandidatesGenerated(SharedPtr<Sdp>(new Sdp(kOffer))); });
    report([](MediaSessionListenerInterface &l) { l.onSdpUpdate(sdp(0)); });
    Lines sent = sipCall()->journal.lines();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].rfind("info 7 application/trickle-ice-sdpfrag v=0", 0), 0u)
        << "the candidates as a trickle-ICE INFO";
    EXPECT_EQ(sent.back(), "message 7") << "the SDP update";
    auto *concrete = static_cast<Call *>(call.get());
    std::vector<CallInterface::DtmfSignalInfo> tones = {{"5", 100}};
    concrete->sendDtmfTones(tones);
    settle();
    report([](MediaSessionListenerInterface &l) { l.onDtmfInserted(true, "5"); });
    manager->session->dtmf = false;  // the session cannot: SIP INFO instead
    concrete->sendDtmfTones(tones);
    settle();
    EXPECT_EQ(sipCall()->journal.lines().back(), "dtmf 7 5 100");
    EXPECT_TRUE(manager->session->journal.lines().size() > 0);
    Lines ops = manager->session->journal.lines();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "insertDtmf 5 100 250"), ops.end());
    EXPECT_EQ(callListener.journal.lines(), Lines({"accepted", "media dtmf", "tones sent 5", "tones sent 5"}));
    // The media controls reach the session.
    concrete->setLocalAudioState(false);
    concrete->setVolume(0.5);
    settle();
    ops = manager->session->journal.lines();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "local audio 0"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "volume 0.500000"), ops.end());
}

TEST_F(MediaSessionTest, ADropInShowsTheVideoEffectUntilItEnds) {
    struct Case {
        bool pastFadeOut;
        Lines effects;
    };
    for (const Case &c : {Case{false, {"effects on", "effect full", "effect end", "effects off"}},
                          Case{true, {"effects on", "effect full", "effect fade", "effect end", "effects off"}}}) {
        SCOPED_TRACE(c.pastFadeOut);
        SharedPtr<CallInterface> call = incoming(true);
        ASSERT_TRUE(call);
        // A drop-in is answered at once.
        call->accept(CallInterface::AcceptParams());
        report([](MediaSessionListenerInterface &l) { l.onFirstSdpAvailable(sdp(1)); });
        ASSERT_EQ(call->getState(), CallInterface::ACTIVE);
        if (c.pastFadeOut) {
            timer.fireAll();  // ten seconds have passed
            settle();
        }
        call->hangup(CallInterface::HangupParams());
        settle();
        Lines effects;
        for (const auto &op : manager->session->journal.lines()) {
            if (op.rfind("effect", 0) == 0) effects.push_back(op);
        }
        EXPECT_EQ(effects, c.effects);
        report([](MediaSessionListenerInterface &l) { l.onMediaStopped(); });
        manager->session = SharedPtr<RecordingSession>();
        call = SharedPtr<CallInterface>();
        callListener.journal.clear();
    }
}

class RecordingMediaListener : public MediaListenerInterface {
public:
    void onMediaStatusUpdated(SharedPtr<CallInterface>, const MediaStatus &status,
                              MediaStateChangeTrigger trigger) override {
        journal.add("status " + std::to_string(status.flags) + " " + std::to_string(trigger));
    }
    void onMediaStatsUpdated(SharedPtr<CallInterface>, const CallQualityMetrics &metrics) override {
        journal.add(std::string("stats") + (metrics.audioMetrics ? " audio" : ""));
    }
    Journal journal;
};

TEST_F(MediaSessionTest, StatusAndStatisticsReachTheMediaListeners) {
    SharedPtr<CallInterface> call = incoming();
    ASSERT_TRUE(call);
    RecordingMediaListener media;
    call->registerMediaListener(&media);
    report([](MediaSessionListenerInterface &l) {
        l.onMediaStatusUpdated(CallInterface::CALLEE, MediaStatus{5}, USER_REQUEST);
    });
    auto stats = SharedPtr<MediaStats>(new MediaStats());
    stats->callQualityMetrics.audioMetrics = SharedPtr<BaseQualityMetrics>(new BaseQualityMetrics());
    report([stats](MediaSessionListenerInterface &l) { l.onMediaStatsUpdated(stats); });
    // The status the call passes on is its own reading of the session's.
    EXPECT_EQ(media.journal.lines(), Lines({"status 0 4", "stats audio"}));
    EXPECT_TRUE(static_cast<Call *>(call.get())->getCallQualityMetrics().audioMetrics);
    call->unregisterMediaListener(&media);
}

TEST_F(MediaSessionTest, SetupMetricsAreTheSpanTracesIntervals) {
    BeginCallParams params;
    params.callId = "out-1";
    params.tracer = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, nullptr)
                        ->createSpanTrace("out-1", SPAN_TRACE_PROGRAM_NAME, SPAN_TRACE_NAME, EMPTY_STRING,
                                          spanTrace::CALLER, {});
    service->beginCall(params);
    settle();
    auto *call = static_cast<Call *>(service->getCallByCallId("out-1").get());
    ASSERT_NE(call, nullptr);
    CallSetupMetrics none = call->getCallSetupMetrics();
    EXPECT_FALSE(none.callerSetupMetrics);
    EXPECT_FALSE(none.calleeSetupMetrics);
    // Accept to media 1500 ms ("Upl_TTM"), user action to ringback 700 ms
    // ("Upl_TTRB").
    params.tracer->markHistoric(spanTrace::ENDOFUTTERANCE_ACCEPT, 1000000, 1000);
    params.tracer->markHistoric(spanTrace::CALL_MEDIASTART, 1001500, 2500);
    params.tracer->markHistoric(spanTrace::ENDOFUTTERANCE_INVITE_STANDARD, 1002000, 3000);
    params.tracer->markHistoric(spanTrace::CALLER_PLAYING_OUTGOINGRINGBACK_TONE, 1002700, 3700);
    CallSetupMetrics metrics = call->getCallSetupMetrics();
    ASSERT_TRUE(metrics.calleeSetupMetrics);
    EXPECT_EQ(metrics.calleeSetupMetrics->acceptToMediaMsec, 1500);
    EXPECT_EQ(metrics.calleeSetupMetrics->dropInInviteToMediaMsec, 0);
    ASSERT_TRUE(metrics.callerSetupMetrics);
    EXPECT_EQ(metrics.callerSetupMetrics->userActionToRingingMsec, 700);
}

TEST_F(MediaSessionTest, WarmupAndFrameworkConfigurationReachTheManager) {
    WarmupParams warmup;
    warmup.callId = "w1";
    warmup.maxDurationMs = 20;
    service->warmup(warmup);
    service->setMediaFrameworkConfig(MediaFrameworkConfig{"f1", "", ""});
    settle();
    EXPECT_EQ(manager->journal.lines(), Lines({"warmup w1 100", "framework f1"}));
}

}  // namespace
}  // namespace callcore_test
