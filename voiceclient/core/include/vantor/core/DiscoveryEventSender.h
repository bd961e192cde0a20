/* One publication of endpoint configurations: the endpoints to add or
 * update go out in "AddOrUpdateReport" events (at most 300 endpoints and
 * 251,904 bytes of endpoint texts each, every one confirmed by an
 * EventProcessed directive carrying its event correlation token within
 * 2 s), then the endpoints to delete in "DeleteReport" events (the same
 * byte limit). Each event carries the bearer token of the current
 * authorisation; failed events are retried along the retry table without
 * limit, except CLIENT_ERROR_BAD_REQUEST and INVALID_AUTH, which end the
 * publication. One observer hears the outcome. A sender is used for one
 * `sendDiscoveryEvents` and may be stopped from any thread. Its waits (the
 * retry delays and the EventProcessed wait) run on the scheduler it is
 * given: the clock seam. */
#ifndef VANTOR_CORE_DISCOVERY_EVENT_SENDER_H
#define VANTOR_CORE_DISCOVERY_EVENT_SENDER_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/cloud/Scheduler.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Messaging.h"
#include "clientsdk/core/Registration.h"
#include "vantor/core/ScheduledWaitEvent.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

class DiscoveryEventSenderInterface : public qvxCommon::sdkInterfaces::OrlinEventProcessedObserverInterface {
public:
    virtual bool sendDiscoveryEvents(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender) = 0;
    virtual void stop() = 0;
    virtual void addDiscoveryObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface>& observer) = 0;
    virtual void removeDiscoveryObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface>& observer) = 0;
};

class DiscoveryEventSender : public DiscoveryEventSenderInterface,
                             public qvxCommon::sdkInterfaces::AuthObserverInterface,
                             public std::enable_shared_from_this<DiscoveryEventSender> {
public:
    using EndpointConfigs = std::unordered_map<std::string, std::string>;
    using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
    static constexpr size_t MAX_ENDPOINTS_PER_ADD_OR_UPDATE_REPORT_EVENT = 300;
    static constexpr size_t MAX_ENDPOINTS_SIZE_IN_PAYLOAD = 251904;
    static constexpr std::chrono::milliseconds EVENT_PROCESSED_WAIT{2000};
    static const std::vector<int>& retryTable();

    // Empty (logged) when both tables are empty or without an auth
    // delegate. The recorder may be empty; an empty scheduler is a timer
    // scheduler of the sender's own.
    static std::shared_ptr<DiscoveryEventSender> create(
        const EndpointConfigs& addOrUpdateReportEndpoints, const EndpointConfigs& deleteReportEndpoints,
        const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface>& authDelegate,
        bool waitForEventProcessed = true,
        const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>& metricRecorder = nullptr,
        bool perAttemptMetrics = false, const std::shared_ptr<acl::SchedulerInterface>& scheduler = nullptr);
    ~DiscoveryEventSender() override;

    void onOrlinEventProcessedReceived(const std::string& eventCorrelationToken) override;
    // Blocks the caller for the whole publication; once per sender.
    bool sendDiscoveryEvents(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender) override;
    void stop() override;
    void addDiscoveryObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface>& observer) override;
    void removeDiscoveryObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface>& observer) override;
    void onAuthStateChange(State newState, Error error) override;

private:
    enum class Kind { ADD_OR_UPDATE, DELETE };
    struct Counts {
        uint64_t addOrUpdateEvents = 0, addOrUpdateMessages = 0, deleteEvents = 0, deleteMessages = 0;
    };
    DiscoveryEventSender(const EndpointConfigs& addOrUpdate, const EndpointConfigs& deletes,
                         std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
                         bool waitForEventProcessed,
                         std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                         bool perAttemptMetrics, std::shared_ptr<acl::SchedulerInterface> scheduler);
    bool sendReportEvents(const std::vector<std::string>& texts, Kind kind,
                          const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender);
    bool sendDiscoveryEventWithRetries(const std::vector<std::string>& texts, Kind kind,
                                       const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender);
    Status sendDiscoveryEvent(const std::string& event, Kind kind,
                              const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender);
    void reportDiscoveryStatus(Status status);
    std::string getAuthToken();
    bool isStopping();
    void recordAttempt(Kind kind, int retry, Status status, std::chrono::milliseconds duration);

    const EndpointConfigs m_addOrUpdateEndpoints;
    const EndpointConfigs m_deleteEndpoints;
    const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> m_authDelegate;
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    const bool m_waitForEventProcessed;
    const bool m_perAttemptMetrics;

    std::mutex m_authMutex;
    std::condition_variable m_authChanged;
    State m_authState = State::UNINITIALIZED;

    // Guards the stopping flag, the request, the correlation token, the
    // event-processed flag and the send time.
    std::mutex m_requestMutex;
    bool m_isStopping = false;
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_currentRequest;
    std::string m_currentEventCorrelationToken;
    bool m_eventProcessed = false;
    std::chrono::steady_clock::time_point m_sentAt;

    vantor::core::ScheduledWaitEvent m_eventProcessedWait;
    vantor::core::ScheduledWaitEvent m_retryWait;

    std::mutex m_observerMutex;
    std::shared_ptr<qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface> m_observer;

    std::mutex m_invokedMutex;
    bool m_isInvoked = false;
    Counts m_counts;
};

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

#endif
