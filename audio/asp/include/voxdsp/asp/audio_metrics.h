// Usage and front-end statistics of the service, uploaded once a day as
// metric events, and diagnostic records passed on at once.
#ifndef VOXDSP_ASP_AUDIO_METRICS_H
#define VOXDSP_ASP_AUDIO_METRICS_H

#include <pwr_timer.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "voxdsp/asp/asp_types.h"
#include "voxdsp/asp/nodes.h"
#include "voxdsp_export.h"

struct tavira_client_s;
struct tavira_metric_event_s;

namespace asp {

constexpr int32_t kVolumeLevels = 11;
constexpr int32_t kDiagSlots = 8;
constexpr int32_t kNotAvailable = -1000;
constexpr int64_t kDefaultUploadPeriodMs = 86400000;
// System property that shortens the upload period (tests, bring-up).
constexpr const char *kUploadPeriodProperty = "asp.metrics.upload_period_ms";

// Filled by the front end when an ASR stream stops; -1000 = not available.
struct VOXDSP_API AsrDiagnosticsRecord {
    int32_t snrAtWakeWord = kNotAvailable;
    int32_t musicState = kNotAvailable;
    int32_t ttsState = kNotAvailable;
    int32_t alarmState = kNotAvailable;
    int32_t speakerVolume = kNotAvailable;
    int32_t beamChangeCount = kNotAvailable;
    int32_t aecDivergenceCount = kNotAvailable;
    int32_t averageErle = kNotAvailable;
    int32_t roomDetection = kNotAvailable;
    int32_t roomDetectionConfidence = kNotAvailable;
    int32_t micCompensationMics = kNotAvailable;
    int32_t micCompensationMaxGain = kNotAvailable;
    int16_t beam[kDiagSlots];
    int16_t residency[kDiagSlots];
    int16_t switches[kDiagSlots];
    float weights[kDiagSlots][3];
    AsrDiagnosticsRecord();
};

// Filled by the front end when a voice call ends.
struct VoipDiagnosticsRecord {
    uint8_t valid = 0;
    int32_t callDuration = 0, volume = 0, volumeDuration = 0, erle = 0, groupCall = 0, firstCall = 0;
    int32_t nearEndSnr = 0, farEndSnr = 0, txOutSnr = 0, rxOutSnr = 0;
    int32_t micAboveN6 = 0, refAboveN6 = 0, nestDuration = 0;
};

using SpeakerTimeTable = std::map<std::string, std::array<uint32_t, kVolumeLevels>>;
using PipelineTotals = std::array<uint64_t, ASP_PIPELINE_TABLE_SIZE>;

class VOXDSP_API AudioMetricsRecorder {
public:
    virtual ~AudioMetricsRecorder() = default;
    virtual void recordSpeakerTimeMetrics_l(SpeakerTimeTable *table) = 0;
    virtual void recordAfeProcessingTimeMetrics_l(PipelineTotals *sums, PipelineTotals *counts,
                                                  PipelineTotals *maxima) = 0;
    virtual void recordAsrDiagnosticsMetrics(const AsrDiagnosticsRecord *record) = 0;
    virtual void recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *record, int32_t send, int32_t receive) = 0;
    virtual void recordOrientationDiagnosticsMetrics(int32_t value) = 0;
    virtual void recordInvalidMicCal() = 0;
};

class VOXDSP_API AudioMetricsRecorderTavira : public AudioMetricsRecorder {
public:
    AudioMetricsRecorderTavira();
    ~AudioMetricsRecorderTavira() override;
    void recordSpeakerTimeMetrics_l(SpeakerTimeTable *table) override;
    void recordAfeProcessingTimeMetrics_l(PipelineTotals *sums, PipelineTotals *counts, PipelineTotals *maxima) override;
    void recordAsrDiagnosticsMetrics(const AsrDiagnosticsRecord *record) override;
    void recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *record, int32_t send, int32_t receive) override;
    void recordOrientationDiagnosticsMetrics(int32_t value) override;
    void recordInvalidMicCal() override;

private:
    tavira_metric_event_s *createMetricEventForAsp(const char *group, const char *schema);
    tavira_metric_event_s *createMetricEventForAfeDiag(const char *group, const char *schema);
    void record(tavira_metric_event_s *event, const char *operation, const char *group, const char *schema);
    tavira_client_s *client_ = nullptr;
};

class VOXDSP_API AudioMetrics : public AudioMetricsSink {
public:
    static AudioMetrics &instance();
    // `clockMs` gives monotonic milliseconds; `periodMs` the upload period.
    explicit AudioMetrics(std::shared_ptr<AudioMetricsRecorder> recorder = nullptr, int64_t (*clockMs)() = nullptr,
                          int64_t periodMs = -1);
    ~AudioMetrics() override;
    AudioMetrics(const AudioMetrics &) = delete;
    AudioMetrics &operator=(const AudioMetrics &) = delete;

    void onCommand(int32_t code, uint32_t size, const void *data);
    void setAudioOutput(uint32_t deviceMask);
    void addAfeProcessingTime(asp_pipeline_type_t type, int64_t microseconds) override;
    void recordAsrDiagnosticsMetrics(const AsrDiagnosticsRecord *record);
    void recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *record, int32_t send, int32_t receive) override;
    void recordOrientationDiagnosticsMetrics(int32_t value);
    void recordInvalidMicCal() override;
    // The daily upload (the timer's callback).
    void upload();

    // For tests.
    uint32_t speakerTime(const std::string &output, int32_t level);
    std::string outputName();
    bool timerArmed() const { return timerOk_.load(); }

private:
    static void onFirstTimer(void *self);
    static void onPeriodicTimer(void *self);
    void updatePlayback(int32_t stream, bool on);
    void updateVolume(int32_t percent);
    void closeIntervalLocked(int64_t now);
    int64_t nowMs() const;

    std::shared_ptr<AudioMetricsRecorder> recorder_;
    int64_t (*clockMs_)();
    int64_t periodMs_;
    std::string outputName_ = "Unknown";
    int32_t level_ = 0;
    bool playing_ = false;
    std::set<int32_t> streams_;
    int64_t intervalStart_ = 0;
    SpeakerTimeTable table_;
    PipelineTotals sums_{}, counts_{}, maxima_{};
    std::mutex speakerMutex_;
    std::mutex processingMutex_;
    pwr_timer_struct timer_{};
    std::atomic<bool> timerOk_{false};
    std::mutex timerMutex_;  // the slot while the first upload replaces its timer
    bool stopping_ = false;
};

VOXDSP_API const char *outputNameOf(uint32_t deviceMask);

}  // namespace asp

#endif
