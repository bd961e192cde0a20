#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "statpush/Publishers.h"
#include "talkutil/Json.h"
#include "talkutil/Logger.h"

namespace qzmp {
namespace {

using commsPackage::Logger;

constexpr char kPublisherTag[] = "VeinalPublisherImpl";
constexpr char kCacheTag[] = "VeinalMetricEventCache";
constexpr char kEventTag[] = "VeinalMetricEvent";

// Writes an event's text directly, byte for byte as the JSON builder would
// print its tree (compact, members in insertion order), without a tree per
// event: batches of thousands of events are built on every flush.
class EventWriter {
public:
    static constexpr double kPlainDigitsLimit = 1e15;

    explicit EventWriter(std::string &out) : m_out(out) {}

    void open() { m_out += '{'; m_first = true; }
    void close() { m_out += '}'; m_first = false; }
    void key(const std::string &name) {
        if (!m_first) m_out += ',';
        m_first = false;
        string(name);
        m_out += ':';
    }
    void text(const std::string &name, const std::string &value) {
        key(name);
        string(value);
    }
    // `first` + `separator` + `second` as one text, written without
    // joining them first.
    void joined(const std::string &name, const std::string &first, char separator, const std::string &second) {
        key(name);
        m_out += '"';
        if (escaped(first)) {
            m_out += separator;
            escaped(second);
        }
        m_out += '"';
    }
    void null(const std::string &name) {
        key(name);
        m_out += "null";
    }
    void number(const std::string &name, double value) {
        key(name);
        appendNumber(value);
    }
    void object(const std::string &name) {
        key(name);
        open();
    }

private:
    void string(const std::string &value) {
        m_out += '"';
        escaped(value);
        m_out += '"';
    }
    // Texts end at their first NUL, as C strings in the tree would: false
    // when `value` held one.
    bool escaped(const std::string &value) {
        static const char kHex[] = "0123456789abcdef";
        const char *at = value.data();
        const char *const end = at + value.size();
        while (at != end) {
            // Characters that need no escape go in as one run.
            const char *const run = at;
            while (at != end && plain(static_cast<unsigned char>(*at))) ++at;
            m_out.append(run, static_cast<size_t>(at - run));
            if (at == end) break;
            const unsigned char c = static_cast<unsigned char>(*at++);
            if (c == '\0') return false;
            switch (c) {
            case '"': m_out += "\\\""; break;
            case '\\': m_out += "\\\\"; break;
            case '\b': m_out += "\\b"; break;
            case '\f': m_out += "\\f"; break;
            case '\n': m_out += "\\n"; break;
            case '\r': m_out += "\\r"; break;
            case '\t': m_out += "\\t"; break;
            default:
                m_out += "\\u00";
                m_out += kHex[c >> 4];
                m_out += kHex[c & 0xF];
            }
        }
        return true;
    }
    static bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }
    // 15 significant digits, or 17 when 15 do not give the value back;
    // values that are not finite print as null.
    void appendNumber(double value) {
        if (std::isnan(value) || std::isinf(value)) {
            m_out += "null";
            return;
        }
        char buffer[32];
        // Whole numbers below 1e15 come out of "%1.15g" as their plain
        // digits (and "-0" for negative zero): write them directly.
        if (std::fabs(value) < kPlainDigitsLimit && value == std::trunc(value)) {
            if (value == 0 && std::signbit(value)) {
                m_out += "-0";
                return;
            }
            char *end = buffer + sizeof buffer;
            char *at = end;
            long long whole = static_cast<long long>(value);
            unsigned long long digits = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole)
                                                  : static_cast<unsigned long long>(whole);
            do {
                *--at = static_cast<char>('0' + digits % 10);
                digits /= 10;
            } while (digits != 0);
            if (whole < 0) *--at = '-';
            m_out.append(at, static_cast<size_t>(end - at));
            return;
        }
        std::snprintf(buffer, sizeof buffer, "%1.15g", value);
        double back = 0;
        if (std::sscanf(buffer, "%lg", &back) != 1 ||
            std::fabs(back - value) > std::fmax(std::fabs(back), std::fabs(value)) * DBL_EPSILON) {
            std::snprintf(buffer, sizeof buffer, "%1.17g", value);
        }
        m_out += buffer;
    }

    std::string &m_out;
    bool m_first = true;
};

std::string writeEvent(const Metric &metric) {
    // Written in this thread's scratch text, whose room stays from one event
    // to the next, and handed out at its size: one allocation an event.
    thread_local std::string scratch;
    std::string &out = scratch;
    out.clear();
    out.reserve(256);
    EventWriter event(out);
    event.open();
    event.joined("eventType", metric.programName(), '.', metric.sourceName());
    event.object("body");
    event.text("programName", metric.programName());
    event.text("sourceName", metric.sourceName());
    event.text("priority", std::to_string(metric.getPriority()));
    event.object("destination");
    for (auto destination : metric.destinations()) {
        event.null(std::to_string(destination));
    }
    event.close();
    for (const auto &timer : metric.timers()) {
        event.number(timer.name, timer.value);
    }
    for (const auto &counter : metric.counters()) {
        event.number(counter.name, static_cast<double>(counter.value));
    }
    bool hasSessionId = false;
    bool hasSerial = false;
    for (const auto &entry : metric.metadata()) {
        event.text(entry.name, entry.value);
        hasSessionId = hasSessionId || entry.name == "sessionId";
        hasSerial = hasSerial || entry.name == "DSN";
    }
    if (!hasSessionId) {
        event.null("sessionId");
        if (Logger::isLoggable(commsPackage::LOG_LEVEL_WARN)) {
            Logger::logWarn("serializeMetric:AddingSessionIdPlaceholderToBody", kEventTag);
        }
    }
    if (!hasSerial) {
        event.null("DSN");
        if (Logger::isLoggable(commsPackage::LOG_LEVEL_WARN)) {
            Logger::logWarn("serializeMetric:AddingSessionDSNPlaceholderToBody", kEventTag);
        }
    }
    event.close();
    event.close();
    return out;
}

}  // namespace

VeinalMetricEvent::VeinalMetricEvent(const MetricPtr &metric) : m_serializedEvent(serialize(metric)) {}

std::string VeinalMetricEvent::serialize(const MetricPtr &metric) {
    const auto *record = metric ? dynamic_cast<const Metric *>(metric.get()) : nullptr;
    if (record == nullptr) {
        Logger::logError("serializeMetric:CannotGetMetric", kEventTag);
        return "";
    }
    return writeEvent(*record);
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
    addMetricEvent(VeinalMetricEvent(event));
}

void VeinalMetricEventCache::addMetricEvent(VeinalMetricEvent &&event) {
    std::lock_guard<commsPackage::CommsMutex> lock(m_lock);
    if (m_eventCount == 0) {
        // Room for a whole batch at once: it is flushed at that size.
        m_batch.reserve(static_cast<size_t>(std::max(m_maximumCacheSize, 0)) + event.text().size() + 2);
        m_batch += '[';
    } else {
        m_batch += ',';
        m_currentCacheSize += 1;
    }
    m_batch += event.text();
    ++m_eventCount;
    m_currentCacheSize += static_cast<int>(event.text().size());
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
    std::string batch = m_eventCount == 0 ? std::string("[") : std::move(m_batch);
    batch += ']';
    m_batch = std::string();
    m_eventCount = 0;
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
    return m_eventCount;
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
