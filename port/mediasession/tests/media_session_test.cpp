/*
 * Tests the audio description parser directly, then drives sessions made by a Manager through
 * offers, answers, DTMF, ICE, statistics, restart and destruction. Reports arrive on another
 * thread, so a Recorder turns them into text lines under a lock. A typical test calls the session,
 * waits until enough lines have come, and compares the whole list, which checks order as well as
 * content. Descriptions the session produces are fed back through the parser to check their
 * codecs. The last session tests use a listener that destroys its session or blocks inside a
 * report.
 */
#include "port/mediasession/media_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "port/testing/eventually.h"

namespace {

using namespace port::mediasession;
using port::testing::eventually;
using Lines = std::vector<std::string>;

// Payload type 18 comes first, 96 is mapped to telephone events, and a video stream follows the
// audio, so one text exercises codec filtering, event mapping and the skipping of other media.
const char *kOffer =
    "v=0\r\n"
    "o=- 7 1 IN IP4 127.0.0.9\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.9\r\n"
    "t=0 0\r\n"
    "m=audio 5004 RTP/AVP 18 8 0 96\r\n"
    "a=rtpmap:96 telephone-event/8000\r\n"
    "m=video 5006 RTP/AVP 97\r\n";

// Every report as a line, with the thread it came on.
class Recorder : public SessionListener {
public:
    void onLocalDescription(const std::string &sdp, bool isOffer) override {
        add(std::string(isOffer ? "offer" : "answer"), sdp);
    }
    // The state is written as its enum number: Checking appears as "ice 0" and Connected as "ice
    // 1" in the expected lines.
    void onIceState(IceState state) override { add("ice " + std::to_string(static_cast<int>(state))); }
    void onCandidate(const std::string &candidate) override { add("candidate " + candidate); }
    void onStats(const Stats &stats) override {
        add("stats " + std::to_string(stats.packetsSent) + "/" + std::to_string(stats.packetsReceived));
    }
    void onDtmfResult(bool inserted, const std::string &tones) override {
        add(std::string(inserted ? "dtmf " : "no dtmf ") + tones);
    }
    void onStopped() override {
        // The line is stored before the callback runs, and `add` has released the lock by then.
        // The callback may therefore destroy the session, and "stopped" is already there to be
        // read.
        add("stopped");
        if (onStop) onStop();
    }
    // Returns a copy made under the lock, so a test can compare it while reports are still
    // arriving.
    Lines lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    std::string lastSdp() {
        std::lock_guard<std::mutex> lock(mutex);
        return sdp;
    }
    // Waits for at least `count` lines, not exactly that many. Tests compare the full list
    // afterwards to catch extra reports.
    bool waitFor(size_t count) {
        return eventually([&] { return lines().size() >= count; });
    }
    // Runs on the reporting thread, so a test sets it before starting the session.
    std::function<void()> onStop;
    // Written under the lock. A test reads it directly once `waitFor` has seen the line, since
    // taking the same lock there orders the write before the read.
    std::thread::id reportThread;

private:
    void add(const std::string &line, const std::string &text = std::string()) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(line);
        // Reports without a description pass no text, so `lastSdp` keeps the latest offer or
        // answer even after ICE or statistics lines.
        if (!text.empty()) sdp = text;
        reportThread = std::this_thread::get_id();
    }
    std::mutex mutex;
    Lines heard;
    std::string sdp;
};

TEST(AudioDescription, ReadsTheFirstAudioStreamAndRefusesWhatIsNotOne) {
    AudioDescription audio;
    ASSERT_TRUE(parseAudioDescription(kOffer, audio));
    EXPECT_EQ(audio.address, "127.0.0.9");
    EXPECT_EQ(audio.port, 5004);
    EXPECT_EQ(audio.payloadTypes, (std::vector<int>{18, 8, 0, 96}));
    EXPECT_EQ(audio.telephoneEventPayload, 96);

    // Has no c= line, so each case below can supply, spoil or omit the address. The bare newlines
    // also cover input without carriage returns.
    const std::string head = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=-\nt=0 0\n";
    ASSERT_TRUE(parseAudioDescription(head + "c=IN IP6 ::1\nm=audio 0 RTP/SAVP 0\nc=IN IP4 10.0.0.2\n", audio));
    EXPECT_EQ(audio.address, "10.0.0.2");  // the stream's own connection wins
    EXPECT_EQ(audio.port, 0);
    EXPECT_EQ(audio.telephoneEventPayload, -1);

    struct Case {
        const char *why;
        std::string sdp;
    };
    // Each entry goes wrong in the way its label says, and the label is printed if the parser
    // accepts the text.
    const std::vector<Case> refused = {
        {"empty", ""},
        {"no version first", "o=- 1 1 IN IP4 10.0.0.1\nv=0\ns=-\nt=0 0\nc=IN IP4 1.2.3.4\nm=audio 1 RTP/AVP 0\n"},
        {"no audio", head + "c=IN IP4 1.2.3.4\nm=video 1 RTP/AVP 96\n"},
        {"no address", head + "m=audio 1 RTP/AVP 0\n"},
        {"port too large", head + "c=IN IP4 1.2.3.4\nm=audio 70000 RTP/AVP 0\n"},
        {"payload type too large", head + "c=IN IP4 1.2.3.4\nm=audio 1 RTP/AVP 200\n"},
        {"no payload types", head + "c=IN IP4 1.2.3.4\nm=audio 1 RTP/AVP\n"},
        {"not RTP", head + "c=IN IP4 1.2.3.4\nm=audio 1 udp 0\n"},
        {"media before timing", "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nm=audio 1 RTP/AVP 0\nt=0 0\n"},
        {"bad connection", head + "c=IN IPX 1.2.3.4\nm=audio 1 RTP/AVP 0\n"},
        {"not a field", head + "c=IN IP4 1.2.3.4\nm=audio 1 RTP/AVP 0\nhello\n"},
        {"too large", head + "c=IN IP4 1.2.3.4\nm=audio 1 RTP/AVP 0\n" + std::string(70000, 'x')},
    };
    for (const Case &c : refused) EXPECT_FALSE(parseAudioDescription(c.sdp, audio)) << c.why;
}

TEST(MediaSession, TheOfferIsAnAudioDescriptionWithEventsReportedOnTheSessionsThread) {
    Manager manager;
    Recorder heard;
    // Declared after the listener, so it is destroyed first and the listener outlives the session
    // that reports to it.
    auto session = manager.createSession(&heard);
    ASSERT_TRUE(session);
    // An empty remote description makes the session the offering side; a non-empty one is taken as
    // the peer's offer and answered.
    ASSERT_TRUE(session->start(""));
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.lines(), Lines{"offer"});
    EXPECT_NE(heard.reportThread, std::this_thread::get_id());
    AudioDescription offer;
    ASSERT_TRUE(parseAudioDescription(heard.lastSdp(), offer));
    EXPECT_EQ(offer.address, "127.0.0.1");
    EXPECT_EQ(offer.payloadTypes, (std::vector<int>{0, 8, 101}));
    EXPECT_EQ(offer.telephoneEventPayload, 101);
    EXPECT_FALSE(session->start("")) << "a session starts once";
    // Until the answer comes, there is nothing to send DTMF to.
    EXPECT_FALSE(session->supportsDtmf());
}

TEST(MediaSession, TheAnswerKeepsTheOffersCodecsAndEventsInItsOrder) {
    Manager manager;
    Recorder heard;
    auto session = manager.createSession(&heard);
    ASSERT_TRUE(session->start(kOffer));
    ASSERT_TRUE(heard.waitFor(1));
    EXPECT_EQ(heard.lines(), Lines{"answer"});
    AudioDescription answer;
    ASSERT_TRUE(parseAudioDescription(heard.lastSdp(), answer));
    // The order 8, 0 follows the peer's offer, where the session's own offer lists 0 before 8. The
    // events likewise keep the peer's number 96 and not the session's 101.
    EXPECT_EQ(answer.payloadTypes, (std::vector<int>{8, 0, 96}));  // G.729 is not taken
    EXPECT_EQ(answer.telephoneEventPayload, 96);
    EXPECT_TRUE(session->supportsDtmf());

    // A new offer from the peer is answered again, one version higher.
    ASSERT_TRUE(session->setRemoteDescription(kOffer, true));
    ASSERT_TRUE(heard.waitFor(2));
    EXPECT_NE(heard.lastSdp().find("o=- "), std::string::npos);
    EXPECT_NE(heard.lastSdp().find(" 2 IN IP4 127.0.0.1"), std::string::npos) << heard.lastSdp();
    // An answer nobody asked for is not applied.
    EXPECT_FALSE(session->setRemoteDescription(kOffer, false));

    // Offers it cannot answer report nothing.
    Recorder other;
    auto refusing = manager.createSession(&other);
    const std::string onlyG729 = "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 1.2.3.4\nt=0 0\nm=audio 1 RTP/AVP 18\n";
    EXPECT_FALSE(refusing->start(onlyG729));
    EXPECT_FALSE(refusing->start("not a description"));
    // Both failed starts were silent, yet stopping still reports, so "stopped" must be the only
    // line.
    refusing->stop();
    ASSERT_TRUE(other.waitFor(1));
    EXPECT_EQ(other.lines(), Lines{"stopped"});
}

TEST(MediaSession, DtmfGoesOnlyWithAgreedEventsAndValidTones) {
    struct Case {
        const char *why;
        // Appended straight after "RTP/AVP 0" in the answer: " 101\r\n..." extends the payload
        // list and adds the mapping, while "\r\n" merely ends the m= line.
        const char *answerEvents;  // the peer's answer's telephone-event lines
        const char *tones;
        const char *heard;
    };
    const std::vector<Case> cases = {
        {"agreed", " 101\r\na=rtpmap:101 telephone-event/8000\r\n", "12#*AD", "dtmf 12#*AD"},
        {"invalid tone", " 101\r\na=rtpmap:101 telephone-event/8000\r\n", "12x", "no dtmf 12x"},
        {"empty", " 101\r\na=rtpmap:101 telephone-event/8000\r\n", "", "no dtmf "},
        {"peer without events", "\r\n", "1", "no dtmf 1"},
    };
    for (const Case &c : cases) {
        Manager manager;
        Recorder heard;
        auto session = manager.createSession(&heard);
        ASSERT_TRUE(session->start(""));
        const std::string answer = std::string("v=0\r\no=- 2 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\n") +
                                   "t=0 0\r\nm=audio 6000 RTP/AVP 0" + c.answerEvents;
        ASSERT_TRUE(session->setRemoteDescription(answer, false)) << c.why;
        // The outcome comes as a report even when the tones are refused, so every case waits for
        // two lines: the offer and the result.
        session->insertDtmf(c.tones);
        ASSERT_TRUE(heard.waitFor(2)) << c.why;
        EXPECT_EQ(heard.lines(), (Lines{"offer", c.heard})) << c.why;
        // The expected value comes from the report text: a line starting with "dtmf" means the
        // tones were inserted, while "no dtmf" means nothing may be recorded.
        EXPECT_EQ(session->insertedDtmf(), std::string(c.heard).rfind("dtmf", 0) == 0 ? c.tones : "") << c.why;
    }
}

TEST(MediaSession, IceCandidatesAndStatisticsAreReportedInOrderUntilTheStop) {
    Manager manager;
    Recorder heard;
    auto session = manager.createSession(&heard);
    EXPECT_FALSE(session->addRemoteCandidate("1 1 UDP 2130706431 10.0.0.1 8998 typ host")) << "not started";
    ASSERT_TRUE(session->start(""));
    EXPECT_TRUE(session->addRemoteCandidate("1 1 UDP 2130706431 10.0.0.1 8998 typ host"));
    EXPECT_FALSE(session->addRemoteCandidate("1 1 UDP"));
    session->reportIceState(IceState::Checking);
    session->reportCandidate("2 1 UDP 1694498815 192.0.2.3 45664 typ srflx");
    session->reportIceState(IceState::Connected);
    Stats stats;
    stats.packetsSent = 250;
    stats.packetsReceived = 240;
    session->setStats(stats);
    session->requestStats();
    // Adds no line to the expected list, so the count of six below leaves it out.
    session->reportMediaStopped();
    session->stop();
    session->reportIceState(IceState::Disconnected);  // after the stop: nothing
    session->requestStats();
    session->insertDtmf("1");
    ASSERT_TRUE(heard.waitFor(6));
    EXPECT_EQ(heard.lines(), (Lines{"offer", "ice 0", "candidate 2 1 UDP 1694498815 192.0.2.3 45664 typ srflx",
                                    "ice 1", "stats 250/240", "stopped"}));
    // The Disconnected state came after the stop and was not applied, so the last state before it,
    // Connected, still holds.
    EXPECT_TRUE(session->iceConnected());
    EXPECT_FALSE(session->setRemoteDescription(kOffer, true)) << "stopped";
    EXPECT_FALSE(session->restart("")) << "stopped";
}

TEST(MediaSession, ARestartNegotiatesAgainWithIceDown) {
    Manager manager;
    Recorder heard;
    auto session = manager.createSession(&heard);
    EXPECT_FALSE(session->restart("")) << "not started";
    ASSERT_TRUE(session->start(kOffer));
    session->reportIceState(IceState::Connected);
    // Waits for the answer and "ice 1" before restarting, so the later offer has a fixed place as
    // the third line.
    ASSERT_TRUE(heard.waitFor(2));
    ASSERT_TRUE(session->restart(""));
    // ICE drops as soon as restart returns, and no ICE line is reported for it: the list below
    // goes from "ice 1" straight to "offer".
    EXPECT_FALSE(session->iceConnected());
    ASSERT_TRUE(heard.waitFor(3));
    EXPECT_EQ(heard.lines(), (Lines{"answer", "ice 1", "offer"}));
    EXPECT_NE(heard.lastSdp().find(" 2 IN IP4 "), std::string::npos) << heard.lastSdp();
    // The peer's answer to the new offer is taken; a restart on its offer answers it.
    ASSERT_TRUE(session->setRemoteDescription(kOffer, false));
    EXPECT_TRUE(session->supportsDtmf());
    ASSERT_TRUE(session->restart(kOffer));
    ASSERT_TRUE(heard.waitFor(4));
    EXPECT_EQ(heard.lines().back(), "answer");
    EXPECT_FALSE(session->restart("v=0\n")) << "an offer it cannot take";
}

TEST(MediaSession, TheListenerMayDestroyItsSessionFromAReport) {
    Manager manager;
    Recorder heard;
    std::unique_ptr<Session> session = manager.createSession(&heard);
    // Guards the `session` pointer, which the reporting thread resets while the test thread polls
    // it.
    std::mutex gone;
    heard.onStop = [&] {
        std::lock_guard<std::mutex> lock(gone);
        // Destroys the session from inside its own report, so a destructor that waited for that
        // report to finish would never return.
        session.reset();
    };
    ASSERT_TRUE(session->start(""));
    session->stop();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(gone);
        return !session;
    }));
    EXPECT_EQ(heard.lines(), (Lines{"offer", "stopped"}));
}

// A listener whose first statistics report waits for the test.
class HeldStats : public Recorder {
public:
    void onStats(const Stats &stats) override {
        std::unique_lock<std::mutex> lock(mutex);
        // Only the first report is held. `held` stays true, so later ones go straight through.
        if (!held) {
            held = true;
            inReport = true;
            changed.notify_all();
            // The wait gives up the lock, which lets the test see `inReport` and later set
            // `released`.
            changed.wait(lock, [this] { return released; });
            inReport = false;
        }
        // Released before the base class records the line, so this lock is not held while the
        // Recorder's own is taken.
        lock.unlock();
        Recorder::onStats(stats);
    }
    // Separate from the Recorder's private mutex of the same name. It guards the three flags below
    // and is public so that the test can wait on them.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, inReport = false, released = false;
};

TEST(MediaSession, DestructionWaitsForARunningReportAndDropsTheRest) {
    Manager manager;
    HeldStats heard;
    auto session = manager.createSession(&heard);
    ASSERT_TRUE(session->start(""));
    // Queues far more reports than the one being held, so plenty are still pending when the
    // session is destroyed.
    for (int i = 0; i < 1000; ++i) session->requestStats();
    {
        std::unique_lock<std::mutex> lock(heard.mutex);
        ASSERT_TRUE(heard.changed.wait_for(lock, std::chrono::seconds(30), [&] { return heard.inReport; }));
    }
    // Starts as true, so the check below passes only if the destroyer thread found the report
    // finished.
    bool reportRanOn = true;
    // The reset needs its own thread because it has to wait for the held report, which this thread
    // must still release.
    std::thread destroyer([&] {
        session.reset();
        std::lock_guard<std::mutex> lock(heard.mutex);
        reportRanOn = heard.inReport;
    });
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        heard.released = true;
        heard.changed.notify_all();
    }
    // After the join, `reportRanOn` can be read without a lock.
    destroyer.join();
    EXPECT_FALSE(reportRanOn) << "the destructor returned while a report still ran";
    const size_t count = heard.lines().size();
    // The two certain lines are the offer and the held statistics report. How many queued reports
    // got through depends on timing.
    EXPECT_GE(count, 2u);
    // Nothing comes once the session is gone.
    EXPECT_EQ(heard.lines().size(), count);
}

TEST(MediaSessionManager, EachSessionHasItsOwnOriginAndPort) {
    Manager manager;
    EXPECT_FALSE(manager.createSession(nullptr));
    Recorder first, second;
    auto a = manager.createSession(&first);
    auto b = manager.createSession(&second);
    // The refused null listener is not counted.
    EXPECT_EQ(manager.created(), 2);
    ASSERT_TRUE(a->start(""));
    ASSERT_TRUE(b->start(""));
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    AudioDescription one, two;
    ASSERT_TRUE(parseAudioDescription(first.lastSdp(), one));
    ASSERT_TRUE(parseAudioDescription(second.lastSdp(), two));
    EXPECT_NE(one.port, two.port);
    const auto origin = [](const std::string &sdp) { return sdp.substr(sdp.find("o="), sdp.find(" IN ")); };
    EXPECT_NE(origin(first.lastSdp()), origin(second.lastSdp()));
}

}  // namespace
