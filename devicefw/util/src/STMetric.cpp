/*
 * Builds metric events through a C library and records them when the metric object is destroyed. A
 * helper call creates a local metric; its constructor starts an event and adds a counter or timer
 * plus optional text dimensions, and leaving the function records it. If the start fails, the
 * object stays uninitialized: data points are refused and nothing is recorded. Failures are
 * logged, and the helpers report nothing back to their callers.
 */
#include "dreml/STMetric.h"

#include <cstring>

#include "dreml/DremlLogger.h"
#include "ujo_metric.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr size_t kMaxProgramOrSourceLength = 49;
constexpr uint32_t kEventSizeKib = 16;
constexpr uint32_t kEventType = 1;
constexpr uint32_t kRecordFlags = 0;
constexpr char kProgram[] = "Dreml";
constexpr char kModeDimension[] = "Mode";

const DremlLogger& logger() {
    static const DremlLogger instance("STMetricImpl");
    return instance;
}

}  // namespace

// Keeps the C record type in this source; the class reaches it through a pointer.
struct STMetricImpl::Event {
    ujoMetric_event_t record;
};

// Both limits are inclusive and count bytes: 49 passes, 50 does not, and empty names pass.
bool STMetricValidation::isProgramAndSourceValid(const std::string& program, const std::string& source) {
    return program.size() <= kMaxProgramOrSourceLength && source.size() <= kMaxProgramOrSourceLength;
}

// Swaps one character for another, so the length stays the same: "a:b=c" becomes "a-b-c".
// Different names can become equal, as "a:b" and "a-b" do.
std::string STMetricValidation::sanitize(const std::string& text) {
    std::string clean = text;
    for (char& c : clean) {
        if (c == ':' || c == '|' || c == '=' || c == ',') {
            c = '-';
        }
    }
    return clean;
}

// A bad name or a failed start is logged, not thrown. `mInitialized` is set last, so it is true
// just when there is a started event to fill and record.
STMetricImpl::STMetricImpl(const std::string& program, const std::string& source, const std::string& name)
        : mEvent(std::make_unique<Event>()), mLabel(program + "::" + source + "::" + name) {
    std::memset(&mEvent->record, 0, sizeof(mEvent->record));
    if (!STMetricValidation::isProgramAndSourceValid(program, source)) {
        logger().e("%s:badProgramOrSourceForMetric=%s", "STMetricImpl", mLabel.c_str());
        return;
    }
    const int result =
        ujo_metric_qmet_start_event(&mEvent->record, kEventSizeKib, kEventType, program.c_str(), source.c_str());
    if (result != 0) {
        logger().e("%s:failedToInitMetric=%s,rc=%d", "STMetricImpl", mLabel.c_str(), result);
        return;
    }
    mInitialized = true;
}

// Data points have to be added before this runs, as recording happens here. The record is still
// valid, because members are destroyed after the destructor's body.
STMetricImpl::~STMetricImpl() {
    if (!mInitialized) {
        return;
    }
    const int result = ujo_metric_qmet_record_event(&mEvent->record, kRecordFlags);
    if (result != 0) {
        logger().e("%s:failedToRecordMetric=%s,reason=%d", "~STMetricImpl", mLabel.c_str(), result);
    }
}

// Shared path of the counter, timer and string methods: it checks the state, cleans the name and
// runs the caller's library call, where 0 means success. `adder` is not called on an uninitialized
// metric.
bool STMetricImpl::addDataPointHelper(const char* operationName, const std::string& dataPointName,
                                      const std::function<int(const std::string&)>& adder) {
    if (!mInitialized) {
        logger().e("%s:failure=%s,datapoint=%s,toMetric=%s,reason=uninitialized", "addDataPointHelper", operationName,
                   dataPointName.c_str(), mLabel.c_str());
        return false;
    }
    const std::string clean = STMetricValidation::sanitize(dataPointName);
    const int result = adder(clean);
    if (result != 0) {
        logger().e("%s:failure=%s,datapoint=%s,toMetric=%s,reason=%d", "addDataPointHelper", operationName,
                   clean.c_str(), mLabel.c_str(), result);
        return false;
    }
    return true;
}

bool STMetricImpl::addCounterDataPoint(const std::string& name, int32_t count) {
    return addDataPointHelper("addCounterDataPoint", name, [&](const std::string& clean) {
        return ujo_metric_qmet_add_counter(&mEvent->record, clean.c_str(), count);
    });
}

bool STMetricImpl::addTimerDataPoint(const std::string& name, MetricTime time) {
    return addDataPointHelper("addTimerDataPoint", name, [&](const std::string& clean) {
        return ujo_metric_qmet_add_timer(&mEvent->record, clean.c_str(), static_cast<int64_t>(time));
    });
}

bool STMetricImpl::addStringDataPoint(const std::string& name, const std::string& value) {
    return addDataPointHelper("addStringDataPoint", name, [&](const std::string& clean) {
        const std::string cleanValue = STMetricValidation::sanitize(value);
        // The length is taken from the cleaned value, the same text that is passed.
        return ujo_metric_qmet_add_string(&mEvent->record, clean.c_str(), cleanValue.c_str(), cleanValue.size());
    });
}

bool STMetricImpl::addStringDataPoints(const Dimensions& dimensions) {
    // Checked here as well, so that a failed start does not log one more error for each dimension.
    if (!mInitialized) {
        return false;
    }
    bool all = true;
    for (const auto& dimension : dimensions) {
        // The call stands left of `&&`, so later dimensions are still added after one fails. An
        // empty set of dimensions gives true.
        all = addStringDataPoint(dimension.first, dimension.second) && all;
    }
    return all;
}

// The unnamed bool is ignored; it just selects this overload, which starts an event without a data
// point.
STMetric::STMetric(bool, const std::string& program, const std::string& source, const std::string& name)
        : mImpl(std::make_unique<STMetricImpl>(program, source, name)) {}

STMetric::STMetric(const std::string& program, const std::string& source, const std::string& name)
        : STMetric(program, source, 1, name) {}

STMetric::STMetric(const std::string& program, const std::string& source, int32_t count, const std::string& name)
        : mImpl(std::make_unique<STMetricImpl>(program, source, name)) {
    // No check is made first: on an uninitialized metric this call adds nothing and logs a second
    // error.
    mImpl->addCounterDataPoint(name, count);
}

STMetric::STMetric(const std::string& program, const std::string& source, const std::string& name, MetricTime time)
        : mImpl(std::make_unique<STMetricImpl>(program, source, name)) {
    mImpl->addTimerDataPoint(name, time);
}

STMetric::STMetric(const std::string& program, const std::string& source, const std::string& name,
                   const Dimensions& dimensions)
        : STMetric(program, source, 1, name, dimensions) {}

STMetric::STMetric(const std::string& program, const std::string& source, int32_t count, const std::string& name,
                   const Dimensions& dimensions)
        : mImpl(std::make_unique<STMetricImpl>(program, source, name)) {
    // After a failed start both steps are skipped, which leaves the error logged by STMetricImpl
    // as the one log line.
    if (mImpl->isInitialized()) {
        mImpl->addCounterDataPoint(name, count);
        addDimensions(dimensions);
    }
}

STMetric::STMetric(const std::string& program, const std::string& source, const std::string& name, MetricTime time,
                   const Dimensions& dimensions)
        : mImpl(std::make_unique<STMetricImpl>(program, source, name)) {
    if (mImpl->isInitialized()) {
        mImpl->addTimerDataPoint(name, time);
        addDimensions(dimensions);
    }
}

// Destroying `mImpl` is what records the event.
STMetric::~STMetric() = default;

void STMetric::addDimensions(const Dimensions& dimensions) {
    mImpl->addStringDataPoints(dimensions);
}

void DremlMetricsHelper::recordCounter(const std::string& name, const std::string& source) {
    // The count defaults to 1. The object is named so that it lives to the end of the function,
    // where its destructor records the event.
    STMetric metric(kProgram, source, name);
}

void DremlMetricsHelper::recordCounter(const std::string& name, int32_t count, const std::string& source) {
    STMetric metric(kProgram, source, count, name);
}

void DremlMetricsHelper::recordCounter(const std::string& name, const Dimensions& dimensions,
                                       const std::string& source) {
    STMetric metric(kProgram, source, name, dimensions);
}

void DremlMetricsHelper::recordCounter(const std::string& name, int32_t count, const Dimensions& dimensions,
                                       const std::string& source) {
    STMetric metric(kProgram, source, count, name, dimensions);
}

void DremlMetricsHelper::recordCounter(const std::string& name, Dimensions dimensions, const std::string& source,
                                       const std::string& mode) {
    // The map is a copy, so the caller's dimensions do not gain the mode.
    dimensions.emplace(kModeDimension, mode);  // a "Mode" already there stays
    STMetric metric(kProgram, source, name, dimensions);
}

void DremlMetricsHelper::recordCounter(const std::string& name, const std::string& source, const std::string& mode) {
    STMetric metric(kProgram, source, name, Dimensions{{kModeDimension, mode}});
}

void DremlMetricsHelper::recordTime(const std::string& name, MetricTime time, const std::string& source) {
    // Same lifetime as in recordCounter: the timer is recorded as the function returns.
    STMetric metric(kProgram, source, name, time);
}

void DremlMetricsHelper::recordTime(const std::string& name, MetricTime time, const Dimensions& dimensions,
                                    const std::string& source) {
    STMetric metric(kProgram, source, name, time, dimensions);
}

}  // namespace dreml
}  // namespace devicefw
