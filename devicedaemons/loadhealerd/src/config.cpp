/*
 * Fills the daemon's settings from a JSON file and logs the outcome. parseJSONConfig drives it:
 * loadhealer_config_load picks the path, parses the file under a lock and walks the sections, and
 * logConfiguration prints the values after a successful load. Settings are written straight into
 * the object as they are read, so a load that fails halfway leaves the earlier sections applied. A
 * missing or wrongly typed member keeps its previous value, whereas a missing section fails the
 * load.
 */
#include "loadhealerd/config.h"

#include <cjsonx/cjsonx.h>
#include <cutils/properties.h>

#include <mutex>

#include "json_items.h"
#include "loadhealerd/log.h"
#include "port/port_path.h"

namespace loadhealerd {
namespace {

constexpr const char *kClass = "LoadHealerD";
constexpr const char *kOverrideProperty = "loadhealerd.config.override";
constexpr const char *kDefaultPath = "/system/etc/loadhealerd_config.json";
constexpr const char *kOverridePath = "/data/loadhealerd/loadhealerd_config.json";

// A function-local static is built on first use, and the language makes that thread-safe, so the
// mutex does not depend on the initialization order of other globals.
std::mutex &configMutex() {
    static std::mutex mutex;
    return mutex;
}

// Names of the low-memory-killer buckets, by number.
constexpr const char *kBuckets[] = {"foreground", "visible", "perceptible", "backup", "cache_start", "cache_end"};

// The setting becomes the position of the name in kBuckets: "foreground" gives 0 and "backup"
// gives 3. An unknown name matches nothing and leaves the setting alone, so the order of the table
// is part of its meaning.
void readBucket(const cJSON *section, int &out) {
    const cJSON *item = cJSON_GetObjectItem(section, "critical_memory_bucket");
    if (!cJSON_IsString(item)) return;
    for (int i = 0; i < static_cast<int>(sizeof kBuckets / sizeof kBuckets[0]); ++i) {
        if (std::string(item->valuestring) == kBuckets[i]) out = i;
    }
}

// Members read with kFloorOne are raised to at least 1, so 0 or -5 in the file becomes 1. The
// others, such as the thresholds, are taken as written, zero and negative numbers included.
void readSystemMem(const cJSON *s, LoadHealerD &c) {
    readInt(s, "memory_read_interval_sec", c.memory_read_interval_sec, kFloorOne);
    readInt(s, "critical_memory_threshold_percent", c.critical_memory_threshold_percent);
    readBucket(s, c.critical_memory_bucket);
    readInt(s, "critical_memory_measurement_time", c.critical_memory_measurement_time, kFloorOne);
    readInt(s, "critical_memory_default_threshold_kb", c.critical_memory_default_threshold_kb);
    readInt(s, "critical_memory_over_threshold_percent", c.critical_memory_over_threshold_percent);
    readInt(s, "critical_memory_action", c.critical_memory_action);
    readInt(s, "critical_memory_minimum_uptime_sec", c.critical_memory_minimum_uptime_sec, kFloorOne);
    readInt(s, "critical_memory_minimum_idle_time_sec", c.critical_memory_minimum_idle_time_sec, kFloorOne);
    readInt(s, "critical_memory_idle_override_time_sec", c.critical_memory_idle_override_time_sec, kFloorOne);
    readString(s, "lmk_counter_threshold", c.lmk_counter_threshold);
    readInt(s, "lmk_target_kills", c.lmk_target_kills, kFloorOne);
    readInt(s, "system_mem_heartbeat_samples", c.system_mem_heartbeat_samples, kFloorOne);
    readInt(s, "idle_detection_interval_sec", c.idle_detection_interval_sec, kFloorOne);
    readInt(s, "critical_memory_swap_free_threshold_kb", c.critical_memory_swap_free_threshold_kb);
    readInt(s, "critical_memory_s_unreclaim_threshold_kb", c.critical_memory_s_unreclaim_threshold_kb);
}

void readProcScan(const cJSON *s, LoadHealerD &c) {
    readInt(s, "proc_scan_interval_sec", c.proc_scan_interval_sec, kFloorOne);
    readInt(s, "rss_read_interval_sec", c.rss_read_interval_sec, kFloorOne);
    readInt(s, "pss_read_interval_sec", c.pss_read_interval_sec, kFloorOne);
    readInt(s, "num_pss_processes", c.num_pss_processes);
    readInt(s, "num_historical_vals", c.num_historical_vals);
    readInt(s, "pss_logging", c.pss_logging);
    readInt(s, "process_mem_heartbeat_samples", c.process_mem_heartbeat_samples, kFloorOne);
}

void readDeviceUpl(const cJSON *s, LoadHealerD &c) {
    readBool(s, "dupl_monitoring_enabled", c.dupl_monitoring_enabled);
    readInt(s, "critical_upl_threshold_ms", c.critical_upl_threshold_ms);
    // DeviceUplMonitor sizes its history of bad samples from this value in its constructor, so the
    // load has to come before the monitor is created.
    readInt(s, "critical_upl_bad_sample_count_threshold", c.critical_upl_bad_sample_count_threshold);
}

// Reads the sections in order; a missing one ends the visit.
int readSections(const cJSON *root, LoadHealerD &c) {
    const cJSON *systemMem = cJSON_GetObjectItem(root, "system_mem");
    // Returning here leaves the object untouched, but the same return further down comes after
    // earlier sections were stored. A file without "device_upl", for example, has already changed
    // the system_mem, proc_scan and sample settings.
    if (systemMem == nullptr) return kConfigSectionMissing;
    readSystemMem(systemMem, c);
    const cJSON *procScan = cJSON_GetObjectItem(root, "proc_scan");
    if (procScan == nullptr) return kConfigSectionMissing;
    readProcScan(procScan, c);
    const cJSON *sample = cJSON_GetObjectItem(root, "sample");
    if (sample == nullptr) return kConfigSectionMissing;
    // "sample" is a plain boolean at the root rather than an object. With another JSON type the
    // section still counts as present and the setting keeps its value.
    readBoolValue(sample, c.sample);
    const cJSON *deviceUpl = cJSON_GetObjectItem(root, "device_upl");
    if (deviceUpl == nullptr) return kConfigSectionMissing;
    readDeviceUpl(deviceUpl, c);
    return 0;
}

}  // namespace

std::string LoadHealerD::configPath() {
    // An unset property falls back to 0, which selects the file under /system/etc.
    const bool override = property_get_bool(kOverrideProperty, 0) != 0;
    return port::path(override ? kOverridePath : kDefaultPath);
}

int LoadHealerD::loadhealer_config_load() {
    // Held until the function returns, so two loads cannot interleave their reads of the file and
    // their writes to the settings.
    std::lock_guard<std::mutex> lock(configMutex());
    const std::string path = configPath();
    // The owner frees the tree on every return path. That is fine for text settings because
    // readString copies them into a std::string.
    JsonTree root(cJSON_Parse_File(path.c_str(), 0));
    if (!root) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "root_json is null %s, malformed json file?", path.c_str());
        return kConfigParseFailed;
    }
    const int result = readSections(root.get(), *this);
    if (result != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Opening of %s failed, could not parse json", path.c_str());
    }
    return result;
}

bool LoadHealerD::parseJSONConfig() {
    LH_LOG(UJO_LOG_INFO, kClass, __func__, "Parsing JSON config");
    // Any non-zero result counts as failure here, and runLoadHealerD then returns before it
    // creates a sampler.
    if (loadhealer_config_load() != 0) {
        LH_LOG(UJO_LOG_ERROR, kClass, __func__, "Could not parse loadhealer_config.json file");
        return false;
    }
    logConfiguration();
    return true;
}

void LoadHealerD::logConfiguration() const {
    // The lines are logged under the caller's name rather than this method's own.
    const char *f = "parseJSONConfig";
// The macro turns the field name into the label, so label and value cannot drift apart. It formats
// with %d and therefore suits int fields; the string and the boolean are logged separately.
#define LH_DUMP_INT(name) LH_LOG(UJO_LOG_INFO, kClass, f, #name ": %d", name)
    LH_LOG(UJO_LOG_INFO, kClass, f, "Configuration:");
    LH_DUMP_INT(memory_read_interval_sec);
    LH_DUMP_INT(critical_memory_threshold_percent);
    LH_DUMP_INT(critical_memory_bucket);
    LH_DUMP_INT(critical_memory_measurement_time);
    LH_DUMP_INT(critical_memory_over_threshold_percent);
    LH_DUMP_INT(critical_memory_action);
    LH_DUMP_INT(critical_memory_minimum_uptime_sec);
    LH_DUMP_INT(critical_memory_minimum_idle_time_sec);
    LH_DUMP_INT(critical_memory_idle_override_time_sec);
    LH_DUMP_INT(system_mem_heartbeat_samples);
    LH_DUMP_INT(idle_detection_interval_sec);
    LH_DUMP_INT(critical_memory_swap_free_threshold_kb);
    LH_DUMP_INT(critical_memory_s_unreclaim_threshold_kb);
    LH_DUMP_INT(proc_scan_interval_sec);
    LH_DUMP_INT(rss_read_interval_sec);
    LH_DUMP_INT(pss_read_interval_sec);
    LH_DUMP_INT(num_pss_processes);
    LH_DUMP_INT(pss_logging);
    LH_DUMP_INT(num_historical_vals);
    LH_LOG(UJO_LOG_INFO, kClass, f, "lmk_counter_threshold: %s", lmk_counter_threshold.c_str());
    LH_DUMP_INT(lmk_target_kills);
    LH_DUMP_INT(process_mem_heartbeat_samples);
    LH_LOG(UJO_LOG_INFO, kClass, f, "sample: %s", sample ? "true" : "false");
    LH_LOG(UJO_LOG_INFO, kClass, f, "---------------------------------");
#undef LH_DUMP_INT
}

}  // namespace loadhealerd
