/*
 * Runs the splitbench manager against an experiment server started by the test and a test OS whose
 * platform info, boot clock and log the test controls. A typical test sets the platform info,
 * registers experiments with or without observers, calls run(), moves a clock, and then checks
 * treatments, observer records and log lines. Registration has to come before run(), because a
 * running manager refuses it. Fetches happen in the background, so their results are awaited with
 * eventually() and not read straight after the trigger.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ExperimentServer.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/SplitbenchManager.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

// Listens through both observer interfaces and keeps what it hears in order of arrival. The single
// form is stored bare, as "T1", and the named form as "NAME=T2", so a stored string also tells
// which interface was called. The mutex is needed because the refresh reports while the test
// thread polls get().
class Recorder : public SplitbenchObserver, public MultipleSplitbenchObserver {
public:
    void onNewTreatment(const std::string &treatment) override { add(treatment); }
    void onNewTreatment(const std::string &name, const std::string &treatment) override { add(name + "=" + treatment); }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void add(const std::string &s) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(s);
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Platform info complete enough for a client to start. The marketplace differs from the supported
// one so that a test can tell which of them reaches the request, and the version mixes letters and
// digits so that its sanitised form, 4711.2, is recognisable there.
SplitbenchInfo usableInfo() {
    SplitbenchInfo info;
    info.integrated = true;
    info.customerId = "amzn1.account.A";
    info.marketplaceId = "ELSEWHERE";
    info.appName = "Vantor";
    info.appVersion = "build 4711-rc.2";
    return info;
}

class ManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        runtime_.reset(new test::EngineRuntime());
        manager_ = std::make_shared<SplitbenchManager>();
        Vp::set(Vp::mwlbm, manager_);
    }
    void TearDown() override {
        // Taken down from the user to the used: the manager stops its work before the server it
        // fetches from and the runtime it runs on are destroyed.
        manager_->stop();
        manager_.reset();
        server_.reset();
        runtime_.reset();
        PortRootTest::TearDown();
    }
    test::TestOSInterface &os() { return runtime_->os(); }
    // The hour of max-age is far longer than the 61 s and 2.1 s by which the tests move their
    // clocks, so a fetched treatment does not go stale again within a test.
    void startServer(const std::string &assignments) {
        server_.reset(new test::ExperimentServer(root_));
        server_->answer(assignments, "max-age=3600");
    }

    std::unique_ptr<test::EngineRuntime> runtime_;
    std::shared_ptr<SplitbenchManager> manager_;
    std::unique_ptr<test::ExperimentServer> server_;
};

const char *kTreatments =
    "{\"Assignments\":{\"OXAD_METRIC_REPORTING_503261\":{\"Treatment\":\"T1\",\"AllocationVersion\":\"3\","
    "\"MayTrigger\":true},\"OXA_NETWORK_DEBUG_412631\":{\"Treatment\":\"T2\",\"AllocationVersion\":\"3\","
    "\"MayTrigger\":true}},\"InvalidSplitbenchs\":{}}";

TEST_F(ManagerTest, WithoutAClientEveryReadIsUnavailable) {
    EXPECT_EQ(SplitbenchManager::kUnavailable, manager_->treatmentForSplitbench("X"));
    manager_->run();
    // mRun=1 shows that run() counts as called even though no client could be started. That is why
    // the registration further down is refused as too late.
    EXPECT_TRUE(os().logged("SplitbenchManager:initClient:not starting. mRun=1 integrated=0 customerId=[REDACTED] "
                            "marketplaceId=[REDACTED] mSplitbenchs.size()=0",
                            3))
        << os().dumpLogs();
    EXPECT_EQ("", manager_->treatmentForSplitbench("X"));
    manager_->registerSplitbench("LATE", std::shared_ptr<SplitbenchObserver>());
    EXPECT_TRUE(os().logged("SplitbenchManager:registerSplitbench:already running. can't register splitbench", 1));
}

TEST_F(ManagerTest, ObservedExperimentsAreFetchedWhenTheBootClockReachesTheRefresh) {
    startServer(kTreatments);
    SplitbenchInfo info = usableInfo();
    // With both overrides at one minute the first wait is at most 60 s, so moving the boot clock
    // by 61 s is enough to end it.
    info.refreshIntervalOverrideMinutes = 1;
    info.refreshJitterOverrideMinutes = 1;
    os().setSplitbenchInfo(info);
    auto single = std::make_shared<Recorder>();
    auto multiple = std::make_shared<Recorder>();
    manager_->registerSplitbench("OXAD_METRIC_REPORTING_503261", std::shared_ptr<SplitbenchObserver>(single));
    manager_->registerSplitbench("OXA_NETWORK_DEBUG_412631", std::shared_ptr<MultipleSplitbenchObserver>(multiple));
    // An experiment without an observer still counts among the three that are initialised. The
    // server's answer does not mention this one.
    manager_->registerSplitbench("OXA_PACKET_STATS_359177", std::shared_ptr<SplitbenchObserver>());
    manager_->run();
    EXPECT_TRUE(os().logged("SplitbenchManager:initClient:initializing 3 splitbenchs", 3));
    // A registered experiment that has not been fetched yet reads as the empty default, while an
    // unknown name gives an error text.
    EXPECT_EQ("", manager_->treatmentForSplitbench("OXAD_METRIC_REPORTING_503261"));
    EXPECT_EQ("ERROR_SPLITBENCH_NOT_ADDED", manager_->treatmentForSplitbench("NEVER_REGISTERED"));
    EXPECT_TRUE(os().logged("SplitbenchManager:backgroundRefreshInterval:overridden: 1 minutes"));

    // The first cycle sleeps its jitter (up to a minute) on the boot clock.
    ASSERT_TRUE(eventually([&] { return os().logged("WakeLock:sleepFor:sleeping SplitbenchClient for"); }));
    // The clock moves after the sleep has been logged. Moved earlier, the new time could simply
    // become the start of the sleep, which would then still have its full length to go.
    os().bootClock().advance(61s);
    // The refresh tells the observers in turn: wait for the last of them.
    ASSERT_TRUE(eventually([&] { return !single->get().empty() && !multiple->get().empty(); }, 10s))
        << os().dumpLogs();
    EXPECT_EQ((std::vector<std::string>{"T1"}), single->get());
    EXPECT_EQ((std::vector<std::string>{"OXA_NETWORK_DEBUG_412631=T2"}), multiple->get());
    EXPECT_EQ("T1", manager_->treatmentForSplitbench("OXAD_METRIC_REPORTING_503261"));

    // One request brings the treatments of both observed experiments; there is no request per
    // observer.
    auto requests = server_->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].path.find("&marketplace-id=" +
                                                       OxadSplitbench::ServiceEndpoints::supportedMarketplace()))
        << "the supported marketplace, not the platform's";
    EXPECT_NE(std::string::npos, requests[0].path.find("&app-version=0.2&os=PAL-OS&os-version=4711.2"));
    EXPECT_TRUE(os().logged("OxadSplitbench.SplitbenchClient:background updateCache:success", 3));

    // The T1 read a moment ago is gone once the manager is stopped, and the read falls back to the
    // empty string.
    manager_->stop();
    EXPECT_EQ("", manager_->treatmentForSplitbench("OXAD_METRIC_REPORTING_503261"));
}

// The cache's clock: the system clock and as far ahead as the test moved it.
class MovedCacheClock {
public:
    // The installed function captures this, so the destructor has to take it out of CacheClock
    // before ahead_ disappears.
    MovedCacheClock() {
        OxadSplitbench::CacheClock::set([this] { return std::chrono::system_clock::now() + ahead_.load(); });
    }
    ~MovedCacheClock() { OxadSplitbench::CacheClock::set(nullptr); }
    // An atomic duration has no +=, so this is a separate load and store. That is enough as long
    // as one thread does the advancing; readers on other threads see the old or the new value.
    void advance(std::chrono::milliseconds by) { ahead_ = ahead_.load() + by; }

private:
    std::atomic<std::chrono::milliseconds> ahead_{std::chrono::milliseconds(0)};
};

TEST_F(ManagerTest, UnobservedExperimentsAreFetchedWhenAReadFindsThemStale) {
    MovedCacheClock clock;
    startServer(kTreatments);
    os().setSplitbenchInfo(usableInfo());
    manager_->registerSplitbench("OXAD_METRIC_REPORTING_503261", std::shared_ptr<SplitbenchObserver>());
    manager_->run();
    // No registered experiment has an observer, so no background refresh is started and a read has
    // to set off the fetch.
    EXPECT_FALSE(os().logged("backgroundRefresh:started"));
    clock.advance(2100ms);  // the defaults live two seconds
    // The polled read is itself the trigger: the first one that finds the default expired starts
    // the fetch, and a later one sees T1.
    EXPECT_TRUE(eventually([&] { return manager_->treatmentForSplitbench("OXAD_METRIC_REPORTING_503261") == "T1"; }));
}

TEST_F(ManagerTest, ACustomerChangeFollowsThePlatform) {
    os().setSplitbenchInfo(SplitbenchInfo());
    manager_->registerSplitbench("OXA_PACKET_STATS_359177", std::shared_ptr<SplitbenchObserver>());
    manager_->run();
    EXPECT_FALSE(os().logged("initializing"));
    os().setSplitbenchInfo(usableInfo());
    manager_->onSplitbenchInfoChanged();
    EXPECT_TRUE(os().logged("SplitbenchManager:initClient:initializing 1 splitbenchs"));
    // The second change keeps the customer and alters just the marketplace. An unchanged count
    // shows that this does not initialise the client again.
    const size_t before = os().countLogged("initializing");
    SplitbenchInfo sameCustomer = usableInfo();
    sameCustomer.marketplaceId = "SOMEWHEREELSE";
    os().setSplitbenchInfo(sameCustomer);
    manager_->onSplitbenchInfoChanged();
    EXPECT_EQ(before, os().countLogged("initializing"));
}

TEST_F(ManagerTest, VersionsAreSanitisedAndOverridesNeedAPositiveValue) {
    struct Case {
        const char *in, *out;
    };
    // Digits and the dots between them survive, a leading or trailing dot is dropped, and text
    // without digits becomes "0". So "v..2" gives "2" and "7." gives "7".
    for (const Case &c : {Case{"1.2.3-beta", "1.2.3"}, Case{"v..2", "2"}, Case{"none", "0"}, Case{"0.2", "0.2"},
                          Case{"7.", "7"}, Case{"", "0"}}) {
        EXPECT_EQ(c.out, manager_->sanitizeVersion(c.in)) << c.in;
    }
    EXPECT_EQ(720min, manager_->backgroundRefreshInterval());
    EXPECT_EQ(60min, manager_->backgroundRefreshJitter());
}

TEST_F(ManagerTest, ASimpleObserverPersistsItsTreatment) {
    Vp::set(Vp::mkvs, std::make_shared<KeyValueSettings>(os().getWritableSettingsDirectory() + "oxadlib-settings"));
    // Stored before init(), which takes it up as the current treatment without counting it as a
    // change.
    KeyValueSettings::saveSetting("OXA_SOFTAP_REFACTOR_590409", std::string("T1"));
    auto observer = std::make_shared<SimpleSplitbenchObserver>();
    observer->init("OXA_SOFTAP_REFACTOR_590409");
    EXPECT_EQ("T1", observer->treatment());
    EXPECT_FALSE(observer->getAndClearDidTreatmentChange());
    observer->onNewTreatment("T1");
    EXPECT_FALSE(observer->getAndClearDidTreatmentChange());
    // A different treatment sets the change flag and replaces the stored value. Reading the flag
    // clears it, so the second read gives false.
    observer->onNewTreatment("C");
    EXPECT_TRUE(observer->getAndClearDidTreatmentChange());
    EXPECT_FALSE(observer->getAndClearDidTreatmentChange());
    std::string stored;
    EXPECT_TRUE(KeyValueSettings::getSetting("OXA_SOFTAP_REFACTOR_590409", &stored));
    EXPECT_EQ("C", stored);
    EXPECT_TRUE(os().logged("SimpleSplitbenchObserver:onNewTreatment:OXA_SOFTAP_REFACTOR_590409: T1 -> C"));

    // With no manager registered, init() logs the fact and returns. The fixture still holds its
    // own pointer, so TearDown can call stop().
    Vp::set(Vp::mwlbm, std::shared_ptr<SplitbenchManager>());
    std::make_shared<SimpleSplitbenchObserver>()->init("X");
    EXPECT_TRUE(os().logged("SimpleSplitbenchObserver:initSplitbench:no SplitbenchManager, splitbench=X", 2));
}

}  // namespace
}  // namespace Oxad
