/*
 * Checks four small parts of the engine: the latency histogram, the comparison of two clusters'
 * devices, the boot clock with nothing behind it, and the election of roles by score. The first
 * two call the collector directly, while the clock and election tests first build an engine
 * runtime, whose recorded log they read afterwards. The clock test also swaps an entry of the
 * shared registry, which has to be put back before it ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "oxad/BootTimeClock.h"
#include "oxad/DeviceCluster.h"
#include "oxad/RoleSelectionUtil.h"
#include "oxad/TimeDomainMetadataCollector.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

TEST(TimeDomainMetadataTest, DurationBuckets) {
    // The cases sit on both sides of the bucket edges. The edges fit a doubling from one hour:
    // 3600 opens bucket 1, 7200 bucket 2, and 3600 * 2^8 = 921600 bucket 9, which also takes
    // everything longer. Negative durations fall into bucket 0.
    struct Case {
        int seconds;
        int bucket;
    } cases[] = {{-5, 0}, {0, 0}, {3599, 0}, {3600, 1}, {7199, 1}, {7200, 2}, {921599, 8}, {921600, 9}, {2000000000, 9}};
    TimeDomainMetadataCollector collector;
    for (const Case &c : cases) {
        EXPECT_EQ(TimeDomainMetadataCollector::bucketOf(c.seconds), c.bucket) << c.seconds;
        collector.updateLatencyHistogramCount(c.seconds);
    }
    // Tally of the nine cases: -5, 0 and 3599 give 3, then 3600 and 7199 give 2, 7200 gives 1,
    // 921599 lands in bucket 8, and the last two share bucket 9.
    std::vector<int32_t> expected{3, 2, 1, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(collector.getLatencyHistogramCountAndReset(), expected);
    // The read above cleared the counts but kept all ten buckets.
    EXPECT_EQ(collector.getLatencyHistogramCountAndReset(), std::vector<int32_t>(10, 0));
}

TEST(TimeDomainMetadataTest, SameDeviceSetComparesUniqueIds) {
    auto a = std::make_shared<Device>("A");
    auto b = std::make_shared<Device>("B");
    auto cluster = [](DeviceSet members) {
        return std::make_shared<DeviceCluster>(ClusterType::TimeDomain, members, members);
    };
    EXPECT_TRUE(TimeDomainMetadataCollector::hasSameDeviceSet(nullptr, nullptr));
    EXPECT_FALSE(TimeDomainMetadataCollector::hasSameDeviceSet(cluster({a}), nullptr));
    // Other proxies of the same speakers, in another order.
    EXPECT_TRUE(TimeDomainMetadataCollector::hasSameDeviceSet(
        cluster({a, b}), cluster({std::make_shared<Device>("B"), std::make_shared<Device>("A")})));
    EXPECT_FALSE(TimeDomainMetadataCollector::hasSameDeviceSet(cluster({a, b}),
                                                               cluster({a, std::make_shared<Device>("C")})));
    // A subset is not a match, in whichever cluster the extra member is.
    EXPECT_FALSE(TimeDomainMetadataCollector::hasSameDeviceSet(cluster({a, b}), cluster({a})));
}

TEST(BootTimeClockTest, NoImplementationGivesZeroAndLogs) {
    test::EngineRuntime runtime(false);
    // Held here so that the registry can get the same clock back at the end.
    auto clock = Vp::get(Vp::mbootTimeClock);
    Vp::set(Vp::mbootTimeClock, std::shared_ptr<BootTimeClock>());
    EXPECT_EQ(BootTimeClock::now().time_since_epoch().count(), 0);
    EXPECT_EQ(BootTimeClock::now().time_since_epoch().count(), 0);
    EXPECT_EQ(runtime.os().countLogged("BootTimeClock:now:no implementation provided"), 2u);
    Vp::set(Vp::mbootTimeClock, clock);
    EXPECT_GT(BootTimeClock::now().time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace Oxad

namespace Oxad {
namespace {

std::shared_ptr<Device> scored(const std::string &id, int16_t source, uint8_t timeSync) {
    auto d = std::make_shared<Device>(id);
    d->audioSourceDeviceScore(source);
    d->timeSyncServerScore(timeSync);
    return d;
}

TEST(RoleSelectionTest, ElectionByScores) {
    test::EngineRuntime runtime(false);
    // Worked through: A and B tie at source score 10, so A becomes the audio source. With A out, B
    // and C tie at time-sync score 9 and C wins by its id.
    auto a = scored("A", 10, 5), b = scored("B", 10, 9), c = scored("C", 3, 9), d = scored("D", 1, 1);
    // Audio source: highest source score, ties by the lower id.
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(0, {d, c, b, a}), a);
    // Time-sync server: among the rest, highest time-sync score, ties by the higher id.
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(1, {d, c, b, a}), c);
    // D wins with a time-sync score of 1 against 5, because A is already the audio source.
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(1, {a, d}), d);
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(1, {b}), b);  // alone: the audio source serves time too
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(1, {}), nullptr);
    EXPECT_EQ(RoleSelectionUtil::getBestDevice(2, {a}), nullptr);
    EXPECT_TRUE(runtime.os().logged("RoleSelectionUtil:getBestDevice failed:reason=unknownType,type=2", 1));
}

}  // namespace
}  // namespace Oxad
