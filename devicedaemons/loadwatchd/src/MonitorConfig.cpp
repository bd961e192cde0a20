/*
 * Loads the settings of the monitors and of Tavira from a JSON file into one process-wide object.
 * load calls readFile, which picks the path and parses the file, and then build copies the values
 * out of the tree; a successful load ends with a dump to the log. A member that is missing or of
 * another type leaves its field at the default. No lock protects the settings, so loading must be
 * over before other threads read them; loadwatchdMain loads before it creates the monitors.
 */
#include "MonitorConfig.h"

#include <android/log.h>
#include <cjson/cJSON.h>
#include <cutils/properties.h>

#include <memory>

#include "cjsonx/cjsonx.h"
#include "port/port_path.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd";

// Lets unique_ptr free the whole JSON tree on each way out of readFile.
struct TreeDeleter {
    void operator()(cJSON *tree) const { cJSON_Delete(tree); }
};

// Typed member reads: a member of another type counts as absent and leaves
// the target as it was.
void readString(const cJSON *object, const char *key, std::string &out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    // The text is copied into the string, so the settings outlive the tree.
    if (cJSON_IsString(item) && item->valuestring) out = item->valuestring;
}

void readBool(const cJSON *object, const char *key, bool &out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (cJSON_IsBool(item)) out = cJSON_IsTrue(item);
}

// The item's integer value: 32 bits, sign-extended.
void readTicks(const cJSON *object, const char *key, uint64_t &out) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    // The sign extension turns -1 into 18446744073709551615.
    if (cJSON_IsNumber(item)) out = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(item->valueint)));
}

// `withType` is false for Metric_Key and Metric_Value: publishTaviraValues sends the key as a
// string and the value by its C++ type, so no Type is read there.
void readField(const cJSON *object, const char *key, TaviraField &field, bool withType) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsObject(item)) return;
    readString(item, "Name", field.name);
    readString(item, "DimensionTag", field.dimensionTag);
    if (withType) readString(item, "Type", field.type);
}

TaviraMetricInterface readTavira(const cJSON *object) {
    TaviraMetricInterface t;
    readString(object, "Schema_Id", t.schema_id);
    readBool(object, "Active", t.active);
    readField(object, "Metric_Key", t.metricKey, false);
    readField(object, "Metric_Value", t.metricValue, false);
    const cJSON *metrics = cJSON_GetObjectItemCaseSensitive(object, "Metrics");
    if (cJSON_IsArray(metrics)) {
        const cJSON *element;
        // The order of the list is kept because the recorder pairs fields with row cells by
        // position. An element that is no object leaves no gap, so the fields after it move up one
        // place.
        cJSON_ArrayForEach(element, metrics) {
            if (!cJSON_IsObject(element)) continue;
            TaviraField f;
            readString(element, "Name", f.name);
            readString(element, "DimensionTag", f.dimensionTag);
            readString(element, "Type", f.type);
            t.metrics.push_back(f);
        }
    }
    return t;
}

MonitorConfigEntry readEntry(const cJSON *object) {
    MonitorConfigEntry e;
    // An element that is no object yields an entry with default values, which build still stores.
    if (!cJSON_IsObject(object)) return e;
    readString(object, "Monitor Name", e.name);
    readString(object, "MetricName", e.metricName);
    readBool(object, "Active", e.active);
    readTicks(object, "Sample_interval_ticks", e.sampleIntervalTicks);
    readTicks(object, "Metric_logcat_interval_ticks", e.metricLogcatIntervalTicks);
    readTicks(object, "Metric_report_interval_ticks", e.metricReportIntervalTicks);
    const cJSON *qmet = cJSON_GetObjectItemCaseSensitive(object, "QMET_Metric_Interface");
    if (cJSON_IsObject(qmet)) {
        // The file keeps ProgramName inside the QMET object, while here it is a field of the entry
        // itself.
        readString(qmet, "ProgramName", e.programName);
        readBool(qmet, "Active", e.qmetMetricInterface.active);
    }
    const cJSON *tavira = cJSON_GetObjectItemCaseSensitive(object, "Tavira_Metric_Interface");
    if (cJSON_IsObject(tavira)) e.taviraMetricInterface = readTavira(tavira);
    return e;
}

}  // namespace

MonitorConfig::MonitorConfig() { monitors.max_load_factor(1.0f); }

MonitorConfig &MonitorConfig::getInstance() {
    // Created on the first call and shared by the whole process; the language makes that first
    // creation thread-safe.
    static MonitorConfig instance;
    return instance;
}

void MonitorConfig::clear() {
    monitors.clear();
    taviraConfig = TaviraConfig();
}

bool MonitorConfig::load(const std::string &path) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Load JSON config\n\n");
    bool ok = readFile(path) == 0;
    if (ok)
        dump();
    else
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not parse config file\n");
    __android_log_print(ANDROID_LOG_INFO, kTag, "Load JSON config done\n");
    return ok;
}

int MonitorConfig::readFile(const std::string &given) {
    // When the override property is true, the fixed override path replaces the caller's; an unset
    // property counts as false.
    std::string path = property_get_bool(kOverrideProperty, 0) ? kOverridePath : given;
    std::unique_ptr<cJSON, TreeDeleter> root(cJSON_Parse_File(port::path(path).c_str(), 0));
    // Returning before build leaves the settings of an earlier load in place.
    if (!root) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "root_json is null %s, malformed json file?\n", path.c_str());
        return -1;
    }
    int rc = build(root.get());
    if (rc != 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Opening of %s failed, could not parse json\n", path.c_str());
    return rc;
}

int MonitorConfig::build(const cJSON *root) {
    // Starts from the defaults, so nothing of an earlier load mixes with the new values. It also
    // invalidates entry pointers that the recorders' lookup has returned.
    clear();
    const cJSON *entries = cJSON_GetObjectItemCaseSensitive(root, "MonitorConfig");
    if (!entries) return -1;
    const cJSON *element;
    cJSON_ArrayForEach(element, entries) {
        MonitorConfigEntry e = readEntry(element);
        // Keyed by MetricName, which is what a recorder's source is compared with, and not by
        // Monitor Name. Of two entries with the same MetricName the later one wins.
        monitors[e.metricName] = e;
    }
    const cJSON *tavira = cJSON_GetObjectItemCaseSensitive(root, "TaviraConfig");
    // Both top-level sections are required. When just this one is missing, the result is -1, but
    // the monitor entries read above stay in the map.
    if (!tavira) return -1;
    readBool(tavira, "Enabled", taviraConfig.enabled);
    readString(tavira, "Region", taviraConfig.region);
    readString(tavira, "GroupId", taviraConfig.group_id);
    return 0;
}

#define info(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

// Logs the loaded values for diagnosis; the fields of each Metrics list are not among them.
void MonitorConfig::dump() const {
    info("taviraConfig.enabled: %d\n", taviraConfig.enabled ? 1 : 0);
    info("group_id: %s\n", taviraConfig.group_id.c_str());
    info("region: %s\n", taviraConfig.region.c_str());
    for (const auto &item : monitors) {
        const MonitorConfigEntry &e = item.second;
        const TaviraMetricInterface &t = e.taviraMetricInterface;
        info("==============================\n");
        info("config.name %s\n", e.name.c_str());
        info("config.metricName %s\n", e.metricName.c_str());
        info("config.active %d\n", e.active ? 1 : 0);
        info("sampleIntervalTicks %llu\n", static_cast<unsigned long long>(e.sampleIntervalTicks));
        info("metricLogcatIntervalTicks %llu\n", static_cast<unsigned long long>(e.metricLogcatIntervalTicks));
        info("metricReportIntervalTicks %llu\n", static_cast<unsigned long long>(e.metricReportIntervalTicks));
        info("qmetMetricInterface.active %d\n", e.qmetMetricInterface.active ? 1 : 0);
        info("programName %s\n", e.programName.c_str());
        info("taviraMetricInterface.active %d\n", t.active ? 1 : 0);
        info("schema_id %s\n", t.schema_id.c_str());
        info("name %s\n", t.metricKey.name.c_str());
        info("dimensionTag %s\n", t.metricKey.dimensionTag.c_str());
        info("name %s\n", t.metricValue.name.c_str());
        info("dimensionTag %s\n", t.metricValue.dimensionTag.c_str());
    }
}

#undef info

}  // namespace loadwatchd
