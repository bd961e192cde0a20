/* Metric records of the smart-home code: named by program and source,
 * holding counters, timers and strings, published as one platform metric
 * event when the record is destroyed. */
#ifndef HEARTHBASE_SH_METRIC_H
#define HEARTHBASE_SH_METRIC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "hearthbase_export.h"

namespace smarthome {

using MetricStringMap = std::unordered_map<std::string, std::string>;

class HEARTHBASE_EXPORT SHMetricValidation {
public:
    static constexpr size_t MAX_PROGRAM_OR_SOURCE = 49;
    static bool isProgramAndSourceValid(const std::string& program, const std::string& source);
    // Each of : | = , ( ) becomes -.
    static std::string sanitize(const std::string& text);
};

// The bridge to the platform metrics library; owns the platform event.
class HEARTHBASE_EXPORT SHMetricImpl {
public:
    SHMetricImpl(const std::string& program, const std::string& source, const std::string& name);
    virtual ~SHMetricImpl();
    SHMetricImpl(const SHMetricImpl&) = delete;
    SHMetricImpl& operator=(const SHMetricImpl&) = delete;

    bool isInitialized() const { return m_initialized; }
    bool addCounterDataPoint(const std::string& name, int value);
    bool addTimerDataPoint(const std::string& name, long value);
    bool addStringDataPoint(const std::string& name, const std::string& value);
    bool addStringDataPoints(const MetricStringMap& values);
    bool addDataPointHelper(const char* operation, const std::string& name,
                            const std::function<int(const char*)>& adder);
    const std::string& getFullName() const { return m_fullName; }

private:
    struct Event;
    std::unique_ptr<Event> m_event;
    std::string m_fullName;
    bool m_initialized = false;
};

class MetricMeta;

class HEARTHBASE_EXPORT SHMetric {
public:
    static constexpr const char* PROGRAM = "SmartHome";

    // The outcome tally of one device's requests.
    class HEARTHBASE_EXPORT Device {
    public:
        Device(const std::string& manufacturer, const std::string& model);
        void recordRequest(bool succeeded);
        double getFailureRatio() const;
        int getNumFailed() const { return m_failed; }
        int getTotal() const { return m_total; }
        std::string getManufacturerName() const { return m_manufacturer; }
        std::string getModelName() const { return m_model; }

    private:
        std::string m_manufacturer;
        std::string m_model;
        int32_t m_total = 0;
        int32_t m_failed = 0;
        int32_t m_succeeded = 0;
    };

    static std::string getManufacturerNamePrefix(const std::string& base);
    static std::string getModelNamePrefix(const std::string& base);
    static std::string getMetricNameFromManf(const std::string& manufacturer, const std::string& prefix);
    static std::string getMetricNameFromModel(const std::string& manufacturer, const std::string& model,
                                              const std::string& prefix);
    static bool isNameValid(const std::string& name);
    static std::string correctName(const std::string& name, const std::string& fallback);
    static std::string getDependentRulePrefix(const std::string& rule);
    static std::string getDependentRuleSuffix(const std::string& rule);
    static void recordCounterMetricForDeviceManf(Device device, bool succeeded, const std::string& failureReason,
                                                 const std::string& source, const std::string& ruleName);
    static void recordTimerMetricForDeviceManf(Device device, const std::string& first, const std::string& second,
                                               bool succeeded, double latency, const std::string& source,
                                               const std::string& ruleName);

    static void logOnRequest(std::string requestName, std::string requestNamespace, bool succeeded, double latency,
                             std::string failureReason, std::string manufacturer, std::string model,
                             std::string source, std::string ruleName, MetricMeta metadata);
    static void logOnStateUpdate(std::string manufacturer, std::string model, const std::string& stateNamespace,
                                 std::string source, MetricMeta metadata);
    static void logForSensors(const std::string& source, const std::string& manufacturer, const std::string& model,
                              bool pollSupported, bool batterySupported, bool batteryPercentage);
    static void logMetricsForFeatureSupport(const std::string& source, const std::string& feature, bool supported,
                                            const std::string& manufacturer, const std::string& model);
    static void logMetricsForBatteryReportMethod(const std::string& source, const std::string& method,
                                                 const std::string& manufacturer, const std::string& model);

    SHMetric(const std::string& program, const std::string& source, const std::string& name);
    SHMetric(const std::string& program, const std::string& source, int value, const std::string& name);
    SHMetric(const std::string& program, const std::string& source, const std::string& name, long value);
    SHMetric(const std::string& program, const std::string& source, const std::string& name,
             const MetricStringMap& values);
    SHMetric(const std::string& program, const std::string& source, int value, const std::string& name,
             const MetricStringMap& values);
    SHMetric(const std::string& program, const std::string& source, const std::string& name, long value,
             const MetricStringMap& values);
    virtual ~SHMetric();
    SHMetric(const SHMetric&) = delete;
    SHMetric& operator=(const SHMetric&) = delete;

    bool addCounterDataPoint(const std::string& name, int value);
    bool addTimerDataPoint(const std::string& name, long value);
    bool addStringDataPoint(const std::string& name, const std::string& value);
    bool addStringDataPoints(const MetricStringMap& values);
    bool isInitialized() const;

private:
    std::unique_ptr<SHMetricImpl> m_impl;
};

}  // namespace smarthome

#endif
