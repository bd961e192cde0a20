/* One metric event of the platform's metric service: built with its first
 * data point, published when it goes out of scope. DremlMetricsHelper wraps
 * the common cases under the program "Dreml". Refusals of the platform are
 * logged and lose the metric or the data point; nothing is raised. */
#ifndef DREML_ST_METRIC_H
#define DREML_ST_METRIC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

using Dimensions = std::unordered_map<std::string, std::string>;
// Times in milliseconds, 32-bit as the device's long.
using MetricTime = int32_t;

class DREMLUTIL_EXPORT STMetricValidation {
public:
    // Both at most 49 characters.
    static bool isProgramAndSourceValid(const std::string& program, const std::string& source);
    // Every ':', '|', '=' and ',' made '-'.
    static std::string sanitize(const std::string& text);
};

class DREMLUTIL_EXPORT STMetricImpl {
public:
    STMetricImpl(const std::string& program, const std::string& source, const std::string& name);
    virtual ~STMetricImpl();
    STMetricImpl(const STMetricImpl&) = delete;
    STMetricImpl& operator=(const STMetricImpl&) = delete;

    bool isInitialized() const { return mInitialized; }
    bool addCounterDataPoint(const std::string& name, int32_t count);
    bool addTimerDataPoint(const std::string& name, MetricTime time);
    bool addStringDataPoint(const std::string& name, const std::string& value);
    // False at once, without a line, when the event did not start.
    bool addStringDataPoints(const Dimensions& dimensions);
    // The shared checks: the adder gets the sanitized data point name and
    // answers the platform's result.
    bool addDataPointHelper(const char* operationName, const std::string& dataPointName,
                            const std::function<int(const std::string&)>& adder);

    struct Event;

private:
    std::unique_ptr<Event> mEvent;
    std::string mLabel;
    bool mInitialized = false;
};

class DREMLUTIL_EXPORT STMetric {
public:
    // No data point (the flag is ignored).
    STMetric(bool flag, const std::string& program, const std::string& source, const std::string& name);
    // Counter `name` = 1.
    STMetric(const std::string& program, const std::string& source, const std::string& name);
    STMetric(const std::string& program, const std::string& source, int32_t count, const std::string& name);
    // Timer `name` = time.
    STMetric(const std::string& program, const std::string& source, const std::string& name, MetricTime time);
    // With dimensions: the strings only when the event started.
    STMetric(const std::string& program, const std::string& source, const std::string& name,
             const Dimensions& dimensions);
    STMetric(const std::string& program, const std::string& source, int32_t count, const std::string& name,
             const Dimensions& dimensions);
    STMetric(const std::string& program, const std::string& source, const std::string& name, MetricTime time,
             const Dimensions& dimensions);
    virtual ~STMetric();
    STMetric(const STMetric&) = delete;
    STMetric& operator=(const STMetric&) = delete;

    bool isInitialized() const { return mImpl->isInitialized(); }
    bool addCounterDataPoint(const std::string& name, int32_t count) { return mImpl->addCounterDataPoint(name, count); }
    bool addTimerDataPoint(const std::string& name, MetricTime time) { return mImpl->addTimerDataPoint(name, time); }
    bool addStringDataPoint(const std::string& name, const std::string& value) {
        return mImpl->addStringDataPoint(name, value);
    }
    bool addStringDataPoints(const Dimensions& dimensions) { return mImpl->addStringDataPoints(dimensions); }

private:
    void addDimensions(const Dimensions& dimensions);
    std::unique_ptr<STMetricImpl> mImpl;
};

class DREMLUTIL_EXPORT DremlMetricsHelper {
public:
    static void recordCounter(const std::string& name, const std::string& source);
    static void recordCounter(const std::string& name, int32_t count, const std::string& source);
    static void recordCounter(const std::string& name, const Dimensions& dimensions, const std::string& source);
    static void recordCounter(const std::string& name, int32_t count, const Dimensions& dimensions,
                              const std::string& source);
    // "Mode" added unless the dimensions have one.
    static void recordCounter(const std::string& name, Dimensions dimensions, const std::string& source,
                              const std::string& mode);
    static void recordCounter(const std::string& name, const std::string& source, const std::string& mode);
    static void recordTime(const std::string& name, MetricTime time, const std::string& source);
    static void recordTime(const std::string& name, MetricTime time, const Dimensions& dimensions,
                           const std::string& source);
};

}  // namespace dreml
}  // namespace devicefw

#endif
