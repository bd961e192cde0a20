// The call shim's media against baresip: it connects the call's audio both
// ways itself, mutes what the far end hears, sends digits in the media, and
// stops the media at hang-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <memory>
#include <mutex>

#include "CallShimSupport.h"
#include "ShimMediaFixture.h"
#include "port/testing/eventually.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "spantrace/SpanTrace.h"

namespace sipshim_test {
namespace {

using pjsipx_test::Baresip;

class ShimMediaTest : public ShimMediaFixture {};

// Nothing in the test connects the audio, so tones found in both recordings prove that the shim
// did. The peer's tone must be in the device's playback file and the device's tone in what the
// peer decoded.
TEST_F(ShimMediaTest, MediaStateConnectsBothWaysAndDigitsGoInTheMedia) {
    Baresip::Options options;
    options.toneHz = pjsipx_test::kPeerTone;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(events.waitFor("message 1")) << events.dump() << peer.log();
    ASSERT_TRUE(received(150)) << peer.log();
    EXPECT_TRUE(shim->supportsDtmfOverMediaChannel());
    EXPECT_TRUE(shim->sendDtmfOverMediaChannel("7"));
    EXPECT_TRUE(peer.waitLog("received event: '7' (end=1)")) << peer.log();
    // The recordings are read only after the call has ended and the peer has stopped, when no more
    // audio is being added to them.
    hangUp(peer);
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: stopMedia callMediaId: 0")) << shimLog.dump();

    unsigned rate = 0;
    std::vector<int16_t> heard = pjsipx_test::readWav(root->at("/data/pjsipx/playback.wav"), &rate);
    // The recording must hold more samples than one second at its rate, so that the tone share is
    // measured on a real stretch of audio.
    ASSERT_GT(heard.size(), size_t(rate));
    EXPECT_GT(pjsipx_test::toneShare(heard, rate, pjsipx_test::kPeerTone), 0.5) << "the far end's tone was played";
    unsigned peerRate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &peerRate);
    ASSERT_GT(peerHeard.size(), size_t(peerRate));
    EXPECT_GT(pjsipx_test::toneShare(peerHeard, peerRate, pjsipx_test::kOurTone), 0.5) << "the device's tone went out";
}

// Checks muting in two ways: by the transmit level of the call's media, 0 when muted and 1 when
// restored, and by the silence at the end of the peer's recording.
TEST_F(ShimMediaTest, RemoteAudioStateMutesWhatTheFarEndHearsAndRestoresIt) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    // Packets in both directions show that the call's media is up before getMedia(0) is asked for
    // it.
    ASSERT_TRUE(received(20)) << peer.log();
    pj::AudioMedia *media = pj::AudioMedia::typecastFromMedia(stackCall().getMedia(0));
    ASSERT_NE(media, nullptr);
    shim->setRemoteAudioState(false);
    EXPECT_EQ(media->getTxLevel(), 0.0f);
    shim->setRemoteAudioState(true);
    EXPECT_EQ(media->getTxLevel(), 1.0f);
    // Muted for the rest of the call: the far end's recording ends silent.
    shim->setRemoteAudioState(false);
    unsigned before = stackCall().getStreamStat(0).rtcp.txStat.pkt;
    // The sent count must keep rising by more than 150 packets while muted: muting sends silence,
    // it does not stop the stream. This also makes the muted stretch long enough to fill the end
    // of the recording.
    ASSERT_TRUE(port::testing::eventually([&] { return stackCall().getStreamStat(0).rtcp.txStat.pkt > before + 150; },
                                          std::chrono::milliseconds(20000)));
    hangUp(peer);
    unsigned rate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &rate);
    // Ensures that stepping back one second from the end stays inside the recording. At 48000 Hz
    // it must hold more than 144000 samples, and the tail is the last 48000.
    ASSERT_GT(peerHeard.size(), size_t(3 * rate));
    std::vector<int16_t> tail(peerHeard.end() - rate, peerHeard.end());
    // A small limit instead of zero, since a lossy codec need not decode silence to exact zeros.
    EXPECT_LT(pjsipx_test::rms(tail), 50.0) << "the last second the far end heard is silence";
}

// The 30 s check on the test's clock: a stopped peer gives exactly one
// network disconnect, and the checking ends.
TEST_F(ShimMediaTest, StoppedPeerGivesOneNetworkDisconnect) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    // The check is armed on another thread, so the test waits for it instead of looking once.
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << "armed at confirmation";
    EXPECT_EQ(timer.lastDelay(), 30000u);
    // Media arrives: the check re-arms.
    timer.fireAll();
    // fireAll empties the timer before running anything, so a pending entry now can only be a
    // newly armed check.
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << shimLog.dump();
    EXPECT_EQ(events.count("disconnect"), 0u);

    ASSERT_TRUE(stopPeer(peer)) << peer.log();
    // Packets of before the stop may still count once; then nothing does.
    for (int round = 0; round < 2 && events.count("disconnect") == 0; ++round) {
        // If packets arrived between the last check and the stop, round 0 still finds the call
        // connected and re-arms; round 1 finds nothing new and reports the disconnect. The loop
        // ends early if round 0 already reports it.
        timer.fireAll();
        ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1 || events.count("disconnect") > 0; }));
    }
    ASSERT_TRUE(events.waitFor("disconnect")) << shimLog.dump();
    EXPECT_EQ(timer.pending(), 0u) << "no further check";
    EXPECT_EQ(events.count("disconnect"), 1u);
    // The peer has to run again before hangUp, which waits for it to log the end of the call.
    peer.signal(SIGCONT);
    hangUp(peer);
}

// A second confirmation while the check is armed: a warning, the old timer
// cancelled, and only the new one fires.
TEST_F(ShimMediaTest, RearmingWarnsAndOnlyTheNewTimerFires) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    EXPECT_EQ(shimLog.count("W CCS-PjsipStockCallShim: initializeConnectionCheck: Timer already active"), 0u);

    pj::OnCallStateParam confirmed;
    // The call is still confirmed, so calling the handler by hand looks like a second
    // confirmation. It runs on the test's thread, which is why the log and the timer can be
    // checked straight afterwards.
    stackCall().onCallState(confirmed);
    EXPECT_EQ(shimLog.count("W CCS-PjsipStockCallShim: initializeConnectionCheck: Timer already active"), 1u)
        << shimLog.dump();
    EXPECT_EQ(timer.pending(), 1u) << "the first timer was cancelled";
    EXPECT_EQ(timer.lastDelay(), 30000u);

    timer.fireAll();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << shimLog.dump();
    // Had the first timer survived, fireAll would have run both and this line would appear twice.
    EXPECT_EQ(shimLog.count("I CCS-PjsipStockCallShim: handleConnectionCheckTimerExpiry"), 1u) << shimLog.dump();
    EXPECT_EQ(shimLog.count("I CCS-PjsipStockCallShim: isConnected:1"), 1u) << shimLog.dump();
    EXPECT_EQ(events.count("disconnect"), 0u);
    hangUp(peer);
}

// The service hangs up when the check reports the disconnect: on the
// executor's thread, from inside the observer call, while the stack's
// thread delivers the hang-up's own events to the shim.
class HangUpOnDisconnect : public RecordingObserver {
public:
    using RecordingObserver::RecordingObserver;
    void onNetworkDisconnect() override {
        // Recorded before hanging up, so the test sees "disconnect" ahead of the events the
        // hang-up causes.
        RecordingObserver::onNetworkDisconnect();
        shim->hangupCall(pj::CallOpParam());
    }
};

// The same while the stack's thread is itself on its way into the shim: the
// observer sends an INFO first and hangs up once its answer is arriving.
class HangUpWhileTheStackCalls : public RecordingObserver {
public:
    // Only references are kept, so the peer and the log must outlive the observer.
    HangUpWhileTheStackCalls(pjsipx_test::Events &events, Baresip &peer, ShimLog &log)
        : RecordingObserver(events), m_peer(peer), m_log(log) {}
    void onNetworkDisconnect() override {
        RecordingObserver::onNetworkDisconnect();
        // The peer is stopped at this point and must be resumed first, or no answer to the INFO
        // would come.
        m_peer.signal(SIGCONT);
        shim->sendDTMF(shim->getCallId(), "4", 100);
        // Waits for the shim's own log line about the response, which shows the stack's thread is
        // inside the shim. The result is ignored: the hang-up follows even after a timeout, and
        // the test checks for the line itself.
        port::testing::eventually(
            [&] { return m_log.hasPrefix("I CCS-PjsipStockCallShim: onCallTsxState: Response message, statusCode: "); });
        shim->hangupCall(pj::CallOpParam());
    }

private:
    Baresip &m_peer;
    ShimLog &m_log;
};

TEST_F(ShimMediaTest, ObserverHangsUpFromTheDisconnectReportWhileTheStackCallsIn) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    // Declared after the peer it refers to, so it is destroyed first. The call is set up by hand
    // because place() would register the fixture's own observer.
    HangUpWhileTheStackCalls hangingUp(events, peer, shimLog);
    shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
    hangingUp.shim = shim.get();
    shim->registerObserver(&hangingUp);
    CallMessage m = callMessage(peer.uri());
    ASSERT_TRUE(shim->sendMessage(&m));
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    ASSERT_TRUE(stopPeer(peer)) << peer.log();
    for (int round = 0; round < 3 && events.count("disconnect") == 0; ++round) {
        timer.fireAll();
        // Each firing ends in one of two ways, a re-armed check or a disconnect; waiting for
        // either keeps the next round from firing an empty timer.
        ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1 || events.count("disconnect") > 0; }));
    }
    ASSERT_TRUE(events.waitFor("disconnect")) << shimLog.dump();
    // The test sends no SIGCONT here, as the observer has already resumed the peer. Reaching this
    // state shows that hanging up from inside the callback did not deadlock.
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump() << shimLog.dump();
    EXPECT_TRUE(shimLog.hasPrefix("I CCS-PjsipStockCallShim: onCallTsxState: Response message, statusCode: "));
    EXPECT_TRUE(peer.waitLog("terminated")) << peer.log();
    // The observer is a local of this test, so the shim must let go of it before the test returns.
    shim->unregisterObserver();
    peer.stop();
}

TEST_F(ShimMediaTest, ObserverHangsUpFromTheDisconnectReport) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    HangUpOnDisconnect hangingUp(events);
    shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
    hangingUp.shim = shim.get();
    shim->registerObserver(&hangingUp);
    CallMessage m = callMessage(peer.uri());
    ASSERT_TRUE(shim->sendMessage(&m));
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    ASSERT_TRUE(stopPeer(peer)) << peer.log();
    for (int round = 0; round < 3 && events.count("disconnect") == 0; ++round) {
        timer.fireAll();
        ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1 || events.count("disconnect") > 0; }));
    }
    ASSERT_TRUE(events.waitFor("disconnect")) << shimLog.dump();
    // The observer hung up while the peer was still stopped. Only once resumed can the peer
    // answer, so the end of the call is awaited after this line.
    peer.signal(SIGCONT);
    ASSERT_TRUE(events.waitFor("state 6")) << events.dump() << shimLog.dump();
    EXPECT_TRUE(peer.waitLog("terminated")) << peer.log();
    shim->unregisterObserver();
    peer.stop();
}

TEST_F(ShimMediaTest, HangUpBeforeTheFirstCheckCancelsIt) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    hangUp(peer);
    // Checked without waiting: by the time the call's end has been recorded and the peer is done,
    // the check must already be cancelled. Nothing was fired, so a leftover timer would still be
    // counted.
    EXPECT_EQ(timer.pending(), 0u);
    EXPECT_EQ(events.count("disconnect"), 0u);
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: shutdownConnectionCheck"));
}

// The final report: the counters, the ICE candidate types when ICE runs,
// then the call's summary in the log.
TEST_F(ShimMediaTest, FinalReportCarriesTheCandidateTypesOfARunningIce) {
    struct Case {
        const char *name;
        bool ice;
        const char *expected;
    };
    for (const Case &c : {Case{"ICE", true, "metrics 1 host host host host"}, Case{"no ICE", false, "metrics 1 - - - -"}}) {
        SCOPED_TRACE(c.name);
        pj::AccountConfig cfg = accountConfig();
        cfg.natConfig.iceEnabled = c.ice;
        // The account is changed before the call is placed, so that the new call is made with this
        // round's ICE setting.
        accountShim->modifyAccount(cfg, false);
        Baresip::Options options;
        // The peer needs ICE as well; with only one side offering it, no candidate pair would be
        // negotiated.
        if (c.ice) options.medianat = "ice";
        Baresip peer(options, root->path());
        place(peer.uri());
        ASSERT_TRUE(received(50)) << peer.log();
        // Asked for while the call is up, since the report draws on the live media. The expected
        // event carries four candidate types with ICE and four dashes without.
        shim->updateCallQualityMetrics(true);
        EXPECT_EQ(events.count(c.expected), 1u) << events.dump();
        EXPECT_TRUE(shimLog.hasPrefix("I CCS-PjsipStockCallShim: printCallSummary: callId = call-9 stats = "))
            << shimLog.dump();
        hangUp(peer);
        shim = SharedPtr<PjsipCallShimInterface>();
        // Without this, the first round's "state 6" would satisfy the second round's wait in
        // hangUp before the second call had ended.
        events.clear();
    }
}

TEST_F(ShimMediaTest, AFlushingExecutorDropsTheCheck) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    // Flushing starts while the timer is armed, so the expiry still happens but its task is
    // refused by the executor. The check never runs, and so can neither re-arm nor report a
    // disconnect.
    kit.executor.flushTasks();
    timer.fireAll();
    // No wait is needed: fireAll runs the expiry on the test's thread, and the refusal is logged
    // there.
    EXPECT_TRUE(shimLog.has("D Executor: Flushing and did not Submit Task PjsipCallShim::handleConnectionCheckTimerExpiry"))
        << shimLog.dump();
    EXPECT_EQ(timer.pending(), 0u) << "not re-armed";
    EXPECT_EQ(events.count("disconnect"), 0u);
    hangUp(peer);
}

}  // namespace
}  // namespace sipshim_test
