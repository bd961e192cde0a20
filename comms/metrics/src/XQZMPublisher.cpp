#include <cstdint>

#include "statpush/Publishers.h"
#include "talkutil/Logger.h"

namespace qzmp {
namespace {

using commsPackage::Logger;

constexpr char kTag[] = "COMMS-XQZMPublisherUJOImpl";

bool startEvent(ujoMetric_event_t &event, const MetricInterface &metric) {
    event = ujoMetric_event_t{};
    int result = ujo_metric_qmet_start_event(&event, XQZMPublisherUJOImpl::kEventSizeKib,
                                             XQZMPublisherUJOImpl::kEventType, metric.getProgramName().c_str(),
                                             metric.getSourceName().c_str());
    if (result != 0) {
        Logger::logError("Failed to create qmet event", kTag);
        return false;
    }
    return true;
}

}  // namespace

XQZMPublisherUJOImpl::~XQZMPublisherUJOImpl() { Logger::logInfo("Destructor", kTag); }

bool XQZMPublisherUJOImpl::init() {
    m_state = kReady;
    return true;
}

bool XQZMPublisherUJOImpl::shutdown() {
    m_state = 0;
    return true;
}

void recordToUjo(MetricPtr metric, ujoMetric_event_t event) {
    uint32_t flags = metric->getPriority() != 0 ? XQZMPublisherUJOImpl::kHighPriorityFlags : 0;
    if (ujo_metric_qmet_record_event(&event, flags) == 0) {
        Logger::logInfo("Successfully recorded qmet event", kTag);
    } else {
        Logger::logError("Failed to record qmet event", kTag);
    }
}

void addMetadataToMetric(std::vector<MetricInterface::Metadata> metadata, ujoMetric_event_t event) {
    for (const auto &entry : metadata) {
        if (ujo_metric_qmet_add_string(&event, entry.name.c_str(), entry.value.data(), entry.value.size()) != 0) {
            Logger::logError("Failed to add metadata", kTag);
        }
    }
}

void XQZMPublisherUJOImpl::recordMetric(MetricPtr metric) {
    if (metric) {
        Logger::logInfo("recordMetric: " + metric->toString(), kTag);
    }
    if (!metric || dynamic_cast<Metric *>(metric.get()) == nullptr) {
        Logger::logError("recordMetric: cannot get metric", kTag);
        return;
    }
    ujoMetric_event_t event;
    if (!startEvent(event, *metric)) {
        return;
    }
    const auto counters = metric->getCounters();
    const auto timers = metric->getTimers();
    const auto metadata = metric->getMetadata();
    addMetadataToMetric(metadata, event);
    int entries = static_cast<int>(metadata.size());

    // Closes a full event and opens the next; false when that failed.
    auto split = [&]() {
        if (entries != kEntriesPerEvent) {
            return true;
        }
        recordToUjo(metric, event);
        if (!startEvent(event, *metric)) {
            return false;
        }
        addMetadataToMetric(metadata, event);
        entries = static_cast<int>(metadata.size());
        return true;
    };
    for (const auto &counter : counters) {
        if (ujo_metric_qmet_add_counter(&event, counter.name.c_str(), counter.value) == 0) {
            ++entries;
        } else {
            Logger::logError("Failed to add counter", kTag);
        }
        if (!split()) {
            return;
        }
    }
    for (const auto &timer : timers) {
        auto value = static_cast<uint64_t>(timer.value < 0 ? 0 : timer.value);
        if (ujo_metric_qmet_add_timer(&event, timer.name.c_str(), static_cast<int64_t>(value)) == 0) {
            ++entries;
        } else {
            Logger::logError("Failed to add timer", kTag);
        }
        if (!split()) {
            return;
        }
    }
    recordToUjo(metric, event);
}

}  // namespace qzmp
