// How the daemon's metrics are published: the process-wide metric
// configuration, read once from its file.
#ifndef LOADHEALERD_METRIC_CONFIG_H
#define LOADHEALERD_METRIC_CONFIG_H

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace loadhealerd {

constexpr const char *kMetricConfigPath = "/system/etc/loadhealerd_metric_config.json";

struct MetricNameTag {
    std::string name;
    std::string dimensionTag;
};

struct MetricField {
    std::string name;
    std::string type;  // "str", "int", "float", "bool", "ts"
    std::string dimensionTag;
};

struct QmetMetricInterface {
    std::string programName;
    bool active = false;
};

struct TaviraMetricInterface {
    std::string schema_id;
    bool active = false;
    MetricNameTag metricKey;
    MetricNameTag metricValue;
    std::vector<MetricField> metrics;
};

struct MetricConfigEntry {
    std::string name;
    std::string metricName;
    bool active = false;
    QmetMetricInterface qmetMetricInterface;
    TaviraMetricInterface taviraMetricInterface;
};

class MetricConfig {
public:
    static MetricConfig &getInstance();

    // Loads `defaultPath` (a device path), or the override file when the
    // property "loadhealerd.metric.override" is true, and logs it.
    bool loadConfig(const std::string &defaultPath);
    bool lookup(const std::string &metricName, MetricConfigEntry &out) const;

    bool enabled() const { return enabled_; }
    const std::string &region() const { return region_; }
    const std::string &groupId() const { return group_id_; }
    size_t size() const { return entries_.size(); }

private:
    MetricConfig();
    int load(const std::string &path);
    void logConfiguration() const;

    std::unordered_map<std::string, MetricConfigEntry> entries_;
    bool enabled_ = false;
    std::string region_;
    std::string group_id_;
};

}  // namespace loadhealerd

#endif
