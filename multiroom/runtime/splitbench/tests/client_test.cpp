#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "oxad/splitbench/SplitbenchClient.h"
#include "port/testing/eventually.h"

namespace OxadSplitbench {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

// A getter that answers from a script and can be held mid-request.
class ScriptedGetter : public AssignmentGetterInterface {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool hold = false;
        int result = 0;
        TreatmentMap answer;
        std::vector<CustomerSessionInfo> sessions;
    };
    explicit ScriptedGetter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    int getSplitbenchsTreatments(CustomerSessionInfo session, TreatmentMap *out) override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        ++state_->calls;
        state_->sessions.push_back(session);
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->hold; });
        if (state_->result == 0) *out = state_->answer;
        return state_->result;
    }

private:
    std::shared_ptr<State> state_;
};

// Sleeps a scaled-down share of the asked time and records every request.
class FakeWakeLock : public WakeLockInterface {
public:
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }
    void sleepForMs(std::chrono::milliseconds ms) override {
        std::unique_lock<std::mutex> lock(mutex);
        sleeps.push_back(ms);
        condition.wait_for(lock, block ? 10s : 1ms, [&] { return interrupted; });
        interrupted = false;
    }
    void interrupt() override {
        std::lock_guard<std::mutex> lock(mutex);
        interrupted = true;
        condition.notify_all();
    }
    std::vector<std::chrono::milliseconds> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return sleeps;
    }
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<std::chrono::milliseconds> sleeps;
    bool interrupted = false;
    bool block = false;
    std::atomic<int> locks{0}, unlocks{0};
};

class RecordingObserver : public SplitbenchClientObserverInterface {
public:
    void onTreatmentChanged(const std::string &treatment) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(treatment);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

TreatmentAssignment served(const std::string &name, const std::string &treatment, int ttl = 3600) {
    return TreatmentAssignment(name, treatment, "1", true, TreatmentAssignment::AllocatedByServer, ttl);
}

class ClientTest : public ::testing::Test {
protected:
    ClientTest() : attrs_("client", "oxad", "0.2", "1") {
        attrs_.addSplitbench("EXP_A", "", false);
        attrs_.addSplitbench("EXP_B", "C", false);
        attrs_.addSplitbench("LOCKED", "T3", true);
    }
    std::shared_ptr<SplitbenchClient> make(const SplitbenchRuntimeConfiguration &config,
                                           std::shared_ptr<WakeLockInterface> wakeLock = nullptr) {
        return std::make_shared<SplitbenchClient>(config, attrs_, session_, std::move(wakeLock),
                                                  std::unique_ptr<AssignmentGetterInterface>(new ScriptedGetter(state_)));
    }
    int calls() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->calls;
    }
    void answer(TreatmentMap map, int result = 0) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->answer = std::move(map);
        state_->result = result;
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->hold = on;
        state_->changed.notify_all();
    }

    std::shared_ptr<ScriptedGetter::State> state_ = std::make_shared<ScriptedGetter::State>();
    SplitbenchClientAttributes attrs_;
    CustomerSessionInfo session_{"customer", "111-2222222-3333333", "AVNTR0US00001"};
    SplitbenchRuntimeConfiguration config_{kEndpoint0, 2, 30};
};

TEST_F(ClientTest, AClientNeedsExperiments) {
    SplitbenchClientAttributes none("c", "a", "1", "1");
    EXPECT_THROW(SplitbenchClient(config_, none, session_, nullptr), std::runtime_error);
}

TEST_F(ClientTest, LockedAndUnknownExperimentsNeverAskTheService) {
    auto client = make(config_);
    TreatmentAssignment locked = client->getTreatmentAssignment("LOCKED");
    EXPECT_EQ("T3", locked.getTreatment());
    EXPECT_EQ(TreatmentAssignment::LocallyLocked, locked.getSource());
    TreatmentAssignment unknown = client->getTreatmentAssignment("NEVER_ADDED");
    EXPECT_EQ("ERROR_SPLITBENCH_NOT_ADDED", unknown.getTreatment());
    EXPECT_EQ(TreatmentAssignment::NotAdded, unknown.getSource());
    EXPECT_EQ("ERROR, should not reach here!", unknown.getSourceInString());
    client.reset();  // joins every refresh the reads started
    EXPECT_EQ(0, calls());
}

TEST_F(ClientTest, ReadsNeverWaitAndStaleEntriesAreRefreshedInTheBackground) {
    config_.setCachePolicy(kUserTtl, 0);  // every entry is stale at once
    auto client = make(config_);
    answer({{"EXP_A", served("EXP_A", "T1")}});
    hold(true);
    // The service holds every answer: reads that waited for it would not
    // return before it is let go.
    auto reads = std::async(std::launch::async, [&] {
        return std::make_pair(client->getTreatmentAssignment("EXP_A"), client->getTreatmentAssignment("EXP_B"));
    });
    const bool returned = reads.wait_for(port::testing::scaled(30s)) == std::future_status::ready;
    if (!returned) hold(false);
    ASSERT_TRUE(returned) << "a read waited for the service";
    const auto [first, second] = reads.get();
    EXPECT_EQ("", first.getTreatment());
    EXPECT_EQ(TreatmentAssignment::DefaultInitial, first.getSource());
    EXPECT_EQ("C", second.getTreatment());
    EXPECT_TRUE(eventually([&] { return calls() == 2; })) << "one refresh per stale read";
    hold(false);
    EXPECT_TRUE(eventually([&] { return client->getTreatmentAssignment("EXP_A").getTreatment() == "T1"; }));
    EXPECT_EQ("C", client->getTreatmentAssignment("EXP_B").getTreatment()) << "omitted entries stay";
}

TEST_F(ClientTest, FreshEntriesAreServedFromTheCache) {
    config_.setCachePolicy(kUserTtl, 600);
    auto client = make(config_);
    answer({{"EXP_A", served("EXP_A", "T2", 0)}});
    ASSERT_TRUE(client->updateCache(" test"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ("T2", client->getTreatmentAssignment("EXP_A").getTreatment());
    client.reset();  // joins every refresh the reads started
    EXPECT_EQ(1, calls());
}

TEST_F(ClientTest, FailedFetchesLeaveTheCache) {
    auto client = make(config_);
    answer({{"EXP_A", served("EXP_A", "T1")}});
    ASSERT_TRUE(client->updateCache(""));
    answer({}, 1);
    EXPECT_FALSE(client->updateCache(""));
    answer({}, 2);
    EXPECT_FALSE(client->updateCache(""));
    EXPECT_EQ("T1", client->getTreatmentAssignment("EXP_A").getTreatment());
}

TEST_F(ClientTest, StoppedAndInvalidExperimentsFallBackToTheirDefaults) {
    auto client = make(config_);
    answer({{"EXP_A", TreatmentAssignment("EXP_A", "", "", true, TreatmentAssignment::StoppedSplitbench, 60)},
            {"EXP_B", TreatmentAssignment("EXP_B", "", "", false, TreatmentAssignment::InvalidSplitbench, 60)}});
    ASSERT_TRUE(client->updateCache(""));
    EXPECT_EQ(TreatmentAssignment::DefaultStopped, client->getTreatmentAssignment("EXP_A").getSource());
    TreatmentAssignment b = client->getTreatmentAssignment("EXP_B");
    EXPECT_EQ(TreatmentAssignment::DefaultInvalid, b.getSource());
    EXPECT_EQ("C", b.getTreatment());

    TreatmentMap unknownFirst{{"AAA_UNKNOWN", served("AAA_UNKNOWN", "T1")},
                              {"EXP_A", TreatmentAssignment("EXP_A", "", "", true, 3, 0)}};
    client->resetDefaultForInvalidOrStoppedSplitbenchs(&unknownFirst);
    EXPECT_EQ(3, unknownFirst["EXP_A"].getSource()) << "the walk stops at the unknown name";
}

TEST_F(ClientTest, ASessionChangeRefreshesUntilAFetchForItLands) {
    auto client = make(config_);
    answer({{"EXP_A", served("EXP_A", "T1")}});
    ASSERT_TRUE(client->updateCache(""));
    hold(true);
    client->updateCustomerSessionInfo(CustomerSessionInfo("someone else", session_.getSessionId(), "AVNTR0US00001"));
    EXPECT_TRUE(eventually([&] { return calls() == 2; }));
    EXPECT_EQ("T1", client->getTreatmentAssignment("EXP_A").getTreatment());
    EXPECT_TRUE(eventually([&] { return calls() == 3; })) << "a read for a foreign session refreshes";
    answer({{"EXP_A", served("EXP_A", "T4")}});
    hold(false);
    EXPECT_TRUE(eventually([&] { return client->getTreatmentAssignment("EXP_A").getTreatment() == "T4"; }));
    std::lock_guard<std::mutex> lock(state_->mutex);
    EXPECT_EQ("someone else", state_->sessions.back().getDirectedId());
}

TEST_F(ClientTest, AFetchForASessionThatChangedMeanwhileIsDropped) {
    auto client = make(config_);
    answer({{"EXP_A", served("EXP_A", "T1")}});
    hold(true);
    bool ok = true;
    std::thread fetch([&] { ok = client->updateCache(""); });
    ASSERT_TRUE(eventually([&] { return calls() == 1; }));
    client->updateCustomerSessionInfo(CustomerSessionInfo("new", "s", "m"));
    hold(false);
    fetch.join();
    EXPECT_FALSE(ok);
}

TEST_F(ClientTest, ObserversHearOfChangedTreatmentsFromTheBackgroundRefresh) {
    auto wakeLock = std::make_shared<FakeWakeLock>();
    auto client = make(config_, wakeLock);
    auto observer = std::make_shared<RecordingObserver>();
    auto other = std::make_shared<RecordingObserver>();
    EXPECT_TRUE(client->addObserver("EXP_A", observer));
    EXPECT_TRUE(client->addObserver("EXP_B", other));
    EXPECT_FALSE(client->addObserver("", observer));
    EXPECT_FALSE(client->addObserver("EXP_A", nullptr));
    answer({{"EXP_A", served("EXP_A", "T1")}, {"EXP_B", served("EXP_B", "C")}});
    client->startBackgroundRefresh(720min, 60min, false);
    ASSERT_TRUE(eventually([&] { return calls() >= 3; }));
    client->stopBackgroundRefresh();
    EXPECT_EQ((std::vector<std::string>{"T1"}), observer->get()) << "told once, unchanged cycles are quiet";
    EXPECT_EQ((std::vector<std::string>{"C"}), other->get());
    auto sleeps = wakeLock->taken();
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_LE(sleeps[0], 3600s) << "the first cycle waits only the jitter";
    EXPECT_GE(sleeps[1], 720min);
    EXPECT_LE(sleeps[1], 780min);
    EXPECT_EQ(1, wakeLock->locks.load());
    EXPECT_EQ(1, wakeLock->unlocks.load());
}

TEST_F(ClientTest, NotifyUnchangedReportsEveryCycle) {
    auto wakeLock = std::make_shared<FakeWakeLock>();
    auto client = make(config_, wakeLock);
    auto observer = std::make_shared<RecordingObserver>();
    client->addObserver("EXP_A", observer);
    answer({{"EXP_A", served("EXP_A", "T1")}});
    client->startBackgroundRefresh(1min, 1min, true);
    ASSERT_TRUE(eventually([&] { return observer->get().size() >= 3; }));
    client->stopBackgroundRefresh();
}

TEST_F(ClientTest, StoppingDuringTheSleepEndsWithoutAFetch) {
    auto wakeLock = std::make_shared<FakeWakeLock>();
    wakeLock->block = true;
    auto client = make(config_, wakeLock);
    client->startBackgroundRefresh(720min, 60min, false);
    ASSERT_TRUE(eventually([&] { return wakeLock->taken().size() == 1; }));
    client->startBackgroundRefresh(5min, 1min, false);  // keeps the thread, takes the new figures
    client->stopBackgroundRefresh();
    client->stopBackgroundRefresh();
    EXPECT_EQ(0, calls());
}

TEST_F(ClientTest, WithoutAWakeLockTheRefreshWaitsOnItsCondition) {
    auto client = make(config_);
    client->startBackgroundRefresh(720min, 60min, false);
    // The refresh waits hours on its condition; the stop ends that wait.
    auto stopped = std::async(std::launch::async, [&] { client->stopBackgroundRefresh(); });
    EXPECT_EQ(std::future_status::ready, stopped.wait_for(port::testing::scaled(30s)));
    stopped.get();
}

TEST_F(ClientTest, RemovingObservers) {
    auto client = make(config_);
    auto observer = std::make_shared<RecordingObserver>();
    EXPECT_FALSE(client->removeObserver("EXP_A", observer)) << "no list yet";
    client->addObserver("EXP_A", observer);
    client->addObserver("EXP_A", observer);
    EXPECT_TRUE(client->removeObserver("EXP_A", observer));
    EXPECT_TRUE(client->removeObserver("EXP_A", std::make_shared<RecordingObserver>()));
    client->notifyObserversForSplitbench("EXP_A", "T5");
    EXPECT_TRUE(observer->get().empty());
}

TEST(SessionInfoTest, ChangesAreDescribedFieldByField) {
    CustomerSessionInfo a("d1", "s1", "m1");
    CustomerSessionInfo b("d2", "s1", "m2");
    EXPECT_EQ("DirectedId changed from d1 to d2. MarketplaceId changed from m1 to m2. ", a.changeToString(b));
    EXPECT_EQ("", a.changeToString(a));
    EXPECT_EQ("DirectedId:d1; SessionId:s1; MarketplaceId:m1", a.toString());
    EXPECT_FALSE(a == b);
}

TEST(AttributesTest, StatusAndOverwrite) {
    SplitbenchClientAttributes attrs("c", "a", "1", "1");
    attrs.addSplitbench("X", "T1", true);
    attrs.addSplitbench("X", "T2", false);
    std::string treatment;
    EXPECT_EQ(1, attrs.getSplitbenchStatusAndTreatment("X", &treatment));
    EXPECT_EQ("T2", treatment);
    EXPECT_EQ(2, attrs.getSplitbenchStatusAndTreatment("Y", &treatment));
    EXPECT_EQ("", treatment);
    EXPECT_EQ(2, attrs.getSplitbenchStatusAndTreatment("X", nullptr));
    EXPECT_EQ("PAL-OS", attrs.getOSName());
}

TEST(LoggerTest, LongTextIsCutAndUnknownLevelsDropped) {
    std::string got;
    Logger::setCallbacks([&](const char *t) { got = t; }, nullptr, nullptr, nullptr);
    Logger::log(Logger::Info, "%s", std::string(500, 'x').c_str());
    EXPECT_EQ(299u, got.size());
    got.clear();
    Logger::log(7, "dropped");
    Logger::log(Logger::Warn, "no callback");
    EXPECT_EQ("", got);
    Logger::resetCallbacks();
    EXPECT_FALSE(Logger::isCallbackSet());
}

}  // namespace
}  // namespace OxadSplitbench
