/*
 * Collects named values between publications and sends them to two metric services. The add
 * methods only fill maps; publish sends and empties them. QMET values share one event, continued
 * in another when it is full, while each Tavira value or row becomes an event of its own, shaped
 * by the source's entry in MonitorConfig. The Tavira part runs only if it is enabled and the QMET
 * event was recorded; otherwise its values stay pending. No lock guards the maps, so one recorder
 * must not be filled and published by several threads at once.
 */
#include "MetricRecorder.h"

#include <android/log.h>
#include <ujo_metric.h>
#include <ujo_tavira_metrics_api.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "MonitorConfig.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd";
// These two results of a QMET add mean that the event is full; addAllToQmet answers them with a
// fresh event.
constexpr int kFullByCount = -3;
constexpr int kFullBySize = -4;
constexpr int kPredefined[] = {11, 10, 5, 8, 0, 7, 9, 4, 12, 1};
const char kVmPressure[] = "VMPRESSURE";

// Both "a:b" and "a;b" become "a_b", so such keys share one map slot and the later value wins.
std::string sanitised(std::string key) {
    for (char &c : key)
        if (c == ':' || c == ';') c = '_';
    return key;
}

// Zeroes the struct before starting the event, so the same storage can serve one event after
// another.
bool startQmet(ujoMetric_event_t *event, const std::string &program, const std::string &source) {
    memset(event, 0, sizeof(*event));
    if (ujo_metric_qmet_start_event(event, MetricRecorder::kQmetEventKib, MetricRecorder::kQmetEventType,
                                    program.c_str(), source.c_str()) == 0)
        return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Error starting QMET metric event");
    return false;
}

bool recordQmet(ujoMetric_event_t *event) {
    int rc = ujo_metric_qmet_record_event(event, 0);
    if (rc == 0) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d recording QMET metric event", rc);
    return false;
}

// Truncated toward zero; values beyond 32 bits saturate (NaN gives 0).
int32_t counterOf(double value) {
    // NaN goes first because it fails both comparisons below. The limits are tested before the
    // cast, since converting NaN or an out-of-range double to an integer is undefined; 3e9 becomes
    // 2147483647.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int addQmetValue(ujoMetric_event_t *event, const std::string &key, double value) {
    return ujo_metric_qmet_add_counter(event, key.c_str(), counterOf(value));
}
int addQmetValue(ujoMetric_event_t *event, const std::string &key, int64_t value) {
    // Keeps the low 32 bits, unlike the saturating version for doubles: 4294967301 is sent as 5.
    return ujo_metric_qmet_add_counter(event, key.c_str(), static_cast<int32_t>(static_cast<uint32_t>(value)));
}
int addQmetValue(ujoMetric_event_t *event, const std::string &key, const std::string &value) {
    return ujo_metric_qmet_add_string(event, key.c_str(), value.c_str(), value.size());
}

int addTaviraValue(tavira_metric_event_s *event, const std::string &tag, int64_t value) {
    return ujoTavira_addLong64Datapoint(event, tag.c_str(), value);
}
int addTaviraValue(tavira_metric_event_s *event, const std::string &tag, double value) {
    return ujoTavira_addDoubleDatapoint(event, tag.c_str(), value);
}

// A time of day on today's local date.
time_t timeOfDay(const std::string &text) {
    // The current local time supplies the date, since the parse below sets just hour, minute and
    // second. On 5 May, "13:30:00" becomes 13:30 local time on 5 May; text that does not parse
    // gives -1.
    time_t now = time(nullptr);
    struct tm when;
    localtime_r(&now, &when);
    if (!strptime(text.c_str(), "%H:%M:%S", &when)) return static_cast<time_t>(-1);
    // Makes mktime work out whether daylight saving applies at the parsed time, instead of keeping
    // the answer for the current time.
    when.tm_isdst = -1;
    return mktime(&when);
}

// Returns null when the source has no entry or its Tavira part is inactive. It uses find, so a
// lookup does not insert an entry. The pointer leads into the MonitorConfig map and is invalid
// once the configuration is cleared or rebuilt.
const MonitorConfigEntry *activeEntry(const std::string &key) {
    const MonitorConfig &config = MonitorConfig::getInstance();
    auto it = config.monitors.find(key);
    if (it == config.monitors.end() || !it->second.taviraMetricInterface.active) return nullptr;
    return &it->second;
}

tavira_metric_event_s *newTaviraEvent(const MonitorConfigEntry &entry) {
    return ujoTavira_createMetricEvent(MonitorConfig::getInstance().taviraConfig.group_id.c_str(),
                                       entry.taviraMetricInterface.schema_id.c_str(),
                                       MetricRecorder::kTaviraSamplingRate);
}

}  // namespace

MetricRecorder::MetricRecorder() : taviraClient_(ujoTavira_createClient()) {}

MetricRecorder::~MetricRecorder() { ujoTavira_destroyClient(taviraClient_); }

void MetricRecorder::addQmetDouble(const std::string &key, double value) { qmetDoubles_[sanitised(key)] = value; }
void MetricRecorder::addQmetInt64(const std::string &key, int64_t value) { qmetInt64s_[sanitised(key)] = value; }
// String keys are stored as given, without the replacement made for the number keys.
void MetricRecorder::addQmetString(const std::string &key, const std::string &value) { qmetStrings_[key] = value; }
void MetricRecorder::addTaviraDouble(const std::string &key, double value) { taviraDoubles_[sanitised(key)] = value; }
void MetricRecorder::addTaviraInt64(const std::string &key, int64_t value) { taviraInt64s_[sanitised(key)] = value; }
// The key only tells pending rows apart and lets a newer row replace an older one; publishing
// sends the cells, not the key.
void MetricRecorder::addTaviraRow(const std::string &key, const std::vector<TaviraValue> &row) {
    taviraRows_[key] = row;
}

// Adds every item of `map`; a full event is recorded and another started. A
// failure there keeps the whole map for the next publication.
template <typename Map, typename Add>
bool MetricRecorder::addAllToQmet(ujoMetric_event *event, const std::string &source, Map &map, Add add) {
    for (const auto &item : map) {
        int rc = add(event, item.first, item.second);
        if (rc != kFullByCount && rc != kFullBySize) continue;
        // The full event is recorded and the same struct started anew, so the caller carries on
        // with whichever event is current when the loop ends.
        if (!recordQmet(event) || !startQmet(event, programName_, source)) return false;
        rc = add(event, item.first, item.second);
        if (rc != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d adding new counter to QMET event", rc);
            return false;
        }
    }
    map.clear();
    return true;
}

// `source` is both the QMET source name and the key of the configuration entry for Tavira. If the
// first event cannot be started, nothing is cleared and the values wait for the next call.
void MetricRecorder::publish(const std::string &source) {
    ujoMetric_event_t event;
    if (!startQmet(&event, programName_, source)) return;
    auto addDouble = [](ujoMetric_event *e, const std::string &k, double v) { return addQmetValue(e, k, v); };
    auto addInt = [](ujoMetric_event *e, const std::string &k, int64_t v) { return addQmetValue(e, k, v); };
    auto addString = [](ujoMetric_event *e, const std::string &k, const std::string &v) {
        return addQmetValue(e, k, v);
    };
    // The three maps fill the same event in turn; what it holds after the last one is recorded
    // below.
    addAllToQmet(&event, source, qmetDoubles_, addDouble);
    addAllToQmet(&event, source, qmetInt64s_, addInt);
    addAllToQmet(&event, source, qmetStrings_, addString);
    // Returning here or at the next check leaves the Tavira maps untouched, so their values wait
    // for a later publication.
    if (!recordQmet(&event)) return;
    if (!MonitorConfig::getInstance().taviraConfig.enabled) return;
    publishTaviraValues(source, taviraInt64s_);
    publishTaviraValues(source, taviraDoubles_);
    publishTaviraRows(source);
}

// Adds the predefined fields and hands the event to the client. Callers free an event only when
// they give it up before this point.
void MetricRecorder::recordTavira(tavira_metric_event_s *event) {
    for (int code : kPredefined) ujoTavira_addPredefined(event, code);
    int rc = ujoTavira_recordMetricEvent(taviraClient_, event);
    if (rc != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d record metric event", rc);
}

template <typename T>
void MetricRecorder::publishTaviraValues(const std::string &source, std::map<std::string, T> &values) {
    // Without an active entry the values stay in the map until a newer one under the same key
    // replaces them or a later publication takes them.
    const MonitorConfigEntry *entry = activeEntry(source);
    if (!entry) return;
    const TaviraMetricInterface &tavira = entry->taviraMetricInterface;
    for (const auto &item : values) {
        // One event per value: the key goes in as a string under the Metric_Key tag, the number
        // under the Metric_Value tag.
        tavira_metric_event_s *event = newTaviraEvent(*entry);
        int rc = ujoTavira_addStringDatapoint(event, tavira.metricKey.dimensionTag.c_str(), item.first.c_str());
        if (rc != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d addString metric event", rc);
            // This event will not be recorded, so it is freed here; the loop goes on with the
            // other values.
            ujoTavira_freeMetricEvent(event);
            continue;
        }
        rc = addTaviraValue(event, tavira.metricValue.dimensionTag, item.second);
        if (rc != 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d addData metric event", rc);
        recordTavira(event);
    }
    values.clear();
}

// Adds the row's cells whose names match the configured fields; false (and
// logged) when an add failed or nothing was added yet after a matched cell.
bool MetricRecorder::addRowCells(tavira_metric_event_s *event, const std::vector<TaviraValue> &row,
                                 const TaviraMetricInterface &tavira) {
    // Stays -1 until a cell is added, so a row whose matching cells all have an unknown type is
    // refused instead of being sent empty.
    int status = -1;
    bool matched = false;
    for (size_t i = 0; i < row.size(); ++i) {
        // Cells and fields are paired by position, and the index is in range because
        // publishTaviraRows checks that both lists have the same length. A cell whose name differs
        // from the field at its place is left out, even if that name stands elsewhere in the list.
        const TaviraField &field = tavira.metrics[i];
        if (row[i].name != field.name) continue;
        matched = true;
        const char *tag = field.dimensionTag.c_str();
        const std::string &text = row[i].value;
        // The configured type decides how the text is converted: "42" goes out as a string under
        // "str" and as the number 42 under "int". Text that is no number gives 0, and a "bool" is
        // true for exactly "true".
        if (field.type == "str")
            status = ujoTavira_addStringDatapoint(event, tag, text.c_str());
        else if (field.type == "int")
            status = ujoTavira_addLong64Datapoint(event, tag, static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)));
        else if (field.type == "float")
            status = ujoTavira_addDoubleDatapoint(event, tag, strtod(text.c_str(), nullptr));
        else if (field.type == "bool")
            status = ujoTavira_addBooleanDatapoint(event, tag, text == "true");
        else if (field.type == "ts")
            status = ujoTavira_addTimestampDatapoint(event, tag, timeOfDay(text));
        if (status != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Error=%d addData metric event", status);
            return false;
        }
    }
    return matched && status == 0;
}

void MetricRecorder::publishTaviraRows(const std::string &source) {
    // Sources that contain VMPRESSURE share the one entry of that name; others are looked up by
    // their full name.
    const MonitorConfigEntry *entry = activeEntry(source.find(kVmPressure) != std::string::npos ? kVmPressure : source);
    if (!entry) return;
    const TaviraMetricInterface &tavira = entry->taviraMetricInterface;
    for (const auto &item : taviraRows_) {
        // A row of another length cannot be paired with the fields; it is skipped here and cleared
        // with the rest below.
        if (item.second.size() != tavira.metrics.size()) continue;
        tavira_metric_event_s *event = newTaviraEvent(*entry);
        if (addRowCells(event, item.second, tavira))
            recordTavira(event);
        else
            ujoTavira_freeMetricEvent(event);
    }
    taviraRows_.clear();
}

}  // namespace loadwatchd
