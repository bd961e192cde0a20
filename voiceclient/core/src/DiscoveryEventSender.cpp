#include "vantor/core/DiscoveryEventSender.h"

#include "clientsdk/Logger.h"
#include "clientsdk/TimingUtils.h"
#include "vantor/core/DiscoveryUtils.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using qvxCommon::utils::logger::ocsdkWarn;
using qvxCommon::utils::metrics::DataPointCounterBuilder;
using qvxCommon::utils::metrics::DataPointDurationBuilder;
using qvxCommon::utils::metrics::DataPointStringBuilder;
using qvxCommon::utils::metrics::MetricEventBuilder;
namespace sdk = qvxCommon::sdkInterfaces;

constexpr size_t DiscoveryEventSender::MAX_ENDPOINTS_PER_ADD_OR_UPDATE_REPORT_EVENT;
constexpr size_t DiscoveryEventSender::MAX_ENDPOINTS_SIZE_IN_PAYLOAD;
constexpr std::chrono::milliseconds DiscoveryEventSender::EVENT_PROCESSED_WAIT;

namespace {

const char* const kTag = "DiscoveryEventSender";
const std::string kActivity = "PostConnectDiscoveryEventSender";

const char* kindName(bool addOrUpdate) {
    return addOrUpdate ? "AddOrUpdateReport" : "DeleteReport";
}

std::vector<std::string> textsOf(const std::unordered_map<std::string, std::string>& table) {
    std::vector<std::string> texts;
    texts.reserve(table.size());
    for (const auto& entry : table) texts.push_back(entry.second);
    return texts;
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

const std::vector<int>& DiscoveryEventSender::retryTable() {
    static const std::vector<int> table = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000};
    return table;
}

std::shared_ptr<DiscoveryEventSender> DiscoveryEventSender::create(
    const EndpointConfigs& addOrUpdateReportEndpoints, const EndpointConfigs& deleteReportEndpoints,
    const std::shared_ptr<sdk::AuthDelegateInterface>& authDelegate, bool waitForEventProcessed,
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>& metricRecorder, bool perAttemptMetrics,
    const std::shared_ptr<acl::SchedulerInterface>& scheduler) {
    if (addOrUpdateReportEndpoints.empty() && deleteReportEndpoints.empty()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "endpoint map empty"));
        return nullptr;
    }
    if (!authDelegate) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "invalid auth delegate"));
        return nullptr;
    }
    return std::shared_ptr<DiscoveryEventSender>(
        new DiscoveryEventSender(addOrUpdateReportEndpoints, deleteReportEndpoints, authDelegate, waitForEventProcessed,
                                 metricRecorder, perAttemptMetrics, scheduler ? scheduler : acl::createTimerScheduler()));
}

DiscoveryEventSender::DiscoveryEventSender(const EndpointConfigs& addOrUpdate, const EndpointConfigs& deletes,
                                           std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
                                           bool waitForEventProcessed,
                                           std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> recorder,
                                           bool perAttemptMetrics, std::shared_ptr<acl::SchedulerInterface> scheduler)
        : m_addOrUpdateEndpoints(addOrUpdate),
          m_deleteEndpoints(deletes),
          m_authDelegate(std::move(authDelegate)),
          m_metricRecorder(std::move(recorder)),
          m_waitForEventProcessed(waitForEventProcessed),
          m_perAttemptMetrics(perAttemptMetrics),
          m_eventProcessedWait(scheduler),
          m_retryWait(scheduler) {}

DiscoveryEventSender::~DiscoveryEventSender() {
    stop();
}

bool DiscoveryEventSender::isStopping() {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    return m_isStopping;
}

bool DiscoveryEventSender::sendDiscoveryEvents(const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    {
        std::lock_guard<std::mutex> lock(m_invokedMutex);
        if (m_isInvoked) {
            ocsdkError(LogEntry(kTag, "sendDiscoveryEventsFailed").m("sendDiscoveryEventsAlreadyInvoked"));
            return false;
        }
        m_isInvoked = true;
    }
    if (!sender) {
        ocsdkError(LogEntry(kTag, "sendDiscoveryEventsFailed").d("reason", "invalid message sender"));
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    m_authDelegate->addAuthObserver(shared_from_this());

    ocsdkInfo(LogEntry(kTag, "sendAddOrUpdateReportEvents").d("num endpoints", m_addOrUpdateEndpoints.size()));
    bool result = m_addOrUpdateEndpoints.empty() ||
                  sendReportEvents(textsOf(m_addOrUpdateEndpoints), Kind::ADD_OR_UPDATE, sender);
    if (result && !m_deleteEndpoints.empty()) {
        result = sendReportEvents(textsOf(m_deleteEndpoints), Kind::DELETE, sender);
    }
    if (m_metricRecorder) {
        auto event = MetricEventBuilder()
                         .setActivityName(kActivity)
                         .addDataPoint(DataPointDurationBuilder(since(began)).setName("time").build())
                         .addDataPoint(DataPointCounterBuilder().setName("failure").increment(result ? 0 : 1).build())
                         .addDataPoint(DataPointCounterBuilder()
                                           .setName("AddOrUpdateReport")
                                           .increment(m_counts.addOrUpdateEvents)
                                           .build())
                         .addDataPoint(DataPointCounterBuilder()
                                           .setName("AddOrUpdateReportMessages")
                                           .increment(m_counts.addOrUpdateMessages)
                                           .build())
                         .addDataPoint(
                             DataPointCounterBuilder().setName("DeleteReport").increment(m_counts.deleteEvents).build())
                         .addDataPoint(DataPointCounterBuilder()
                                           .setName("DeleteReportMessages")
                                           .increment(m_counts.deleteMessages)
                                           .build())
                         .build();
        if (event) m_metricRecorder->recordMetric(event);
    }
    if (result) reportDiscoveryStatus(Status::SUCCESS_ACCEPTED);
    m_authDelegate->removeAuthObserver(shared_from_this());
    return result;
}

bool DiscoveryEventSender::sendReportEvents(const std::vector<std::string>& texts, Kind kind,
                                            const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    std::vector<std::string> current;
    current.reserve(MAX_ENDPOINTS_PER_ADD_OR_UPDATE_REPORT_EVENT);
    size_t size = 0;
    auto& events = kind == Kind::ADD_OR_UPDATE ? m_counts.addOrUpdateEvents : m_counts.deleteEvents;
    for (const auto& text : texts) {
        const bool tooBig = size + text.size() > MAX_ENDPOINTS_SIZE_IN_PAYLOAD;
        const bool tooMany =
            kind == Kind::ADD_OR_UPDATE && current.size() >= MAX_ENDPOINTS_PER_ADD_OR_UPDATE_REPORT_EVENT;
        if (!current.empty() && (tooBig || tooMany)) {
            ++events;
            if (!sendDiscoveryEventWithRetries(current, kind, sender)) return false;
            current.clear();
            size = 0;
        }
        current.push_back(text);
        size += text.size();
    }
    ++events;
    return sendDiscoveryEventWithRetries(current, kind, sender);
}

bool DiscoveryEventSender::sendDiscoveryEventWithRetries(const std::vector<std::string>& texts, Kind kind,
                                                         const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    m_retryWait.reset();
    const auto began = std::chrono::steady_clock::now();
    const qvxCommon::utils::RetryTimer retryTimer(retryTable());
    auto& messages = kind == Kind::ADD_OR_UPDATE ? m_counts.addOrUpdateMessages : m_counts.deleteMessages;
    bool result = false;
    for (int retry = 0;; ++retry) {
        if (isStopping()) break;
        ++messages;
        const std::string token = getAuthToken();
        if (token.empty()) {
            ocsdkError(LogEntry(kTag, "sendDiscoveryEventWithRetriesFailed").d("reason", "empty auth token"));
            break;
        }
        const auto attemptBegan = std::chrono::steady_clock::now();
        std::string event;
        if (kind == Kind::ADD_OR_UPDATE) {
            auto built = utils::getAddOrUpdateReportEventJson(texts, token);
            std::lock_guard<std::mutex> lock(m_requestMutex);
            event = std::move(built.first);
            m_currentEventCorrelationToken = std::move(built.second);
        } else {
            event = utils::getDeleteReportEventJson(texts, token);
        }
        const Status status = sendDiscoveryEvent(event, kind, sender);
        if (m_perAttemptMetrics) recordAttempt(kind, retry, status, since(attemptBegan));
        if (status == Status::SUCCESS_ACCEPTED) {
            result = true;
            break;
        }
        if (status == Status::CLIENT_ERROR_BAD_REQUEST) {
            reportDiscoveryStatus(status);
            break;
        }
        if (status == Status::INVALID_AUTH) {
            m_authDelegate->onAuthFailure(token);
            reportDiscoveryStatus(status);
            break;
        }
        reportDiscoveryStatus(status);
        if (m_retryWait.wait(retryTimer.calculateTimeToRetry(retry))) break;
    }
    if (m_metricRecorder) {
        auto metric = MetricEventBuilder()
                          .setActivityName(kActivity + "-" + kindName(kind == Kind::ADD_OR_UPDATE))
                          .addDataPoint(DataPointDurationBuilder(since(began)).setName("time").build())
                          .addDataPoint(DataPointCounterBuilder().setName("failure").increment(result ? 0 : 1).build())
                          .build();
        if (metric) m_metricRecorder->recordMetric(metric);
    }
    return result;
}

DiscoveryEventSender::Status DiscoveryEventSender::sendDiscoveryEvent(
    const std::string& event, Kind kind, const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    ocsdkInfo(LogEntry(kTag, "sendDiscoveryEvent"));
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_eventProcessedWait.reset();
        m_currentRequest = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(event);
        request = m_currentRequest;
        m_eventProcessed = false;
        m_sentAt = std::chrono::steady_clock::now();
        // A stop that came before this request was made cannot reach it.
        if (m_isStopping) return Status::CANCELED;
    }
    sender->sendMessage(request);
    Status status = request->waitForCompletion();
    if (status != Status::SUCCESS_ACCEPTED || kind != Kind::ADD_OR_UPDATE || !m_waitForEventProcessed) return status;
    m_eventProcessedWait.wait(EVENT_PROCESSED_WAIT);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (m_isStopping) {
        ocsdkError(LogEntry(kTag, "sendDiscoveryEventFailed").d("reason", "Stop signal received"));
        return Status::CANCELED;
    }
    if (!m_eventProcessed) {
        ocsdkError(LogEntry(kTag, "sendDiscoveryEventFailed").d("reason", "Timeout on waiting for Event Processed Directive"));
        return Status::TIMEDOUT;
    }
    return status;
}

void DiscoveryEventSender::onOrlinEventProcessedReceived(const std::string& eventCorrelationToken) {
    bool match = false;
    bool processed = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        match = !eventCorrelationToken.empty() && eventCorrelationToken == m_currentEventCorrelationToken;
        m_eventProcessed = match && !m_isStopping;
        processed = m_eventProcessed;
        delay = since(m_sentAt);
    }
    if (!match) {
        ocsdkWarn(LogEntry(kTag, "onOrlinEventProcessedReceived").m("invalid event correlation token received"));
    }
    if (processed) m_eventProcessedWait.wakeUp();
    if (!m_perAttemptMetrics || !m_metricRecorder) return;
    MetricEventBuilder builder;
    builder.setActivityName(kActivity + "-EventProcessed");
    if (match) builder.addDataPoint(DataPointStringBuilder().setName("delay").setValue(std::to_string(delay.count())).build());
    builder.addDataPoint(
        DataPointCounterBuilder().setName(!match ? "BAD_TOKEN" : processed ? "SUCCESS" : "SHUTDOWN").increment(1).build());
    if (auto metric = builder.build()) m_metricRecorder->recordMetric(metric);
}

void DiscoveryEventSender::recordAttempt(Kind kind, int retry, Status status, std::chrono::milliseconds duration) {
    if (!m_metricRecorder) return;
    const std::string prefix = retry == 0 ? "i." : "r.";
    MetricEventBuilder builder;
    builder.setActivityName(kActivity + "-" + kindName(kind == Kind::ADD_OR_UPDATE))
        .addDataPoint(DataPointDurationBuilder(duration).setName(prefix + "time").build())
        .addDataPoint(DataPointCounterBuilder()
                          .setName(prefix + "failure")
                          .increment(status == Status::SUCCESS_ACCEPTED ? 0 : 1)
                          .build())
        .addDataPoint(
            DataPointCounterBuilder().setName(prefix + "status." + sdk::statusToString(status)).increment(1).build());
    if (retry > 0) {
        builder.addDataPoint(DataPointCounterBuilder().setName("r.cnt").increment(static_cast<uint64_t>(retry)).build());
    }
    if (auto metric = builder.build()) m_metricRecorder->recordMetric(metric);
}

void DiscoveryEventSender::reportDiscoveryStatus(Status status) {
    ocsdkInfo(LogEntry(kTag, "reportDiscoveryStatus").d("status", sdk::statusToString(status)));
    std::shared_ptr<sdk::DiscoveryStatusObserverInterface> observer;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        observer = m_observer;
    }
    if (!observer) return;
    if (status == Status::SUCCESS_ACCEPTED) {
        observer->onDiscoveryCompleted(m_addOrUpdateEndpoints, m_deleteEndpoints);
    } else {
        observer->onDiscoveryFailure(status);
    }
}

std::string DiscoveryEventSender::getAuthToken() {
    {
        std::unique_lock<std::mutex> lock(m_authMutex);
        m_authChanged.wait(lock, [this] { return isStopping() || m_authState == State::REFRESHED; });
        if (isStopping()) return "";
    }
    return m_authDelegate->getAuthToken();
}

void DiscoveryEventSender::onAuthStateChange(State newState, Error) {
    std::lock_guard<std::mutex> lock(m_authMutex);
    m_authState = newState;
    if (newState == State::REFRESHED) m_authChanged.notify_all();
}

void DiscoveryEventSender::stop() {
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_isStopping) return;
        m_isStopping = true;
        request = m_currentRequest;
    }
    if (request) request->shutdown();
    {
        std::lock_guard<std::mutex> lock(m_authMutex);
        m_authChanged.notify_all();
    }
    m_eventProcessedWait.wakeUp();
    m_retryWait.wakeUp();
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observer.reset();
}

void DiscoveryEventSender::addDiscoveryObserver(const std::shared_ptr<sdk::DiscoveryStatusObserverInterface>& observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "addDiscoveryObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observer = observer;
}

void DiscoveryEventSender::removeDiscoveryObserver(
    const std::shared_ptr<sdk::DiscoveryStatusObserverInterface>& observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "removeDiscoveryObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (m_observer == observer) {
        m_observer.reset();
    } else {
        ocsdkError(LogEntry(kTag, "removeObserverFailed").d("reason", "observer not found"));
    }
}

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK
