/*
 * Checks small runtime services through their public calls and through the log lines they leave in
 * a test operating-system object. Tests reach the services through the global Vp slots: some
 * install a local TestOSInterface in Vp::mosi and clear it before that object goes, while others
 * let an EngineRuntime supply one. Threaded parts, the network test loop and the Active worker,
 * are followed by waiting for a log line or a recorded result, and each later step relies on that
 * wait. Some state, such as the metric reporting treatment, lives outside the test objects, so the
 * order of calls matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "oxad/Active.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/EngineConstants.h"
#include "oxad/NetworkState.h"
#include "oxad/metrics/MetricServices.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

// The match is exact and case-sensitive: "t1" gets the same service 1 as the control group and an
// empty treatment, not the 3 of "T1".
TEST(MetricServicesTest, TheReportingTreatmentChoosesTheServices) {
    EXPECT_EQ(3, metrics::serviceFromTreatment("T1"));
    EXPECT_EQ(2, metrics::serviceFromTreatment("T2"));
    EXPECT_EQ(1, metrics::serviceFromTreatment("T3"));
    EXPECT_EQ(1, metrics::serviceFromTreatment("C"));
    EXPECT_EQ(1, metrics::serviceFromTreatment(""));
    EXPECT_EQ(1, metrics::serviceFromTreatment("t1"));
}

// The first expectation needs the shared observer to have had no treatment yet, or one that maps
// to service 1. A test that leaves "T2" set before this one would break it.
TEST(MetricServicesTest, OnlyValidIdentifiersFollowTheExperiment) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    EXPECT_EQ(1, metrics::serviceForSchema(metrics::kClusterTrackDownloadId)) << "before any treatment";
    metrics::sMetricReportingObserver->onNewTreatment("T2");
    EXPECT_EQ(2, metrics::serviceForSchema(metrics::kClusterTrackDownloadId));
    EXPECT_EQ(1, metrics::serviceForSchema(metrics::kEmptyTaviraMetricId));
    // Puts the shared observer back on service 1, so the "T2" choice does not carry over into
    // later tests.
    metrics::sMetricReportingObserver->onNewTreatment("C");
    Vp::mosi = nullptr;
    EXPECT_TRUE(os.logged("OXAMetrics:onNewTreatment:got treatment 'T2', reporting to 2", 3));
    // Vector equality compares positions too, so reordering the keys fails here even if the set
    // stays the same.
    EXPECT_EQ((std::vector<int>{11, 0, 10, 6, 5, 3, 2, 1, 9}), metrics::kTaviraPredefinedKeys);
}

TEST(MetricServicesTest, PipelineDimensions) {
    // Three of the four entries clash with what the call fills in: the 1234-character cluster text
    // comes back as its length, "1234", and the caller's "x" gives way to the metric value 7. Only
    // "keep" passes through unchanged.
    const std::map<std::string, std::string> metadata = {
        {"ClusterInfo_json", std::string(1234, 'j')}, {"value", "x"}, {"name", "caller"}, {"keep", "k"}};
    auto out = metrics::alterMetadataForSchema(metrics::kClusterTrackDownloadId, "PlayLatency", 7, metadata);
    EXPECT_EQ("1234", out["ClusterInfo_json"]);
    EXPECT_EQ("7", out["value"]);
    EXPECT_EQ("PlayLatency", out["name"]);
    EXPECT_EQ("k", out["keep"]);
    // With includeName off, the caller's own "name" entry survives instead of being replaced by
    // the metric name. The value is still written, even into empty metadata.
    metrics::TaviraIDs nameless("abc", "e54w/4/60059821");
    nameless.includeName = false;
    EXPECT_EQ("caller", metrics::alterMetadataForSchema(nameless, "PlayLatency", -3, metadata)["name"]);
    EXPECT_EQ("-3", metrics::alterMetadataForSchema(nameless, "n", -3, {})["value"]);
}

TEST(MetricServicesTest, TheObserverRegistersForTheReportingExperiment) {
    test::EngineRuntime runtime;
    auto manager = std::make_shared<SplitbenchManager>();
    Vp::set(Vp::mwlbm, manager);
    // Registration comes after the manager is in its slot and before run(), whose log then counts
    // exactly one registered experiment.
    metrics::_registerSplitbench();
    SplitbenchInfo info;
    info.integrated = true;
    info.customerId = "c";
    runtime.os().setSplitbenchInfo(info);
    manager->run();
    EXPECT_TRUE(runtime.os().logged("SplitbenchManager:initClient:initializing 1 splitbenchs"));
    manager->stop();
}

// Keeps every notification in order, so one comparison shows both how often an observer was called
// and with what.
class Counter : public NetworkStateObserverInterface {
public:
    void onNetworkConnectionChanged(bool connected) override { seen.push_back(connected); }
    std::vector<bool> seen;
};

// Adding a twice must still give one call per change, hence {false, true} and not four entries. b
// leaves after the first change and keeps only false; removing it again, or adding or removing
// null, has no effect.
TEST(NetworkStateTest, ObserversAreToldOnce) {
    NetworkStateNotifier notifier;
    Counter a, b;
    notifier.addObserver(&a);
    notifier.addObserver(&a);
    notifier.addObserver(&b);
    notifier.addObserver(nullptr);
    notifier.onNetworkChange(false);
    notifier.removeObserver(&b);
    notifier.removeObserver(&b);
    notifier.removeObserver(nullptr);
    notifier.onNetworkChange(true);
    EXPECT_EQ((std::vector<bool>{false, true}), a.seen);
    EXPECT_EQ((std::vector<bool>{false}), b.seen);
}

class ClusterManager : public DeviceClusterManager {
public:
    DeviceSet deviceSet() const override { return devices; }
    DeviceSet devices;
};

// Members are destroyed in reverse order, so debug_ goes first and can end its test thread while
// the runtime is still there to log to. clusters_ has its initializer run before the constructor
// body, which is why the body can fill it.
class NetworkDebugTest : public ::testing::Test {
protected:
    NetworkDebugTest() {
        clusters_->devices = {std::make_shared<Device>("peer-1")};
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters_);
    }
    test::TestOSInterface &os() { return runtime_.os(); }
    test::EngineRuntime runtime_;
    std::shared_ptr<ClusterManager> clusters_ = std::make_shared<ClusterManager>();
    std::shared_ptr<NetworkDebug> debug_ = std::make_shared<NetworkDebug>();
};

// "T1" only switches the tests on, while "T5" also starts the thread. Moving on to "T4" keeps that
// same thread, so "started" is logged once, and "C" ends it.
TEST_F(NetworkDebugTest, TreatmentsSwitchTestsLogsAndTheTestThread) {
    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "C");
    EXPECT_FALSE(NetworkDebug::testsEnabled());
    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "T1");
    EXPECT_TRUE(NetworkDebug::testsEnabled());
    EXPECT_FALSE(os().logged("NetworkDebug:test:started"));

    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "T5");
    ASSERT_TRUE(os().waitForLog("PeerReachabilityTester:test:done"));
    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "T4");
    EXPECT_EQ(1u, os().countLogged("NetworkDebug:test:started"));
    EXPECT_EQ("T4", debug_->testTreatment());
    EXPECT_TRUE(os().logged("NetworkDebug:onNewTreatment:test treatment changed (T5) -> (T4)", 3));

    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "C");
    EXPECT_TRUE(os().waitForLog("NetworkDebug:test:done"));
    EXPECT_FALSE(NetworkDebug::testsEnabled());

    debug_->onNewTreatment(NetworkDebug::kLogsSplitbench, "T2");
    EXPECT_FALSE(NetworkDebug::logsEnabled());
    debug_->onNewTreatment(NetworkDebug::kLogsSplitbench, "T1");
    EXPECT_TRUE(NetworkDebug::logsEnabled());
    // The flag is read through the class and not through debug_, so it is switched off again
    // rather than left on for whatever runs next.
    debug_->onNewTreatment(NetworkDebug::kLogsSplitbench, "C");
    debug_->onNewTreatment("OTHER", "T1");
    EXPECT_TRUE(os().logged("NetworkDebug:onNewTreatment:unknown splitbench OTHER", 2));
}

TEST_F(NetworkDebugTest, TheHourlyTestFollowsTheBootClock) {
    debug_->onNewTreatment(NetworkDebug::kTestsSplitbench, "T5");
    ASSERT_TRUE(os().waitForLog("PeerReachabilityTester:test:done"));
    // Asleep on its boot-clock alarm before the clock moves.
    ASSERT_TRUE(os().waitForLog("WakeLock:sleepFor:sleeping NetworkDebugTestThread for"));
    // One second past the hour. Moving the clock before the thread had set its alarm could make it
    // count the hour from the new time and never wake here.
    os().bootClock().advance(3601s);
    EXPECT_TRUE(eventually([&] { return os().countLogged("PeerReachabilityTester:test:done") == 2; }));
    // The "done" line is checked next without waiting, so the destructor may return only after the
    // thread has written it.
    debug_.reset();  // the destructor ends the loop
    EXPECT_TRUE(os().logged("NetworkDebug:test:done"));
}

// A first call without a manager must not block a later one: the same object registers once the
// slot is filled.
TEST_F(NetworkDebugTest, RegistersOnlyWithAManager) {
    debug_->initSplitbench();
    EXPECT_TRUE(os().logged("NetworkDebug:initSplitbench:no SplitbenchManager", 2));
    Vp::set(Vp::mwlbm, std::make_shared<SplitbenchManager>());
    debug_->initSplitbench();
    EXPECT_TRUE(os().logged("NetworkDebug:initSplitbench:registering tests splitbench OXA_NETWORK_DEBUG_412631", 3));
}

// Setting a state returns true only when that change calls for a pause, as for d1, the first
// holder; d2 joining gets false. A device must pass through Pending, so Free to Locked is refused
// and leaves nothing held.
TEST(TransientPauseTest, FirstHolderPausesAndTheLastResumes) {
    test::TestOSInterface os;
    Vp::mosi = &os;
    TransientPauseTracker tracker;
    auto d1 = std::make_shared<Device>("device-0001");
    auto d2 = std::make_shared<Device>("device-0002");
    EXPECT_FALSE(tracker.lockState(d1, TransientPauseTracker::Locked));
    EXPECT_TRUE(os.logged("TransientPauseTracker:lockState:ignoring transition from free to locked for *******0001"));
    EXPECT_FALSE(tracker.shouldPause());
    EXPECT_TRUE(tracker.lockState(d1, TransientPauseTracker::Pending));
    EXPECT_FALSE(tracker.lockState(d2, TransientPauseTracker::Pending));
    tracker.lockState(d1, TransientPauseTracker::Locked);
    EXPECT_EQ(TransientPauseTracker::Locked, tracker.lockState(d1));
    tracker.lockState(d1, TransientPauseTracker::Locked);
    EXPECT_TRUE(os.logged("ignoring transition from locked to locked"));
    // The dump lists devices in the order of their addresses, which differs between runs, so the
    // expected text is chosen to match. Ids keep their last four characters: "device-0001" has 11,
    // giving seven stars and 0001.
    const bool d1First = d1.get() < d2.get();
    EXPECT_EQ(d1First ? "*******0001=L,*******0002=P" : "*******0002=P,*******0001=L", tracker.dump());
    tracker.lockState(d1, TransientPauseTracker::Pending);
    EXPECT_EQ(TransientPauseTracker::Pending, tracker.lockState(d1));
    // d2 is still Pending, so the pause outlasts d1 and ends only when d2 is freed too.
    tracker.lockState(d1, TransientPauseTracker::Free);
    EXPECT_TRUE(tracker.shouldPause());
    tracker.lockState(d2, TransientPauseTracker::Free);
    EXPECT_FALSE(tracker.shouldPause());
    EXPECT_EQ("", tracker.dump());
    tracker.lockState(d2, TransientPauseTracker::Pending);
    tracker.clearLocks();
    EXPECT_FALSE(tracker.shouldPause());
    EXPECT_EQ(TransientPauseTracker::Free, tracker.lockState(d2));
    Vp::mosi = nullptr;
}

// Values outside the enumerations, made by casts, must give a fallback text, spelled "Unknown" for
// the media stack mode and "unknown" for the others. Map text follows key order and ends every
// pair with "; ", the last one included. Type ids are told apart by address, so the address of an
// unrelated int reads "Other".
TEST(CommonUtilTest, EnumerationTextsAndMaps) {
    EXPECT_EQ("TIME_DOMAIN_CLUSTER", CommonUtil::toString(ClusterType::TimeDomain));
    EXPECT_EQ("unknown", CommonUtil::toString(static_cast<ClusterType>(9)));
    EXPECT_EQ("uninitialized", CommonUtil::toString(ClientId::Uninitialized));
    EXPECT_EQ("ZELT", CommonUtil::toString(ClientId::ZELT));
    EXPECT_EQ("unknown", CommonUtil::toString(static_cast<ClientId>(4)));
    EXPECT_EQ("MediaPortability", CommonUtil::toString(MediaStackMode::MediaPortability));
    EXPECT_EQ("Unknown", CommonUtil::toString(static_cast<MediaStackMode>(3)));
    EXPECT_EQ("a=1; b=2; ", CommonUtil::toString(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ("", CommonUtil::toString(std::map<std::string, std::string>{}));
    EXPECT_EQ(MediaStackMode::MediaQuillon, CommonUtil::toMediaStackMode(1));
    EXPECT_EQ(MediaStackMode::Legacy, CommonUtil::toMediaStackMode(7));
    EXPECT_FALSE(CommonUtil::isValidMediaStackMode(-1));
    EXPECT_EQ("Uninitialized", CommonUtil::typeIdToString(nullptr));
    EXPECT_EQ("RTPScatter", CommonUtil::typeIdToString(&constants::kKindRTPScatter));
    int other = 0;
    EXPECT_EQ("Other", CommonUtil::typeIdToString(&other));
}

// All but the last four characters are starred, and an id too short for that, like "abc", is
// starred whole. A debug build shows the id in full.
TEST(DeviceTest, IdsAreMaskedOutsideDebugBuilds) {
    EXPECT_EQ("****5678", Device::getLoggableId("12345678"));
    EXPECT_EQ("***", Device::getObfuscatedId("abc"));
    class DebugOs : public test::TestOSInterface {
        bool debugBuild() override { return true; }
    } os;
    Vp::mosi = &os;
    EXPECT_EQ("12345678", Device("12345678").loggableId());
    Vp::mosi = nullptr;
}

// Queue 0 runs without enable(), ahead of the earlier push to queue 1, which waits for enable()
// and for the provider. The first answer is 1000 seconds, so only interrupt() can let queue 1 run
// in time.
TEST(ActiveTest, QueuesRunByPriorityAndQueueTwoRepeats) {
    std::mutex mutex;
    std::vector<std::string> ran;
    auto record = [&](const std::string &what) {
        return [&, what] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(what);
        };
    };
    auto size = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ran.size();
    };
    // Outlives the worker, which asks the provider until it is stopped.
    std::atomic<int64_t> sleepUs{1000000000};
    // How many functions had run each time the provider was asked.
    std::vector<size_t> ranWhenAsked;
    auto asked = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ranWhenAsked;
    };
    qzf::Active active("ActiveTest");
    active.setSleepProvider([&] {
        const int64_t us = sleepUs.load();
        std::lock_guard<std::mutex> lock(mutex);
        ranWhenAsked.push_back(ran.size());
        return us;
    });
    active.push(1, record("q1"));
    active.push(0, record("q0"));
    ASSERT_TRUE(eventually([&] { return size() == 1; }));
    active.enable(true, true, false);
    ASSERT_TRUE(eventually([&] { return !asked().empty(); }));
    // The wait the provider gave ends early: the worker asks again, and only
    // then (the provider now asking for none) runs queue 1.
    sleepUs = 0;
    // sleepUs is cleared first; otherwise the woken worker could ask again, get another 1000
    // seconds and never reach queue 1.
    active.interrupt();
    ASSERT_TRUE(eventually([&] { return size() == 2; }));
    EXPECT_EQ((std::vector<size_t>{1, 1}), asked()) << "queue 1 waits while the provider asks for it";
    active.push(2, record("q2"));
    active.enable(true, false, true);
    // Only three functions were pushed, so five runs can come about only by q2 being run again.
    ASSERT_TRUE(eventually([&] { return size() >= 5; }));
    // Declared after active, so it is released before active is destroyed; a worker still
    // recording q2 can then take the mutex and stop.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ("q0", ran[0]);
    EXPECT_EQ("q1", ran[1]);
    EXPECT_EQ("q2", ran[2]);
    EXPECT_EQ("q2", ran[4]);
}

// An interrupt that comes while the worker asks its pacing, outside its
// lock, still cuts the wait that pacing gives: an error pushed then must not
// wait behind the pacing of the items before it.
TEST(ActiveTest, AnInterruptWhileThePacingIsAskedCutsItsWaitShort) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, answer = false;
    std::vector<std::string> ran;
    qzf::Active active("ActiveTest");
    active.setSleepProvider([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Only the first question blocks, and the wait gives up the mutex so the test can go on
        // meanwhile. Later questions get the hour at once.
        if (!asked) {
            asked = true;
            changed.notify_all();
            changed.wait(lock, [&] { return answer; });
        }
        return int64_t(3600) * 1000000;  // an hour
    });
    active.push(1, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back("paced");
    });
    active.enable(true, true, false);
    {
        // Makes sure the worker is inside the provider before the push and the interrupt. Without
        // this wait the interrupt could come too early and the case would not be tested.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return asked; }));
    }
    active.push(0, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back("urgent");
    });
    active.interrupt();
    {
        // The answer is released only after interrupt(), so the hour is handed to a worker that
        // has already been interrupted and must remember it.
        std::lock_guard<std::mutex> lock(mutex);
        answer = true;
    }
    changed.notify_all();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !ran.empty();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    // "paced" must be missing: the interrupt lets queue 0 through but does not cancel the hour
    // that queue 1 has to wait.
    EXPECT_EQ(std::vector<std::string>{"urgent"}, ran);
}

// The temporary message dies at the end of its statement, and that is when the finished line
// reaches the logger, in one piece.
TEST(LogMessageTest, TheDestructorHandsTheLineToTheLogger) {
    std::vector<std::string> lines;
    base::setLogger([&](int level, const std::string &tag, const std::string &text) {
        lines.push_back(std::to_string(level) + "|" + tag + "|" + text);
    });
    { base::LogMessage(3, "Stream").stream() << "bytes=" << 42; }
    // The logger holds a reference to lines, so it has to be removed before the test returns.
    // Messages after that are dropped.
    base::setLogger(nullptr);
    { base::LogMessage(3, "Stream").stream() << "dropped"; }
    EXPECT_EQ((std::vector<std::string>{"3|Stream|bytes=42"}), lines);
}

}  // namespace
}  // namespace Oxad
