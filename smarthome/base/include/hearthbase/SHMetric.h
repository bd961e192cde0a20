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

class HEARTHBASE_EXPORT SHMetric {
public:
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
