/*
 * Turns the JSON metric configuration into a map from metric name to entry plus a few global
 * Tavira settings, and answers lookups from that map. loadConfig picks the file, load parses it
 * and replaces the held state, and a successful load is followed by a dump of the result to the
 * log. The reader helpers copy values out of the cJSON tree, so nothing stored depends on the tree
 * once load returns.
 */
#include "loadhealerd/metric_config.h"

#include <cjsonx/cjsonx.h>
#include <cutils/properties.h>

#include "json_items.h"
#include "loadhealerd/log.h"
#include "port/port_path.h"

namespace loadhealerd {
namespace {

constexpr const char *kOverrideProperty = "loadhealerd.metric.override";
constexpr const char *kOverridePath = "/data/loadhealerd/loadhealerd_metric_config.json";
constexpr int kLoadFailed = -1;

// A missing object under `key` leaves `out` as the caller built it, so a config without this part
// keeps the default name and tag.
void readNameTag(const cJSON *object, const char *key, MetricNameTag &out) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    if (item == nullptr) return;
    readString(item, "Name", out.name);
    readString(item, "DimensionTag", out.dimensionTag);
}

// Appends one field per array element, in file order. A missing "Metrics" key arrives here as
// null, which cJSON_IsArray rejects, so the list then stays as it was.
void readMetrics(const cJSON *array, std::vector<MetricField> &out) {
    if (!cJSON_IsArray(array)) return;
    for (int i = 0; i < cJSON_GetArraySize(array); ++i) {
        const cJSON *element = cJSON_GetArrayItem(array, i);
        MetricField field;
        readString(element, "Name", field.name);
        readString(element, "Type", field.type);
        readString(element, "DimensionTag", field.dimensionTag);
        out.push_back(field);
    }
}

// Starts from a default entry and fills in what the element holds. Both interface blocks are
// optional: when one is absent its members keep their defaults and the entry is still returned, so
// load does not treat that as an error.
MetricConfigEntry readEntry(const cJSON *element) {
    MetricConfigEntry entry;
    readString(element, "MetricConfig", entry.name);
    readString(element, "MetricName", entry.metricName);
    readBool(element, "Active", entry.active);
    if (const cJSON *qmet = cJSON_GetObjectItem(element, "QMET_Metric_Interface")) {
        readString(qmet, "ProgramName", entry.qmetMetricInterface.programName);
        readBool(qmet, "Active", entry.qmetMetricInterface.active);
    }
    if (const cJSON *tavira = cJSON_GetObjectItem(element, "Tavira_Metric_Interface")) {
        TaviraMetricInterface &t = entry.taviraMetricInterface;
        readString(tavira, "Schema_Id", t.schema_id);
        readBool(tavira, "Active", t.active);
        readNameTag(tavira, "Metric_Key", t.metricKey);
        readNameTag(tavira, "Metric_Value", t.metricValue);
        readMetrics(cJSON_GetObjectItem(tavira, "Metrics"), t.metrics);
    }
    return entry;
}

}  // namespace

MetricConfig::MetricConfig() = default;

// The function-local static is built on the first call, and C++ guarantees that concurrent first
// calls build it once. That covers construction only; load and lookup take no lock.
MetricConfig &MetricConfig::getInstance() {
    static MetricConfig instance;
    return instance;
}

// Copies the entry, so the caller's result stays valid after a later load clears the map. On a
// miss `out` is left untouched.
bool MetricConfig::lookup(const std::string &metricName, MetricConfigEntry &out) const {
    auto found = entries_.find(metricName);
    if (found == entries_.end()) return false;
    out = found->second;
    return true;
}

// An unparsable file returns before anything is cleared, so the former configuration survives. A
// file that parses but lacks a section has already replaced it by the time the failure is
// returned.
int MetricConfig::load(const std::string &path) {
    // root owns the whole tree; array and tavira below only borrow nodes from it and must not
    // outlive this function.
    JsonTree root(cJSON_Parse_File(path.c_str(), 0));
    if (!root) {
        LH_PLAIN(UJO_LOG_ERROR, "root_json is null %s, malformed json file?\n", path.c_str());
        return kLoadFailed;
    }
    entries_.clear();
    entries_.max_load_factor(1.0f);
    enabled_ = false;
    region_.clear();
    group_id_.clear();
    int result = 0;
    const cJSON *array = cJSON_GetObjectItem(root.get(), "MetricConfig");
    const cJSON *tavira = cJSON_GetObjectItem(root.get(), "TaviraConfig");
    // Success needs both sections, yet entries are read even when only MetricConfig is present.
    // With TaviraConfig missing, the map is filled, enabled_ stays false and the call returns -1.
    if (array == nullptr || tavira == nullptr) result = kLoadFailed;
    if (cJSON_IsArray(array)) {
        for (int i = 0; i < cJSON_GetArraySize(array); ++i) {
            MetricConfigEntry entry = readEntry(cJSON_GetArrayItem(array, i));
            // The key is MetricName, not the MetricConfig name, and the last of two elements with
            // the same MetricName wins.
            entries_[entry.metricName] = entry;
        }
    }
    if (array != nullptr && tavira != nullptr) {
        readBool(tavira, "Enabled", enabled_);
        readString(tavira, "Region", region_);
        readString(tavira, "GroupId", group_id_);
    }
    if (result != 0) LH_PLAIN(UJO_LOG_ERROR, "Opening of %s failed, could not parse json\n", path.c_str());
    return result;
}

bool MetricConfig::loadConfig(const std::string &defaultPath) {
    LH_PLAIN(UJO_LOG_INFO, "Load JSON config\n\n");
    // An unset property means false, so defaultPath is the normal choice. One file is tried per
    // call: a failed override is not followed by defaultPath.
    const bool override = property_get_bool(kOverrideProperty, 0) != 0;
    const bool ok = load(port::path(override ? kOverridePath : defaultPath)) == 0;
    if (ok) {
        logConfiguration();
    } else {
        LH_PLAIN(UJO_LOG_ERROR, "Could not parse config file\n");
    }
    LH_PLAIN(UJO_LOG_INFO, "Load JSON config done\n");
    return ok;
}

void MetricConfig::logConfiguration() const {
    LH_PLAIN(UJO_LOG_INFO, "taviraConfig.enabled: %d\n", enabled_ ? 1 : 0);
    LH_PLAIN(UJO_LOG_INFO, "group_id: %s\n", group_id_.c_str());
    LH_PLAIN(UJO_LOG_INFO, "region: %s\n", region_.c_str());
    for (const auto &item : entries_) {
        const MetricConfigEntry &e = item.second;
        const TaviraMetricInterface &t = e.taviraMetricInterface;
        LH_PLAIN(UJO_LOG_INFO, "==============================\n");
        LH_PLAIN(UJO_LOG_INFO, "config.name %s\n", e.name.c_str());
        LH_PLAIN(UJO_LOG_INFO, "config.metricName %s\n", e.metricName.c_str());
        LH_PLAIN(UJO_LOG_INFO, "config.active %d\n", e.active ? 1 : 0);
        LH_PLAIN(UJO_LOG_INFO, "qmetMetricInterface.active %d\n", e.qmetMetricInterface.active ? 1 : 0);
        LH_PLAIN(UJO_LOG_INFO, "programName %s\n", e.qmetMetricInterface.programName.c_str());
        LH_PLAIN(UJO_LOG_INFO, "taviraMetricInterface.active %d\n", t.active ? 1 : 0);
        LH_PLAIN(UJO_LOG_INFO, "schema_id %s\n", t.schema_id.c_str());
        LH_PLAIN(UJO_LOG_INFO, "name %s\n", t.metricKey.name.c_str());
        LH_PLAIN(UJO_LOG_INFO, "dimensionTag %s\n", t.metricKey.dimensionTag.c_str());
        LH_PLAIN(UJO_LOG_INFO, "name %s\n", t.metricValue.name.c_str());
        LH_PLAIN(UJO_LOG_INFO, "dimensionTag %s\n", t.metricValue.dimensionTag.c_str());
    }
}

}  // namespace loadhealerd
