// The metric events of the service through the platform's metrics client.
#include <android/log.h>
#include <ujo_tavira_metrics_api.h>

#include <cstdio>
#include <string>

#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_metrics.h"

#define MT_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/MetricsTavira", __VA_ARGS__)
#define MT_WARN(...) __android_log_print(ANDROID_LOG_WARN, "ASP/MetricsTavira", __VA_ARGS__)

namespace asp {
namespace {

constexpr int kSamplingRate = 100;
constexpr const char *kAspGroup = "vcci77bw";
constexpr const char *kDiagGroup = "383rc1de";
constexpr const char *kSpeakerSchema = "er3l/2/02330400";
constexpr const char *kProcessingSchema = "79uk/2/02330400";
constexpr const char *kMicCalSchema = "14rh/2/02330400";
constexpr const char *kAsrDiagSchema = "wq8a/2/11330400";
constexpr const char *kVoipSchema = "sz2s/2/07330400";
constexpr int kServiceSet[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12};
constexpr int kDiagExtra[] = {8, 13};
const char *const kPredefinedNames[] = {
    "UJO_TAVIRA_PREDEFINED_BUILD_TYPE",      "UJO_TAVIRA_PREDEFINED_COUNTRY_OF_RESIDENCE",
    "UJO_TAVIRA_PREDEFINED_CUSTOMER_ID",     "UJO_TAVIRA_PREDEFINED_DEVICE_ID",
    "UJO_TAVIRA_PREDEFINED_DEVICE_LANGUAGE", "UJO_TAVIRA_PREDEFINED_DEVICE_TYPE",
    "UJO_TAVIRA_PREDEFINED_HARDWARE",        "UJO_TAVIRA_PREDEFINED_MARKETPLACE_ID",
    "UJO_TAVIRA_PREDEFINED_DEVICE_MODEL",    "UJO_TAVIRA_PREDEFINED_OTA_GROUP_NAME",
    "UJO_TAVIRA_PREDEFINED_PLATFORM",        "UJO_TAVIRA_PREDEFINED_SOFTWARE_VERSION",
    "UJO_TAVIRA_PREDEFINED_TIME_ZONE",       "UJO_TAVIRA_PREDEFINED_OS_FILE_TAG"};

void addPredefined(tavira_metric_event_s *event, int index, const char *operation) {
    const int error = ujoTavira_addPredefined(event, index);
    if (error != 0) MT_WARN("%s() Failed to add %s error %d", operation, kPredefinedNames[index], error);
}

void add32(tavira_metric_event_s *event, const char *name, int32_t value, const char *operation) {
    const int error = ujoTavira_addLong32Datapoint(event, name, value);
    if (error != 0) MT_WARN("%s() Failed to add %s error %d", operation, name, error);
}

void addBool(tavira_metric_event_s *event, const char *name, bool value, const char *operation) {
    const int error = ujoTavira_addBooleanDatapoint(event, name, value);
    if (error != 0) MT_WARN("%s() Failed to add %s error %d", operation, name, error);
}

void addString(tavira_metric_event_s *event, const char *name, const std::string &value, const char *operation) {
    const int error = ujoTavira_addStringDatapoint(event, name, value.c_str());
    if (error != 0) MT_WARN("%s() Failed to add %s error %d", operation, name, error);
}

bool ranged(int32_t value) { return value >= -19 && value <= 99; }

}  // namespace

AudioMetricsRecorderTavira::AudioMetricsRecorderTavira() : client_(ujoTavira_createClient()) {
    if (!client_) MT_ERR("%s(): failed to create Tavira client", "AudioMetricsRecorderTavira");
}

AudioMetricsRecorderTavira::~AudioMetricsRecorderTavira() {
    if (client_) ujoTavira_destroyClient(client_);
}

tavira_metric_event_s *AudioMetricsRecorderTavira::createMetricEventForAsp(const char *group, const char *schema) {
    constexpr const char *fn = "createMetricEventForAsp";
    if (!client_) {
        MT_ERR("%s(): Tavira client is null, cannot upload metrics for group %s schema %s", fn, group, schema);
        return nullptr;
    }
    tavira_metric_event_s *event = ujoTavira_createMetricEvent(group, schema, kSamplingRate);
    if (!event) {
        MT_ERR("%s(): Failed to create metrics event for group %s schema %s", fn, group, schema);
        return nullptr;
    }
    for (int index : kServiceSet) addPredefined(event, index, fn);
    return event;
}

tavira_metric_event_s *AudioMetricsRecorderTavira::createMetricEventForAfeDiag(const char *group, const char *schema) {
    tavira_metric_event_s *event = createMetricEventForAsp(group, schema);
    if (!event) return nullptr;
    for (int index : kDiagExtra) addPredefined(event, index, "createMetricEventForAfeDiag");
    return event;
}

void AudioMetricsRecorderTavira::record(tavira_metric_event_s *event, const char *operation, const char *group,
                                        const char *schema) {
    if (ujoTavira_recordMetricEvent(client_, event) != 0)
        MT_ERR("%s(): Failed to record metrics for group %s schema %s", operation, group, schema);
}

void AudioMetricsRecorderTavira::recordSpeakerTimeMetrics_l(SpeakerTimeTable *table) {
    constexpr const char *fn = "recordSpeakerTimeMetrics_l";
    for (auto &entry : *table) {
        tavira_metric_event_s *event = createMetricEventForAsp(kAspGroup, kSpeakerSchema);
        uint64_t sum = 0;
        for (int32_t level = 0; level < kVolumeLevels; ++level) {
            const uint32_t value = entry.second[level];
            if (event) add32(event, ("Volume" + std::to_string(level)).c_str(), static_cast<int32_t>(value), fn);
            sum += value;
            entry.second[level] = 0;
        }
        if (!event) continue;
        if (sum == 0) {
            ujoTavira_freeMetricEvent(event);
            continue;
        }
        add32(event, "TotalTime", static_cast<int32_t>(sum), fn);
        addString(event, "SpeakerType", entry.first, fn);
        if (ujoTavira_recordMetricEvent(client_, event) != 0)
            MT_ERR("%s(): Failed to record metrics for group %s schema %s device %s", fn, kAspGroup, kSpeakerSchema,
                   entry.first.c_str());
    }
}

void AudioMetricsRecorderTavira::recordAfeProcessingTimeMetrics_l(PipelineTotals *sums, PipelineTotals *counts,
                                                                  PipelineTotals *maxima) {
    constexpr const char *fn = "recordAfeProcessingTimeMetrics_l";
    tavira_metric_event_s *avg = createMetricEventForAfeDiag(kAspGroup, kProcessingSchema);
    tavira_metric_event_s *max = createMetricEventForAfeDiag(kAspGroup, kProcessingSchema);
    bool any = false;
    for (int32_t type = 0; type < ASP_PIPELINE_TABLE_SIZE; ++type) {
        if ((*counts)[type] > 0 && avg && max) {
            any = true;
            const char *name = pipelineTypeName(type);
            int error = ujoTavira_addLong64Datapoint(avg, name, static_cast<int64_t>((*sums)[type] / (*counts)[type]));
            if (error != 0) MT_WARN("%s() Failed to add %s to Avg metrics, error %d", fn, name, error);
            error = ujoTavira_addLong64Datapoint(max, name, static_cast<int64_t>((*maxima)[type]));
            if (error != 0) MT_WARN("%s() Failed to add %s to Max metrics, error %d", fn, name, error);
        }
        (*sums)[type] = (*counts)[type] = (*maxima)[type] = 0;
    }
    if (!avg || !max || !any) {
        ujoTavira_freeMetricEvent(avg);
        ujoTavira_freeMetricEvent(max);
        return;
    }
    if (int error = ujoTavira_addStringDatapoint(avg, "AfeProcessingTimeType", "avg"))
        MT_WARN("%s() Failed to add %s for avg, error %d", fn, "AfeProcessingTimeType", error);
    if (ujoTavira_recordMetricEvent(client_, avg) != 0)
        MT_ERR("%s(): Failed to record avg metrics for group %s schema %s", fn, kAspGroup, kProcessingSchema);
    if (int error = ujoTavira_addStringDatapoint(max, "AfeProcessingTimeType", "max"))
        MT_WARN("%s() Failed to add %s for max, error %d", fn, "AfeProcessingTimeType", error);
    if (ujoTavira_recordMetricEvent(client_, max) != 0)
        MT_ERR("%s(): Failed to record max metrics for group %s schema %s", fn, kAspGroup, kProcessingSchema);
}

void AudioMetricsRecorderTavira::recordAsrDiagnosticsMetrics(const AsrDiagnosticsRecord *r) {
    constexpr const char *fn = "recordAsrDiagnosticsMetrics";
    if (!r) return;
    tavira_metric_event_s *event = createMetricEventForAfeDiag(kDiagGroup, kAsrDiagSchema);
    if (!event) return;
    auto value = [&](const char *name, int32_t v) {
        if (v != kNotAvailable) add32(event, name, v, fn);
    };
    auto flag = [&](const char *name, int32_t v) {
        if (v != kNotAvailable) addBool(event, name, v != 0, fn);
    };
    value("AFEDiagSNRatWW", r->snrAtWakeWord);
    flag("AFEDiagMusicState", r->musicState);
    flag("AFEDiagTTSState", r->ttsState);
    flag("AFEDiagAlarmState", r->alarmState);
    value("AFEDiagSpeakerVolume", r->speakerVolume);
    value("AFEDiagBeamChangeCount", r->beamChangeCount);
    value("AFEDiagAECDivergenceCount", r->aecDivergenceCount);
    value("AFEDiagAverageERLE", r->averageErle);
    if (r->roomDetection != kNotAvailable) {
        add32(event, "AFEDiagRoomDetection", r->roomDetection, fn);
        add32(event, "AFEDiagRoomDetectionConfidence", r->roomDetectionConfidence, fn);
    }
    if (r->micCompensationMics != kNotAvailable) {
        add32(event, "AFEDiagMicCompensationNumberofMics", r->micCompensationMics, fn);
        add32(event, "AFEDiagMicCompensationMaxGain", r->micCompensationMaxGain, fn);
    }
    std::string beams, residencies, switches, weights;
    char number[32];
    for (int i = 0; i < kDiagSlots; ++i) {
        if (r->beam[i] != kNotAvailable && r->residency[i] != kNotAvailable) {
            beams += std::to_string(r->beam[i]) + " ";
            residencies += std::to_string(r->residency[i]) + " ";
        }
        if (r->switches[i] == kNotAvailable) continue;
        switches += std::to_string(r->switches[i]) + " ";
        for (float w : r->weights[i]) {
            std::snprintf(number, sizeof(number), "%f ", static_cast<double>(w));
            weights += number;
        }
    }
    if (!beams.empty() && !residencies.empty()) {
        addString(event, "AFEDiagSelectedBeamNumber", beams, fn);
        addString(event, "AFEDiagSelectedBeamResidencyinFrames", residencies, fn);
    }
    if (!switches.empty() && !weights.empty()) {
        addString(event, "AFEDiagSelectedBeamDominantBeamSwitches", switches, fn);
        addString(event, "AFEDiagSelectedBeamAverageWeights", weights, fn);
    }
    record(event, fn, kDiagGroup, kAsrDiagSchema);
}

void AudioMetricsRecorderTavira::recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *r, int32_t send,
                                                             int32_t receive) {
    constexpr const char *fn = "recordVoIPDiagnosticsMetrics";
    if (!r || r->valid == 0) return;
    tavira_metric_event_s *event = createMetricEventForAfeDiag(kDiagGroup, kVoipSchema);
    if (!event) return;
    auto rangedValue = [&](const char *name, int32_t v) {
        if (ranged(v)) add32(event, name, v, fn);
    };
    if (send == 1) {
        add32(event, "AFEVoIPDiagVol", r->volume, fn);
        add32(event, "AFEVoIPDiagVolDuration", r->volumeDuration, fn);
        rangedValue("AFEVoIPDiagERLE", r->erle);
        rangedValue("AFEVoIPDiagNearEndSNR", r->nearEndSnr);
        rangedValue("AFEVoIPDiagTxOutSNR", r->txOutSnr);
        add32(event, "AFEVoIPDiagMicAboveN6dBFsPercent", r->micAboveN6, fn);
        add32(event, "AFEVoIPDiagNESTDuration", r->nestDuration, fn);
    }
    if (receive == 1) {
        add32(event, "AFEVoIPDiagCallDuration", r->callDuration, fn);
        add32(event, "AFEVoIPDiagGroupCall", r->groupCall, fn);
        addBool(event, "AFEVoIPDiagFirstCall", r->firstCall != 0, fn);
        rangedValue("AFEVoIPDiagFarEndSNR", r->farEndSnr);
        rangedValue("AFEVoIPDiagRxOutSNR", r->rxOutSnr);
        add32(event, "AFEVoIPDiagRefAboveN6dBFsPercent", r->refAboveN6, fn);
    }
    record(event, fn, kDiagGroup, kVoipSchema);
}

void AudioMetricsRecorderTavira::recordOrientationDiagnosticsMetrics(int32_t value) {
    constexpr const char *fn = "recordOrientationDiagnosticsMetrics";
    tavira_metric_event_s *event = createMetricEventForAfeDiag(kDiagGroup, kAsrDiagSchema);
    if (!event) return;
    add32(event, "AFEDiagOrientation", value, fn);
    record(event, fn, kDiagGroup, kAsrDiagSchema);
}

void AudioMetricsRecorderTavira::recordInvalidMicCal() {
    constexpr const char *fn = "recordInvalidMicCal";
    tavira_metric_event_s *event = createMetricEventForAsp(kAspGroup, kMicCalSchema);
    if (!event) return;
    add32(event, "invalid", 1, fn);
    record(event, fn, kAspGroup, kMicCalSchema);
}

}  // namespace asp
