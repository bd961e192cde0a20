/*
 * Tests how clock offset and drift are estimated from round trips, each made of a local send time,
 * a server time and a local receive time. Most tests feed the synchronizer a simulated link whose
 * true offset is known and compare the estimates with it; others pass a few hand-picked round
 * trips to pin down the two hulls of points behind the estimate. Each round trip gives the top
 * hull a point at its send time and the bottom hull one at its receive time, newest first. The
 * last tests cover conversion between local and common time and the names of the states.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>

#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

// The default tolerance of 100 ppm is wide enough that the drifts simulated with it, up to 40 ppm,
// are reported as measured.
std::shared_ptr<Device> device(const std::string &id, double driftOffset = 0.0, double tolerance = 100.0) {
    auto d = std::make_shared<Device>(id);
    d->timeSyncDriftOffset(driftOffset);
    d->timeSyncDriftTolerance(tolerance);
    return d;
}

class TimeSynchronizerTest : public ::testing::Test {
protected:
    test::EngineRuntime runtime_{false};
    test::TestOSInterface &os() { return runtime_.os(); }
    TimeSynchronizer sync_{device("local"), device("server")};
};

// Server clock = local * (1 + drift) + offset, exchanged with random one-way
// delays; returns the true offset function for checks.
struct SyntheticLink {
    double offsetSec;
    double driftPpm;
    // With an offset of 2.5 s and a drift of 40 ppm, local 100 s is 102.504 s on the server, a
    // true offset of 2.504 s.
    double serverAt(double local) const { return local * (1 + driftPpm * 1e-6) + offsetSec; }
    double trueOffsetAt(double local) const { return serverAt(local) - local; }
};

// Adds count round trips, one every periodSec of local time. The caller owns the generator, so a
// fixed seed repeats the same delays.
void feed(TimeSynchronizer &sync, const SyntheticLink &link, int count, double startSec, double periodSec,
          std::mt19937 &rng, double outlierShare = 0.0) {
    std::exponential_distribution<double> delay(1.0 / 200e-6);  // mean 200 us one way
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        double t1 = startSec + i * periodSec;
        double out = 50e-6 + delay(rng);
        double back = 50e-6 + delay(rng);
        // Delays only the outward leg. Halving such a round trip would misplace the offset by 25
        // ms, which the estimator has to resist.
        if (coin(rng) < outlierShare) out += 0.05;  // a datagram stuck 50 ms in a queue
        double t2 = link.serverAt(t1 + out);
        sync.newRoundtrip(t1, t2, t1 + out + back);
    }
}

TEST_F(TimeSynchronizerTest, FindsSkewAndDriftOfNoisyLinkWithOutliers) {
    const SyntheticLink links[] = {{2.5, 40.0}, {-1000.25, -25.0}, {0.0, 0.0}, {12345.678, 3.5}};
    for (const SyntheticLink &link : links) {
        TimeSynchronizer sync(device("local"), device("server"));
        std::mt19937 rng(7);
        feed(sync, link, 600, 100.0, 1.0, rng, 0.1);
        // One period after the last round trip at 699 s, so the offset is extrapolated by the
        // estimated drift.
        double now = 100.0 + 600;
        EXPECT_NEAR(sync.skewAtTimeSec(now), link.trueOffsetAt(now), 100e-6) << link.offsetSec;
        EXPECT_NEAR(sync.driftEstimatePPM(), link.driftPpm, 0.5) << link.offsetSec;
        EXPECT_EQ(sync.totalRoundTrips(), 600);
        // Pruning keeps both hulls short.
        EXPECT_LT(sync.topHull().size(), 60u);
        EXPECT_LT(sync.bottomHull().size(), 60u);
    }
}

TEST_F(TimeSynchronizerTest, HullsStayConvexAndOrdered) {
    std::mt19937 rng(3);
    feed(sync_, {1.0, 10.0}, 300, 0.0, 0.5, rng, 0.2);
    auto check = [](const std::deque<TimeSynchronizer::Point> &h, double sign) {
        for (size_t i = 0; i + 1 < h.size(); ++i) EXPECT_GT(h[i].time, h[i + 1].time);
        for (size_t i = 1; i + 1 < h.size(); ++i) {
            const auto &a = h[i - 1], &o = h[i + 1], &m = h[i];
            // Cross product that places the middle point m against the chord from its older
            // neighbor o to its newer one a. It is positive when m lies above: a = (2, 0), o = (0,
            // 0), m = (1, 1) gives 2. Collinear points give 0 and fail the strict comparison.
            double c = (a.time - o.time) * (m.offset - o.offset) - (a.offset - o.offset) * (m.time - o.time);
            EXPECT_GT(sign * c, 0.0);
        }
    };
    check(sync_.topHull(), -1.0);    // interior points below the chord
    check(sync_.bottomHull(), 1.0);  // interior points above the chord
}

TEST_F(TimeSynchronizerTest, NoEstimateAfterOneRoundTrip) {
    sync_.newRoundtrip(1.0, 11.0, 1.002);
    // DBL_MAX marks "no estimate yet"; a caller must test for it before computing with the value.
    EXPECT_EQ(sync_.skewAtTimeSec(1.0), DBL_MAX);
    EXPECT_EQ(sync_.driftPPM(), DBL_MAX);
    EXPECT_EQ(sync_.driftEstimatePPM(), DBL_MAX);
    EXPECT_FALSE(sync_.skewOrDriftChanged());
    sync_.newRoundtrip(2.0, 12.0, 2.002);
    // The server is ahead by 12 - 2 = 10 s seen from the send time and by 12 - 2.002 = 9.998 s
    // seen from the receive time. The estimate is the middle, 9.999 s.
    EXPECT_NEAR(sync_.skewAtTimeSec(2.0), 10.0 - 0.001, 1e-9);
    EXPECT_TRUE(sync_.skewOrDriftChanged());
}

TEST_F(TimeSynchronizerTest, CollinearPointsArePruned) {
    // Binary-exact times, so that the points are exactly collinear.
    for (int i = 0; i < 3; ++i) sync_.newRoundtrip(i, 5.0 + i, i + 0.25);
    // The top points all have offset 5 at times 0, 1 and 2, the bottom ones 4.75 at 0.25, 1.25 and
    // 2.25. The middle point of each adds nothing and goes; index 1 is the oldest.
    ASSERT_EQ(sync_.topHull().size(), 2u);
    EXPECT_DOUBLE_EQ(sync_.topHull()[1].time, 0.0);
    ASSERT_EQ(sync_.bottomHull().size(), 2u);
    EXPECT_DOUBLE_EQ(sync_.bottomHull()[1].time, 0.25);
}

TEST_F(TimeSynchronizerTest, OldPointsAreDroppedOrClippedToCutoff) {
    sync_.expirationTime(100.0);
    sync_.checkInterval(10.0);
    // Offsets alternate so that no point is pruned as collinear.
    sync_.newRoundtrip(0.0, 0.002, 0.004);
    sync_.newRoundtrip(50.0, 50.001, 50.004);
    sync_.newRoundtrip(120.0, 120.0025, 120.004);  // cutoff 20: back point at 0 is clipped onto 20
    ASSERT_EQ(sync_.topHull().size(), 3u);
    EXPECT_DOUBLE_EQ(sync_.topHull().back().time, 20.0);
    // The clipped point stays on the line from (0, 0.002) to (50, 0.001), so at 20 its offset is
    // 0.002 - 0.001 * 0.4 = 0.0016.
    EXPECT_NEAR(sync_.topHull().back().offset, 0.002 - 0.001 * 20 / 50, 1e-12);
    EXPECT_TRUE(os().logged("TimeSynchronizer:trimOldPoints:reason=trimmingTopPoints"));
    sync_.newRoundtrip(400.0, 400.002, 400.004);  // cutoff 300: everything before goes
    // Left are the new point at 400 and the one from 120, moved along their line to the cutoff.
    EXPECT_EQ(sync_.topHull().size(), 2u);
    EXPECT_DOUBLE_EQ(sync_.topHull().back().time, 300.0);
}

TEST_F(TimeSynchronizerTest, DriftOutsideToleranceIsReportedAsExpected) {
    // The expected drift is the difference of the device offsets, 5 - 1 = 4 ppm. The measured 60
    // is 56 away from it: outside tolerances of 10 + 10, but within the 30 + 30 of the second
    // pair, where the measured value is returned unchanged.
    TimeSynchronizer sync(device("local", 5.0, 10.0), device("server", 1.0, 10.0));
    std::mt19937 rng(1);
    feed(sync, {0.0, 60.0}, 200, 0.0, 1.0, rng);
    EXPECT_NEAR(sync.driftEstimatePPM(), 60.0, 1.0);
    EXPECT_DOUBLE_EQ(sync.driftPPM(), 4.0);
    TimeSynchronizer inBand(device("local", 5.0, 30.0), device("server", 1.0, 30.0));
    std::mt19937 rng2(1);
    feed(inBand, {0.0, 60.0}, 200, 0.0, 1.0, rng2);
    EXPECT_DOUBLE_EQ(inBand.driftPPM(), inBand.driftEstimatePPM());
}

TEST_F(TimeSynchronizerTest, ChangeCheckLogsOnlyRealChanges) {
    std::mt19937 rng(5);
    feed(sync_, {1.0, 0.0}, 20, 0.0, 1.0, rng);
    // Asking for the skew is what runs the change check and writes the log line; feeding round
    // trips alone does not.
    sync_.skewAtTimeSec(0);
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:reason=skewOrDriftChange,server=", 3));
    sync_.skewAtTimeSec(0);  // cached: no new check
    EXPECT_TRUE(sync_.skewOrDriftChanged());
    sync_.enableSkewAndDriftLogging(false);
    feed(sync_, {1.0, 0.0}, 5, 20.0, 1.0, rng);
    // Drops the line logged earlier, which would otherwise satisfy the search below.
    os().clearLogs();
    sync_.skewAtTimeSec(0);
    EXPECT_FALSE(os().logged("skewOrDriftChange"));
}

TEST_F(TimeSynchronizerTest, ClearForgetsRoundTripsAfterServerJumpsBack) {
    std::mt19937 rng(9);
    feed(sync_, {5.0, 0.0}, 50, 0.0, 1.0, rng);
    sync_.lastTimeSyncServerTimestamp(123);
    sync_.clear();
    EXPECT_EQ(sync_.totalRoundTrips(), 0);
    EXPECT_EQ(sync_.lastTimeSyncServerTimestamp(), 0);
    EXPECT_EQ(sync_.skewAtTimeSec(0), DBL_MAX);
    // Local time runs on from 50 s while the server is now 8 s further back. Any point left from
    // before would pull the estimate away from -3.
    feed(sync_, {-3.0, 0.0}, 50, 50.0, 1.0, rng);
    EXPECT_NEAR(sync_.skewAtTimeSec(100.0), -3.0, 100e-6);
}

TEST_F(TimeSynchronizerTest, CommonTimeBeforeRoundTripsIsZeroAndLogged) {
    EXPECT_EQ(sync_.commonTimeFromLocalTimeNs(1000), 0);
    EXPECT_EQ(sync_.commonTimeFromLocalTimeNs(2000), 0);
    // One line per call: the message is not limited to the first failure.
    EXPECT_EQ(os().countLogged("TimeSynchronizer:commonTimeFromLocalTimeNs:no round trips"), 2u);
}

TEST_F(TimeSynchronizerTest, LocalAndCommonTimeConvertBothWays) {
    std::mt19937 rng(11);
    SyntheticLink link{1234.5, 20.0};
    feed(sync_, link, 300, 1000.0, 1.0, rng);
    int64_t localNs = int64_t(1300.5e9);
    int64_t common = sync_.commonTimeFromLocalTimeNs(localNs);
    // The server reads 1300.5 * 1.00002 + 1234.5 = 2535.02601 s at that moment; 100e3 ns allows an
    // error of 100 us.
    EXPECT_NEAR(double(common), link.serverAt(1300.5) * 1e9, 100e3);

    struct Case {
        int64_t base;
        double skew;
        double drift;
    } cases[] = {{0, 0, 0}, {int64_t(5e12), 1e9, 50.0}, {int64_t(7e15), -3.3e12, -80.0}, {1, 999.5, 0.001}};
    for (const Case &c : cases) {
        // 9e15 lies just below 2^53, so these local times still convert to double exactly.
        for (int64_t local : {int64_t(0), int64_t(4e12), int64_t(9e15)}) {
            int64_t commonNs = TimeSynchronizer::commonTimeFromLocalTimeNs(local, c.base, c.skew, c.drift);
            int64_t back = TimeSynchronizer::localTimeFromCommonTimeNs(commonNs, c.base, c.skew, c.drift);
            // The two formulas are inverse to first order in the drift.
            double tolerance = 2 + std::fabs(double(commonNs - c.base)) * 1e-12 * c.drift * c.drift;
            EXPECT_NEAR(double(back), double(local), tolerance) << c.base << " " << local;
        }
    }
}

TEST(TimeSyncStateText, NamesAndUnknowns) {
    EXPECT_EQ(CommonUtil::toString(TimeSyncState::MostlyConverged), "MostlyConverged");
    EXPECT_EQ(CommonUtil::toString(static_cast<TimeSyncState>(7)), "Unknown");
    // The result is a plain number, so that -1 for an unknown name stays distinct from
    // NotConverged, which is 0. Names must match in case.
    EXPECT_EQ(CommonUtil::toTimeSyncState("FullyConverged"), 3);
    EXPECT_EQ(CommonUtil::toTimeSyncState("NotConverged"), 0);
    EXPECT_EQ(CommonUtil::toTimeSyncState("fullyconverged"), -1);
    EXPECT_EQ(CommonUtil::toTimeSyncState(""), -1);
}

}  // namespace
}  // namespace Oxad
