/* Metrics records.
 *
 * MetricsWrapper: a record named by (program, source) to which counters,
 * timers and strings are added. Each addition goes to the platform metrics
 * service (one event, recorded when the record is destroyed) and to the
 * metrics pipeline, as chosen by the pipeline configuration file: for pairs
 * configured with MetricNameAsKey every metric is a datapoint of one event
 * recorded after the record's destruction; otherwise each metric is an event
 * of its own, recorded at once. Recording happens on background queues;
 * adding never fails for the caller.
 *
 * QzmMetricsWrapper: a device-vitals record (key, value and dimensions).
 * ScopeTime: logs how long a scope took. */
#ifndef VANTORUTIL_METRICS_WRAPPER_H
#define VANTORUTIL_METRICS_WRAPPER_H

#include "vantorutil/TaskClock.h"
#include "vantorutil_base_export.h"

#include <ujo_metric.h>
#include <ujo_tavira_metrics_api.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT TaviraMetricEvent {
public:
    struct TaviraConfig {
        std::string pair;  // ServiceName "." MethodName
        std::string groupId;
        std::string schemaId;
        int samplingRate = 100;
        bool metricNameAsKey = false;
    };

    explicit TaviraMetricEvent(const std::string& configPath);
    virtual ~TaviraMetricEvent();
    TaviraMetricEvent(const TaviraMetricEvent&) = delete;
    TaviraMetricEvent& operator=(const TaviraMetricEvent&) = delete;

    // Finds the configuration of (program, source); false when there is none.
    bool initialize(const std::string& program, const std::string& source);
    bool createTaviraEvent();
    bool addCounter(const std::string& name, int value);
    bool addTimer(const std::string& name, int64_t ms);
    bool addString(const std::string& name, const std::string& value);
    // One event per metric, recorded at once.
    void recordGenericCounterMetrics(const std::string& name, int value);
    void recordGenericTimerMetrics(const std::string& name, int64_t ms);
    void recordGenericStringMetrics(const std::string& name, const std::string& value);
    // Hands the event to the pipeline (which takes it over).
    bool recordMetrics();
    bool getMetricNameAsKey() const { return m_metricNameAsKey; }

    // Reads the configuration file once per process (until a parse succeeds).
    static void ParseTaviraConfig(const std::string& path);

private:
    tavira_metric_event_s* m_event = nullptr;
    std::string m_pair;
    std::string m_groupId;
    std::string m_schemaId;
    int m_samplingRate = 100;
    bool m_metricNameAsKey = false;
    bool m_valid = false;

    static std::unordered_map<std::string, TaviraConfig> m_taviraConfigMap;
    static std::mutex m_taviraConfigMapMutex;
};

class VANTORUTIL_BASE_EXPORT TaviraMetricRecorder {
public:
    static std::shared_ptr<TaviraMetricRecorder> getInstance();
    static void createTaviraClient();
    // The pipeline's status (0 success); the event is taken over either way.
    int recordMetricsToTavira(tavira_metric_event_s* event);
    virtual ~TaviraMetricRecorder();

private:
    TaviraMetricRecorder();

    static std::shared_ptr<TaviraMetricRecorder> m_taviraMetricRecorder;
    static std::mutex m_mutex;
    static tavira_client_s* m_taviraClient;
};

class VANTORUTIL_BASE_EXPORT MetricsWrapper {
public:
    MetricsWrapper(const std::string& program, const std::string& source);
    virtual ~MetricsWrapper();
    MetricsWrapper(const MetricsWrapper&) = delete;
    MetricsWrapper& operator=(const MetricsWrapper&) = delete;

    void setTaviraConfigPath(const std::string& path) { m_taviraConfigPath = path; }
    void addCounter(const std::string& name, int value);
    void addTimer(const std::string& name, int64_t ms);
    void addString(const std::string& name, const std::string& value);

    // Default pipeline configuration: the etc folder + "/VantorAppTaviraConfig.json".
    static const std::string& defaultTaviraConfigPath();

    // A factory of fresh records for one (program, source), made once by a
    // daemon and called wherever it counts something.
    using Creator = std::function<std::unique_ptr<MetricsWrapper>()>;
    static Creator creator(const std::string& program, const std::string& source) {
        return [program, source] { return std::make_unique<MetricsWrapper>(program, source); };
    }

private:
    void ensureQmetEventCreated();
    std::shared_ptr<TaviraMetricEvent> ensureTaviraEventCreatedAndInited();

    std::shared_ptr<ujoMetric_event_t> m_qmetEvent;
    std::string m_program;
    std::string m_source;
    std::string m_taviraConfigPath;
    std::shared_ptr<TaviraMetricEvent> m_taviraEvent;
};

// The program name of the voice client's metrics records.
constexpr const char* kAppMetricsProgram = "VantorApp";

// A record of the voice client for one source.
inline std::unique_ptr<MetricsWrapper> createAppMetricsWrapper(const std::string& source) {
    return std::make_unique<MetricsWrapper>(kAppMetricsProgram, source);
}

// Fresh voice-client records for one source, one per call.
inline MetricsWrapper::Creator makeMetricsWrapperFactory(const std::string& source) {
    return [source] { return createAppMetricsWrapper(source); };
}

// Queue the recording of a finished record on the process's metrics queues.
VANTORUTIL_BASE_EXPORT void queueMetricSubmission(std::shared_ptr<ujoMetric_event_t> event,
                                                  std::shared_ptr<TaviraMetricEvent> taviraEvent);
VANTORUTIL_BASE_EXPORT void queueMetricSubmission(std::shared_ptr<ujoMetric_event_t> event,
                                                  std::shared_ptr<ujoMetric_vitalsMetadata_t> metadata,
                                                  const std::string& program, const std::string& source,
                                                  const std::string& key, float value);

class VANTORUTIL_BASE_EXPORT QzmMetricsWrapper {
public:
    QzmMetricsWrapper(const std::string& program, const std::string& source);
    QzmMetricsWrapper(const std::string& program, const std::string& source, const std::string& key, float value);
    // Submits the record when it has at least one dimension.
    virtual ~QzmMetricsWrapper();
    QzmMetricsWrapper(const QzmMetricsWrapper&) = delete;
    QzmMetricsWrapper& operator=(const QzmMetricsWrapper&) = delete;

    void addDimension(const std::string& name, const std::string& value);

private:
    std::shared_ptr<ujoMetric_event_t> m_event;
    std::shared_ptr<ujoMetric_vitalsMetadata_t> m_metadata;
    std::string m_program;
    std::string m_source;
    std::string m_key = "count";
    float m_value = 1.0f;
};

class VANTORUTIL_BASE_EXPORT ScopeTime {
public:
    ScopeTime(const std::string& fileOrClass, const std::string& function);
    // Timed on `clock` (the steady clock when null).
    ScopeTime(const std::string& fileOrClass, const std::string& function, std::shared_ptr<TaskClock> clock);
    virtual ~ScopeTime();

private:
    std::string m_fileOrClass;
    std::string m_function;
    std::shared_ptr<TaskClock> m_clock;
    TaskClock::TimePoint m_start;
};

}  // namespace util
}  // namespace corvane

#endif
