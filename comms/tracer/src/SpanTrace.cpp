/*
 * Turns marked events into intervals and reports them. A mark reaches markInternal with a reading
 * of two clocks; TimeSnapshotEvent opens the intervals the event starts and closes the open ones
 * it ends, and processSpans stores, logs and sends what was closed. The wall clock supplies the
 * duration kept for callers, while the monotonic clock supplies the metric value. One lock
 * protects the open starts and the kept durations, and is not held while logging or sending. The
 * factory builds the shared definitions once, and tracers point into them, so it must outlive
 * them.
 */
#include "spantrace/SpanTrace.h"

#include <cmath>

namespace spanTrace {
namespace {

using commsPackage::Logger;

constexpr char kTag[] = "SpanTrace";
constexpr char kFactoryTag[] = "SpanTraceFactory";
// Indexed by Role, so the order must follow that enum.
const char *const kRoleNames[] = {"CALLER", "CALLEE", "NONE"};
constexpr int64_t kMillisPerSecond = 1000;
constexpr float kNanosPerMilli = 1000000.0f;

}  // namespace

SpanTrace::SpanTrace(const std::string &name, const std::string &programName, const std::string &sourceName,
                     const std::string &appIdentifier, const Definitions *definitions,
                     const std::vector<const qzmp::PublisherConfiguration *> &configurations,
                     qzmp::MetricsManagerInterface *manager, Role role, const std::vector<Pivot> &pivots)
    : m_name(name), m_programName(programName), m_sourceName(sourceName), m_appIdentifier(appIdentifier),
      m_definitions(definitions), m_configurations(configurations), m_manager(manager), m_role(role),
      m_pivots(pivots), m_snapshotLock(std::string(kTag) + "TimeSnapshotLock") {
    Logger::logInfo("CreatingNewSpanTrace", kTag);
}

SpanTrace::~SpanTrace() { Logger::logDebug("Destructor", kTag); }

void SpanTrace::markHistoric(Event event, int64_t realMillis, int64_t monoMillis) {
    Logger::logDebug("markHistoric", kTag);
    markInternal(event, TimeSnapshot{realMillis, monoMillis});
}

// Common path of mark and markHistoric. The event line is logged before processSpans, so it
// precedes the INTERVAL lines it causes.
void SpanTrace::markInternal(const Event &event, const TimeSnapshot &snapshot) {
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
        Logger::logDebug("markInternal", kTag);
    }
    std::map<Interval, Span> spans = TimeSnapshotEvent(event, snapshot);
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_INFO)) {
        Logger::logInfo(formatEvent("EVENT", event, snapshot), kTag);
    }
    processSpans(spans);
}

// Looks the event up in both indexes. CALLER_INVITE_SENT (9), for example, opens three intervals
// and closes the two that run from 5 to 9, if event 5 was marked before.
std::map<Interval, SpanTrace::Span> SpanTrace::TimeSnapshotEvent(const Event &event, const TimeSnapshot &snapshot) {
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
        Logger::logDebug("TimeSnapshotEvent for event " + eventName(event), kTag);
    }
    std::map<Interval, Span> completed;
    // Held for the whole lookup, so another thread's mark cannot change the open starts between
    // the find and the erase.
    std::lock_guard<commsPackage::CommsMutex> lock(m_snapshotLock);
    auto starts = m_definitions->startIndex.equal_range(event);
    for (auto item = starts.first; item != starts.second; ++item) {
        // Assignment replaces a start that is still open, so the latest one counts: starts at 100
        // and 300 with an end at 350 give 50, not 250.
        m_openStarts[m_definitions->intervals[item->second]] = snapshot;
    }
    auto ends = m_definitions->endIndex.equal_range(event);
    for (auto item = ends.first; item != ends.second; ++item) {
        const Interval &interval = m_definitions->intervals[item->second];
        auto open = m_openStarts.find(interval);
        // An end with no open start is normal, because an event can end many intervals and a call
        // goes through just some of them.
        if (open == m_openStarts.end()) {
            continue;
        }
        // The start is copied into the result before the erase below makes `open` invalid.
        completed[interval] = Span{open->second, snapshot};
        // Closing uses the start up, so a repeated end event completes nothing until the interval
        // is started again.
        m_openStarts.erase(open);
    }
    return completed;
}

// Works on the spans handed to it and takes the lock just to store a duration, so logging and the
// manager's work do not block other marks. Spans come in map order, not in catalog order.
void SpanTrace::processSpans(const std::map<Interval, Span> &spans) {
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
        Logger::logDebug("processSpans", kTag);
    }
    for (const auto &item : spans) {
        const Interval &interval = item.first;
        const Span &span = item.second;
        // A zero clock in the start means it was not measured, and a difference from it would be
        // meaningless. The span is dropped without a log line, and its open start has already been
        // removed.
        if (span.start.real == 0 || span.start.mono == 0) {
            continue;
        }
        int64_t realDelta = span.end.real - span.start.real;
        int64_t monoDelta = span.end.mono - span.start.mono;
        {
            std::lock_guard<commsPackage::CommsMutex> lock(m_snapshotLock);
            // emplace leaves an existing entry alone, which is what keeps the first duration. This
            // comes before the monotonic check, so a span with a bad monotonic delta still leaves
            // its wall-clock duration.
            m_durations.emplace(interval.name, static_cast<int32_t>(realDelta));
        }
        // A negative monotonic delta can come from historic marks given out of order. Such a span
        // is neither logged as an interval nor sent; a delta of 0 passes.
        if (monoDelta < 0) {
            Logger::logError("Bad delta", kTag);
            continue;
        }
        Logger::logInfo(formatInterval("INTERVAL", realDelta, monoDelta, interval, span) + " " + m_name, kTag);
        if (m_manager != nullptr) {
            recordMetric(interval, monoDelta);
        }
    }
}

// Builds one metric with one timer for each completed interval. The monotonic delta is sent
// because setting the wall clock does not disturb it.
void SpanTrace::recordMetric(const Interval &interval, int64_t monoDelta) {
    // The manager is initialised at the first metric if nobody has done it before, with the
    // tracer's own configurations.
    if (!m_manager->isInitialized()) {
        m_manager->init(m_configurations, nullptr);
    }
    std::vector<qzmp::MetricInterface::Destination> destinations;
    // The configurations are dereferenced for every metric, so they must stay alive as long as the
    // tracer does.
    for (const qzmp::PublisherConfiguration *config : m_configurations) {
        destinations.push_back(config->destination);
    }
    auto metric = qzmp::MetricInterface::createMetric(m_programName, m_sourceName, destinations,
                                                      qzmp::MetricInterface::NORMAL, m_appIdentifier);
    // Also keeps NONE and values outside the enum from being used as an index into kRoleNames.
    if (m_role == CALLER || m_role == CALLEE) {
        metric->addMetadata("Role", kRoleNames[m_role]);
    }
    for (const Pivot &pivot : m_pivots) {
        metric->addMetadata(pivot.key, pivot.value);
    }
    metric->addTimer(interval.name, static_cast<double>(monoDelta));
    m_manager->recordMetric(metric);
}

std::string SpanTrace::formatEvent(const std::string &prefix, Event event, TimeSnapshot snapshot) {
    Logger::logDebug("formatEvent", kTag);
    return prefix + "[" + eventName(event) + " Real:" + std::to_string(snapshot.real) +
           " Mono:" + std::to_string(snapshot.mono) + "]";
}

// Puts the deltas first and then both end points, for example INTERVAL[name Real:812 Mono:810]
// BEGIN[...] END[...]. processSpans adds the tracer's name after it.
std::string SpanTrace::formatInterval(const std::string &prefix, int64_t realDelta, int64_t monoDelta,
                                      const Interval &interval, const Span &span) {
    Logger::logDebug("formatInterval", kTag);
    return prefix + "[" + interval.name + " Real:" + std::to_string(realDelta) + " Mono:" +
           std::to_string(monoDelta) + "] " + formatEvent("BEGIN", interval.start, span.start) + " " +
           formatEvent("END", interval.end, span.end);
}

// A result of 0 can mean that nothing was completed or that the interval took 0 ms. The value can
// be negative if the wall clock went back between the two marks.
int32_t SpanTrace::getIntervalDuration(std::string intervalName) {
    std::lock_guard<commsPackage::CommsMutex> lock(m_snapshotLock);
    auto found = m_durations.find(intervalName);
    return found == m_durations.end() ? 0 : found->second;
}

int64_t SpanTrace::getTimeInMillis(const timespec &time) {
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
        Logger::logDebug("getTimeInMillis", kTag);
    }
    // std::round takes halves away from zero, so 500000 ns becomes 1 ms and 400000 ns becomes 0.
    auto millis = static_cast<int64_t>(std::round(static_cast<float>(time.tv_nsec) / kNanosPerMilli));
    // With 5 s and 999700000 ns the fraction is 999.7, which rounds to 1000, and the result is
    // 6000.
    if (millis >= kMillisPerSecond) {
        return (static_cast<int64_t>(time.tv_sec) + 1) * kMillisPerSecond;
    }
    return static_cast<int64_t>(time.tv_sec) * kMillisPerSecond + millis;
}

SpanTraceFactory *SpanTraceFactory::m_instance = nullptr;

SpanTraceFactory *SpanTraceFactory::getSpanTraceFactory(
    const std::vector<const qzmp::PublisherConfiguration *> &configurations, qzmp::MetricsManagerInterface *manager) {
    if (m_instance != nullptr) {
        return m_instance;
    }
    Logger::logInfo("Creating new SpanTraceFactory", kFactoryTag);
    SpanTrace::Definitions definitions;
    definitions.events = CatalogProvider::getEventsCatalog()->getEvents();
    definitions.intervals = CatalogProvider::getSpanTraceCatalog()->getSpanTraceIntervals();
    // Stores positions rather than copies of the intervals; several intervals may share an event,
    // hence the multimaps.
    for (unsigned i = 0; i < definitions.intervals.size(); ++i) {
        definitions.startIndex.emplace(definitions.intervals[i].start, i);
        definitions.endIndex.emplace(definitions.intervals[i].end, i);
    }
    if (manager == nullptr) {
        qzmp::MetricsManagerInterface *shared = qzmp::MetricsManagerInterface::getInstance();
        if (shared != nullptr) {
            shared->init(configurations, nullptr);
        }
    }
    m_instance = new SpanTraceFactory(std::move(definitions), manager, configurations);
    return m_instance;
}

SpanTraceFactory::SpanTraceFactory(SpanTrace::Definitions definitions, qzmp::MetricsManagerInterface *manager,
                                   std::vector<const qzmp::PublisherConfiguration *> configurations)
    : m_definitions(std::move(definitions)), m_configurations(std::move(configurations)), m_manager(manager) {
    if (m_manager != nullptr) {
        Logger::logInfo("Metrics will be recorded.", kFactoryTag);
    }
}

// Clearing m_instance lets the next getSpanTraceFactory call build a new factory with new
// arguments.
SpanTraceFactory::~SpanTraceFactory() {
    Logger::logDebug("Destructor", kFactoryTag);
    m_manager = nullptr;
    EventsCatalog::destroyInstance();
    SpanTraceCatalog::destroyInstance();
    m_instance = nullptr;
}

commsPackage::SharedPtr<SpanTrace> SpanTraceFactory::createSpanTrace(const std::string &name,
                                                                     const std::string &programName,
                                                                     const std::string &sourceName,
                                                                     const std::string &appIdentifier, Role role,
                                                                     const std::vector<Pivot> &pivots) {
    // Every tracer gets the address of the same definitions but its own copy of the configuration
    // list.
    return commsPackage::SharedPtr<SpanTrace>(new SpanTrace(name, programName, sourceName, appIdentifier,
                                                            &m_definitions, m_configurations, m_manager, role, pivots));
}

}  // namespace spanTrace
