#include "vantorutil/Log.h"
#include "vantorutil/MetricsWrapper.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fstream>
#include <iterator>

#include "port/json_depth.h"

namespace corvane {
namespace util {

std::unordered_map<std::string, TaviraMetricEvent::TaviraConfig> TaviraMetricEvent::m_taviraConfigMap;
std::mutex TaviraMetricEvent::m_taviraConfigMapMutex;

namespace {

// Predefined fields every pipeline event carries, in this order.
constexpr int kPredefinedFields[] = {11, 0, 10, 8, 5, 12, 7, 1, 4, 9};

bool isString(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString();
}

}  // namespace

void TaviraMetricEvent::ParseTaviraConfig(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_taviraConfigMapMutex);
    if (!m_taviraConfigMap.empty()) return;
    VU_LOGD("Tavira config map is empty, parse the json file");

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VU_LOGE("Tavira Config file not exists. File path = %s", path.c_str());
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (port::jsonTooDeep(text)) {
        VU_LOGE("Tavira Config parser failed, reason=%s", port::kJsonTooDeep);
        return;
    }
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError()) {
        VU_LOGE("Tavira Config parser failed, reason=%d, offset=%zu", static_cast<int>(document.GetParseError()),
                document.GetErrorOffset());
        return;
    }
    if (!document.IsObject() || !document.HasMember("configs")) {
        VU_LOGE("Tavira Config parser failed, cannot find configs");
        return;
    }
    const rapidjson::Value& configs = document["configs"];
    if (!configs.IsArray()) {
        VU_LOGE("Invalid tavira config array");
        return;
    }
    for (const rapidjson::Value& entry : configs.GetArray()) {
        bool valid = entry.IsObject() && isString(entry, "ServiceName") && isString(entry, "MethodName") &&
                     isString(entry, "GroupId") && isString(entry, "SchemaId") && entry.HasMember("Active");
        if (valid && entry.HasMember("SamplingRate") && !entry["SamplingRate"].IsInt()) valid = false;
        if (!valid) {
            VU_LOGE("Invalid tavira config, skip");
            continue;
        }
        const rapidjson::Value& active = entry["Active"];
        if (!active.IsBool() || !active.GetBool()) {
            VU_LOGI("Inactive tavira config, skip. Group id = %s, Schema id = %s", entry["GroupId"].GetString(),
                    entry["SchemaId"].GetString());
            continue;
        }
        TaviraConfig config;
        config.pair = std::string(entry["ServiceName"].GetString()) + "." + entry["MethodName"].GetString();
        config.groupId = entry["GroupId"].GetString();
        config.schemaId = entry["SchemaId"].GetString();
        if (entry.HasMember("SamplingRate")) config.samplingRate = entry["SamplingRate"].GetInt();
        auto key = entry.FindMember("MetricNameAsKey");
        if (key != entry.MemberEnd() && key->value.IsBool()) config.metricNameAsKey = key->value.GetBool();
        std::string pair = config.pair;
        m_taviraConfigMap[pair] = std::move(config);
    }
}

TaviraMetricEvent::TaviraMetricEvent(const std::string& configPath) { ParseTaviraConfig(configPath); }

TaviraMetricEvent::~TaviraMetricEvent() { ujoTavira_freeMetricEvent(m_event); }

bool TaviraMetricEvent::initialize(const std::string& program, const std::string& source) {
    std::lock_guard<std::mutex> lock(m_taviraConfigMapMutex);
    if (m_taviraConfigMap.empty()) {
        VU_LOGE("Tavira config map is empty, cannot create tavira event");
        return false;
    }
    std::string pair = program + "." + source;
    auto it = m_taviraConfigMap.find(pair);
    if (it == m_taviraConfigMap.end()) {
        VU_LOGD("Unable to find configs for pair: %s", pair.c_str());
        return false;
    }
    const TaviraConfig& config = it->second;
    m_pair = config.pair;
    m_groupId = config.groupId;
    m_schemaId = config.schemaId;
    m_samplingRate = config.samplingRate;
    m_metricNameAsKey = config.metricNameAsKey;
    m_valid = true;
    if (m_metricNameAsKey) createTaviraEvent();
    return true;
}

bool TaviraMetricEvent::createTaviraEvent() {
    if (!m_valid) {
        VU_LOGD("Invalid tavira config");
        return false;
    }
    m_event = ujoTavira_createMetricEvent(m_groupId.c_str(), m_schemaId.c_str(), m_samplingRate);
    if (!m_event) {
        VU_LOGE("Unable to create tavira event for pair: %s using configs. Group id =%s, Schema id=%s", m_pair.c_str(),
                m_groupId.c_str(), m_schemaId.c_str());
        return false;
    }
    VU_LOGD("tavira event created for pair %s, Group id =%s, Schema id=%s, MetricNameAsKey = %d", m_pair.c_str(),
            m_groupId.c_str(), m_schemaId.c_str(), m_metricNameAsKey ? 1 : 0);
    return true;
}

bool TaviraMetricEvent::addCounter(const std::string& name, int value) {
    if (!m_event) {
        VU_LOGD("tavira event is NULL, ignore");
        return false;
    }
    int code = ujoTavira_addLong32Datapoint(m_event, name.c_str(), value);
    if (code != 0) {
        VU_LOGE("addCounter to tavira event failed, error code %d", code);
        return false;
    }
    return true;
}

bool TaviraMetricEvent::addTimer(const std::string& name, int64_t ms) {
    if (!m_event) {
        VU_LOGD("tavira event is NULL, ignore");
        return false;
    }
    int code = ujoTavira_addLong64Datapoint(m_event, name.c_str(), ms);
    if (code != 0) {
        VU_LOGE("addTimer to tavira event failed, error code %d", code);
        return false;
    }
    return true;
}

bool TaviraMetricEvent::addString(const std::string& name, const std::string& value) {
    if (!m_event) {
        VU_LOGD("tavira event is NULL, ignore");
        return false;
    }
    int code = ujoTavira_addStringDatapoint(m_event, name.c_str(), value.c_str());
    if (code != 0) {
        VU_LOGE("addString to tavira event failed, error code %d", code);
        return false;
    }
    return true;
}

void TaviraMetricEvent::recordGenericCounterMetrics(const std::string& name, int value) {
    if (m_metricNameAsKey) {
        VU_LOGE("MetricName is used as the key name, unable to record in a generic way, please check the schema");
        return;
    }
    if (m_event) {
        VU_LOGW("m_event is not null, potential unrecorded metrics will be lost");
        ujoTavira_freeMetricEvent(m_event);
        m_event = nullptr;
    }
    if (!createTaviraEvent()) return;
    addString("MetricName", name);
    addCounter("CounterValue", value);
    recordMetrics();
}

void TaviraMetricEvent::recordGenericTimerMetrics(const std::string& name, int64_t ms) {
    if (m_metricNameAsKey) {
        VU_LOGE("MetricName is used as the key name, unable to record in a generic way, please check the schema");
        return;
    }
    if (m_event) {
        VU_LOGW("m_event is not null, potential unrecorded metrics will be lost");
        ujoTavira_freeMetricEvent(m_event);
        m_event = nullptr;
    }
    if (!createTaviraEvent()) return;
    addString("MetricName", name);
    addTimer("TimerValue", ms);
    recordMetrics();
}

void TaviraMetricEvent::recordGenericStringMetrics(const std::string& name, const std::string& value) {
    if (m_metricNameAsKey) {
        VU_LOGE("MetricName is used as the key name, unable to record in a generic way, please check the schema");
        return;
    }
    if (m_event) {
        VU_LOGW("m_event is not null, potential unrecorded metrics will be lost");
        ujoTavira_freeMetricEvent(m_event);
        m_event = nullptr;
    }
    if (!createTaviraEvent()) return;
    addString("MetricName", name);
    addString("StringValue", value);
    recordMetrics();
}

bool TaviraMetricEvent::recordMetrics() {
    if (!m_event) {
        VU_LOGD("tavira event is NULL, ignore");
        return false;
    }
    for (int field : kPredefinedFields) ujoTavira_addPredefined(m_event, field);
    tavira_metric_event_s* event = m_event;
    m_event = nullptr;  // the pipeline takes it over
    int code = TaviraMetricRecorder::getInstance()->recordMetricsToTavira(event);
    if (code != 0) {
        VU_LOGE("record metrics to tavira failed, error code %d", code);
        return false;
    }
    return true;
}

}  // namespace util
}  // namespace corvane
