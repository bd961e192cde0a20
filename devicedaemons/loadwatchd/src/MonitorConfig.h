// The process-wide configuration of loadwatchd: the tavira pipeline's
// settings and, per metric source, how its values are published there.
#ifndef LOADWATCHD_MONITORCONFIG_H
#define LOADWATCHD_MONITORCONFIG_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Declared but not defined here, as the class takes it by pointer alone, so users of this header
// need no cJSON header.
struct cJSON;

namespace loadwatchd {

struct TaviraField {
    std::string name;
    std::string dimensionTag;
    std::string type;  // "str", "int", "float", "bool" or "ts"
};

struct TaviraMetricInterface {
    std::string schema_id;
    bool active = false;
    TaviraField metricKey;
    TaviraField metricValue;
    std::vector<TaviraField> metrics;
};

// The unnamed struct inside has no type name, so its flag is reached through the member. The
// active flags start false and the intervals at 0.
struct MonitorConfigEntry {
    std::string name;
    std::string metricName;
    bool active = false;
    uint64_t sampleIntervalTicks = 0;
    uint64_t metricLogcatIntervalTicks = 0;
    uint64_t metricReportIntervalTicks = 0;
    std::string programName;
    struct {
        bool active = false;
    } qmetMetricInterface;
    TaviraMetricInterface taviraMetricInterface;
};

struct TaviraConfig {
    // The process monitors read this at report time. While it is false, their values still go to
    // the recorder's qmet side but none are added for tavira.
    bool enabled = false;
    std::string region;
    std::string group_id;
};

// The constructor is private, so code gets the configuration through getInstance(). Readers use
// the public members directly and take no lock here.
class MonitorConfig {
public:
    static constexpr const char *kOverrideProperty = "loadwatch.config.override";
    static constexpr const char *kOverridePath = "/data/loadwatch/loadWatch_config.json";

    static MonitorConfig &getInstance();

    bool load(const std::string &path);
    int readFile(const std::string &path);
    void clear();

    std::unordered_map<std::string, MonitorConfigEntry> monitors;
    TaviraConfig taviraConfig;

private:
    MonitorConfig();
    int build(const cJSON *root);
    void dump() const;
};

}  // namespace loadwatchd

#endif
