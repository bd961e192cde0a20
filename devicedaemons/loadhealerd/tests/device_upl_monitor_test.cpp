/*
 * Feeds latency events straight into DeviceUplMonitor through its static callback and checks how
 * it counts them and when it declares DEVICE_UPL. The callback receives the monitor as its context
 * pointer and may return before the value has been handled, so waitIdle() has to come before the
 * counters are read. Thresholds come from a LoadHealerD that the fixture fills in by hand, without
 * a configuration file. The last tests cover init(), which depends on the monitoring switch.
 */
#include "loadhealerd/device_upl_monitor.h"

#include <gtest/gtest.h>
#include <ujo_log.h>
#include <vantorutil/VipcPayload.h>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using corvane::util::VipcPayload;
using port::testing::LogCapture;

class DeviceUplMonitorTest : public ::testing::Test {
protected:
    // Three values of 500 or more are needed for the condition; tests that need other limits
    // change config_ before they build the monitor.
    void SetUp() override {
        config_.critical_upl_threshold_ms = 500;
        config_.critical_upl_bad_sample_count_threshold = 3;
    }
    void deliver(DeviceUplMonitor &monitor, const std::string &text) {
        VipcPayload payload("com.corvane.vantor");
        payload.addStringParam(text);
        DeviceUplMonitor::onEvent("UPLMetricPublishEvent", payload, &monitor);
        // Without this wait the checks that follow could run before the value has been counted.
        monitor.waitIdle();
    }
    port::testing::TempRoot root_{"lhu"};
    // The monitors get a pointer to this object. They are locals of the tests, so they are gone
    // before the fixture is destroyed.
    LoadHealerD config_;
};

TEST_F(DeviceUplMonitorTest, TheThirdBadValueDeclaresTheCondition) {
    DeviceUplMonitor monitor(&config_);
    // The limit is inclusive: 499 and 100 are fine, 500 and 900 are bad. That makes two bad
    // samples out of four, one short of the threshold.
    const int values[] = {499, 500, 900, 100};
    for (int value : values) {
        deliver(monitor, "UserPerceivedLatency.Audio.DeviceProcessing=" + std::to_string(value));
        EXPECT_EQ(NONE, monitor.condition()) << value;
    }
    LogCapture log;
    // The fifth sample and the third bad one, which reaches the threshold of 3.
    deliver(monitor, "UserPerceivedLatency.Audio.DeviceProcessing=501");
    EXPECT_EQ(DEVICE_UPL, monitor.condition());
    EXPECT_EQ(3, monitor.badSamples());
    EXPECT_EQ(5, monitor.totalSamples());
    EXPECT_TRUE(log.contains("DeviceUplMonitor::recordDupl - Bad latency-Audio.DeviceProcessing=501 detected",
                             UJO_LOG_WARNING));
    EXPECT_TRUE(log.contains("Total samples=5, bad samples=3, bad sample threshold=3, bad upl threshold=500"));
    log.clear();
    monitor.dumpReport();
    // The report lists the bad values only, in order of arrival; 499 and 100 do not appear.
    EXPECT_EQ((std::vector<std::string>{
                  "DeviceUplMonitor::dumpReport - ------Device UPL info------",
                  "DeviceUplMonitor::dumpReport - UserPerceivedLatency.Audio.DeviceProcessing Values: {500, 900, 501}"}),
              log.texts());
}

TEST_F(DeviceUplMonitorTest, OnlyTheFirstLatencyLineOfAPayloadCounts) {
    struct Case {
        const char *text;
        int total;
        int bad;
    };
    // A payload adds at most one sample. In the second case 10 is counted and the later 900
    // ignored, giving one sample and none bad. A latency line with nothing after the equals sign
    // adds no sample, while the case starting with "abc" adds one that is not bad.
    const Case cases[] = {
        {"Other.Metric=5\nUserPerceivedLatency.Audio.DeviceProcessing=700", 1, 1},
        {"UserPerceivedLatency.Audio.DeviceProcessing=10\nUserPerceivedLatency.Audio.DeviceProcessing=900", 1, 0},
        {"UserPerceivedLatency.Audio.Other=900", 0, 0},
        {"UserPerceivedLatency.Audio.DeviceProcessing=", 0, 0},
        {"UserPerceivedLatency.Audio.DeviceProcessing=abc\nUserPerceivedLatency.Audio.DeviceProcessing=-4", 1, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new monitor for each case, as the counters add up over its lifetime.
        DeviceUplMonitor monitor(&config_);
        deliver(monitor, c.text);
        EXPECT_EQ(c.total, monitor.totalSamples());
        EXPECT_EQ(c.bad, monitor.badSamples());
    }
}

TEST_F(DeviceUplMonitorTest, ForeignEventsAndUnreadablePayloadsAreIgnored) {
    DeviceUplMonitor monitor(&config_);
    LogCapture log;
    VipcPayload noString("com.corvane.vantor");
    // An integer where a string is expected; the payload below has no parameter at all. Both end
    // in the same error line.
    noString.addIntParam(700);
    DeviceUplMonitor::onEvent("UPLMetricPublishEvent", noString, &monitor);
    EXPECT_TRUE(log.contains("DeviceUplMonitor::operator() - Could not read metrics value", UJO_LOG_ERROR));
    VipcPayload empty("com.corvane.vantor");
    DeviceUplMonitor::onEvent("UPLMetricPublishEvent", empty, &monitor);
    EXPECT_EQ(2u, log.count("Could not read metrics value"));
    VipcPayload good("com.corvane.vantor");
    good.addStringParam("UserPerceivedLatency.Audio.DeviceProcessing=900");
    // The payload is valid and its 900 would be a bad sample, so the total of 0 at the end shows
    // that the event name is checked too.
    DeviceUplMonitor::onEvent("OtherEvent", good, &monitor);
    EXPECT_TRUE(log.contains("Called vipc callback with unrecognized event, eventName=OtherEvent", UJO_LOG_WARNING));
    // A null context is logged at debug level and the event is dropped.
    DeviceUplMonitor::onEvent("UPLMetricPublishEvent", good, nullptr);
    EXPECT_TRUE(log.contains("Called callback with null pointer, eventName=UPLMetricPublishEvent", UJO_LOG_DEBUG));
    monitor.waitIdle();
    EXPECT_EQ(0, monitor.totalSamples());
}

TEST_F(DeviceUplMonitorTest, OverlappingEventsAreAllCounted) {
    // Far above the 200 events sent, so the condition cannot be reached during the run.
    config_.critical_upl_bad_sample_count_threshold = 1000;
    DeviceUplMonitor monitor(&config_);
    for (int i = 0; i < 200; ++i) {
        VipcPayload payload("com.corvane.vantor");
        // Values run from 0 to 995 in steps of 5. From i = 100 on they are 500 or more, which
        // gives exactly 100 bad samples. There is no wait between events, so a lost update would
        // show in the totals.
        payload.addStringParam("UserPerceivedLatency.Audio.DeviceProcessing=" + std::to_string(i * 5));
        DeviceUplMonitor::onEvent("UPLMetricPublishEvent", payload, &monitor);
    }
    monitor.waitIdle();
    EXPECT_EQ(200, monitor.totalSamples());
    EXPECT_EQ(100, monitor.badSamples());
}

TEST_F(DeviceUplMonitorTest, StaysOutWhenSwitchedOff) {
    config_.dupl_monitoring_enabled = false;
    DeviceUplMonitor monitor(&config_);
    LogCapture log;
    // Being switched off is a normal state: init() returns false without logging anything.
    EXPECT_FALSE(monitor.init());
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(DeviceUplMonitorTest, SubscribesWhenSwitchedOn) {
    config_.dupl_monitoring_enabled = true;
    DeviceUplMonitor monitor(&config_);
    LogCapture log;
    EXPECT_TRUE(monitor.init()) << log.dump();
    EXPECT_TRUE(log.contains("DeviceUplMonitor::init - Initializing Device UPL Monitor", UJO_LOG_INFO));
    EXPECT_TRUE(monitor.deinit());
}

}  // namespace
}  // namespace loadhealerd
