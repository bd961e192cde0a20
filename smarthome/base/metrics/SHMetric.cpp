#include "hearthbase/SHMetric.h"

#include <ujo_metric.h>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &METRIC_LOGGER = *new SmartHomeLogger("SHMetric");
const SmartHomeLogger &IMPL_LOGGER = *new SmartHomeLogger("SHMetricImpl");

// Size of one event in KiB and its event type, as the platform expects.
constexpr uint32_t EVENT_SIZE_KIB = 16;
constexpr uint32_t EVENT_TYPE = 1;
constexpr uint32_t RECORD_FLAGS = 0;
constexpr char RESERVED_CHARACTERS[] = ":|=,()";

}  // namespace

struct SHMetricImpl::Event {
    ujoMetric_event_t record{};
};

bool SHMetricValidation::isProgramAndSourceValid(const std::string& program, const std::string& source) {
    return program.size() <= MAX_PROGRAM_OR_SOURCE && source.size() <= MAX_PROGRAM_OR_SOURCE;
}

std::string SHMetricValidation::sanitize(const std::string& text) {
    std::string out(text);
    for (size_t at = out.find_first_of(RESERVED_CHARACTERS); at != std::string::npos;
         at = out.find_first_of(RESERVED_CHARACTERS, at + 1)) {
        out[at] = '-';
    }
    return out;
}

SHMetricImpl::SHMetricImpl(const std::string& program, const std::string& source, const std::string& name)
        : m_event(std::make_unique<Event>()), m_fullName(program + "::" + source + "::" + name) {
    if (!SHMetricValidation::isProgramAndSourceValid(program, source)) {
        IMPL_LOGGER.e("%s:badProgramOrSourceForMetric=%s", "SHMetricImpl", m_fullName.c_str());
        return;
    }
    const int rc = ujo_metric_qmet_start_event(&m_event->record, EVENT_SIZE_KIB, EVENT_TYPE, program.c_str(),
                                               source.c_str());
    if (rc != 0) {
        IMPL_LOGGER.e("%s:failedToInitMetric=%s,rc=%d", "SHMetricImpl", m_fullName.c_str(), rc);
        return;
    }
    m_initialized = true;
}

SHMetricImpl::~SHMetricImpl() {
    if (!m_initialized) {
        return;
    }
    const int rc = ujo_metric_qmet_record_event(&m_event->record, RECORD_FLAGS);
    if (rc != 0) {
        IMPL_LOGGER.e("%s:failedToRecordMetric=%s,reason=%d", "~SHMetricImpl", m_fullName.c_str(), rc);
        return;
    }
    IMPL_LOGGER.d("%s:metricLogged=%s", "~SHMetricImpl", m_fullName.c_str());
}

bool SHMetricImpl::addDataPointHelper(const char* operation, const std::string& name,
                                      const std::function<int(const char*)>& adder) {
    if (!m_initialized) {
        IMPL_LOGGER.e("%s:failure=%s,datapoint=%s,toMetric=%s,reason=uninitialized", "addDataPointHelper",
                      operation, name.c_str(), m_fullName.c_str());
        return false;
    }
    const std::string sanitized = SHMetricValidation::sanitize(name);
    const int rc = adder(sanitized.c_str());
    if (rc != 0) {
        IMPL_LOGGER.e("%s:failure=%s,datapoint=%s,toMetric=%s,reason=%d", "addDataPointHelper", operation,
                      sanitized.c_str(), m_fullName.c_str(), rc);
        return false;
    }
    return true;
}

bool SHMetricImpl::addCounterDataPoint(const std::string& name, int value) {
    return addDataPointHelper("addCounterDataPoint", name, [this, value](const char* sanitized) {
        return ujo_metric_qmet_add_counter(&m_event->record, sanitized, value);
    });
}

bool SHMetricImpl::addTimerDataPoint(const std::string& name, long value) {
    return addDataPointHelper("addTimerDataPoint", name, [this, value](const char* sanitized) {
        return ujo_metric_qmet_add_timer(&m_event->record, sanitized, static_cast<int64_t>(value));
    });
}

bool SHMetricImpl::addStringDataPoint(const std::string& name, const std::string& value) {
    return addDataPointHelper("addStringDataPoint", name, [this, &value](const char* sanitized) {
        const std::string clean = SHMetricValidation::sanitize(value);
        return ujo_metric_qmet_add_string(&m_event->record, sanitized, clean.data(), clean.size());
    });
}

bool SHMetricImpl::addStringDataPoints(const MetricStringMap& values) {
    if (!m_initialized) {
        return false;
    }
    bool all = true;
    for (const auto& entry : values) {
        all = addStringDataPoint(entry.first, entry.second) && all;
    }
    return all;
}

SHMetric::SHMetric(const std::string& program, const std::string& source, const std::string& name)
        : SHMetric(program, source, 1, name) {}

SHMetric::SHMetric(const std::string& program, const std::string& source, int value, const std::string& name)
        : m_impl(std::make_unique<SHMetricImpl>(program, source, name)) {
    m_impl->addCounterDataPoint(name, value);
}

SHMetric::SHMetric(const std::string& program, const std::string& source, const std::string& name, long value)
        : m_impl(std::make_unique<SHMetricImpl>(program, source, name)) {
    m_impl->addTimerDataPoint(name, value);
}

SHMetric::SHMetric(const std::string& program, const std::string& source, const std::string& name,
                   const MetricStringMap& values)
        : m_impl(std::make_unique<SHMetricImpl>(program, source, name)) {
    if (!m_impl->isInitialized()) {
        return;
    }
    m_impl->addCounterDataPoint(name, 1);
    m_impl->addStringDataPoints(values);
}

SHMetric::SHMetric(const std::string& program, const std::string& source, int value, const std::string& name,
                   const MetricStringMap& values)
        : m_impl(std::make_unique<SHMetricImpl>(program, source, name)) {
    if (!m_impl->isInitialized()) {
        return;
    }
    m_impl->addCounterDataPoint(name, value);
    m_impl->addStringDataPoints(values);
    METRIC_LOGGER.d("%s:metricLogged=%s with metadata", "SHMetric", m_impl->getFullName().c_str());
}

SHMetric::SHMetric(const std::string& program, const std::string& source, const std::string& name, long value,
                   const MetricStringMap& values)
        : m_impl(std::make_unique<SHMetricImpl>(program, source, name)) {
    if (!m_impl->isInitialized()) {
        return;
    }
    m_impl->addTimerDataPoint(name, value);
    m_impl->addStringDataPoints(values);
    METRIC_LOGGER.d("%s:metricLogged=%s with metadata", "SHMetric", m_impl->getFullName().c_str());
}

SHMetric::~SHMetric() = default;

bool SHMetric::addCounterDataPoint(const std::string& name, int value) {
    return m_impl->addCounterDataPoint(name, value);
}

bool SHMetric::addTimerDataPoint(const std::string& name, long value) {
    return m_impl->addTimerDataPoint(name, value);
}

bool SHMetric::addStringDataPoint(const std::string& name, const std::string& value) {
    return m_impl->addStringDataPoint(name, value);
}

bool SHMetric::addStringDataPoints(const MetricStringMap& values) {
    return m_impl->addStringDataPoints(values);
}

bool SHMetric::isInitialized() const {
    return m_impl->isInitialized();
}

}  // namespace smarthome
