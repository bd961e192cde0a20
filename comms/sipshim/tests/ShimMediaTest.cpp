// The call shim's media against baresip: it connects the call's audio both
// ways itself, mutes what the far end hears, sends digits in the media, and
// stops the media at hang-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <memory>
#include <mutex>

#include "CallShimSupport.h"
#include "ShimLog.h"
#include "media_fixture.h"
#include "port/testing/eventually.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Timer.h"

namespace sipshim_test {
namespace {

using pjsipx_test::Baresip;

// The timers of the calling stack under the test's hand: nothing fires
// until the test says the time has come.
class ManualTimer : public commsPackage::TimerInterface {
public:
    ~ManualTimer() override {
        for (auto &entry : m_tasks) delete entry.second;
    }
    void *setTimer(unsigned long milliseconds, commsPackage::PackagedTaskBase *task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_next;
        m_tasks[m_next] = task;
        m_lastDelay = milliseconds;
        return reinterpret_cast<void *>(m_next);
    }
    bool cancelTimer(void *handle) override {
        commsPackage::PackagedTaskBase *task = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_tasks.find(reinterpret_cast<uintptr_t>(handle));
            if (found == m_tasks.end()) return false;
            task = found->second;
            m_tasks.erase(found);
        }
        delete task;
        return true;
    }
    void printTimerEntries() override {}
    size_t pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }
    unsigned long lastDelay() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastDelay;
    }
    // The time of every pending timer has come.
    void fireAll() {
        std::map<uintptr_t, commsPackage::PackagedTaskBase *> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            due.swap(m_tasks);
        }
        for (auto &entry : due) {
            entry.second->execute();
            delete entry.second;
        }
    }

private:
    std::mutex m_mutex;
    std::map<uintptr_t, commsPackage::PackagedTaskBase *> m_tasks;
    uintptr_t m_next = 0;
    unsigned long m_lastDelay = 0;
};

class ShimMediaTest : public pjsipx_test::MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        commsPackage::Timer::setTimerForTesting(&timer);
        start();
        accountShim.reset(PjsipAccountShimInterface::createInstance());
        pj::AccountConfig cfg = accountConfig();
        accountShim->createAccount(cfg, false);
    }
    void TearDown() override {
        shim = SharedPtr<PjsipCallShimInterface>();
        commsPackage::Timer::setTimerForTesting(nullptr);
        accountShim.reset();
        MediaTest::TearDown();
    }
    void place(const std::string &uri) {
        shim = kit.make(accountShim.get(), PJSUA_INVALID_ID, "call-9");
        observer.shim = shim.get();
        shim->registerObserver(&observer);
        CallMessage m = callMessage(uri);
        ASSERT_TRUE(shim->sendMessage(&m));
    }
    pj::Call &stackCall() { return *dynamic_cast<pj::Call *>(shim.get()); }
    bool received(unsigned packets) {
        return port::testing::eventually(
            [&] {
                try {
                    pj::StreamStat st = stackCall().getStreamStat(0);
                    return st.rtcp.rxStat.pkt >= packets && st.rtcp.txStat.pkt >= packets;
                } catch (const pj::Error &) {
                    return false;
                }
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(20));
    }
    void hangUp(Baresip &peer) {
        shim->hangupCall(pj::CallOpParam());
        ASSERT_TRUE(events.waitFor("state 6")) << events.dump();
        ASSERT_TRUE(peer.waitLog("terminated")) << peer.log();
        shim->unregisterObserver();
        peer.stop();
    }

    ShimLog shimLog;
    ManualTimer timer;
    ShimKit kit;
    std::unique_ptr<PjsipAccountShimInterface> accountShim;
    RecordingObserver observer{events};
    SharedPtr<PjsipCallShimInterface> shim;
};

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
    hangUp(peer);
    EXPECT_TRUE(shimLog.has("I CCS-PjsipStockCallShim: stopMedia callMediaId: 0")) << shimLog.dump();

    unsigned rate = 0;
    std::vector<int16_t> heard = pjsipx_test::readWav(root->at("/data/pjsipx/playback.wav"), &rate);
    ASSERT_GT(heard.size(), size_t(rate));
    EXPECT_GT(pjsipx_test::toneShare(heard, rate, pjsipx_test::kPeerTone), 0.5) << "the far end's tone was played";
    unsigned peerRate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &peerRate);
    ASSERT_GT(peerHeard.size(), size_t(peerRate));
    EXPECT_GT(pjsipx_test::toneShare(peerHeard, peerRate, pjsipx_test::kOurTone), 0.5) << "the device's tone went out";
}

TEST_F(ShimMediaTest, RemoteAudioStateMutesWhatTheFarEndHearsAndRestoresIt) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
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
    ASSERT_TRUE(port::testing::eventually([&] { return stackCall().getStreamStat(0).rtcp.txStat.pkt > before + 150; },
                                          std::chrono::milliseconds(20000)));
    hangUp(peer);
    unsigned rate = 0;
    std::vector<int16_t> peerHeard = pjsipx_test::readWav(peer.decodedFile(), &rate);
    ASSERT_GT(peerHeard.size(), size_t(3 * rate));
    std::vector<int16_t> tail(peerHeard.end() - rate, peerHeard.end());
    EXPECT_LT(pjsipx_test::rms(tail), 50.0) << "the last second the far end heard is silence";
}

// The 30 s check on the test's clock: a stopped peer gives exactly one
// network disconnect, and the checking ends.
TEST_F(ShimMediaTest, StoppedPeerGivesOneNetworkDisconnect) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << "armed at confirmation";
    EXPECT_EQ(timer.lastDelay(), 30000u);
    // Media arrives: the check re-arms.
    timer.fireAll();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; })) << shimLog.dump();
    EXPECT_EQ(events.count("disconnect"), 0u);

    peer.signal(SIGSTOP);
    unsigned last = 0;
    int still = 0;
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            unsigned now = stackCall().getStreamStat(0).rtcp.rxStat.pkt;
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 25;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(40)));
    // Packets of before the stop may still count once; then nothing does.
    for (int round = 0; round < 2 && events.count("disconnect") == 0; ++round) {
        timer.fireAll();
        ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1 || events.count("disconnect") > 0; }));
    }
    ASSERT_TRUE(events.waitFor("disconnect")) << shimLog.dump();
    EXPECT_EQ(timer.pending(), 0u) << "no further check";
    EXPECT_EQ(events.count("disconnect"), 1u);
    peer.signal(SIGCONT);
    hangUp(peer);
}

TEST_F(ShimMediaTest, HangUpBeforeTheFirstCheckCancelsIt) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    hangUp(peer);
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
        accountShim->modifyAccount(cfg, false);
        Baresip::Options options;
        if (c.ice) options.medianat = "ice";
        Baresip peer(options, root->path());
        place(peer.uri());
        ASSERT_TRUE(received(50)) << peer.log();
        shim->updateCallQualityMetrics(true);
        EXPECT_EQ(events.count(c.expected), 1u) << events.dump();
        EXPECT_TRUE(shimLog.hasPrefix("I CCS-PjsipStockCallShim: printCallSummary: callId = call-9 stats = "))
            << shimLog.dump();
        hangUp(peer);
        shim = SharedPtr<PjsipCallShimInterface>();
        events.clear();
    }
}

TEST_F(ShimMediaTest, AFlushingExecutorDropsTheCheck) {
    Baresip::Options options;
    Baresip peer(options, root->path());
    place(peer.uri());
    ASSERT_TRUE(received(50)) << peer.log();
    ASSERT_TRUE(port::testing::eventually([&] { return timer.pending() == 1; }));
    kit.executor.flushTasks();
    timer.fireAll();
    EXPECT_TRUE(shimLog.has("D Executor: Flushing and did not Submit Task PjsipCallShim::handleConnectionCheckTimerExpiry"))
        << shimLog.dump();
    EXPECT_EQ(timer.pending(), 0u) << "not re-armed";
    EXPECT_EQ(events.count("disconnect"), 0u);
    hangUp(peer);
}

}  // namespace
}  // namespace sipshim_test
