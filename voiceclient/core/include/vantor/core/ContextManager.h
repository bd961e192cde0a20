/* The one store of the states of every capability of every endpoint, and
 * the broker that gathers a context for an event on request.
 *
 * Providers register per capability tag; a request asks each provider
 * that should be asked and completes once all have answered, or fails at
 * its time-out (on the multi-timer) or on a missing mandatory state. Each
 * request ends exactly once. Every update, provider query and callback
 * runs on the manager's own thread; requester and observer callbacks run
 * with no lock held. Lock order: requests before states.
 *
 * Tags are kept under their endpoint: an empty endpoint id stands for the
 * default endpoint, and a tag is filed with that id filled in, so both
 * spellings name one entry. */
#ifndef VANTOR_CORE_CONTEXT_MANAGER_H
#define VANTOR_CORE_CONTEXT_MANAGER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clientsdk/Metrics.h"
#include "clientsdk/Threading.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/Values.h"
#include "clientsdk/core/Context.h"

namespace orlinClientSDK {
namespace contextManager {

class ContextManager : public qvxCommon::sdkInterfaces::ContextManagerInterface {
public:
    using CapabilityTag = qvxCommon::qvx::CapabilityTag;
    using CapabilityState = qvxCommon::qvx::CapabilityState;
    using Token = qvxCommon::sdkInterfaces::ContextRequestToken;
    using StateRefreshPolicy = qvxCommon::sdkInterfaces::StateRefreshPolicy;
    using ContextRequestError = qvxCommon::sdkInterfaces::ContextRequestError;

    // Empty (logged) without a multi-timer; the recorder may be empty.
    static std::shared_ptr<ContextManager> create(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<qvxCommon::utils::timing::MultiTimer> multiTimer,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr);
    // Pending requests end without a callback; no time-out reaches the
    // manager afterwards.
    ~ContextManager() override;

    void setStateProvider(const CapabilityTag& stateProviderName,
                          std::shared_ptr<qvxCommon::sdkInterfaces::StateProviderInterface> stateProvider) override;
    void addStateProvider(const CapabilityTag& capabilityIdentifier,
                          std::shared_ptr<qvxCommon::sdkInterfaces::StateProviderInterface> stateProvider) override;
    void removeStateProvider(const CapabilityTag& capabilityIdentifier) override;
    qvxCommon::sdkInterfaces::SetStateResult setState(const CapabilityTag& capabilityIdentifier,
                                                      const std::string& jsonState, StateRefreshPolicy refreshPolicy,
                                                      Token stateRequestToken = 0) override;
    void reportStateChange(const CapabilityTag& capabilityIdentifier, const CapabilityState& capabilityState,
                           qvxCommon::sdkInterfaces::OrlinStateChangeCauseType cause) override;
    std::future<void> updateCapabilityStateAsync(const CapabilityTag& capabilityIdentifier,
                                                 const CapabilityState& capabilityState) override;
    void provideStateResponse(const CapabilityTag& capabilityIdentifier, const CapabilityState& capabilityState,
                              Token stateRequestToken) override;
    void provideStateUnavailableResponse(const CapabilityTag& capabilityIdentifier, Token stateRequestToken,
                                         bool isEndpointUnreachable) override;
    Token getContext(std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> contextRequester,
                     const std::string& endpointId = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(2)) override;
    Token getContextWithoutReportableStateProperties(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> contextRequester,
        const std::string& endpointId = "", std::chrono::milliseconds timeout = std::chrono::seconds(2)) override;
    void addContextManagerObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerObserverInterface> observer) override;
    void removeContextManagerObserver(
        const std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerObserverInterface>& observer) override;

private:
    struct StateEntry {
        std::shared_ptr<qvxCommon::sdkInterfaces::StateProviderInterface> stateProvider;
        qvxCommon::utils::Optional<CapabilityState> state;
        bool legacy = false;
        StateRefreshPolicy refreshPolicy = StateRefreshPolicy::ALWAYS;
    };
    struct PendingRequest {
        qvxCommon::utils::timing::MultiTimer::Token timerToken = 0;
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> requester;
        bool skipReportableProperties = false;
    };
    using Callback = std::function<void()>;
    using EndpointStates = std::unordered_map<CapabilityTag, StateEntry>;
    // When each pending capability was asked.
    using PendingCapabilities = std::unordered_map<CapabilityTag, std::chrono::steady_clock::time_point>;
    class TimeoutGate;

    ContextManager(const std::string& defaultEndpointId,
                   std::shared_ptr<qvxCommon::utils::timing::MultiTimer> multiTimer,
                   std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);

    // The tag as filed: its endpoint id, the default one when empty.
    CapabilityTag keyOf(const CapabilityTag& tag) const;
    const std::string& endpointOf(const std::string& endpointId) const;
    Token requestContext(std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> requester,
                         const std::string& endpointId, std::chrono::milliseconds timeout, bool skipReportable);
    void executeCollect(std::shared_ptr<qvxCommon::sdkInterfaces::ContextRequesterInterface> requester,
                        const std::string& endpointId, Token token, qvxCommon::utils::timing::MultiTimer::Token timer,
                        bool skipReportable);
    void executeTimeout(Token token);
    // An answer given on the manager's thread from inside `provideState`
    // during the collection of `token`: applied at once, under the locks
    // the collection holds, instead of queued behind it. False when the
    // answer comes from elsewhere.
    bool answerInCollection(const CapabilityTag& tag, const CapabilityState& state, Token token);
    // These take the tag as filed (keyOf).
    void updateCapabilityState(const CapabilityTag& key, const CapabilityState& state);
    void updateCapabilityState(const CapabilityTag& key, const std::string& jsonState, StateRefreshPolicy policy);
    // The state form with the state lock held.
    void updateCapabilityStateLocked(const CapabilityTag& key, const CapabilityState& state);
    static void storeState(StateEntry& entry, const CapabilityState& state);
    // With the requests lock held.
    Callback getContextAvailableCallbackIfReadyLocked(Token token, const std::string& endpointId);
    Callback getContextFailureCallbackLocked(Token token, ContextRequestError error);
    // Ends the request: cancels its time-out, forgets it.
    void finishRequestLocked(Token token);
    // Removes the tag from the token's pending set and records how long it
    // was asked; false when it was not pending.
    bool answeredLocked(Token token, const CapabilityTag& key);
    // "outdatedStateToken" / "capabilityNotPending" under `event`; false when refused.
    bool checkPendingLocked(Token token, const CapabilityTag& key, const char* event);
    // The pending set of `token` when it holds `key` (its entry in `asked`),
    // else none, logged under `event`.
    PendingCapabilities* pendingSetLocked(Token token, const CapabilityTag& key, const char* event,
                                          PendingCapabilities::iterator* asked);
    void recordDuration(const CapabilityTag& tag, std::chrono::steady_clock::time_point askedAt);
    void recordCounters(const std::string& activity, const std::vector<std::pair<std::string, uint64_t>>& counters);

    std::mutex m_stateMutex;
    std::unordered_map<std::string, EndpointStates> m_endpointsState;
    std::mutex m_requestsMutex;
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    std::atomic<Token> m_requestCounter{0};
    std::unordered_map<Token, PendingCapabilities> m_pendingStateRequest;
    std::unordered_map<Token, PendingRequest> m_pendingRequests;
    std::mutex m_observerMutex;
    std::list<std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerObserverInterface>> m_observers;
    const std::string m_defaultEndpointId;
    const std::shared_ptr<qvxCommon::utils::timing::MultiTimer> m_multiTimer;
    std::shared_ptr<TimeoutGate> m_gate;
    // Last: stopped first, so no task outlives the members it uses.
    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace contextManager
}  // namespace orlinClientSDK

#endif
