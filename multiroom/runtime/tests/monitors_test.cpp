/*
 * Tests the monitoring side of the runtime: media stack mode changes, receiver loss metrics,
 * wake-up latency records, the round-trip and progress loggers, and the control plane stall
 * report. The code under test finds its collaborators in the global Vp slots, so fixtures and
 * tests fill the slots they need and empty them before the objects behind them go. Results are
 * read back from the test OS, which keeps the log lines and metrics it was given. Tests with
 * timers move the boot clock by hand and then poll, because the timer queue delivers
 * asynchronously.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "oxad/AudioPipelineManager.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/LatencyRecorders.h"
#include "oxad/MediaStackModeSelector.h"
#include "oxad/SystemMetricsManager.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using Reports = SystemMetricsManager::Reports;

// Reports whatever playback idle time the test last stored. The value does not grow with the
// clock, so a test that moves time on must raise it too.
class IdleDistribution : public AudioDistributionManager {
public:
    int64_t playbackIdleTime() const override { return idle; }
    int64_t idle = 0;
};

// Collects the mode notifications. The mutex is there because a recheck can notify from the timer
// queue while the test polls told().
class ModeOs : public test::TestOSInterface {
public:
    void onMediaStackModeChanged(MediaStackMode mode) override {
        std::lock_guard<std::mutex> lock(mutex);
        modes.push_back(mode);
    }
    size_t told() {
        std::lock_guard<std::mutex> lock(mutex);
        return modes.size();
    }
    std::mutex mutex;
    std::vector<MediaStackMode> modes;
};

// Builds just the part of the engine that the selector uses. The fixture owns os_ through a raw
// pointer, and the boot clock in the slot belongs to it, so the teardown order matters.
class MediaStackModeTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // The base class goes first here and last in TearDown, so its set-up surrounds the whole
        // life of the settings store.
        PortRootTest::SetUp();
        os_ = new ModeOs();
        Vp::set<BootTimeClock>(Vp::mbootTimeClock, os_->bootClockPtr());
        Vp::mosi = os_;
        Vp::set(Vp::mtm, std::make_shared<TimerManager>());
        Vp::set(Vp::mwlkm, std::make_shared<WakeLockManager>());
        Vp::get(Vp::mtm)->run();
        Vp::set(Vp::mkvs, std::make_shared<KeyValueSettings>(os_->getWritableSettingsDirectory() + "oxadlib-settings"));
        Vp::set<AudioDistributionManager>(Vp::madm, distribution_);
        selector_ = std::make_shared<MediaStackModeSelector>();
    }
    void TearDown() override {
        // Runs against the order of SetUp: the selector goes while its timers still exist, the
        // queue stops before the slots are emptied, and os_ is deleted once no slot refers to it.
        selector_.reset();
        Vp::get(Vp::mtm)->stop();
        Vp::clearAll();
        Vp::mosi = nullptr;
        delete os_;
        PortRootTest::TearDown();
    }
    // Sets the idle facts with the boot clock at `bootS` seconds.
    void idle(int deviceS, int playbackS, int64_t bootS) {
        os_->setDeviceIdleSeconds(deviceS);
        distribution_->idle = playbackS;
        // Cut to whole seconds, so the clock ends up within a second after bootS: from 40.7 s, a
        // target of 100000 advances by 99960 s and lands on 100000.7.
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(BootTimeClock::now().time_since_epoch()).count();
        // The clock is moved forward but not back; a bootS that has already passed, such as 0,
        // leaves it alone.
        if (bootS > now) os_->bootClock().advance(std::chrono::seconds(bootS - now));
    }
    std::string stored() {
        std::string value;
        KeyValueSettings::getSetting(MediaStackModeSelector::kSettingKey, &value);
        return value;
    }

    ModeOs *os_ = nullptr;
    std::shared_ptr<IdleDistribution> distribution_ = std::make_shared<IdleDistribution>();
    std::shared_ptr<MediaStackModeSelector> selector_;
};

TEST_F(MediaStackModeTest, AnIdleSpeakerIsToldAtOnce) {
    // Both idle times sit exactly on the 3600 s threshold, which is enough to count as idle.
    idle(3600, 3600, 100000);
    selector_->onNewTreatment("T2");
    EXPECT_EQ("2", stored());
    ASSERT_EQ(1u, os_->told());
    EXPECT_EQ(MediaStackMode::Legacy, os_->modes[0]);
    EXPECT_EQ(MediaStackMode::Legacy, MediaStackModeSelector::mode());
    // The OS is told even though the mode is the same before and after.
    EXPECT_TRUE(os_->logged("MediaStackModeSelector:onNewTreatment:official mode might have changed 0 (Legacy) -> 0 (Legacy)"));
}

// A speaker that booted 130 s ago.
class FreshBootClock : public BootTimeClock {
protected:
    time_point read() override { return time_point(std::chrono::seconds(130)); }
    void reportSupport() override {}
};

TEST_F(MediaStackModeTest, IdleSinceBootCountsAsIdle) {
    // Playback has been idle for 100 s, far below the 3600 s threshold, but the clock set next
    // stands at 130 s. The gap of 30 s is within the 60 s allowance, so playback counts as idle
    // since boot.
    idle(4000, 100, 0);
    // Replaced after idle(), which works on the test OS's own clock.
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, std::make_shared<FreshBootClock>());
    selector_->onNewTreatment("T1");
    EXPECT_EQ(1u, os_->told());
    EXPECT_TRUE(os_->logged("bootTimeS=130, idleMatchesBootThresholdS=60"));
}

TEST_F(MediaStackModeTest, ABusySpeakerIsToldWhenTheRecheckFindsItIdle) {
    // At 10000 s since boot, 100 s of idle playback is nowhere near idle since boot, so the
    // speaker counts as busy.
    idle(4000, 100, 10000);
    selector_->onNewTreatment("bogus");
    EXPECT_EQ("0", stored());
    EXPECT_TRUE(os_->logged("MediaStackModeSelector:onNewTreatment:unknown treatment bogus, default to legacy mode", 1));
    // Playback still lacks 3600 - 100 = 3500 s, and the recheck comes 5 s after that.
    EXPECT_TRUE(os_->logged("MediaStackModeSelector:maybeNotifyModeChange:recheck in 3505 seconds"));
    EXPECT_TRUE(os_->logged("deviceIdleS=4000, playbackIdleS=100, thresholdS=3600"));
    EXPECT_EQ(0u, os_->told());
    // Set before the clock moves, because the recheck reads the idle times afresh and must now
    // find 3700 s, above the threshold.
    distribution_->idle = 3700;
    // The queue asleep on its alarm for the latest recheck (it lets the wake
    // lock go once the alarm is set): moving the boot clock brings it due.
    ASSERT_TRUE(eventually([&] { return os_->osWakeLockHeld("general") == 0; }));
    // One second beyond the 3505 s recheck.
    os_->bootClock().advance(3506s);
    EXPECT_TRUE(eventually([&] { return os_->told() == 1; }));
}

TEST_F(MediaStackModeTest, ANewTreatmentCancelsAPendingRecheck) {
    // The first treatment sets a recheck 3505 s away. The second finds 200 s of idle time and sets
    // one 3405 s away, so a jump of 3506 s would bring both due if the first had survived.
    idle(4000, 100, 10000);
    selector_->onNewTreatment("C");
    distribution_->idle = 200;
    selector_->onNewTreatment("T1");
    EXPECT_EQ("1", stored());
    EXPECT_EQ(2u, os_->countLogged("recheck in"));
    distribution_->idle = 3700;
    // A wait on the selector's queue due just after the cancelled recheck
    // would have been: the queue delivers in order of expiry, so once it
    // came, that recheck would have come before it.
    std::atomic<bool> witnessed{false};
    auto witness = Vp::get(Vp::mtm)->newSteadyTimer(TimerType::LowPrio);
    // Taken from the clock before it is moved, so the jump of 3506 s below is sure to reach it.
    witness->expiresAt(BootTimeClock::now() + 3506s);
    witness->asyncWait([&](TimerCallbackCode) { witnessed = true; });
    // The queue asleep on its alarm for the latest recheck (it lets the wake
    // lock go once the alarm is set): moving the boot clock brings it due.
    ASSERT_TRUE(eventually([&] { return os_->osWakeLockHeld("general") == 0; }));
    os_->bootClock().advance(3506s);
    EXPECT_TRUE(eventually([&] { return os_->told() == 1; }));
    ASSERT_TRUE(eventually([&] { return witnessed.load(); }));
    // Checked once the witness has come; before that, a count of one could just mean that the
    // other recheck was still on its way.
    EXPECT_EQ(1u, os_->told()) << "only the second recheck fires";
    witness->invalidate();
}

// Builds one receiver's message from its device id and its metadata, where numbers travel as text.
ReceiverFeedbackObserver::ReceiverMessage report(const std::string &id, std::map<std::string, std::string> metadata) {
    return {id, std::move(metadata)};
}

// Publishes a test OS and a pipeline manager for the life of one test. The destructor body runs
// before the members are destroyed, so the slots are empty by the time os_ and pipelines_ go.
class SystemMetricsTest : public ::testing::Test {
protected:
    SystemMetricsTest() {
        Vp::mosi = &os_;
        Vp::set(Vp::mapm, pipelines_);
    }
    ~SystemMetricsTest() override {
        Vp::set(Vp::mapm, std::shared_ptr<AudioPipelineManager>());
        Vp::mosi = nullptr;
    }
    std::vector<test::MetricRecord> named(const std::string &name) { return os_.metricsNamed(name); }

    test::TestOSInterface os_;
    std::shared_ptr<AudioPipelineManager> pipelines_ = std::make_shared<AudioPipelineManager>();
    SystemMetricsManager manager_;
};

TEST_F(SystemMetricsTest, LossStatisticsOfFourReceivers) {
    Reports reports;
    // Out of order on purpose: the quartiles come out right only if the values are sorted first.
    for (const char *ms : {"100", "400", "200", "300"}) {
        reports.push_back(report("dev", {{"MillisecondsDroppedPerHour", ms}, {"trackDuration", "1000"},
                                         {"decoderType", "Opus"}, {"numChannels", "2"}, {"bitrate", "64"}}));
    }
    manager_.notifyNewReport("SystemMetrics", ClientId::Spotify, 4, 4, 2, reports);
    auto metric = named("SystemMetrics");
    ASSERT_EQ(1u, metric.size());
    auto &d = metric[0].dimensions;
    EXPECT_EQ("400", d["maxMsPerHourLost"]);
    EXPECT_EQ("100", d["minMsPerHourLost"]);
    // The mean of the middle pair, 200 and 300. The quartiles are found the same way in each half:
    // 100 and 200 give 150, 300 and 400 give 350.
    EXPECT_EQ("250", d["medianMsPerHourLost"]);
    EXPECT_EQ("150", d["q1MsPerHourLost"]);
    EXPECT_EQ("350", d["q3MsPerHourLost"]);
    EXPECT_EQ("250", d["meanMsPerHourLost"]);
    // The deviations from 250 are 150, 50, 50 and 150. Their squares add up to 50000, a quarter of
    // that is 12500, and its root of 111.8 is cut to 111.
    EXPECT_EQ("111", d["stdMsPerHourLost"]);
    EXPECT_EQ("4", d["numOpus"]);
    EXPECT_EQ("2", d["OpusChannels"]);
    EXPECT_EQ("0", d["numDolby"]);
    // Summed over the receivers, 4 times 64, not averaged.
    EXPECT_EQ("256", d["totalBitrate"]);
    EXPECT_EQ("1", d["didAllSinkDevicesReport"]);
    EXPECT_EQ("1", d["ClientId"]);
    EXPECT_EQ("2", d["OxaspVersion"]);
    EXPECT_EQ("SystemMetricsManager", metric[0].source);
}

TEST_F(SystemMetricsTest, QuartilesAndDeviation) {
    using V = std::vector<unsigned long long>;
    EXPECT_EQ(0u, SystemMetricsManager::quartile(V{}, 2));
    // A single value is its own quartile, and an empty list gives 0 instead of reading past its
    // end.
    EXPECT_EQ(7u, SystemMetricsManager::quartile(V{7}, 1));
    const V six = {1, 2, 3, 4, 5, 6};
    // The lower half 1, 2, 3 has 2 in the middle, and the upper half 4, 5, 6 has 5.
    EXPECT_EQ(2u, SystemMetricsManager::quartile(six, 1));
    EXPECT_EQ(5u, SystemMetricsManager::quartile(six, 3));
    // The middle pair 3 and 4 averages 3.5, which integer division cuts to 3.
    EXPECT_EQ(3u, SystemMetricsManager::quartile(six, 2));
    const V five = {10, 20, 30, 40, 50};
    EXPECT_EQ(15u, SystemMetricsManager::quartile(five, 1));
    EXPECT_EQ(35u, SystemMetricsManager::quartile(five, 3));
    EXPECT_EQ(30u, SystemMetricsManager::quartile(five, 2));
    // An empty list must not lead to a division by its size.
    EXPECT_EQ(0u, SystemMetricsManager::standardDeviation(V{}, 0));
}

TEST_F(SystemMetricsTest, MissingLossValuesAndTheStrevoName) {
    // Three reports have a usable loss value, one has none and one holds text that is not a
    // number. Only two carry a duration.
    Reports reports = {report("a", {{"MillisecondsDroppedPerHour", "10"}, {"trackDuration", "500"}}),
                       report("b", {{"MillisecondsDroppedPerHour", "20"}}),
                       report("c", {{"MillisecondsDroppedPerHour", "30"}}), report("d", {{"trackDuration", "500"}}),
                       report("e", {{"MillisecondsDroppedPerHour", "not a number"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 5, 5, 1, reports);
    // The suffix appears here with version 1; the calls that pass version 2 record under the plain
    // name.
    auto metric = named("SystemMetrics_STREVO");
    ASSERT_EQ(1u, metric.size());
    // The durations add up to 1000, and reports without one still count in the divisor: 1000 / 5 =
    // 200.
    EXPECT_EQ("200", metric[0].dimensions["trackDuration"]) << "divided by all five reports";
    // The loss mean is taken over the usable values alone: (10 + 20 + 30) / 3 = 20.
    EXPECT_EQ("20", metric[0].dimensions["meanMsPerHourLost"]);
    // None of these three calls adds another SystemMetrics_STREVO record, and two of them log that
    // pipeline information is missing.
    manager_.notifyNewReport("Other", ClientId::AudioPlayer, 5, 5, 1, reports);
    manager_.notifyNewReport("SystemMetrics", ClientId::Uninitialized, 5, 5, 1, reports);
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 0, 5, 1, reports);
    EXPECT_EQ(2u, os_.countLogged("SystemMetricsManager:notifyNewReport:Pipeline information missing"));
    EXPECT_EQ(1u, named("SystemMetrics_STREVO").size());
}

TEST_F(SystemMetricsTest, FailureLevelsAndBins) {
    // An hour has 3600000 ms, so 1800000 ms dropped per hour is a rate of 0.5, reported as 50 and
    // binned as medium.
    Reports half = {report("dev-1234", {{"MillisecondsDroppedPerHour", "1800000"}, {"trackDuration", "1"},
                                        {"MaxConsecutivePacketLoss", "9"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 1, 1, 2, half);
    auto eng = named("EngOxaspClusterTrackDownloadFailure");
    auto business = named("OxaspClusterTrackDownloadFailure");
    ASSERT_EQ(1u, eng.size());
    ASSERT_EQ(1u, business.size());
    EXPECT_EQ(50, eng[0].value);
    EXPECT_EQ("1", eng[0].dimensions["highPacketLossCount"]);
    EXPECT_EQ("medium", eng[0].dimensions["clusterFailureLevel"]);
    EXPECT_EQ("9", eng[0].dimensions["MaxConsecutivePacketLoss"]);
    EXPECT_EQ(0u, eng[0].dimensions.count("numTotalDevices")) << "filtered to the per-device keys";
    EXPECT_EQ("ClusterTrackDownload", business[0].source);
    EXPECT_EQ("rtxd8b1i", business[0].id.groupId);
    EXPECT_EQ("1f6y/2/02330400", business[0].id.schemaId);
    // The loss is also handed to the pipeline manager, which keeps the latest figure.
    EXPECT_EQ(50, pipelines_->lastPacketLoss());
    // Only the last four characters of the device id reach the log.
    EXPECT_TRUE(os_.logged("deviceId=****1234, packetLossRate =0.500000"));
}

TEST_F(SystemMetricsTest, NearZeroLossNeedsAFailureOrAMissingReceiver) {
    // 36000 of 3600000 ms is a loss of 1 percent, which falls in the near-zero bin. With the one
    // expected receiver reporting and no failure, no record is made.
    Reports clean = {report("a", {{"MillisecondsDroppedPerHour", "36000"}, {"trackDuration", "1"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 1, 1, 2, clean);
    EXPECT_TRUE(named("OxaspClusterTrackDownloadFailure").empty());

    // The same loss, but the failure key alone is enough to make a record.
    Reports failed = {report("a", {{"MillisecondsDroppedPerHour", "36000"}, {"trackDuration", "1"},
                                   {"CantAddPlayer", "1"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 1, 1, 2, failed);
    ASSERT_EQ(1u, named("OxaspClusterTrackDownloadFailure").size());
    EXPECT_EQ("nearZero", named("OxaspClusterTrackDownloadFailure")[0].dimensions["clusterFailureLevel"]);
    EXPECT_EQ("1", named("OxaspClusterTrackDownloadFailure")[0].dimensions["CantAddPlayer"]);

    // The clean report again, now with two receivers expected, so that one is missing. Records
    // pile up in the test OS, hence the growing index in these checks.
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 2, 2, 2, clean);
    ASSERT_EQ(2u, named("OxaspClusterTrackDownloadFailure").size());
    EXPECT_EQ("nearZeroButNotAllReported",
              named("OxaspClusterTrackDownloadFailure")[1].dimensions["clusterFailureLevel"]);

    // A loss of 3000000 ms per hour is about 83 percent, yet without a duration it does not raise
    // the level.
    Reports noDuration = {report("a", {{"MillisecondsDroppedPerHour", "3000000"}, {"FocusAcquisitionFailure", "1"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 2, 2, 2, noDuration);
    EXPECT_EQ("nearZeroButNotAllReported",
              named("OxaspClusterTrackDownloadFailure")[2].dimensions["clusterFailureLevel"])
        << "a report without a duration is not binned";
}

TEST_F(SystemMetricsTest, SingletonClustersGetTheMcSuffix) {
    // The cluster type and the loss come from different reports: one report naming a singleton
    // cluster is enough for the suffix. The loss of 144000 ms per hour is 4 percent, which is
    // binned as low.
    Reports reports = {report("a", {{"ClusterType", "SINGLETON_CLUSTER"}}),
                       report("b", {{"MillisecondsDroppedPerHour", "144000"}, {"trackDuration", "10"}})};
    manager_.notifyNewReport("SystemMetrics", ClientId::AudioPlayer, 2, 2, 2, reports);
    EXPECT_EQ(1u, named("OxaspClusterTrackDownloadFailure_MC").size());
    EXPECT_EQ(1u, named("EngOxaspClusterTrackDownloadFailure_MC").size());
    EXPECT_EQ("low", named("OxaspClusterTrackDownloadFailure_MC")[0].dimensions["clusterFailureLevel"]);
}

TEST_F(SystemMetricsTest, QualityChangesOfTheZeltClient) {
    // Each batch holds a message from the source itself and one real receiver report, so two
    // reports arrive where one receiver is expected.
    auto batch = [](const char *quality) {
        return Reports{report("src", {{"messageType", "zvqNotification"}}),
                       report("a", {{"MillisecondsDroppedPerHour", "10"}, {"trackDuration", "100"},
                                    {"audioQuality", quality}})};
    };
    manager_.notifyNewReport("SystemMetrics", ClientId::ZELT, 1, 1, 2, batch("3.0"));
    EXPECT_EQ("1", manager_.commonMetadata().at("didAllSinkDevicesReport")) << "the source's own report is not counted";
    // The first quality seen has nothing to be compared with, so no change is recorded.
    EXPECT_TRUE(named("AbrSystemMetric").empty());
    manager_.notifyNewReport("SystemMetrics", ClientId::ZELT, 1, 1, 2, batch("2.0"));
    ASSERT_EQ(1u, named("AbrSystemMetric").size());
    auto d = named("AbrSystemMetric")[0].dimensions;
    EXPECT_EQ("3.000000", d["previousQuality"]);
    EXPECT_EQ("2.000000", d["newQuality"]);
    // The duration of 100 is divided by both messages in the batch, the source's included, whereas
    // the loss below has one value and stays 10.
    EXPECT_EQ("50", d["newTrackDuration"]);
    EXPECT_EQ("10", d["newMsDroppedPerHour"]);
    // The quality is the same as in the last batch, so there is no further record.
    manager_.notifyNewReport("SystemMetrics", ClientId::ZELT, 1, 1, 2, batch("2.0"));
    EXPECT_EQ(1u, named("AbrSystemMetric").size());
}

// Lets a test choose the low power readings that the recorder asks for; the times are in
// milliseconds.
class LowPowerOs : public test::TestOSInterface {
public:
    std::string lowPowerModeDescriptor() override { return descriptor; }
    int64_t timeSinceFullLowPowerMode() override { return full; }
    int64_t timeSincePartialLowPowerMode() override { return partial; }
    std::string descriptor = "STR";
    int64_t full = 60000;
    int64_t partial = 20000;
};

TEST(WakeUpLatencyTest, PlaybackInitiationsAreMeasuredFromLeavingLowPower) {
    LowPowerOs os;
    Vp::mosi = &os;
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, os.bootClockPtr());
    os.bootClock().advance(1h);
    auto cluster = std::make_shared<DeviceCluster>(ClusterType::Bonded,
                                                   DeviceSet{std::make_shared<Device>("a"), std::make_shared<Device>("b")},
                                                   DeviceSet{});
    WakeUpLatencyRecorder recorder;
    recorder.onReceiverPlaybackInitiationRequested({}, ClientId::Spotify, cluster);
    auto before = os.metricsNamed("ReceiverPlaybackInitiation");
    ASSERT_EQ(1u, before.size());
    // No forward message has come yet, so both ages hold this fixed number in place of a measured
    // time.
    EXPECT_EQ("987654321", before[0].dimensions["TimeSinceForwardMessage"]);
    EXPECT_EQ("987654321", before[0].dimensions["TimeSinceLastForwardMessage"]);

    recorder.onReceiverForwardMessageReceived();
    os.bootClock().advance(3s);
    recorder.onReceiverPlaybackInitiationRequested({}, ClientId::Spotify, cluster);
    auto after = os.metricsNamed("ReceiverPlaybackInitiation").at(1).dimensions;
    // The tolerance leaves room for time that passes between the calls on top of the 3 s jump.
    EXPECT_NEAR(3000, std::stoll(after["TimeSinceForwardMessage"]), 100);
    EXPECT_NEAR(3000, std::stoll(after["TimeSinceLastForwardMessage"]), 100);
    EXPECT_EQ("2", after["ClusterSize"]);
    EXPECT_EQ("BONDED_CLUSTER", after["ClusterType"]);
    EXPECT_EQ("Spotify", after["ClientId"]);
    EXPECT_EQ("STR", after["LPMDescriptor"]);
    EXPECT_EQ("0", after["IsTimedWakeActive"]);

    recorder.onTransmitterPlaybackInitiationRequested({}, ClientId::LineIn, cluster);
    auto tx = os.metricsNamed("TransmitterPlaybackInitiation");
    ASSERT_EQ(1u, tx.size());
    EXPECT_EQ("60000", tx[0].dimensions["TimeSinceFullLPM"]);
    EXPECT_EQ("LowPowerMode", tx[0].source);

    // A negative time since partial low power suppresses the transmitter record.
    os.partial = -1;
    recorder.onTransmitterPlaybackInitiationRequested({}, ClientId::LineIn, cluster);
    // Non-negative again, so that it is not a negative time but the cleared descriptor that
    // accompanies the next missing record.
    os.partial = 5;
    os.descriptor.clear();
    recorder.onTransmitterPlaybackInitiationRequested({}, ClientId::LineIn, cluster);
    EXPECT_EQ(1u, os.metricsNamed("TransmitterPlaybackInitiation").size());
    Vp::set(Vp::mbootTimeClock, std::shared_ptr<BootTimeClock>());
    Vp::mosi = nullptr;
}

TEST(RoundTripLoggerTest, CompactRecordsInBase94) {
    // Eight characters with the lowest digit first, and a space standing for zero. So 94 is a zero
    // followed by a one, written as a space and then an exclamation mark.
    EXPECT_EQ(std::string(8, ' '), RoundTripLogger::encode(0));
    EXPECT_EQ(std::string("!") + std::string(7, ' '), RoundTripLogger::encode(1));
    EXPECT_EQ(std::string(" !") + std::string(6, ' '), RoundTripLogger::encode(94));
    test::TestOSInterface os;
    Vp::mosi = &os;
    {
        RoundTripLogger off;
        // With no debug config in its slot, the logger must stay silent even when it is destroyed.
        off.onNewRoundTrip(1, 2, 3);
    }
    EXPECT_FALSE(os.logged("TimeSyncRoundTripLogger"));
    Vp::set(Vp::mtsdc, std::make_shared<TimeSyncDebugConfig>(true));
    {
        RoundTripLogger on;
        // Each record takes 25 characters, a leading mark and three numbers of eight, so 40
        // records make 1000.
        for (int i = 0; i < 40; ++i) on.onNewRoundTrip(1000000000LL + i, 2, 3);
    }
    Vp::set(Vp::mtsdc, std::shared_ptr<TimeSyncDebugConfig>());
    Vp::mosi = nullptr;
    // Read after the logger's scope has closed, when the last, shorter line is out as well.
    auto lines = os.logs();
    ASSERT_EQ(2u, lines.size()) << "1,000 characters in two lines";
    const std::string prefix = "TimeSyncRoundTripLogger:RT:";
    EXPECT_EQ(0u, lines[0].text.find(prefix));
    // A full line holds 32 records, 32 times 25, and the 8 left over fill 200 characters of the
    // second.
    EXPECT_EQ(800u, lines[0].text.size() - prefix.size());
    EXPECT_EQ(200u, lines[1].text.size() - prefix.size());
    // The 94 digits run from the space to the closing brace, so a tilde cannot occur inside a
    // number and marks the start of a record.
    EXPECT_EQ('~', lines[0].text[prefix.size()]);
}

// Brings every wait of the boot-time low-priority timer queue that is due
// by now: a wait due now on the same queue is delivered after them.
void settleLowPrioBootQueue() {
    std::atomic<bool> came{false};
    auto witness = Vp::get(Vp::mtm)->newSteadyTimer(TimerType::LowPrio);
    witness->expiresAt(BootTimeClock::now());
    witness->asyncWait([&](TimerCallbackCode) { came = true; });
    // A failed assertion leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(eventually([&] { return came.load(); }));
    witness->invalidate();
}

TEST(ProgressLoggerTest, ElementsAreDumpedWhileStarted) {
    test::EngineRuntime runtime;
    // Held: the logger's timer falls due only as the test moves the clock.
    runtime.os().bootClock().hold();
    std::mutex mutex;
    std::vector<std::string> lines;
    // The boot-clock reading when each line was logged.
    std::vector<BootTimeClock::time_point> times;
    // Lines and times are appended under one lock, so an index means the same entry in both. The
    // lambda refers to locals of this test and must be taken out before they go.
    base::setLogger([&](int, const std::string &tag, const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(tag + ": " + text);
        times.push_back(BootTimeClock::now());
    });
    // The logged lines containing `needle`, with their times.
    auto matching = [&](const std::string &needle) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<std::string, BootTimeClock::time_point>> found;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(needle) != std::string::npos) found.emplace_back(lines[i], times[i]);
        }
        return found;
    };
    // The brace keeps the registration line, which also names Decoder:1:2, out of the matches.
    auto dumps = [&] { return matching("Decoder:1:2: {"); };
    auto advance = [&](std::chrono::nanoseconds by) { runtime.os().bootClock().advance(by); };
    // Nanoseconds from `from` to the dump `index`.
    auto dumpedAfter = [&](size_t index, BootTimeClock::time_point from) {
        return (dumps().at(index).second - from).count();
    };
    {
        // The playback position is fixed at 10 s, so the logged times to the pushed position do
        // not drift.
        ProgressLogger logger([] { return std::chrono::microseconds(10000000); });
        auto report = logger.onProgress("Decoder", 1, 2);
        EXPECT_EQ(1u, matching("ProgressLogger: Registering ID: Decoder:1:2").size());
        report(qzf::kPush, std::chrono::microseconds(11000000));
        report(qzf::kPush, std::chrono::microseconds(11200000));
        // The clock is held, so this reading is exactly the one that start() works from, and the
        // intervals below can be compared without tolerance.
        const BootTimeClock::time_point started = BootTimeClock::now();
        logger.start();
        // The first dump comes after the 5 s start interval.
        advance(5s - 1ms);
        settleLowPrioBootQueue();
        EXPECT_TRUE(dumps().empty()) << "nothing is dumped before the start interval";
        advance(1ms);
        ASSERT_TRUE(eventually([&] { return dumps().size() == 1; }));
        // The last push at 11200 ms lies 1200 ms ahead of the position at 10000 ms, and two pushes
        // were counted. The stages that saw nothing stand at 0, hence -10000 ms.
        EXPECT_EQ("ProgressLogger: Decoder:1:2: { onData(pts=0ms / tte=-10000ms / tally=0), processing(pts=0ms / "
                  "tte=-10000ms / tally=0), push(pts=11200ms / tte=1200ms / tally=2) }",
                  dumps()[0].first);
        EXPECT_EQ(std::chrono::nanoseconds(5s).count(), dumpedAfter(0, started));
        // The next one at half the time to the pushed presentation time.
        advance(600ms - 1ms);
        settleLowPrioBootQueue();
        EXPECT_EQ(1u, dumps().size());
        advance(1ms);
        ASSERT_TRUE(eventually([&] { return dumps().size() == 2; }));
        EXPECT_EQ(std::chrono::nanoseconds(5600ms).count(), dumpedAfter(1, started));
        logger.pause();
        // Far longer than either interval, so a wait that survived the pause would show up.
        advance(1h);
        settleLowPrioBootQueue();
        EXPECT_EQ(2u, dumps().size()) << "nothing is dumped while paused";
    }
    // Must happen while the mutex and the lists still exist; the runtime was declared first, so it
    // is torn down after them and may still log.
    base::setLogger(nullptr);
}

TEST(ControlPlaneStallTest, TheWatchdogCallbackLogsAndCounts) {
    // With no OS interface in the slot the call has nowhere to report to and must simply return.
    reportControlPlaneStall("nobody listens");
    test::TestOSInterface os;
    Vp::mosi = &os;
    reportControlPlaneStall("SetClusters");
    Vp::mosi = nullptr;
    EXPECT_TRUE(os.logged("ControlPlaneManager:watchdogExpired:blocking command=SetClusters", 1));
    auto metric = os.metricsNamed("ControlPlaneProcessingStalled");
    ASSERT_EQ(1u, metric.size());
    EXPECT_EQ("zqt2/2/06330400", metric[0].id.schemaId);
    EXPECT_EQ("ControlPlane", metric[0].source);
}

}  // namespace
}  // namespace Oxad
