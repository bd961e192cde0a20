#include <cstdlib>
#include <future>

#include "vantorutil/MetricsWrapper.h"

#include "Counters.h"
#include "vantorutil/MetricsQueue.h"
#include "vantorutil/Log.h"
#include "vantorutil/QueueExecutor.h"
#include "vantorutil/System.h"

namespace corvane {
namespace util {

namespace {

// How long the process's exit waits for records still queued.
constexpr std::chrono::milliseconds kExitDrainLimit{2000};

void drainRecordQueueAtExit();

QueueExecutor& recordQueue() {
    // Lives for the whole process: records may be destroyed from static
    // destructors and the queue's worker must not be torn down under them.
    static QueueExecutor* queue = [] {
        auto* created = new QueueExecutor(QueueExecutor::AUTO_THREAD, std::chrono::milliseconds(1000), true);
        std::atexit(drainRecordQueueAtExit);
        return created;
    }();
    return *queue;
}

// Runs before the library's static objects go (they were made before this
// was registered): the records still queued are written rather than lost,
// and the worker no longer touches objects being destroyed.
void drainRecordQueueAtExit() { waitForQueuedMetrics(kExitDrainLimit); }

}  // namespace

bool waitForQueuedMetrics(std::chrono::milliseconds limit) {
    // The queue runs its tasks in order: once this one ran, so had every
    // record queued before it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    recordQueue().push([done] { done->set_value(); });
    return finished.wait_for(limit) == std::future_status::ready;
}

const std::string& MetricsWrapper::defaultTaviraConfigPath() {
    // Never destroyed: socket threads may still count failures while the
    // process's exit handlers run.
    static const std::string* path = new std::string(System::etcFolder() + "/VantorAppTaviraConfig.json");
    return *path;
}

MetricsWrapper::MetricsWrapper(const std::string& program, const std::string& source)
    : m_program(program), m_source(source), m_taviraConfigPath(defaultTaviraConfigPath()) {}

MetricsWrapper::~MetricsWrapper() { queueMetricSubmission(std::move(m_qmetEvent), std::move(m_taviraEvent)); }

void MetricsWrapper::ensureQmetEventCreated() {
    if (m_qmetEvent) return;
    m_qmetEvent = std::make_shared<ujoMetric_event_t>();
    if (ujo_metric_qmet_start_event(m_qmetEvent.get(), 16, 1, m_program.c_str(), m_source.c_str()) != 0) {
        VU_LOGW("Failed to initialize metric for program %s, source %s", m_program.c_str(), m_source.c_str());
    }
}

std::shared_ptr<TaviraMetricEvent> MetricsWrapper::ensureTaviraEventCreatedAndInited() {
    if (m_taviraEvent) return m_taviraEvent;
    auto event = std::make_shared<TaviraMetricEvent>(m_taviraConfigPath);
    if (!event->initialize(m_program, m_source)) {
        VU_LOGW("Failed to initialize Tavira metric for program %s, source %s", m_program.c_str(), m_source.c_str());
    }
    if (event->getMetricNameAsKey()) m_taviraEvent = event;
    return event;
}

void MetricsWrapper::addCounter(const std::string& name, int value) {
    VU_LOGV("Adding name=%s, value=%d", name.c_str(), value);
    ensureQmetEventCreated();
    if (ujo_metric_qmet_add_counter(m_qmetEvent.get(), name.c_str(), value) != 0) {
        VU_LOGW("Failed to add count metric");
    }
    auto event = ensureTaviraEventCreatedAndInited();
    if (event->getMetricNameAsKey()) {
        event->addCounter(name, value);
    } else {
        event->recordGenericCounterMetrics(name, value);
    }
}

void MetricsWrapper::addTimer(const std::string& name, int64_t ms) {
    VU_LOGV("Adding name=%s, value=%ld", name.c_str(), static_cast<long>(ms));
    ensureQmetEventCreated();
    if (ujo_metric_qmet_add_timer(m_qmetEvent.get(), name.c_str(), ms) != 0) {
        VU_LOGW("Failed to add time metric");
    }
    auto event = ensureTaviraEventCreatedAndInited();
    if (event->getMetricNameAsKey()) {
        event->addTimer(name, ms);
    } else {
        event->recordGenericTimerMetrics(name, ms);
    }
}

void MetricsWrapper::addString(const std::string& name, const std::string& value) {
    VU_LOGV("Adding name=%s, value=%s", name.c_str(), value.c_str());
    ensureQmetEventCreated();
    if (ujo_metric_qmet_add_string(m_qmetEvent.get(), name.c_str(), value.c_str(), value.size()) != 0) {
        VU_LOGW("Failed to add string metric");
    }
    auto event = ensureTaviraEventCreatedAndInited();
    if (event->getMetricNameAsKey()) {
        event->addString(name, value);
    } else {
        event->recordGenericStringMetrics(name, value);
    }
}

void queueMetricSubmission(std::shared_ptr<ujoMetric_event_t> event, std::shared_ptr<TaviraMetricEvent> taviraEvent) {
    QueueExecutor& queue = recordQueue();
    if (event) {
        queue.push([event = std::move(event)] {
            if (ujo_metric_qmet_record_event(event.get(), 0) != 0) {
                VANTORUTIL_LOG_AT(UJO_LOG_WARNING, "MetricsWrapper", "queueMetricSubmission", "Failed to record QMET metric");
            }
        });
    } else {
        VU_LOGW("Can't emit a null qmet");
    }
    if (taviraEvent) {
        queue.push([taviraEvent = std::move(taviraEvent)] {
            if (!taviraEvent->recordMetrics()) {
                VANTORUTIL_LOG_AT(UJO_LOG_WARNING, "MetricsWrapper", "queueMetricSubmission", "Failed to record Tavira Wide Form metric");
            }
        });
    } else {
        VU_LOGW("Cannot emit a null tavira event");
    }
}

void countLibraryMetric(const char* source, const char* counter) {
    MetricsWrapper metrics("VantorUtil", source);
    metrics.addCounter(counter, 1);
}

ScopeTime::ScopeTime(const std::string& fileOrClass, const std::string& function)
    : ScopeTime(fileOrClass, function, nullptr) {}

ScopeTime::ScopeTime(const std::string& fileOrClass, const std::string& function, std::shared_ptr<TaskClock> clock)
    : m_fileOrClass(fileOrClass),
      m_function(function),
      m_clock(clock ? std::move(clock) : TaskClock::steady()),
      m_start(m_clock->now()) {}

ScopeTime::~ScopeTime() {
    auto elapsed = m_clock->now() - m_start;
    long long us = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    ujo_log(0, UJO_LOG_DEBUG, logging::kTag, "%s::%s - ScopeTime(us) = %lld", m_fileOrClass.c_str(), m_function.c_str(),
            us);
}

}  // namespace util
}  // namespace corvane
