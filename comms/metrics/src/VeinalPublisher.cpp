#include <utility>

#include "statpush/Publishers.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace qzmp {
namespace {

using commsPackage::JsonBuilder;
using commsPackage::Logger;

const std::string kPublisherTag = "VeinalPublisherImpl";
const std::string kCacheTag = "VeinalMetricEventCache";
const std::string kEventTag = "VeinalMetricEvent";

// Builds the event tree; null (after logging) on the first failed step.
cJSON *buildEvent(const Metric &metric) {
    auto fail = [](cJSON *tree, const char *message) -> cJSON * {
        Logger::logError(message, kEventTag);
        JsonBuilder::deleteJson(tree);
        return nullptr;
    };
    cJSON *event = JsonBuilder::createObject();
    if (event == nullptr) {
        return fail(nullptr, "serializeMetric:ErrorCreatingObjectForEvent");
    }
    if (!JsonBuilder::addKeyValue(event, "eventType", metric.getProgramName() + "." + metric.getSourceName())) {
        return fail(event, "serializeMetric:FailedToAddEventType");
    }
    cJSON *body = JsonBuilder::createObject();
    if (body == nullptr) {
        return fail(event, "serializeMetric:ErrorCreatingObjectForBody");
    }
    if (!JsonBuilder::addObject(event, "body", body)) {
        JsonBuilder::deleteJson(body);
        return fail(event, "serializeMetric:ErrorAddingBodyToEvent");
    }
    if (!JsonBuilder::addKeyValue(body, "programName", metric.getProgramName())) {
        return fail(event, "serializeMetric:ErrorAddingProgramNameToBody");
    }
    if (!JsonBuilder::addKeyValue(body, "sourceName", metric.getSourceName())) {
        return fail(event, "serializeMetric:ErrorAddingSourceNameToBody");
    }
    if (!JsonBuilder::addKeyValue(body, "priority", std::to_string(metric.getPriority()))) {
        return fail(event, "serializeMetric:ErrorAddingPriorityNameToBody");
    }
    cJSON *destinations = JsonBuilder::createObject();
    if (destinations == nullptr) {
        return fail(event, "serializeMetric:ErrorCreatingObjectForDestinations");
    }
    for (auto destination : metric.destinations()) {
        if (!JsonBuilder::addNull(destinations, std::to_string(destination))) {
            JsonBuilder::deleteJson(destinations);
            return fail(event, "serializeMetric:ErrorAddingDestinationToDestinations");
        }
    }
    if (!JsonBuilder::addObject(body, "destination", destinations)) {
        JsonBuilder::deleteJson(destinations);
        return fail(event, "serializeMetric:ErrorAddingDestinationsToBody");
    }
    for (const auto &timer : metric.timers()) {
        if (!JsonBuilder::addKeyValue(body, timer.name, timer.value)) {
            return fail(event, "serializeMetric:ErrorAddingTimersToBody");
        }
    }
    for (const auto &counter : metric.counters()) {
        if (!JsonBuilder::addKeyValue(body, counter.name, static_cast<double>(counter.value))) {
            return fail(event, "serializeMetric:ErrorAddingCountersToBody");
        }
    }
    bool hasSessionId = false;
    bool hasSerial = false;
    for (const auto &entry : metric.metadata()) {
        if (!JsonBuilder::addKeyValue(body, entry.name, entry.value)) {
            return fail(event, "serializeMetric:ErrorAddingMetadataToBody");
        }
        hasSessionId = hasSessionId || entry.name == "sessionId";
        hasSerial = hasSerial || entry.name == "DSN";
    }
    if (!hasSessionId) {
        if (!JsonBuilder::addNull(body, "sessionId")) {
            return fail(event, "serializeMetric:ErrorAddingSessionIdPlaceholderToBody");
        }
        if (Logger::isLoggable(commsPackage::LOG_LEVEL_WARN)) {
            Logger::logWarn("serializeMetric:AddingSessionIdPlaceholderToBody", kEventTag);
        }
    }
    if (!hasSerial) {
        if (!JsonBuilder::addNull(body, "DSN")) {
            return fail(event, "serializeMetric:ErrorAddingSessionDSNPlaceholderToBody");
        }
        if (Logger::isLoggable(commsPackage::LOG_LEVEL_WARN)) {
            Logger::logWarn("serializeMetric:AddingSessionDSNPlaceholderToBody", kEventTag);
        }
    }
    return event;
}

}  // namespace

VeinalMetricEvent::VeinalMetricEvent(const MetricPtr &metric) : m_serializedEvent(serialize(metric)) {}

std::string VeinalMetricEvent::serialize(const MetricPtr &metric) {
    const auto *record = metric ? dynamic_cast<const Metric *>(metric.get()) : nullptr;
    if (record == nullptr) {
        Logger::logError("serializeMetric:CannotGetMetric", kEventTag);
        return "";
    }
    cJSON *event = buildEvent(*record);
    if (event == nullptr) {
        return "";
    }
    std::string text = JsonBuilder::serialize(event);
    JsonBuilder::deleteJson(event);
    return text;
}

VeinalMetricEventCache::VeinalMetricEventCache(int maximumCacheSize, int flushPeriodMilliseconds)
    : m_maximumCacheSize(maximumCacheSize), m_flushPeriodMilliseconds(static_cast<uint32_t>(flushPeriodMilliseconds)),
      m_timeLastFlush(commsPackage::Timer::getCurrentTime()), m_lock(kCacheTag) {
    Logger::logInfo("VeinalMetricEventCache: Initializing VeinalMetricEventCache.", kCacheTag);
}

VeinalMetricEventCache::~VeinalMetricEventCache() {
    Logger::logInfo("VeinalMetricEventCache: Destroying VeinalMetricEventCache.", kCacheTag);
}

void VeinalMetricEventCache::addMetricEvent(const VeinalMetricEvent &event) {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    m_events.push_back(event);
    if (m_events.size() >= 2) {
        m_currentCacheSize += 1;
    }
    m_currentCacheSize += static_cast<int>(m_events.back().text().size());
}

bool VeinalMetricEventCache::shouldFlush() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    if (m_currentCacheSize >= m_maximumCacheSize) {
        return true;
    }
    return commsPackage::Timer::getCurrentTime() - m_timeLastFlush > m_flushPeriodMilliseconds;
}

std::string VeinalMetricEventCache::flush() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    Logger::logInfo("VeinalMetricEventCache: Flushing VeinalMetricEventCache.", kCacheTag);
    std::string batch = serialize(m_events);
    m_events.clear();
    m_timeLastFlush = commsPackage::Timer::getCurrentTime();
    m_currentCacheSize = 2;
    return batch;
}

std::string VeinalMetricEventCache::serialize(const std::deque<VeinalMetricEvent> &events) {
    size_t total = 2;
    for (const auto &event : events) {
        total += event.text().size() + 1;
    }
    std::string text;
    text.reserve(total);
    text += '[';
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += events[i].text();
    }
    text += ']';
    return text;
}

uint64_t VeinalMetricEventCache::getTimeLastFlush() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    return m_timeLastFlush;
}

int VeinalMetricEventCache::getCurrentCacheSize() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    return m_currentCacheSize;
}

size_t VeinalMetricEventCache::getNumCachedEvents() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    return m_events.size();
}

VeinalPublisherImpl::VeinalPublisherImpl(const VeinalConfiguration &config)
    : m_maxPayloadSize(config.maxPayloadSize), m_flushPeriodMilliseconds(config.flushPeriodMilliseconds),
      m_endpoint(static_cast<VeinalIngestionClient::Endpoint>(config.endpoint)) {
    Logger::logInfo("Creating VeinalPublisherImpl.", kPublisherTag);
}

VeinalPublisherImpl::~VeinalPublisherImpl() {
    if (m_state == READY) {
        shutdown();  // never leave a timer pointing at a deleted publisher
    }
    Logger::logInfo("Destroying VeinalPublisherImpl.", kPublisherTag);
}

bool VeinalPublisherImpl::init() {
    Logger::logInfo("Initializing VeinalPublisherImpl.", kPublisherTag);
    if (m_state == READY) {
        return true;
    }
    m_executor = new commsPackage::Executor();
    m_cache = new VeinalMetricEventCache(m_maxPayloadSize, static_cast<int>(m_flushPeriodMilliseconds));
    m_state = READY;
    m_ingestionClient = new VeinalIngestionClient(m_endpoint);
    initializeVeinalFlushTimer();
    return true;
}

void VeinalPublisherImpl::initializeVeinalFlushTimer() {
    Logger::logInfo("initializeVeinalFlushTimer", kPublisherTag);
    void *pending;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        pending = std::exchange(m_flushTimer, nullptr);
    }
    // Outside the lock: cancelling waits for an expiry that is running,
    // and the expiry takes the lock.
    if (pending != nullptr) {
        Logger::logWarn("initializeVeinalFlushTimer: timer already active. Canceling existing", kPublisherTag);
        commsPackage::Timer::cancelTimer(pending);
    }
    std::lock_guard<std::mutex> lock(m_timerMutex);
    if (m_state != READY) {
        return;  // shut down meanwhile: no timer may outlive the publisher
    }
    m_flushTimer = commsPackage::Timer::setTimer("VeinalFlushTimer", m_flushPeriodMilliseconds, this,
                                                 &VeinalPublisherImpl::handleVeinalFlushTimerExpiry);
}

void VeinalPublisherImpl::handleVeinalFlushTimerExpiry() {
    Logger::logInfo("handleStatsTimerExpiry", kPublisherTag);
    std::lock_guard<std::mutex> lock(m_timerMutex);
    if (m_state != READY) {
        return;
    }
    m_executor->submit("VeinalPublisherImpl::handleVeinalFlushTimerExpiry", this,
                       &VeinalPublisherImpl::executeVeinalFlushTimerExpiry);
}

void VeinalPublisherImpl::executeVeinalFlushTimerExpiry() {
    Logger::logInfo("executeVeinalFlushTimerExpiry", kPublisherTag);
    if (m_state != READY) {
        return;
    }
    if (m_cache->getNumCachedEvents() > 0 &&
        commsPackage::Timer::getCurrentTime() - m_cache->getTimeLastFlush() > m_cache->getFlushPeriodMilliseconds()) {
        m_ingestionClient->uploadMetrics(m_cache->flush());
    }
    {
        // The timer that brought us here has fired and is gone.
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_flushTimer = nullptr;
    }
    initializeVeinalFlushTimer();
}

void VeinalPublisherImpl::executePublishToVeinal(std::string payload) { m_ingestionClient->uploadMetrics(payload); }

void VeinalPublisherImpl::recordMetric(MetricPtr metric) {
    metric->addMetadata("DeviceTimeStamp", std::to_string(commsPackage::Timer::getCurrentTime()));
    m_cache->addMetricEvent(VeinalMetricEvent(metric));
    if (m_cache->shouldFlush()) {
        m_executor->submit("VeinalPublisherImpl::executePublishToVeinal", this,
                           &VeinalPublisherImpl::executePublishToVeinal, m_cache->flush());
    }
}

bool VeinalPublisherImpl::shutdown() {
    Logger::logInfo("Shutting down VeinalPublisherImpl.", kPublisherTag);
    if (m_state != READY) {
        m_state = SHUT_DOWN;
        return true;
    }
    void *timer;
    {
        // Under the timer lock: an expiry running now either queued its
        // task already (which then sees the state) or queues nothing.
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_state = SHUT_DOWN;
        timer = std::exchange(m_flushTimer, nullptr);
    }
    // Outside the lock: cancelling waits for an expiry that is running.
    if (timer != nullptr) {
        commsPackage::Timer::cancelTimer(timer);
    }
    if (m_cache->getNumCachedEvents() > 0) {
        m_executor->submit("VeinalPublisherImpl::executePublishToVeinal", this,
                           &VeinalPublisherImpl::executePublishToVeinal, m_cache->flush());
    }
    delete m_cache;
    m_cache = nullptr;
    m_executor->flushTasks();
    m_executor->shutdown();
    delete m_executor;
    m_executor = nullptr;
    delete m_ingestionClient;
    m_ingestionClient = nullptr;
    return true;
}

}  // namespace qzmp
