// The media-session adapter over the stand-in: what a call asks reaches the
// stand-in session, and what it reports reaches the call's listener in the
// listener's terms.
#include "callcore/PortMediaSessionManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"

namespace {

using namespace commsPackage;
using namespace commsPackage::callCore;
using port::testing::eventually;
using Lines = std::vector<std::string>;

// Payload 101 is mapped to telephone-event, which turns supportsDtmf() true once this text is
// taken as an answer. The text itself doesn't say whether it is an offer or an answer:
// setRemoteSdp takes that as its second argument, 1 for an answer and 0 for an offer, so the tests
// use it for both.
const char kAnswerWithEvents[] =
    "v=0\r\no=- 5 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
    "m=audio 7000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";

// Turns callbacks into lines of text kept in arrival order, so a test can compare a whole
// conversation with one list. The mutex guards both the lines and the last description, because a
// test polls them while callbacks may still be arriving. The four frame callbacks add no line and
// so don't count towards waitFor.
class Heard : public MediaSessionListenerInterface {
public:
    void onFirstSdpAvailable(const SdpParams &params) override { sdp("first", params); }
    void onSdpUpdate(const SdpParams &params) override { sdp("update", params); }
    void onError(ErrorCode code, const std::string &message) override {
        add("error " + std::to_string(code) + " " + message);
    }
    // The first number is the whole flag set after the change and the second is the trigger, so
    // "status 4 4" reads as flags 4, trigger 4.
    void onMediaStatusUpdated(CallInterface::Origin, const MediaStatus &status, MediaStateChangeTrigger trigger) override {
        add("status " + std::to_string(status.flags) + " " + std::to_string(trigger));
    }
    void onIceConnected() override { add("ice connected"); }
    void onIceDisconnected() override { add("ice disconnected"); }
    void onIceFailed() override { add("ice failed"); }
    void onMediaStatsUpdated(SharedPtr<MediaStats> stats) override {
        const auto &audio = stats->callQualityMetrics.audioMetrics;
        add("stats " + std::to_string(audio->txTotalPackets) + "/" + std::to_string(audio->rxTotalPackets) +
            " jitter " + std::to_string(audio->rxAvgJitterUsec));
    }
    void onFirstFrameRendered(CallInterface::Origin) override {}
    void onFirstFrameReceived(CallInterface::Origin) override {}
    void onRemoteFrameResolutionChanged(int, int, int) override {}
    void onLocalFrameResolutionChanged(int, int, int) override {}
    void onCameraSwitchDone(bool) override { add("camera switched"); }
    void onCameraSwitchError(const std::string &message) override { add("camera error " + message); }
    void onDtmfInserted(bool inserted, const std::string &tones) override {
        add(std::string(inserted ? "dtmf " : "no dtmf ") + tones);
    }
    void onMediaStopped() override { add("stopped"); }
    // Adds one line for each candidate, not for each callback, so a callback carrying two
    // candidates raises the waitFor count by two.
    void onIceCandidatesGenerated(SharedPtr<Sdp> candidates) override {
        for (const auto &candidate : candidates->getIceCandidates()) add("candidate " + candidate->candidate);
    }
    // Returns a copy made under the lock, so the caller can compare it while further callbacks
    // append to the original.
    Lines lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    // Waits for at least this many lines, not exactly this many. Tests therefore compare the full
    // list afterwards, which also shows up an unexpected extra line. The lock is taken afresh for
    // each probe, so callbacks can get in between probes.
    bool waitFor(size_t count) {
        return eventually([&] { return lines().size() >= count; });
    }
    std::string lastSdp() {
        std::lock_guard<std::mutex> lock(mutex);
        return sdpText;
    }

private:
    // The line and the description text are stored under one lock, so a test that has seen the
    // line finds the matching text in lastSdp(). The number is the description's type: "first 0"
    // is an initial offer, "update 1" a later answer.
    void sdp(const std::string &kind, const SdpParams &params) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(kind + " " + std::to_string(params.sdpType));
        sdpText = params.sdp->getSdpStr();
    }
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(line);
    }
    std::mutex mutex;
    Lines heard;
    std::string sdpText;
};

class PortMediaSessionTest : public ::testing::Test {
protected:
    // The order matters: the session must be created before sessions().at(0) can find it, and
    // initialized before media() is checked. Afterwards session and port are two views of one
    // object, the interface a call uses and the concrete type through which a test plays the media
    // side.
    void SetUp() override {
        Logger::setLogger(LoggerProvider::getLogger());
        manager = SharedPtr<PortMediaSessionManager>(new PortMediaSessionManager());
        session = manager->createMediaSession(CallInterface::CALLER, MediaSessionConfig());
        session->initialize("call-1", "Provider", false, &heard, MediaSessionConfig(), false,
                            SharedPtr<spanTrace::SpanTrace>());
        port = manager->sessions().at(0);
        ASSERT_TRUE(port->media());
    }
    // Drops the fixture's references before the logger is removed, so anything logged while they
    // are released still has a logger. The listener is a fixture member and outlives this step, as
    // the session was given its bare address.
    void TearDown() override {
        session = SharedPtr<MediaSessionInterface>();
        port = SharedPtr<PortMediaSession>();
        manager = SharedPtr<PortMediaSessionManager>();
        Logger::setLogger(nullptr);
    }
    // The call's offer made and answered by the peer with telephone events.
    void negotiated() {
        // An empty description asks this side to make the offer. Waiting for it leaves "first 0"
        // as the first line in each test that starts here, so their waitFor counts include it. A
        // failed ASSERT returns from this helper alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        session->start(SharedPtr<Sdp>());
        ASSERT_TRUE(heard.waitFor(1));
        ASSERT_TRUE(session->setRemoteSdp(SharedPtr<Sdp>(new Sdp(kAnswerWithEvents)), 1));
    }
    Heard heard;
    SharedPtr<PortMediaSessionManager> manager;
    SharedPtr<MediaSessionInterface> session;
    SharedPtr<PortMediaSession> port;
};

TEST_F(PortMediaSessionTest, TheFirstDescriptionIsTheOfferAndLaterOnesAreUpdates) {
    session->start(SharedPtr<Sdp>());
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.lines(), Lines{"first 0"});
    Sdp offer(heard.lastSdp());
    EXPECT_TRUE(offer.isMediaPresent(Sdp::MEDIA_AUDIO));
    EXPECT_FALSE(session->supportsDtmf()) << "no answer yet";
    ASSERT_TRUE(session->setRemoteSdp(SharedPtr<Sdp>(new Sdp(kAnswerWithEvents)), 1));
    EXPECT_TRUE(session->supportsDtmf());
    // The peer offers again: the answer is an update.
    ASSERT_TRUE(session->setRemoteSdp(SharedPtr<Sdp>(new Sdp(kAnswerWithEvents)), 0));
    ASSERT_TRUE(heard.waitFor(2));
    EXPECT_EQ(heard.lines(), (Lines{"first 0", "update 1"}));
    // An empty pointer and a description without any media line are both refused through the
    // return value, and the expected list above has already been checked by then.
    EXPECT_FALSE(session->setRemoteSdp(SharedPtr<Sdp>(), 0));
    EXPECT_FALSE(session->setRemoteSdp(SharedPtr<Sdp>(new Sdp("v=0\r\n")), 0));
}

TEST(PortMediaSessionIncoming, TheFirstDescriptionOfAnIncomingCallIsItsAnswer) {
    // The INVITE came without an offer: the session's description goes in
    // the device's 200, so the call must hold it as an answer.
    Logger::setLogger(LoggerProvider::getLogger());
    // Declared outside the inner block so that it outlives the session holding its address. The
    // lines are compared after the block has closed, so anything reported while the session is
    // released would also show.
    Heard heard;
    {
        SharedPtr<PortMediaSessionManager> manager(new PortMediaSessionManager());
        SharedPtr<MediaSessionInterface> session = manager->createMediaSession(CallInterface::CALLEE, MediaSessionConfig());
        session->initialize("in-1", "Provider", true, &heard, MediaSessionConfig(), false,
                            SharedPtr<spanTrace::SpanTrace>());
        session->start(SharedPtr<Sdp>());
        ASSERT_TRUE(heard.waitFor(1));
        // A later reconnection this side initiates offers again.
        session->reconnect(SharedPtr<Sdp>(), true);
        ASSERT_TRUE(heard.waitFor(2));
        session->stop();
        ASSERT_TRUE(heard.waitFor(3));
    }
    EXPECT_EQ(heard.lines(), (Lines{"first 1", "first 0", "stopped"}));
    Logger::setLogger(nullptr);
}

TEST_F(PortMediaSessionTest, AnOfferTheSessionCannotTakeIsAnError) {
    // The description has no media line, so there is nothing to answer. The refusal reaches the
    // listener as an error instead of a first description, as start gives the test no result to
    // check.
    session->start(SharedPtr<Sdp>(new Sdp("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n")));
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.lines(), Lines{"error 400 start: the media session could not take the offer"});
}

TEST_F(PortMediaSessionTest, IceStatisticsAndDtmfComeBackInTheListenersTerms) {
    ASSERT_NO_FATAL_FAILURE(negotiated());
    EXPECT_FALSE(session->wasIceEverConnected());
    // Four states are reported but three lines are expected, since Checking has no counterpart in
    // the listener. With the first offer, one statistics line and two DTMF lines that makes the
    // seven waited for.
    port->media()->reportIceState(port::mediasession::IceState::Checking);
    port->media()->reportIceState(port::mediasession::IceState::Connected);
    port->media()->reportIceState(port::mediasession::IceState::Disconnected);
    port->media()->reportIceState(port::mediasession::IceState::Failed);
    port::mediasession::Stats stats;
    stats.packetsSent = 100;
    stats.packetsReceived = 90;
    // The listener counts jitter in microseconds, so 3 ms here must come back as 3000.
    stats.jitterMs = 3;
    port->media()->setStats(stats);
    session->requestMediaStats();
    session->insertDtmf("5#", 100, 50);
    // A tone the session refuses is still reported, as not inserted, and must be absent from
    // insertedDtmf().
    session->insertDtmf("x", 100, 50);
    ASSERT_TRUE(heard.waitFor(7));
    EXPECT_EQ(heard.lines(), (Lines{"first 0", "ice connected", "ice disconnected", "ice failed",
                                    "stats 100/90 jitter 3000", "dtmf 5#", "no dtmf x"}));
    EXPECT_TRUE(session->wasIceEverConnected());
    EXPECT_FALSE(session->isIceConnected());
    EXPECT_EQ(port->media()->insertedDtmf(), "5#");
}

TEST_F(PortMediaSessionTest, CandidatesFoundBeforeTricklingWaitForIt) {
    ASSERT_NO_FATAL_FAILURE(negotiated());
    const std::string host = "1 1 UDP 2130706431 127.0.0.1 40000 typ host";
    const std::string relay = "3 1 UDP 16777215 192.0.2.7 50000 typ relay";
    port->media()->reportCandidate(host);
    session->requestMediaStats();  // reported after the candidate: it has been heard by then
    ASSERT_TRUE(heard.waitFor(2));
    EXPECT_EQ(heard.lines(), (Lines{"first 0", "stats 0/0 jitter 0"})) << "held until trickling starts";
    // Releases the held candidate, so host must come before relay, which is reported after
    // trickling has begun.
    session->startIceTrickling();
    port->media()->reportCandidate(relay);
    ASSERT_TRUE(heard.waitFor(4));
    EXPECT_EQ(heard.lines(), (Lines{"first 0", "stats 0/0 jitter 0", "candidate a=candidate:" + host,
                                    "candidate a=candidate:" + relay}));
    EXPECT_TRUE(port->requests().trickling);
    // The peer's trickled candidates go to the session; one it cannot read is left out and logged.
    port::testing::LogCapture log;
    session->addRemoteIceCandidates(SharedPtr<Sdp>(
        new Sdp("m=audio 9 RTP/AVP 0\r\na=mid:audio\r\na=candidate:" + relay + "\r\na=candidate:bad\r\n")));
    // Checked straight after the call without waiting, so the test relies on
    // addRemoteIceCandidates having logged its refusals by the time it returns.
    EXPECT_TRUE(log.contains("remote candidate not taken: bad"));
    EXPECT_FALSE(log.contains("remote candidate not taken: 3 1 UDP"));
}

TEST_F(PortMediaSessionTest, AReconnectNegotiatesAgainFromAFirstDescription) {
    ASSERT_NO_FATAL_FAILURE(negotiated());
    port->media()->reportIceState(port::mediasession::IceState::Connected);
    ASSERT_TRUE(heard.waitFor(2));
    session->stopIceTrickling();
    session->prepareReconnect();
    session->reconnect(SharedPtr<Sdp>(), true);  // the initiator: a new offer
    ASSERT_TRUE(heard.waitFor(3));
    // A reconnect starts a new negotiation, so the description is again a "first" and not an
    // "update". The connected state is reset with it, while wasIceEverConnected() keeps its
    // answer.
    EXPECT_EQ(heard.lines().back(), "first 0");
    EXPECT_FALSE(session->isIceConnected());
    EXPECT_TRUE(session->wasIceEverConnected());
    ASSERT_TRUE(session->setRemoteSdp(SharedPtr<Sdp>(new Sdp(kAnswerWithEvents)), 1));
    session->reconnect(SharedPtr<Sdp>(new Sdp(kAnswerWithEvents)), false);  // the receiver: an answer
    ASSERT_TRUE(heard.waitFor(4));
    EXPECT_EQ(heard.lines().back(), "first 1");
    // One reconnect as initiator and one as receiver; prepareReconnect isn't counted.
    EXPECT_EQ(port->requests().reconnects, 2);
}

TEST_F(PortMediaSessionTest, StatusChangesAreReportedOnceAndTheStopEndsTheMedia) {
    ASSERT_NO_FATAL_FAILURE(negotiated());
    EXPECT_EQ(session->getMediaStatus().flags, LOCAL_AUDIO_ON | REMOTE_AUDIO_ON);
    session->setLocalAudioState(false, USER_REQUEST);
    session->setLocalAudioState(false, USER_REQUEST);  // no change: nothing heard
    session->setLocalVideoState(true, USER_REQUEST);
    EXPECT_EQ(session->getMediaStatus().flags, REMOTE_AUDIO_ON | LOCAL_VIDEO_ON);
    session->setVolume(0.25);
    session->accept(true);
    session->notifyCallActive();
    session->applyVideoEffect("ignored");  // effects are off
    session->enableVideoEffects();
    session->applyVideoEffect("fade");
    session->stop();
    ASSERT_TRUE(heard.waitFor(4));
    // Switching local audio off leaves REMOTE_AUDIO_ON, 4. Switching local video on adds
    // LOCAL_VIDEO_ON, 2, giving 6. The trailing 4 is USER_REQUEST both times, and the repeated
    // audio request has left no line.
    EXPECT_EQ(heard.lines(), (Lines{"first 0", "status 4 4", "status 6 4", "stopped"}));
    PortMediaSession::Requests requests = port->requests();
    EXPECT_EQ(requests.volume, 0.25);
    EXPECT_TRUE(requests.accepted);
    EXPECT_TRUE(requests.active);
    EXPECT_EQ(requests.videoEffects, Lines{"fade"});
}

TEST(PortMediaSessionManagerTest, SessionsAreKeptAndTheConfigurationRemembered) {
    Logger::setLogger(LoggerProvider::getLogger());
    SharedPtr<PortMediaSessionManager> manager(new PortMediaSessionManager());
    // The returned session is dropped at once, so the size check below shows that the manager
    // holds its own reference.
    manager->createMediaSession(CallInterface::CALLEE, MediaSessionConfig());
    MediaFrameworkConfig config;
    config.frameworkSetting2 = "two";
    manager->setMediaFrameworkConfig(config);
    manager->warmup(WarmupParams(), 100, DeviceCallingServiceInterface::MediaParams());
    ASSERT_EQ(manager->sessions().size(), 1u);
    EXPECT_EQ(manager->sessions()[0]->origin(), CallInterface::CALLEE);
    EXPECT_EQ(manager->getMediaFrameworkConfig().frameworkSetting2, "two");
    EXPECT_EQ(manager->warmups(), 1);
    // A session stopped before it was initialised has stopped at once.
    Heard heard;
    manager->sessions()[0]->stop();
    EXPECT_TRUE(heard.lines().empty());
    Logger::setLogger(nullptr);
}

}  // namespace
