/*
 * Drives IdleDetector through its idle events and its execute() wait, which ends in a reboot
 * request and a set of recorded durations. Idle state arrives through the static onEvent()
 * callback. Time comes from injected uptime and sleep functions, so the waits finish without real
 * delays. The results are read back from the sys.powerctl property, the log and the metric files,
 * and the metric configuration has to be loaded before anything is recorded.
 */
#include "loadhealerd/idle_detector.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_log.h>
#include <ujo_metric_reader.h>
#include <unistd.h>
#include <vantorutil/VipcPayload.h>

#include <functional>
#include <vector>

#include "loadhealerd/metric_config.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using corvane::util::VipcPayload;
using port::testing::LogCapture;

// Switches on both outputs, so each duration is written as a qmet counter and as a tavira event.
const char *const kMetricConfig = R"({"MetricConfig": [{"MetricConfig": "c", "MetricName": "IdleDetector",
  "Active": true, "QMET_Metric_Interface": {"ProgramName": "loadhealerd", "Active": true},
  "Tavira_Metric_Interface": {"Schema_Id": "s1", "Active": true, "Metrics": [
    {"Name": "duration_type", "Type": "str", "DimensionTag": "type"},
    {"Name": "duration_value", "Type": "int", "DimensionTag": "value"}]}}],
  "TaviraConfig": {"Enabled": true, "GroupId": "g1"}})";

// An empty string means that no reboot has been requested.
std::string powerctl() {
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get("sys.powerctl", value, "");
    return value;
}

// The qmet counters recorded so far, as "name=value".
std::vector<std::string> counters() {
    std::vector<std::string> out;
    for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
        for (const auto &point : (*record)["datapoints"].GetArray()) {
            out.push_back(std::string(point["name"].GetString()) + "=" + std::to_string(point["value"].GetInt()));
        }
    }
    return out;
}

// Goes through the same callback as a real event, so the value checks of the detector apply.
void setIdle(IdleDetector &detector, int value) {
    VipcPayload payload("com.corvane.vantor");
    payload.addIntParam(value);
    IdleDetector::onEvent("IdleChanged", payload, &detector);
}

// Seconds since boot that pass only in the detector's pauses, each pause
// recorded; `onPause` runs after each (the world acting meanwhile).
struct HeldUptime {
    // Starts at 100, so a minimum uptime of 1 is already met and one of 102 is two pauses away.
    uint32_t now = 100;
    std::vector<int> pauses;
    std::function<void(uint32_t)> onPause = [](uint32_t) {};
    IdleDetector::UptimeSource uptime() {
        // This function and the sleeper hold a pointer to this object, so it must outlive the
        // detector; the tests declare it first.
        return [this] { return now; };
    }
    IdleDetector::Sleeper sleeper() {
        return [this](int seconds) {
            pauses.push_back(seconds);
            // Time moves on before onPause runs, so the callback sees the uptime at the end of the
            // pause.
            now += uint32_t(seconds);
            onPause(now);
        };
    }
};

class IdleDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile(kMetricConfigPath, kMetricConfig);
        // The configuration lives in a process-wide singleton, so each test loads it again from
        // its own root.
        ASSERT_TRUE(MetricConfig::getInstance().loadConfig(kMetricConfigPath));
        config_.critical_memory_minimum_uptime_sec = 1;
        config_.critical_memory_idle_override_time_sec = 3600;
        config_.idle_detection_interval_sec = 1;
    }
    port::testing::TempRoot root_{"lhi"};
    LoadHealerD config_;
};

TEST_F(IdleDetectorTest, IdleValuesOtherThanZeroAndOneAreRejected) {
    IdleDetector detector(&config_, -1);
    LogCapture log;
    setIdle(detector, 1);
    EXPECT_TRUE(detector.idle());
    EXPECT_TRUE(log.contains("IdleDetector::onIdleChanged - idle value changed to=1", UJO_LOG_INFO));
    // An illegal value leaves the state as it was, here idle, and does not reset it.
    for (int value : {2, -1}) {
        setIdle(detector, value);
        EXPECT_TRUE(detector.idle()) << value;
    }
    EXPECT_EQ(2u, log.count("IdleDetector::onIdleChanged - Illegal idle value"));
    VipcPayload text("com.corvane.vantor");
    // The text "1" is not accepted in place of the integer 1.
    text.addStringParam("1");
    IdleDetector::onEvent("IdleChanged", text, &detector);
    EXPECT_TRUE(log.contains("Could not read idle value", UJO_LOG_ERROR));
    setIdle(detector, 0);
    EXPECT_FALSE(detector.idle());
    VipcPayload one("com.corvane.vantor");
    one.addIntParam(1);
    // Neither the wrong event name nor the null context may change the state, which is why idle is
    // first put back to 0 and an event carrying 1 is sent.
    IdleDetector::onEvent("Other", one, &detector);
    IdleDetector::onEvent("IdleChanged", one, nullptr);
    EXPECT_FALSE(detector.idle());
    EXPECT_TRUE(log.contains("unrecognized event, eventName=Other", UJO_LOG_WARNING));
}

TEST_F(IdleDetectorTest, AnIdleDeviceIsRebootedAndTheDurationsRecorded) {
    // The uptime stands at 100 s: idle at the first look took no time.
    IdleDetector detector(&config_, -1, [] { return uint32_t(100); });
    // Set before execute(), so the first look already finds the device idle and no pause is
    // needed.
    setIdle(detector, 1);
    LogCapture log;
    detector.execute(SYSTEM_MEM);
    EXPECT_EQ("reboot", powerctl());
    EXPECT_TRUE(log.contains("IdleDetector::rebootDevice - Rebooting device", UJO_LOG_ERROR));
    EXPECT_TRUE(log.contains("No user activity, current uptime"));
    EXPECT_TRUE(log.contains("IdleDetector::execute - Exiting Idle Detector"));
    const auto recorded = counters();
    // With the clock fixed at 100 s, the condition and the reboot are both recorded at 100 and the
    // time until idle is 0.
    ASSERT_EQ(3u, recorded.size());
    EXPECT_EQ("uptime_till_critical_mem=100", recorded[0]);
    EXPECT_EQ("time_till_idle=0", recorded[1]);
    EXPECT_EQ("uptime_till_reboot=100", recorded[2]);
    // Three tavira events, each recorded after a counter.
    EXPECT_EQ(3u, port::metrics::readRecords(port::metrics::taviraFile()).size());
}

TEST_F(IdleDetectorTest, WithoutIdleTheOverrideTimeEndsTheWait) {
    // No idle event is sent in this test. The wait starts at 100 s, one pause brings it to 101 s,
    // and the 1 second waited reaches the override.
    config_.critical_memory_idle_override_time_sec = 1;
    HeldUptime clock;
    IdleDetector detector(&config_, -1, clock.uptime(), clock.sleeper());
    LogCapture log;
    detector.execute(DEVICE_UPL);
    // Up long enough at once; one pause of the interval, then the override.
    EXPECT_EQ(clock.pauses, std::vector<int>{1});
    EXPECT_EQ("reboot", powerctl());
    EXPECT_TRUE(log.contains("IdleDetector::waitForIdleAndRecover - Waited long enough, overriding idle after"));
    const auto recorded = counters();
    // The first name follows the condition given to execute(), and the override counter takes the
    // place of those for idle and reboot. An rfind() from position 0 that returns 0 means the text
    // starts with that prefix, whatever the value.
    ASSERT_EQ(2u, recorded.size());
    EXPECT_EQ(0u, recorded[0].rfind("uptime_till_bad_dupl=", 0));
    EXPECT_EQ(0u, recorded[1].rfind("uptime_till_idle_override=", 0));
}

TEST_F(IdleDetectorTest, NoRebootBeforeTheMinimumUptimeAndNoneAfterIdleEnded) {
    struct Case {
        const char *name;
        bool idleAtStart;
        uint32_t idleAgainAt;  // 0: never set again
        const char *reboot;
    } const cases[] = {
        {"idle throughout: held back until up 102 s", true, 0, "current uptime 102 secs, was waiting for idle for 2 secs"},
        {"idle ended before: waits until idle again", false, 104,
         "current uptime 104 secs, was waiting for idle for 4 secs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the reboot request of the previous case; otherwise the check in onPause would
        // fail at the first pause.
        property_set("sys.powerctl", "");
        // With the clock at 100 s and pauses of 1 second, a device that is idle throughout is
        // rebooted at 102 s after waiting 2 seconds. In the second case the minimum is also met at
        // 102 s, but idle returns only at 104 s, after 4 seconds.
        config_.critical_memory_minimum_uptime_sec = 102;
        HeldUptime clock;
        IdleDetector detector(&config_, -1, clock.uptime(), clock.sleeper());
        setIdle(detector, 1);
        // Idle was seen once and then ended, so the detector must go by the current state, not by
        // the fact that it was ever idle.
        if (!c.idleAtStart) setIdle(detector, 0);
        // Runs inside execute(), after each pause. It can be set after the detector was built
        // because the sleeper looks it up on each call.
        clock.onPause = [&](uint32_t now) {
            EXPECT_EQ("", powerctl()) << "rebooted before " << now;
            // The uptime starts at 100, so an idleAgainAt of 0 cannot match.
            if (now == c.idleAgainAt) setIdle(detector, 1);
        };
        LogCapture log;
        detector.execute(SYSTEM_MEM);
        EXPECT_EQ("reboot", powerctl());
        EXPECT_TRUE(log.contains(c.reboot)) << ::testing::PrintToString(log.texts());
        EXPECT_TRUE(log.contains("IdleDetector heartbeat current uptime: 100 secs"));
    }
}

}  // namespace
}  // namespace loadhealerd
