/*
 * Runs the loadhealerd configuration reader against JSON files written into a temporary root, and
 * checks the fields it fills in a LoadHealerD, its return codes and its log lines. A test writes
 * the file first, then calls loadhealer_config_load() for the detailed code, or parseJSONConfig()
 * for a bool plus a logged dump. The file has four top-level parts, system_mem, proc_scan, sample
 * and device_upl, and a load fails when one of them is absent. Which file gets read depends on a
 * system property, so that property has to be set before the load.
 */
#include "loadhealerd/config.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <ujo_log.h>
#include <unistd.h>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace loadhealerd {
namespace {

using port::testing::LogCapture;

// Both paths are as the daemon sees them; writeFile() and at() of the temp root place them below
// the test's own directory.
constexpr const char *kDefault = "/system/etc/loadhealerd_config.json";
constexpr const char *kOverride = "/data/loadhealerd/loadhealerd_config.json";

// Sets each key that ReadsEverySetting checks, mostly to values other than the fallback of 1, so a
// key that is not read shows up. TheDumpListsTheSettingsInOrder reuses it, so a changed value must
// be changed in both tests.
const std::string kFull = R"({
  "system_mem": {"memory_read_interval_sec": 2, "critical_memory_threshold_percent": 80,
    "critical_memory_bucket": "cache_end", "critical_memory_measurement_time": 60,
    "critical_memory_default_threshold_kb": 5000, "critical_memory_over_threshold_percent": 7,
    "critical_memory_action": 1, "critical_memory_minimum_uptime_sec": 600,
    "critical_memory_minimum_idle_time_sec": 30, "critical_memory_idle_override_time_sec": 3600,
    "lmk_counter_threshold": "perceptible", "lmk_target_kills": 4, "system_mem_heartbeat_samples": 10,
    "idle_detection_interval_sec": 5, "critical_memory_swap_free_threshold_kb": 1024,
    "critical_memory_s_unreclaim_threshold_kb": 40000},
  "proc_scan": {"proc_scan_interval_sec": 3, "rss_read_interval_sec": 4, "pss_read_interval_sec": 5,
    "num_pss_processes": 6, "num_historical_vals": 7, "pss_logging": 1, "process_mem_heartbeat_samples": 8},
  "sample": true,
  "device_upl": {"dupl_monitoring_enabled": true, "critical_upl_threshold_ms": 1500,
    "critical_upl_bad_sample_count_threshold": 3}
})";

class ConfigTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so no test sees the files another one
    // wrote.
    port::testing::TempRoot root_{"lh"};
};

TEST_F(ConfigTest, ReadsEverySetting) {
    root_.writeFile(kDefault, kFull);
    LoadHealerD d;
    ASSERT_EQ(0, d.loadhealer_config_load());
    EXPECT_EQ(2, d.memory_read_interval_sec);
    EXPECT_EQ(80, d.critical_memory_threshold_percent);
    // The file holds the name "cache_end"; the loader turns it into the number 5.
    EXPECT_EQ(5, d.critical_memory_bucket);
    EXPECT_EQ(60, d.critical_memory_measurement_time);
    EXPECT_EQ(5000, d.critical_memory_default_threshold_kb);
    EXPECT_EQ(7, d.critical_memory_over_threshold_percent);
    EXPECT_EQ(1, d.critical_memory_action);
    EXPECT_EQ(600, d.critical_memory_minimum_uptime_sec);
    EXPECT_EQ(30, d.critical_memory_minimum_idle_time_sec);
    EXPECT_EQ(3600, d.critical_memory_idle_override_time_sec);
    EXPECT_EQ("perceptible", d.lmk_counter_threshold);
    EXPECT_EQ(4, d.lmk_target_kills);
    EXPECT_EQ(10, d.system_mem_heartbeat_samples);
    EXPECT_EQ(5, d.idle_detection_interval_sec);
    EXPECT_EQ(1024, d.critical_memory_swap_free_threshold_kb);
    EXPECT_EQ(40000, d.critical_memory_s_unreclaim_threshold_kb);
    EXPECT_EQ(3, d.proc_scan_interval_sec);
    EXPECT_EQ(4, d.rss_read_interval_sec);
    EXPECT_EQ(5, d.pss_read_interval_sec);
    EXPECT_EQ(6, d.num_pss_processes);
    EXPECT_EQ(7, d.num_historical_vals);
    EXPECT_EQ(1, d.pss_logging);
    EXPECT_EQ(8, d.process_mem_heartbeat_samples);
    EXPECT_TRUE(d.sample);
    EXPECT_TRUE(d.dupl_monitoring_enabled);
    EXPECT_EQ(1500, d.critical_upl_threshold_ms);
    EXPECT_EQ(3, d.critical_upl_bad_sample_count_threshold);
}

// The three parts beside system_mem, present but empty. Without them each case below would end in
// kConfigSectionMissing before its value could be compared.
const char *const kSectionsOk = R"("proc_scan": {}, "sample": false, "device_upl": {})";

TEST_F(ConfigTest, FloorsApplyOnlyToTheirSettingsAndMissingKeysKeepDefaults) {
    struct Case {
        const char *systemMem;
        // A pointer to member lets one loop compare a different int setting in each case.
        int LoadHealerD::*field;
        int expected;
    };
    // Interval settings are raised to 1 (0 and -5 both give 1), while the percentage keeps -3
    // because it has no floor. A bucket that is an unknown name or a plain number ends as 0, the
    // same value as "foreground". A number given as a string, "7", is not converted, so the
    // setting stays at 1.
    const Case cases[] = {
        {R"("memory_read_interval_sec": 0)", &LoadHealerD::memory_read_interval_sec, 1},
        {R"("memory_read_interval_sec": -5)", &LoadHealerD::memory_read_interval_sec, 1},
        {R"("critical_memory_idle_override_time_sec": -1)", &LoadHealerD::critical_memory_idle_override_time_sec, 1},
        {R"("critical_memory_threshold_percent": -3)", &LoadHealerD::critical_memory_threshold_percent, -3},
        {R"("critical_memory_bucket": "cache_end")", &LoadHealerD::critical_memory_bucket, 5},
        {R"("critical_memory_bucket": "foreground")", &LoadHealerD::critical_memory_bucket, 0},
        {R"("critical_memory_bucket": "nonsense")", &LoadHealerD::critical_memory_bucket, 0},
        {R"("critical_memory_bucket": 3)", &LoadHealerD::critical_memory_bucket, 0},
        {R"("idle_detection_interval_sec": "7")", &LoadHealerD::idle_detection_interval_sec, 1},
        {"", &LoadHealerD::system_mem_heartbeat_samples, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.systemMem);
        // For the first case this builds {"system_mem": {"memory_read_interval_sec": 0},
        // "proc_scan": {}, "sample": false, "device_upl": {}}.
        root_.writeFile(kDefault, std::string(R"({"system_mem": {)") + c.systemMem + "}, " + kSectionsOk + "}");
        // A new object for each case, so a value read earlier cannot pass for a default.
        LoadHealerD d;
        ASSERT_EQ(0, d.loadhealer_config_load());
        EXPECT_EQ(c.expected, d.*c.field);
    }
    root_.writeFile(kDefault, R"({"system_mem": {}, "proc_scan": {"num_historical_vals": 0,
        "process_mem_heartbeat_samples": 0}, "sample": false, "device_upl": {}})");
    LoadHealerD d;
    // Preset to 9 so that the 0 expected below can only have come from the file. It also shows
    // that num_historical_vals has no floor, unlike process_mem_heartbeat_samples, which goes from
    // 0 to 1.
    d.num_historical_vals = 9;
    ASSERT_EQ(0, d.loadhealer_config_load());
    EXPECT_EQ(0, d.num_historical_vals);
    EXPECT_EQ(1, d.process_mem_heartbeat_samples);
}

TEST_F(ConfigTest, AMissingSectionFailsAfterTheEarlierOnesWereRead) {
    LogCapture log;
    // Only "sample" is left out. The two sections before it are stored, but
    // critical_upl_threshold_ms stays 0 although the file says 9, so reading stops at the first
    // absent part and leaves the object partly filled.
    root_.writeFile(kDefault, R"({"system_mem": {"critical_memory_action": 4}, "proc_scan": {"pss_logging": 2},
        "device_upl": {"critical_upl_threshold_ms": 9}})");
    LoadHealerD d;
    EXPECT_EQ(kConfigSectionMissing, d.loadhealer_config_load());
    EXPECT_EQ(4, d.critical_memory_action);
    EXPECT_EQ(2, d.pss_logging);
    EXPECT_EQ(0, d.critical_upl_threshold_ms);
    EXPECT_TRUE(log.contains("LoadHealerD::loadhealer_config_load - Opening of " + root_.at(kDefault) +
                                 " failed, could not parse json",
                             UJO_LOG_ERROR))
        << log.dump();

    // Now device_upl, the last part, is the absent one.
    root_.writeFile(kDefault, R"({"system_mem": {}, "proc_scan": {}, "sample": true})");
    EXPECT_EQ(kConfigSectionMissing, d.loadhealer_config_load());
    // parseJSONConfig() reduces the same failure to false and adds a log line of its own.
    EXPECT_FALSE(d.parseJSONConfig());
    EXPECT_TRUE(log.contains("LoadHealerD::parseJSONConfig - Could not parse loadhealer_config.json file"));
}

TEST_F(ConfigTest, UnreadableFilesFailToParse) {
    // An empty file, an unclosed object, plain text and an unclosed array all give the same code
    // and the same message.
    for (const char *text : {"", "{", "not json", "[1, 2"}) {
        SCOPED_TRACE(text);
        root_.writeFile(kDefault, text);
        LogCapture log;
        LoadHealerD d;
        EXPECT_EQ(kConfigParseFailed, d.loadhealer_config_load());
        EXPECT_TRUE(log.contains("root_json is null " + root_.at(kDefault) + ", malformed json file?")) << log.dump();
    }
    ::unlink(root_.at(kDefault).c_str());
    // With the file removed the result is the same as for malformed text, so callers cannot tell
    // the two apart by the code.
    LoadHealerD d;
    EXPECT_EQ(kConfigParseFailed, d.loadhealer_config_load());
}

TEST_F(ConfigTest, TheOverridePropertyChoosesTheDataFileEvenWhenItIsMissing) {
    root_.writeFile(kDefault, kFull);
    // The default file is valid at this point, so the failure below proves that there is no
    // fallback to it once the override is on.
    ASSERT_EQ(0, property_set("loadhealerd.config.override", "true"));
    LoadHealerD d;
    EXPECT_EQ(kConfigParseFailed, d.loadhealer_config_load());

    // The same object can load again after a failure; 12 differs from the 4 in kFull, which shows
    // which file was used.
    root_.writeFile(kOverride, R"({"system_mem": {"lmk_target_kills": 12}, "proc_scan": {}, "sample": false,
        "device_upl": {}})");
    ASSERT_EQ(0, d.loadhealer_config_load());
    EXPECT_EQ(12, d.lmk_target_kills);
}

TEST_F(ConfigTest, TheDumpListsTheSettingsInOrder) {
    root_.writeFile(kDefault, kFull);
    LogCapture log;
    LoadHealerD d;
    ASSERT_TRUE(d.parseJSONConfig());
    std::vector<std::string> dump;
    for (const std::string &text : log.texts()) {
        // The prefix "LoadHealerD::parseJSONConfig - " is 31 characters long, so substr(31) leaves
        // the bare message. Lines from other functions are dropped.
        if (text.rfind("LoadHealerD::parseJSONConfig - ", 0) == 0) dump.push_back(text.substr(31));
    }
    // The whole vector is compared, so an added, dropped or moved dump line fails the test. The
    // order is that of the dump, not of the file: num_historical_vals follows pss_logging, and the
    // lmk settings come after the proc_scan ones. critical_memory_default_threshold_kb and the
    // device_upl settings are not dumped.
    const std::vector<std::string> expected = {
        "Parsing JSON config", "Configuration:", "memory_read_interval_sec: 2",
        "critical_memory_threshold_percent: 80", "critical_memory_bucket: 5",
        "critical_memory_measurement_time: 60", "critical_memory_over_threshold_percent: 7",
        "critical_memory_action: 1", "critical_memory_minimum_uptime_sec: 600",
        "critical_memory_minimum_idle_time_sec: 30", "critical_memory_idle_override_time_sec: 3600",
        "system_mem_heartbeat_samples: 10", "idle_detection_interval_sec: 5",
        "critical_memory_swap_free_threshold_kb: 1024", "critical_memory_s_unreclaim_threshold_kb: 40000",
        "proc_scan_interval_sec: 3", "rss_read_interval_sec: 4", "pss_read_interval_sec: 5",
        "num_pss_processes: 6", "pss_logging: 1", "num_historical_vals: 7", "lmk_counter_threshold: perceptible",
        "lmk_target_kills: 4", "process_mem_heartbeat_samples: 8", "sample: true",
        "---------------------------------"};
    EXPECT_EQ(expected, dump);
}

}  // namespace
}  // namespace loadhealerd
