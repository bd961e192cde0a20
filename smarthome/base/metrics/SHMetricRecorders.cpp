#include "hearthbase/MetricMeta.h"
#include "hearthbase/SHMetric.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("SHMetric");

constexpr char NO_MANUFACTURER[] = "NoManufacturer";
constexpr char NO_MODEL[] = "NoModel";
constexpr char DEPENDENT[] = "DP";

// One record holding one counter (value 1) named like the record, published at once.
void counter(const std::string& source, const std::string& name) {
    SHMetric(SHMetric::PROGRAM, source, name);
}

void timer(const std::string& source, const std::string& name, long value) {
    SHMetric(SHMetric::PROGRAM, source, name, value);
}

// The manufacturer and model names of a base, as counters.
void deviceCounters(const std::string& source, const std::string& base, const std::string& manufacturer,
                    const std::string& model) {
    counter(source, SHMetric::getMetricNameFromManf(manufacturer, SHMetric::getManufacturerNamePrefix(base)));
    counter(source, SHMetric::getMetricNameFromModel(manufacturer, model, SHMetric::getModelNamePrefix(base)));
}

void deviceTimers(const std::string& source, const std::string& base, const std::string& manufacturer,
                  const std::string& model, long value) {
    timer(source, SHMetric::getMetricNameFromManf(manufacturer, SHMetric::getManufacturerNamePrefix(base)), value);
    timer(source, SHMetric::getMetricNameFromModel(manufacturer, model, SHMetric::getModelNamePrefix(base)), value);
}

// Three counters: the base, then per manufacturer, then per model and manufacturer.
void namedTriple(const std::string& source, const std::string& base, const std::string& manufacturer,
                 const std::string& model) {
    counter(source, base);
    counter(source, base + "_Manufacturer_" + manufacturer);
    counter(source, base + "_Model_" + model + "_Manufacturer_" + manufacturer);
}

}  // namespace

SHMetric::Device::Device(const std::string& manufacturer, const std::string& model)
        : m_manufacturer(manufacturer), m_model(model) {}

void SHMetric::Device::recordRequest(bool succeeded) {
    ++m_total;
    ++(succeeded ? m_succeeded : m_failed);
    LOGGER.d("%s:total= %d, success= %d, failed= %d", __func__, m_total, m_succeeded, m_failed);
}

double SHMetric::Device::getFailureRatio() const {
    return m_total == 0 ? 0.0 : static_cast<double>(m_failed) / m_total;
}

std::string SHMetric::getManufacturerNamePrefix(const std::string& base) {
    return base + "Manufacturer";
}

std::string SHMetric::getModelNamePrefix(const std::string& base) {
    return base + "Model";
}

std::string SHMetric::getMetricNameFromManf(const std::string& manufacturer, const std::string& prefix) {
    return prefix + "_" + manufacturer;
}

std::string SHMetric::getMetricNameFromModel(const std::string& manufacturer, const std::string& model,
                                             const std::string& prefix) {
    return prefix + "_" + manufacturer + "_" + model;
}

bool SHMetric::isNameValid(const std::string& name) {
    return !name.empty();
}

std::string SHMetric::correctName(const std::string& name, const std::string& fallback) {
    if (isNameValid(name)) {
        return name;
    }
    LOGGER.d("%s:correctNameNeeded: name= %s, correctedName= %s", __func__, name.c_str(), fallback.c_str());
    return fallback;
}

std::string SHMetric::getDependentRulePrefix(const std::string& rule) {
    return rule.empty() ? "" : std::string(DEPENDENT) + "_" + rule + "_";
}

std::string SHMetric::getDependentRuleSuffix(const std::string& rule) {
    return rule.empty() ? "" : std::string("_") + DEPENDENT + "_" + rule;
}

void SHMetric::recordCounterMetricForDeviceManf(Device device, bool succeeded, const std::string& failureReason,
                                                const std::string& source, const std::string& ruleName) {
    const std::string d = getDependentRulePrefix(ruleName);
    const std::string manufacturer = device.getManufacturerName();
    const std::string model = device.getModelName();
    deviceCounters(source, "MetricControl_" + d, manufacturer, model);
    if (succeeded) {
        return;
    }
    deviceCounters(source, "MetricControlFailure_" + d, manufacturer, model);
    deviceTimers(source, "MetricControlFailureRatio_" + d, manufacturer, model,
                 static_cast<long>(device.getFailureRatio()));
    deviceCounters(source, "MetricControlFailureReason_" + failureReason + "_" + d, manufacturer, model);
}

void SHMetric::recordTimerMetricForDeviceManf(Device device, const std::string& first, const std::string& second,
                                              bool succeeded, double latency, const std::string& source,
                                              const std::string& ruleName) {
    const std::string d = getDependentRulePrefix(ruleName);
    const std::string base = std::string("MetricLatency") + (succeeded ? "Success" : "Failure") + "_" + d;
    const long value = static_cast<long>(latency);
    deviceTimers(source, base, device.getManufacturerName(), device.getModelName(), value);
    deviceTimers(source, base + first + "_" + second + "_", device.getManufacturerName(), device.getModelName(), value);
}

void SHMetric::logOnRequest(std::string requestName, std::string requestNamespace, bool succeeded, double latency,
                            std::string failureReason, std::string manufacturer, std::string model,
                            std::string source, std::string ruleName, MetricMeta metadata) {
    manufacturer = correctName(manufacturer, NO_MANUFACTURER);
    model = correctName(model, NO_MODEL);
    const long l = static_cast<long>(latency);
    const std::string r = succeeded ? "Success" : "Failure";
    const std::string d = getDependentRulePrefix(ruleName);
    const std::string s = getDependentRuleSuffix(ruleName);
    const std::string ns = requestNamespace;
    const std::string request = ns + "_" + requestName;

    SHMetric(PROGRAM, source, "MetricLatencyMeta" + r, l, metadata.getMeta());
    counter(source, "MetricControl" + s);
    counter(source, "MetricControl_" + d + ns);
    counter(source, "MetricControl_" + d + request);
    Device device(manufacturer, model);
    device.recordRequest(succeeded);
    deviceCounters(source, "MetricControl_" + d + ns + "_", manufacturer, model);
    deviceCounters(source, "MetricControl_" + d + request + "_", manufacturer, model);
    recordCounterMetricForDeviceManf(device, succeeded, failureReason, source, ruleName);
    recordTimerMetricForDeviceManf(device, ns, requestName, succeeded, latency, source, ruleName);
    if (succeeded) {
        timer(source, "MetricLatencySuccess" + s, l);
        timer(source, "MetricLatencySuccess_" + d + ns, l);
        timer(source, "MetricLatencySuccess_" + d + request, l);
        return;
    }
    counter(source, "MetricControlFailure" + s);
    counter(source, "MetricControlFailureReason_" + failureReason + s);
    counter(source, "MetricControlFailure_" + d + ns);
    counter(source, "MetricControlFailure_" + ns + "_Reason_" + failureReason);
    deviceCounters(source, "MetricControlFailure_" + ns + "_Reason_" + failureReason + "_", manufacturer, model);
    counter(source, "MetricControlFailure_" + d + request);
    counter(source, "MetricControlFailure_" + d + request + "_Reason_" + failureReason);
    deviceCounters(source, "MetricControlFailure_" + d + request + "_", manufacturer, model);
    timer(source, "MetricLatencyFailure" + s, l);
    timer(source, "MetricLatencyFailure_" + d + ns, l);
    timer(source, "MetricLatencyFailure_" + d + request, l);
}

void SHMetric::logOnStateUpdate(std::string manufacturer, std::string model, const std::string& stateNamespace,
                                std::string source, MetricMeta metadata) {
    manufacturer = correctName(manufacturer, NO_MANUFACTURER);
    model = correctName(model, NO_MODEL);
    const auto entries = metadata.getMeta();
    if (!entries.empty()) {
        SHMetric(PROGRAM, source, 1, "MetricStateUpdateMeta", entries);
    }
    namedTriple(source, "MetricStateUpdate_Namespace_" + stateNamespace, manufacturer, model);
}

void SHMetric::logForSensors(const std::string& source, const std::string& manufacturer, const std::string& model,
                             bool pollSupported, bool batterySupported, bool batteryPercentage) {
    const std::string m = correctName(manufacturer, NO_MANUFACTURER);
    const std::string mo = correctName(model, NO_MODEL);
    logMetricsForFeatureSupport(source, "Feature_Poll", pollSupported, m, mo);
    logMetricsForFeatureSupport(source, "Feature_Battery", batterySupported, m, mo);
    if (batterySupported && batteryPercentage) {
        logMetricsForBatteryReportMethod(source, "Percentage", m, mo);
    }
}

void SHMetric::logMetricsForFeatureSupport(const std::string& source, const std::string& feature, bool supported,
                                           const std::string& manufacturer, const std::string& model) {
    namedTriple(source, "MetricPairedSensor_" + feature + (supported ? "_Supported" : "_Unsupported"), manufacturer,
                model);
}

void SHMetric::logMetricsForBatteryReportMethod(const std::string& source, const std::string& method,
                                                const std::string& manufacturer, const std::string& model) {
    namedTriple(source, "MetricPairedSensor_BatteryRptMethod_" + method, manufacturer, model);
}

}  // namespace smarthome
