// The event tracer: named call events are marked with two clocks and
// paired into the catalog's intervals, which are logged, kept and sent as
// timer metrics.
#ifndef SPANTRACE_SPAN_TRACE_H
#define SPANTRACE_SPAN_TRACE_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "spantrace/Catalog.h"
#include "spantrace_export.h"
#include "statpush/MetricsManager.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"
#include "talkutil/SharedPtr.h"

namespace spanTrace {

// The values index kRoleNames in SpanTrace.cpp, so their order and numbering must match that
// array. NONE makes recordMetric leave the "Role" metadata out.
enum Role : int32_t { CALLER = 0, CALLEE = 1, NONE = 2 };

// One metadata pair that recordMetric adds to each metric of the tracer, after the role.
struct Pivot {
    std::string key;
    std::string value;
};

// Tracks the open and finished intervals of one traced call. It is reference counted, but it
// borrows the definitions, configurations and manager, which must all outlive it.
class SPANTRACE_EXPORT SpanTrace : public commsPackage::RefCountedThreadSafe<SpanTrace> {
public:
    // The same moment on two clocks, in milliseconds. A 0 in either field of a start makes
    // processSpans drop the span, so 0 works as "not measured".
    struct TimeSnapshot {
        int64_t real;
        int64_t mono;
    };
    struct Span {
        TimeSnapshot start;
        TimeSnapshot end;
    };
    // The two indexes map an event to positions in `intervals`, not to pointers. They survive a
    // move of the struct, but `intervals` must not be reordered once they are built.
    struct Definitions {
        std::vector<Event> events;
        std::vector<Interval> intervals;
        std::multimap<Event, unsigned> startIndex;
        std::multimap<Event, unsigned> endIndex;
    };

    SpanTrace(const std::string &name, const std::string &programName, const std::string &sourceName,
              const std::string &appIdentifier, const Definitions *definitions,
              const std::vector<const qzmp::PublisherConfiguration *> &configurations,
              qzmp::MetricsManagerInterface *manager, Role role, const std::vector<Pivot> &pivots);
    ~SpanTrace() override;

    // Marks `event` now.
    void mark(Event event) {
        if (commsPackage::Logger::isLoggable(commsPackage::LOG_LEVEL_DEBUG)) {
            commsPackage::Logger::logDebug("mark", "SpanTrace");
        }
        // Both clocks are read before markInternal runs, so time spent waiting for the lock or
        // writing its logs does not count towards the event.
        TimeSnapshot now{getTimeInMillis(commsPackage::Platform::getSystemTime()),
                         getTimeInMillis(commsPackage::Platform::getMonotonicTime())};
        markInternal(event, now);
    }
    // Marks `event` at times measured earlier (milliseconds of the wall
    // clock and of the monotonic clock).
    void markHistoric(Event event, int64_t realMillis, int64_t monoMillis);
    void markInternal(const Event &event, const TimeSnapshot &snapshot);
    // Opens and closes intervals for the event and returns the ones it completed, each with its
    // start and end.
    std::map<Interval, Span> TimeSnapshotEvent(const Event &event, const TimeSnapshot &snapshot);
    void processSpans(const std::map<Interval, Span> &spans);
    std::string formatEvent(const std::string &prefix, Event event, TimeSnapshot snapshot);
    std::string formatInterval(const std::string &prefix, int64_t realDelta, int64_t monoDelta,
                               const Interval &interval, const Span &span);
    // The first wall-clock duration completed for the interval, else 0.
    int32_t getIntervalDuration(std::string intervalName);
    // Rounds to the nearest millisecond and carries into the seconds when the fraction rounds up
    // to 1000.
    static int64_t getTimeInMillis(const timespec &time);

private:
    // Must be called with a non-null m_manager; processSpans checks this first.
    void recordMetric(const Interval &interval, int64_t monoDelta);

    std::string m_name;
    std::string m_programName;
    std::string m_sourceName;
    std::string m_appIdentifier;
    // Points into the factory that made the tracer, which is why the factory has to be destroyed
    // last.
    const Definitions *m_definitions;
    std::vector<const qzmp::PublisherConfiguration *> m_configurations;
    // May be null; intervals are then still logged and their durations kept, but no metric is
    // sent.
    qzmp::MetricsManagerInterface *m_manager;
    Role m_role;
    std::vector<Pivot> m_pivots;
    // Starts still waiting for their end event, at most one for each interval.
    std::map<Interval, TimeSnapshot> m_openStarts;
    // Guards m_openStarts and m_durations, the two members that change after construction.
    commsPackage::CommsMutex m_snapshotLock;
    // First wall-clock duration by interval name; later completions of the same interval leave it
    // as it is.
    std::map<std::string, int32_t> m_durations;
};

class SPANTRACE_EXPORT SpanTraceFactory {
public:
    // The factory, created by the first call; later arguments are ignored.
    static SpanTraceFactory *getSpanTraceFactory(const std::vector<const qzmp::PublisherConfiguration *> &configurations,
                                                 qzmp::MetricsManagerInterface *manager);
    // Destroys both catalogs too; every tracer must be gone first.
    ~SpanTraceFactory();

    commsPackage::SharedPtr<SpanTrace> createSpanTrace(const std::string &name, const std::string &programName,
                                                       const std::string &sourceName,
                                                       const std::string &appIdentifier, Role role,
                                                       const std::vector<Pivot> &pivots);

private:
    SpanTraceFactory(SpanTrace::Definitions definitions, qzmp::MetricsManagerInterface *manager,
                     std::vector<const qzmp::PublisherConfiguration *> configurations);

    // Owned here and lent by address to every tracer the factory creates.
    SpanTrace::Definitions m_definitions;
    std::vector<const qzmp::PublisherConfiguration *> m_configurations;
    qzmp::MetricsManagerInterface *m_manager;
    static SpanTraceFactory *m_instance;
};

}  // namespace spanTrace

#endif
