// The daemon's main object: its settings, read once from the main
// configuration file.
#ifndef LOADHEALERD_CONFIG_H
#define LOADHEALERD_CONFIG_H

#include <string>

namespace loadhealerd {

constexpr int kConfigParseFailed = -1;
constexpr int kConfigSectionMissing = -22;

class LoadHealerD {
public:
    // Loads the main configuration and logs it; false when loading failed.
    bool parseJSONConfig();
    // 0, kConfigParseFailed or kConfigSectionMissing.
    int loadhealer_config_load();
    // The file chosen by the override property (device path).
    static std::string configPath();

    // "system_mem"
    int memory_read_interval_sec = 0;
    int critical_memory_threshold_percent = 0;
    int critical_memory_bucket = 0;
    int critical_memory_measurement_time = 0;
    int critical_memory_default_threshold_kb = 0;
    int critical_memory_over_threshold_percent = 0;
    int critical_memory_action = 0;
    int critical_memory_minimum_uptime_sec = 0;
    int critical_memory_minimum_idle_time_sec = 0;
    int critical_memory_idle_override_time_sec = 0;
    std::string lmk_counter_threshold;
    int lmk_target_kills = 0;
    int system_mem_heartbeat_samples = 1;
    int idle_detection_interval_sec = 1;
    int critical_memory_swap_free_threshold_kb = 0;
    int critical_memory_s_unreclaim_threshold_kb = 0;
    // "proc_scan"
    int proc_scan_interval_sec = 0;
    int rss_read_interval_sec = 0;
    int pss_read_interval_sec = 0;
    int num_pss_processes = 0;
    int num_historical_vals = 0;
    int pss_logging = 0;
    int process_mem_heartbeat_samples = 1;
    // "sample"
    bool sample = false;
    // "device_upl"
    bool dupl_monitoring_enabled = false;
    int critical_upl_threshold_ms = 0;
    int critical_upl_bad_sample_count_threshold = 0;

private:
    void logConfiguration() const;
};

}  // namespace loadhealerd

#endif
