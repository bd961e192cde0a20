/*
 * Drives RoundRobinAnalyzer, which teaches one reference synchroniser from round trips and, once a
 * rapid exchange is over, compares it with test synchronisers copied from it that learn in fewer
 * slots. The fixture swaps the analyzer's wall clock and treatment lookup for members the tests
 * can change, and roundTrip() supplies synthetic exchanges. Order matters: treatments are set
 * first, then onTupleChanged() and onSynchronizerChanged() are called, after which the analyzer is
 * prepared if tuple and treatments qualify. The learning phase is timed by the boot clock, which
 * tests advance by hand, and the move to running shows at the next round trip.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/RoundRobinAnalyzer.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;

constexpr char kEligibleA[] = "Q7N4XK2PLM8RT3";
constexpr char kEligibleB[] = "W8F3NC5VJQ7ZH2";
constexpr char kIneligible[] = "AAAAAAAAAAAAAA";
constexpr int64_t kUsPerSec = 1000000;
// 2026-12-17 10:14:30.5 UTC: the test starts ten seconds later, twenty
// before a quarter hour; exchanges fall in the middle of one-second slots.
constexpr int64_t kStartWallUs = 1797502470LL * kUsPerSec + kUsPerSec / 2;
constexpr double kServerOffsetS = 1000.0;

// Eligibility in the tests below turns on the type given here, not on the id.
std::shared_ptr<Device> device(const std::string &id, const std::string &type) {
    auto d = std::make_shared<Device>(id);
    d->type(type);
    return d;
}

class AnalyzerTest : public port::testing::PortRootTest {
protected:
    // Both sources capture `this` and read the members at call time, so a test can change wallUs_
    // or treatments_ after the analyzer exists and have it see the new value.
    AnalyzerTest() {
        RoundRobinAnalyzer::Sources sources;
        sources.wallNowUs = [this] { return wallUs_; };
        // A false return stands for no experiment manager. A name that was never set is answered
        // with true and an empty string, because operator[] inserts one.
        sources.treatment = [this](const std::string &name, std::string *treatment) {
            if (!managerPresent_) return false;
            *treatment = treatments_[name];
            return true;
        };
        analyzer_.reset(new RoundRobinAnalyzer(sources));
        local_ = device("LOCAL", kEligibleA);
        server_ = device("SERVER", kEligibleB);
    }
    test::TestOSInterface &os() { return runtime_.os(); }

    std::shared_ptr<DeviceCluster> cluster(std::initializer_list<std::shared_ptr<Device>> members) {
        auto c = std::make_shared<DeviceCluster>(ClusterType::Bonded, DeviceSet(members), DeviceSet(members));
        // Log lines and metrics carry this id as tupleId, so the expectations on "tuple-1" depend
        // on it.
        c->clusterId("tuple-1");
        return c;
    }
    // Sets both experiments together: `rapid` picks how long the reference learns alone, `slot`
    // how long a test slot lasts. Nothing is pushed to the analyzer; it sees the change only when
    // it next asks.
    void treatments(const std::string &rapid, const std::string &slot) {
        treatments_[RoundRobinAnalyzer::kRapidExchangeExperiment] = rapid;
        treatments_[RoundRobinAnalyzer::kSlotLengthExperiment] = slot;
    }
    // One exchange 100 µs each way against a server clock 1000 s ahead; the
    // wall clock and the local clock move by `step`.
    void roundTrip(std::chrono::microseconds step = 1s) {
        double t = double(localUs_) / 1e6;
        // The first call passes 50.0, 1050.0001 and 50.0002: the server's reading belongs to the
        // local midpoint 50.0001, so the offset is exactly 1000 s and the symmetric delay cancels
        // out.
        analyzer_->onNewRoundTrip(t, t + kServerOffsetS + 0.0001, t + 0.0002);
        // Both clocks move after the exchange, so a call uses the times left by the previous one.
        // The boot clock is not touched here; tests that need the rapid exchange to end must
        // advance it themselves.
        localUs_ += step.count();
        wallUs_ += step.count();
    }
    void prepareInTuple() {
        treatments("T4", "T1");  // 5 minutes of reference learning, 1 s slots
        analyzer_->onTupleChanged(cluster({local_, server_}));
        analyzer_->onSynchronizerChanged(nullptr, local_, server_);
        ASSERT_EQ(RoundRobinAnalyzer::kPrepared, analyzer_->state()) << os().dumpLogs();
    }
    void startRunning() {
        prepareInTuple();
        // These ten trips teach the reference only; with the one below it has 11 when the tests
        // start.
        for (int i = 0; i < 10; ++i) roundTrip();
        // One second past the five minutes of T4, so the deadline has surely gone by. The state
        // changes in the round trip that follows, not in the advance itself.
        os().bootClock().advance(5min + 1s);
        roundTrip();
        ASSERT_EQ(RoundRobinAnalyzer::kRunning, analyzer_->state()) << os().dumpLogs();
    }

    // Declared first so that it is built before the analyzer and the devices and destroyed after
    // them.
    test::EngineRuntime runtime_{false};
    std::map<std::string, std::string> treatments_;
    bool managerPresent_ = true;
    int64_t wallUs_ = kStartWallUs;
    // Has its own origin, unrelated to the wall clock; the two only advance by the same step.
    int64_t localUs_ = 50 * kUsPerSec;
    std::unique_ptr<RoundRobinAnalyzer> analyzer_;
    std::shared_ptr<Device> local_;
    std::shared_ptr<Device> server_;
};

// T4 gives 5 minutes, the same as the control, empty and unknown treatments, so only the slot
// column tells it apart. For those three the slot is INT64_MAX seconds, in effect a slot without
// an end.
TEST(AnalyzerTables, TreatmentsMapToLengths) {
    const struct {
        const char *treatment;
        int rapidMin;
        int64_t slotS;
    } cases[] = {{"T1", 15, 1},
                 {"T2", 30, 5},
                 {"T3", 60, 10},
                 {"T4", 5, 15},
                 {"C", 5, INT64_MAX},
                 {"", 5, INT64_MAX},
                 {"T5", 5, INT64_MAX}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.rapidMin, RoundRobinAnalyzer::rapidExchangeLengthForTreatment(c.treatment)) << c.treatment;
        EXPECT_EQ(c.slotS, RoundRobinAnalyzer::slotLengthForTreatment(c.treatment).count()) << c.treatment;
    }
}

// Each row changes one condition of the first, enabled row. The third cluster member is ineligible
// in all rows, so the enabled row also shows that such a member does no harm as long as two
// eligible devices are present.
TEST_F(AnalyzerTest, TestNeedsAnEligibleTupleAndATreatment) {
    const struct {
        const char *name;
        const char *localType;
        const char *otherType;
        const char *treatment;
        bool manager;
        bool enabled;
    } cases[] = {
        {"eligible pair, T1", kEligibleA, kEligibleB, "T1", true, true},
        {"control", kEligibleA, kEligibleB, "C", true, false},
        {"unavailable", kEligibleA, kEligibleB, "", true, false},
        {"no experiment manager", kEligibleA, kEligibleB, "T1", false, false},
        {"ineligible local device", kIneligible, kEligibleB, "T1", true, false},
        {"one eligible device besides ineligible ones", kEligibleA, kIneligible, "T1", true, false},
    };
    for (const auto &c : cases) {
        analyzer_.reset();
        RoundRobinAnalyzer::Sources sources;
        sources.wallNowUs = [this] { return wallUs_; };
        // Copied into locals and captured by value because the last row's analyzer is used again
        // after the loop, when these locals are gone; a capture by reference would dangle.
        bool manager = c.manager;
        std::string treatment = c.treatment;
        // The experiment name is ignored: both experiments get the row's treatment.
        sources.treatment = [manager, treatment](const std::string &, std::string *out) {
            if (manager) *out = treatment;
            return manager;
        };
        analyzer_.reset(new RoundRobinAnalyzer(sources));
        auto local = device("LOCAL", c.localType);
        auto other = device("OTHER", c.otherType);
        analyzer_->onTupleChanged(cluster({local, other, device("THIRD", kIneligible)}));
        // server_ has an eligible type in all rows but is not in the cluster. The last row still
        // expects false, so an eligible server does not make up for a missing eligible member.
        analyzer_->onSynchronizerChanged(nullptr, local, server_);
        EXPECT_EQ(c.enabled, analyzer_->isTestEnabled()) << c.name;
        EXPECT_EQ(c.enabled, analyzer_->alwaysOnTimeSyncRequired()) << c.name;
    }
    // No cluster at all.
    analyzer_->clear();
    // The analyzer is still the last row's, whose source answers T1, and both devices passed here
    // have eligible types, so the false below comes from the missing cluster.
    analyzer_->onSynchronizerChanged(nullptr, local_, server_);
    EXPECT_FALSE(analyzer_->isTestEnabled());
}

TEST_F(AnalyzerTest, KpiModeLeavesTheLastAnswer) {
    prepareInTuple();
    ASSERT_TRUE(analyzer_->isTestEnabled());
    Vp::set(Vp::mtsdc, std::make_shared<TimeSyncDebugConfig>());
    TimeSyncDebugConfig::changeKpiModeHack(true);
    treatments("C", "C");
    EXPECT_FALSE(analyzer_->isTestEnabled());
    // The reference keeps learning: the earlier answer stands.
    roundTrip();
    // The reference made by prepareInTuple() had no round trips yet, so a count of 1 shows that
    // the false answer above neither removed it nor stopped it from learning.
    EXPECT_EQ(1, analyzer_->referenceSynchronizer()->totalRoundTrips());
    // Vp holds this object beyond the fixture, so it is taken out again before the next test runs.
    Vp::set(Vp::mtsdc, std::shared_ptr<TimeSyncDebugConfig>());
}

TEST_F(AnalyzerTest, ReferenceLearnsUntilTheRapidExchangeEndsThenTestsStartFromItsCopy) {
    prepareInTuple();
    // Each pair in the line is the treatment followed by the length it maps to: T4 gives 5
    // minutes, T1 gives 1 second.
    EXPECT_TRUE(os().logged("RoundRobinAnalyzer:prepareTest:preparing, rapidExch:(T4, 5), slotLength:(T1, 1)", 3));
    // Twenty trips move the wall clock by 20 s but leave the boot clock alone, so the rapid
    // exchange cannot end here.
    for (int i = 0; i < 20; ++i) roundTrip();
    EXPECT_EQ(RoundRobinAnalyzer::kPrepared, analyzer_->state()) << "five minutes have not passed";
    os().bootClock().advance(5min + 1s);
    roundTrip();
    ASSERT_EQ(RoundRobinAnalyzer::kRunning, analyzer_->state());
    // The pattern is a random (version 4) UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(analyzer_->testSessionId(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << analyzer_->testSessionId();
    EXPECT_TRUE(os().logged("RoundRobinAnalyzer:startTest:rapidExchangeLength:5, slotLength:1, tupleId:tuple-1, "
                            "serverType:W8F3NC5VJQ7ZH2, testSessionId:" + analyzer_->testSessionId(),
                            3));
    const auto &tests = analyzer_->testSynchronizers();
    ASSERT_EQ(5u, tests.size());
    for (size_t i = 0; i < tests.size(); ++i) {
        // Index 0 has period 2 and index 4 has period 6. Period 1 would use all slots, which is
        // what the reference already does.
        EXPECT_EQ(i + 2, tests[i].period);
        // 20 trips while prepared plus the one that started the test: that last trip is part of
        // the copies too.
        EXPECT_EQ(21, tests[i].synchronizer->totalRoundTrips()) << "a copy of the whole reference";
        EXPECT_NE(tests[i].synchronizer, analyzer_->referenceSynchronizer());
    }
}

TEST_F(AnalyzerTest, EachTestSynchronizerLearnsInItsOwnSlots) {
    startRunning();
    // One base serves for all synchronisers, since the copies begin with the reference's own
    // count.
    const int base = analyzer_->referenceSynchronizer()->totalRoundTrips();
    // One round trip per one-second slot: slots 0 to 11.
    for (int slot = 0; slot < 12; ++slot) roundTrip();
    EXPECT_EQ(base + 12, analyzer_->referenceSynchronizer()->totalRoundTrips());
    for (const auto &test : analyzer_->testSynchronizers()) {
        // Integer division counts the multiples of the period up to 11, and the 1 adds slot 0.
        // Period 2 gives 5 + 1 = 6 trips, period 5 gives 2 + 1 = 3 (slots 0, 5, 10), period 6
        // gives 2.
        int expected = 11 / int(test.period) + 1;  // slots 0, p, 2p ... up to 11
        EXPECT_EQ(base + expected, test.synchronizer->totalRoundTrips()) << "period " << test.period;
    }
}

TEST_F(AnalyzerTest, MetricsAtTheQuarterHourAndComparisonsAtEveryMinute) {
    startRunning();
    // Drops the lines logged while starting, so that the counts below begin at zero.
    os().clearLogs();
    for (int i = 0; i < 19; ++i) roundTrip();  // 10:14:41.5 to 10:14:59.5
    EXPECT_TRUE(os().metricsNamed("LPMTupleComparison").empty());
    EXPECT_EQ(0u, os().countLogged("RoundRobinAnalyzer:recordMetrics:commonTimeAndDeltaUs:"));
    roundTrip();  // 10:15:00.5: the minute's comparison; the report is due once past the boundary
    EXPECT_EQ(1u, os().countLogged("RoundRobinAnalyzer:recordMetrics:commonTimeAndDeltaUs:"));
    EXPECT_TRUE(os().metricsNamed("LPMTupleComparison").empty());
    roundTrip();  // 10:15:01.5
    auto metrics = os().metricsNamed("LPMTupleComparison");
    // One metric for each test synchroniser, in order of period, which is why index i is matched
    // with i + 2 below.
    ASSERT_EQ(5u, metrics.size()) << os().dumpLogs();
    for (size_t i = 0; i < metrics.size(); ++i) {
        const auto &m = metrics[i];
        EXPECT_EQ("oxad", m.program);
        EXPECT_EQ("TimeSynchronization", m.source);
        EXPECT_EQ(1, m.value);
        EXPECT_EQ(std::to_string(i + 2), m.dimensions.at("MTest"));
        EXPECT_EQ(analyzer_->testSessionId(), m.dimensions.at("testSessionId"));
        EXPECT_EQ("tuple-1", m.dimensions.at("tupleId"));
        EXPECT_EQ(kEligibleB, m.dimensions.at("remoteDeviceType"));
        // The dimensions carry the lengths, not the treatment names: T4 became 5 minutes and T1
        // became 1 second.
        EXPECT_EQ("5", m.dimensions.at("rapidExchangeLengthMin"));
        EXPECT_EQ("1", m.dimensions.at("slotLengthS"));
        for (const char *key : {"timeSinceSessionStartS", "totalExchangesRef", "commonTimeNs",
                                "systemClockTimeSinceEpochUS", "deltaUs", "totalExchangesTest"}) {
            EXPECT_EQ(1u, m.dimensions.count(key)) << key;
        }
        // Every synchroniser saw the same clean exchanges: they agree.
        EXPECT_LE(std::abs(std::stoll(m.dimensions.at("deltaUs"))), 2) << m.dimensions.at("deltaUs");
    }
    // Still 1: the trip that sent the metrics fell in the same minute as the comparison and added
    // no second line.
    EXPECT_EQ(1u, os().countLogged("RoundRobinAnalyzer:recordMetrics:commonTimeAndDeltaUs:"));
    // The next minute brings a comparison line but no metrics.
    for (int i = 0; i < 60; ++i) roundTrip();
    // The sixty trips run from 10:15:02.5 to 10:16:01.5. They cross one minute boundary, hence one
    // more comparison, and no quarter hour, hence still five metrics.
    EXPECT_EQ(5u, os().metricsNamed("LPMTupleComparison").size());
    EXPECT_EQ(2u, os().countLogged("RoundRobinAnalyzer:recordMetrics:commonTimeAndDeltaUs:"));
}

TEST_F(AnalyzerTest, ATreatmentChangeRestartsWithAFreshReference) {
    startRunning();
    const std::string firstSession = analyzer_->testSessionId();
    auto firstReference = analyzer_->referenceSynchronizer();
    // Only the slot length changes, from 1 s to 5 s; that alone is enough to throw away the
    // running test and its reference.
    treatments("T4", "T2");
    for (int i = 0; i < 20; ++i) roundTrip();  // reaches the minute: metrics read the treatments again
    ASSERT_EQ(RoundRobinAnalyzer::kPrepared, analyzer_->state()) << os().dumpLogs();
    EXPECT_NE(firstReference, analyzer_->referenceSynchronizer());
    EXPECT_TRUE(os().logged("slotLength:(T2, 5)"));
    // The new reference has to go through a whole rapid exchange of its own before tests can start
    // again.
    os().bootClock().advance(5min + 1s);
    roundTrip();
    ASSERT_EQ(RoundRobinAnalyzer::kRunning, analyzer_->state());
    EXPECT_NE(firstSession, analyzer_->testSessionId());
}

TEST_F(AnalyzerTest, LeavingTheTupleStopsTheTest) {
    startRunning();
    analyzer_->onTupleChanged(nullptr);
    EXPECT_TRUE(os().logged("RoundRobinAnalyzer:onTupleChanged:not in tuple, stopping test", 3));
    EXPECT_FALSE(analyzer_->alwaysOnTimeSyncRequired());
    EXPECT_EQ(nullptr, analyzer_->referenceSynchronizer());
    roundTrip();  // a round trip without a reference is harmless
    // Cleared so that the count below covers only the second call: leaving while already outside a
    // tuple logs nothing.
    os().clearLogs();
    analyzer_->onTupleChanged(nullptr);
    EXPECT_EQ(0u, os().countLogged("RoundRobinAnalyzer:onTupleChanged:"));
    // The tuple is joined and left with no synchroniser change between, so the joined line must
    // come from onTupleChanged() itself.
    analyzer_->onTupleChanged(cluster({local_, server_}));
    analyzer_->onTupleChanged(nullptr);
    EXPECT_TRUE(os().logged("RoundRobinAnalyzer:onTupleChanged:joined tuple, checking whether to prepare test"));
}

// Here the slot-length treatment C keeps the analyzer idle although the rapid exchange has T4. The
// later switch to T3 sends no event, so it is found only by a round trip once fifteen minutes of
// boot time have passed.
TEST_F(AnalyzerTest, IdleAnalyzerRechecksEveryQuarterHourOfRoundTrips) {
    treatments("T4", "C");
    analyzer_->onTupleChanged(cluster({local_, server_}));
    analyzer_->onSynchronizerChanged(nullptr, local_, server_);
    EXPECT_EQ(RoundRobinAnalyzer::kIdle, analyzer_->state());
    treatments("T4", "T3");
    roundTrip();
    EXPECT_EQ(RoundRobinAnalyzer::kIdle, analyzer_->state()) << "not yet fifteen minutes";
    os().bootClock().advance(15min);
    roundTrip();
    EXPECT_EQ(RoundRobinAnalyzer::kPrepared, analyzer_->state());
}

TEST_F(AnalyzerTest, RecordingOutsideATestAndAnEndlessSlot) {
    analyzer_->recordMetrics();
    EXPECT_TRUE(os().logged("RoundRobinAnalyzer:recordMetrics:test not started", 1));
    // An unknown slot-length treatment: the largest slot never ends.
    treatments("C", "T5");
    analyzer_->onTupleChanged(cluster({local_, server_}));
    analyzer_->onSynchronizerChanged(nullptr, local_, server_);
    // C for the rapid exchange does not prevent a test, whereas C for the slot length does in the
    // idle test above. An unknown slot treatment such as T5 still counts as one to run.
    ASSERT_EQ(RoundRobinAnalyzer::kPrepared, analyzer_->state());
    os().bootClock().advance(5min + 1s);
    // The first trip starts the test and the other four come 100000 s apart, yet the counter stays
    // at 0. INT64_MAX seconds does not fit into 64-bit microseconds, so slot arithmetic that
    // converted it plainly would overflow and could show up here.
    for (int i = 0; i < 5; ++i) roundTrip(100000s);
    EXPECT_EQ(RoundRobinAnalyzer::kRunning, analyzer_->state());
    EXPECT_EQ(0u, analyzer_->slotCounter());
    analyzer_->clear();
    EXPECT_FALSE(analyzer_->alwaysOnTimeSyncRequired());
    EXPECT_EQ(nullptr, analyzer_->referenceSynchronizer());
}

}  // namespace
}  // namespace Oxad
