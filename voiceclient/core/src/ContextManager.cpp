#include "vantor/core/ContextManager.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace contextManager {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using qvxCommon::utils::logger::ocsdkWarn;
using qvxCommon::utils::metrics::DataPointCounterBuilder;
using qvxCommon::utils::metrics::DataPointDurationBuilder;
using qvxCommon::utils::metrics::MetricEventBuilder;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kTag = "ContextManager";
const std::string kMetricPrefix = "CONTEXT_MANAGER-";
const std::string kFetchActivity = kMetricPrefix + "CONTEXT_FETCH";
const std::string kTimeoutCounterPrefix = "ERROR.StateProviderTimeout.";
const std::string kDurationPrefix = "StateProviderRequestDuration.";

const char* errorName(ContextManager::ContextRequestError error) {
    switch (error) {
        case ContextManager::ContextRequestError::STATE_PROVIDER_TIMEDOUT:
            return "STATE_PROVIDER_TIMEDOUT";
        case ContextManager::ContextRequestError::BUILD_CONTEXT_ERROR:
            return "BUILD_CONTEXT_ERROR";
        case ContextManager::ContextRequestError::ENDPOINT_UNREACHABLE:
            return "ENDPOINT_UNREACHABLE";
    }
    return "UNKNOWN";
}

void nothing() {}

// The collection running on this thread, if any: a provider that answers
// from inside `provideState` finds its request here. The endpoint id is
// that of the answer that last left the request with nothing pending:
// the context is reported under it, as when the answers were queued.
struct Collection {
    const void* manager = nullptr;
    uint64_t token = 0;
    void* table = nullptr;  // the endpoint's states being asked
    void* pending = nullptr;  // the request's pending set
    // The entry whose provider is being asked: it enters the pending set
    // only when provideState returns without its answer.
    void* asking = nullptr;
    bool askingAnswered = false;
    std::chrono::steady_clock::time_point askedAt;
    bool logUpdates = false;      // looked up once for the whole collection
    bool answered = false;
    std::string answerEndpointId;
};
thread_local Collection tCollection;

// Marks this thread's collection for its duration.
class CollectionScope {
public:
    CollectionScope(const void* manager, uint64_t token, void* table, void* pending) {
        tCollection.manager = manager;
        tCollection.token = token;
        tCollection.table = table;
        tCollection.pending = pending;
        tCollection.asking = nullptr;
        tCollection.logUpdates = qvxCommon::utils::logger::Logger::wouldLog(qvxCommon::utils::logger::Level::INFO);
        tCollection.answered = false;
    }
    ~CollectionScope() { tCollection.manager = nullptr; }
    CollectionScope(const CollectionScope&) = delete;
    CollectionScope& operator=(const CollectionScope&) = delete;
};

// Built only when it would be written: every state update logs it.
void logStateUpdate() {
    if (qvxCommon::utils::logger::Logger::wouldLog(qvxCommon::utils::logger::Level::INFO)) {
        ocsdkInfo(LogEntry(kTag, "updateCapabilityState"));
    }
}

}  // namespace

/* Lets the multi-timer's tasks reach the manager only while it lives: a
 * task posts its time-out step under the gate's lock, and the destructor
 * closes the gate under the same lock before anything is torn down. A
 * request takes the lock too while it submits its time-out and queues its
 * collection, so the time-out step always comes after the collection. */
class ContextManager::TimeoutGate {
public:
    explicit TimeoutGate(ContextManager* manager) : m_manager(manager) {}
    std::mutex& mutex() { return m_mutex; }
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manager = nullptr;
    }
    void timedOut(Token token) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_manager) return;
        ContextManager* manager = m_manager;
        manager->m_executor.execute([manager, token] { manager->executeTimeout(token); });
    }

private:
    std::mutex m_mutex;
    ContextManager* m_manager;
};

std::shared_ptr<ContextManager> ContextManager::create(
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<qvxCommon::utils::timing::MultiTimer> multiTimer,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder) {
    if (!multiTimer) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullMultiTimer"));
        return nullptr;
    }
    if (!deviceInfo) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullDeviceInfo"));
        return nullptr;
    }
    return std::shared_ptr<ContextManager>(
        new ContextManager(deviceInfo->getDefaultEndpointId(), std::move(multiTimer), std::move(metricRecorder)));
}

ContextManager::ContextManager(const std::string& defaultEndpointId,
                               std::shared_ptr<qvxCommon::utils::timing::MultiTimer> multiTimer,
                               std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder)
    : m_metricRecorder(std::move(metricRecorder)),
      m_defaultEndpointId(defaultEndpointId),
      m_multiTimer(std::move(multiTimer)),
      m_gate(std::make_shared<TimeoutGate>(this)) {}

ContextManager::~ContextManager() {
    m_gate->close();
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        for (const auto& request : m_pendingRequests) m_multiTimer->cancelTask(request.second.timerToken);
    }
    m_executor.shutdown();
    std::lock_guard<std::mutex> lock(m_requestsMutex);
    m_pendingRequests.clear();
    m_pendingStateRequest.clear();
    std::lock_guard<std::mutex> observers(m_observerMutex);
    m_observers.clear();
}

const std::string& ContextManager::endpointOf(const std::string& endpointId) const {
    return endpointId.empty() ? m_defaultEndpointId : endpointId;
}

ContextManager::CapabilityTag ContextManager::keyOf(const CapabilityTag& tag) const {
    CapabilityTag key = tag;
    key.endpointId = endpointOf(tag.endpointId);
    return key;
}

void ContextManager::setStateProvider(const CapabilityTag& stateProviderName,
                                      std::shared_ptr<sdk::StateProviderInterface> stateProvider) {
    if (stateProvider) {
        addStateProvider(stateProviderName, std::move(stateProvider));
    } else {
        removeStateProvider(stateProviderName);
    }
}

void ContextManager::addStateProvider(const CapabilityTag& capabilityIdentifier,
                                      std::shared_ptr<sdk::StateProviderInterface> stateProvider) {
    if (!stateProvider) {
        ocsdkError(LogEntry(kTag, "addStateProviderFailed").d("reason", "nullStateProvider"));
        return;
    }
    const auto key = keyOf(capabilityIdentifier);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    StateEntry entry;
    entry.stateProvider = std::move(stateProvider);
    m_endpointsState[key.endpointId][key] = std::move(entry);
}

void ContextManager::removeStateProvider(const CapabilityTag& capabilityIdentifier) {
    const auto key = keyOf(capabilityIdentifier);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const auto endpoint = m_endpointsState.find(key.endpointId);
    if (endpoint != m_endpointsState.end()) endpoint->second.erase(key);
}

void ContextManager::updateCapabilityState(const CapabilityTag& key, const CapabilityState& state) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    updateCapabilityStateLocked(key, state);
}

void ContextManager::updateCapabilityStateLocked(const CapabilityTag& key, const CapabilityState& state) {
    logStateUpdate();
    storeState(m_endpointsState[key.endpointId][key], state);
}

void ContextManager::storeState(StateEntry& entry, const CapabilityState& state) {
    // Replaced whole but for the provider.
    entry.state.set(state);  // one copy: the state's time text is on the heap
    entry.legacy = false;
    entry.refreshPolicy = StateRefreshPolicy::ALWAYS;
}

void ContextManager::updateCapabilityState(const CapabilityTag& key, const std::string& jsonState,
                                           StateRefreshPolicy policy) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    logStateUpdate();
    auto& entry = m_endpointsState[key.endpointId][key];
    entry.state = jsonState.empty() ? qvxCommon::utils::Optional<CapabilityState>()
                                    : CapabilityState(jsonState, qvxCommon::utils::timing::TimePoint::now(), 0);
    entry.legacy = true;
    entry.refreshPolicy = policy;
}

sdk::SetStateResult ContextManager::setState(const CapabilityTag& capabilityIdentifier, const std::string& jsonState,
                                             StateRefreshPolicy refreshPolicy, Token stateRequestToken) {
    const auto key = keyOf(capabilityIdentifier);
    if (stateRequestToken == 0) {
        m_executor.execute(
            [this, key, jsonState, refreshPolicy] { updateCapabilityState(key, jsonState, refreshPolicy); });
        return sdk::SetStateResult::SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        const auto pending = m_pendingStateRequest.find(stateRequestToken);
        if (pending == m_pendingStateRequest.end()) {
            ocsdkError(
                LogEntry(kTag, "setStateFailed").d("reason", "outdatedStateToken").d("token", stateRequestToken));
            return sdk::SetStateResult::STATE_TOKEN_OUTDATED;
        }
        if (!pending->second.count(key)) {
            ocsdkError(
                LogEntry(kTag, "setStateFailed").d("reason", "capabilityNotPending").d("token", stateRequestToken));
            return sdk::SetStateResult::STATE_PROVIDER_NOT_REGISTERED;
        }
    }
    m_executor.execute([this, capabilityIdentifier, key, jsonState, refreshPolicy, stateRequestToken] {
        updateCapabilityState(key, jsonState, refreshPolicy);
        Callback callback;
        if (refreshPolicy == StateRefreshPolicy::ALWAYS && jsonState.empty()) {
            ocsdkError(LogEntry(kTag, "setStateFailed")
                           .d("missingState", capabilityIdentifier.nameSpace + "::" + capabilityIdentifier.name));
            std::lock_guard<std::mutex> lock(m_requestsMutex);
            callback = getContextFailureCallbackLocked(stateRequestToken, ContextRequestError::BUILD_CONTEXT_ERROR);
        } else {
            std::lock_guard<std::mutex> lock(m_requestsMutex);
            answeredLocked(stateRequestToken, key);
            callback = getContextAvailableCallbackIfReadyLocked(stateRequestToken, capabilityIdentifier.endpointId);
        }
        callback();
    });
    return sdk::SetStateResult::SUCCESS;
}

void ContextManager::reportStateChange(const CapabilityTag& capabilityIdentifier,
                                       const CapabilityState& capabilityState, sdk::OrlinStateChangeCauseType cause) {
    m_executor.execute([this, capabilityIdentifier, capabilityState, cause] {
        updateCapabilityState(keyOf(capabilityIdentifier), capabilityState);
        std::list<std::shared_ptr<sdk::ContextManagerObserverInterface>> observers;
        {
            std::lock_guard<std::mutex> lock(m_observerMutex);
            observers = m_observers;
        }
        for (const auto& observer : observers) observer->onStateChanged(capabilityIdentifier, capabilityState, cause);
    });
}

std::future<void> ContextManager::updateCapabilityStateAsync(const CapabilityTag& capabilityIdentifier,
                                                             const CapabilityState& capabilityState) {
    auto stored = std::make_shared<std::promise<void>>();
    auto future = stored->get_future();
    m_executor.execute([this, capabilityIdentifier, capabilityState, stored] {
        updateCapabilityState(keyOf(capabilityIdentifier), capabilityState);
        stored->set_value();
    });
    return future;
}

ContextManager::PendingCapabilities* ContextManager::pendingSetLocked(Token token, const CapabilityTag& key,
                                                                       const char* event,
                                                                       PendingCapabilities::iterator* asked) {
    const auto pending = m_pendingStateRequest.find(token);
    if (pending == m_pendingStateRequest.end()) {
        ocsdkError(LogEntry(kTag, event).d("reason", "outdatedStateToken").d("token", token));
        return nullptr;
    }
    const auto found = pending->second.find(key);
    if (found == pending->second.end()) {
        ocsdkError(LogEntry(kTag, event).d("reason", "capabilityNotPending").d("token", token));
        return nullptr;
    }
    if (asked) *asked = found;
    return &pending->second;
}

bool ContextManager::checkPendingLocked(Token token, const CapabilityTag& key, const char* event) {
    return pendingSetLocked(token, key, event, nullptr) != nullptr;
}

void ContextManager::provideStateResponse(const CapabilityTag& capabilityIdentifier,
                                          const CapabilityState& capabilityState, Token stateRequestToken) {
    if (answerInCollection(capabilityIdentifier, capabilityState, stateRequestToken)) return;
    // Every provider answers each request: the hand-off carries the key made
    // once, and the answer finds its pending entry once.
    m_executor.execute([this, key = keyOf(capabilityIdentifier), endpointId = capabilityIdentifier.endpointId,
                        capabilityState, stateRequestToken] {
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(m_requestsMutex);
            PendingCapabilities::iterator asked;
            auto* pending = pendingSetLocked(stateRequestToken, key, "provideStateResponseFailed", &asked);
            if (!pending) return;
            updateCapabilityState(key, capabilityState);
            recordDuration(asked->first, asked->second);
            pending->erase(asked);
            if (!pending->empty()) return;
            callback = getContextAvailableCallbackIfReadyLocked(stateRequestToken, endpointId);
        }
        callback();
    });
}

bool ContextManager::answerInCollection(const CapabilityTag& capabilityIdentifier,
                                        const CapabilityState& capabilityState, Token stateRequestToken) {
    if (tCollection.manager != this || tCollection.token != stateRequestToken) return false;
    if (tCollection.asking && !tCollection.askingAnswered) {
        auto& asking = *static_cast<EndpointStates::value_type*>(tCollection.asking);
        // Mostly the very tag it was asked with.
        const bool same = &capabilityIdentifier == &asking.first ||
                          (capabilityIdentifier.endpointId.empty() ? keyOf(capabilityIdentifier) == asking.first
                                                                   : capabilityIdentifier == asking.first);
        if (same) {
            if (tCollection.logUpdates) ocsdkInfo(LogEntry(kTag, "updateCapabilityState"));
            storeState(asking.second, capabilityState);
            tCollection.askingAnswered = true;
            recordDuration(asking.first, tCollection.askedAt);
            if (static_cast<PendingCapabilities*>(tCollection.pending)->empty()) {
                tCollection.answered = true;
                tCollection.answerEndpointId = capabilityIdentifier.endpointId;
            }
            return true;
        }
    }
    // The tags a collection asks are filed ones: a filed tag is its own key.
    const bool filed = !capabilityIdentifier.endpointId.empty();
    const CapabilityTag filledIn = filed ? CapabilityTag("", "", "") : keyOf(capabilityIdentifier);
    const CapabilityTag& key = filed ? capabilityIdentifier : filledIn;
    PendingCapabilities::iterator asked;
    auto* pending = pendingSetLocked(stateRequestToken, key, "provideStateResponseFailed", &asked);
    if (!pending) return true;
    // A pending tag is one of the table being asked.
    auto& states = *static_cast<EndpointStates*>(tCollection.table);
    const auto entry = states.find(key);
    if (entry != states.end()) {
        if (tCollection.logUpdates) ocsdkInfo(LogEntry(kTag, "updateCapabilityState"));
        storeState(entry->second, capabilityState);
    } else {
        updateCapabilityStateLocked(key, capabilityState);
    }
    recordDuration(asked->first, asked->second);
    pending->erase(asked);
    if (pending->empty()) {
        tCollection.answered = true;
        tCollection.answerEndpointId = capabilityIdentifier.endpointId;
    }
    return true;
}

void ContextManager::provideStateUnavailableResponse(const CapabilityTag& capabilityIdentifier, Token stateRequestToken,
                                                     bool isEndpointUnreachable) {
    m_executor.execute([this, capabilityIdentifier, stateRequestToken, isEndpointUnreachable] {
        Callback callback;
        const auto key = keyOf(capabilityIdentifier);
        {
            std::lock_guard<std::mutex> lock(m_requestsMutex);
            if (!checkPendingLocked(stateRequestToken, key, "provideStateUnavailableResponseFailed")) return;
            if (isEndpointUnreachable) {
                callback =
                    getContextFailureCallbackLocked(stateRequestToken, ContextRequestError::ENDPOINT_UNREACHABLE);
            } else {
                bool cached = false;
                {
                    std::lock_guard<std::mutex> states(m_stateMutex);
                    const auto endpoint = m_endpointsState.find(key.endpointId);
                    if (endpoint != m_endpointsState.end()) {
                        const auto entry = endpoint->second.find(key);
                        cached = entry != endpoint->second.end() && entry->second.state.hasValue();
                    }
                }
                if (cached) {
                    answeredLocked(stateRequestToken, key);
                    callback =
                        getContextAvailableCallbackIfReadyLocked(stateRequestToken, capabilityIdentifier.endpointId);
                } else {
                    callback =
                        getContextFailureCallbackLocked(stateRequestToken, ContextRequestError::BUILD_CONTEXT_ERROR);
                }
            }
        }
        callback();
    });
}

ContextManager::Token ContextManager::getContext(std::shared_ptr<sdk::ContextRequesterInterface> contextRequester,
                                                 const std::string& endpointId, std::chrono::milliseconds timeout) {
    return requestContext(std::move(contextRequester), endpointId, timeout, false);
}

ContextManager::Token ContextManager::getContextWithoutReportableStateProperties(
    std::shared_ptr<sdk::ContextRequesterInterface> contextRequester, const std::string& endpointId,
    std::chrono::milliseconds timeout) {
    return requestContext(std::move(contextRequester), endpointId, timeout, true);
}

ContextManager::Token ContextManager::requestContext(std::shared_ptr<sdk::ContextRequesterInterface> requester,
                                                     const std::string& endpointId, std::chrono::milliseconds timeout,
                                                     bool skipReportable) {
    const Token token = ++m_requestCounter;
    std::weak_ptr<TimeoutGate> gate = m_gate;
    std::lock_guard<std::mutex> lock(m_gate->mutex());
    const auto timer = m_multiTimer->submitTask(timeout, [gate, token] {
        if (auto open = gate.lock()) open->timedOut(token);
    });
    m_executor.execute([this, requester, endpointId, token, timer, skipReportable] {
        executeCollect(requester, endpointId, token, timer, skipReportable);
    });
    return token;
}

void ContextManager::executeCollect(std::shared_ptr<sdk::ContextRequesterInterface> requester,
                                    const std::string& endpointId, Token token,
                                    qvxCommon::utils::timing::MultiTimer::Token timer, bool skipReportable) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        m_pendingRequests[token] = PendingRequest{timer, requester, skipReportable};
        const std::string& endpoint = endpointOf(endpointId);
        {
            std::lock_guard<std::mutex> states(m_stateMutex);
            const auto table = m_endpointsState.find(endpoint);
            if (table == m_endpointsState.end()) {
                ocsdkWarn(LogEntry(kTag, "operator()").d("reason", "requestEndpointIdNotFound").d("token", token));
            } else {
                uint64_t asked = 0;
                auto& pending = m_pendingStateRequest[token];
                // An answer from inside provideState changes a state of this
                // table in place: filed tags only, so the table never grows
                // while it is walked.
                CollectionScope scope(this, token, &table->second, &pending);
                for (auto& entry : table->second) {
                    const auto& provider = entry.second.stateProvider;
                    if (!provider) continue;
                    const bool ask = entry.second.legacy
                                         ? entry.second.refreshPolicy != StateRefreshPolicy::NEVER
                                         : provider->canStateBeRetrieved() && provider->shouldQueryState() &&
                                               !(provider->hasReportableStateProperties() && skipReportable);
                    if (!ask) continue;
                    // The time asked serves only the duration metric.
                    const auto askedAt =
                        m_metricRecorder ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
                    tCollection.asking = &entry;
                    tCollection.askingAnswered = false;
                    tCollection.askedAt = askedAt;
                    provider->provideState(entry.first, token);
                    tCollection.asking = nullptr;
                    // Not answered at once: the answer comes later, from
                    // elsewhere, and finds the tag pending.
                    if (!tCollection.askingAnswered) pending.emplace(entry.first, askedAt);
                    ++asked;
                }
                if (m_metricRecorder && endpoint == m_defaultEndpointId) {
                    recordCounters(kFetchActivity,
                                   {{"CAPABILITY_COUNT", table->second.size()}, {"REQUESTS_MADE", asked}});
                }
            }
        }
        // When the answers given during the collection completed it, the
        // context goes out as the last of them would have sent it.
        const bool answered = tCollection.answered;
        tCollection.answered = false;
        callback =
            getContextAvailableCallbackIfReadyLocked(token, answered ? tCollection.answerEndpointId : endpointId);
    }
    callback();
}

void ContextManager::executeTimeout(Token token) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        callback = getContextFailureCallbackLocked(token, ContextRequestError::STATE_PROVIDER_TIMEDOUT);
    }
    callback();
}

void ContextManager::finishRequestLocked(Token token) {
    const auto request = m_pendingRequests.find(token);
    if (request != m_pendingRequests.end()) {
        m_multiTimer->cancelTask(request->second.timerToken);
        m_pendingRequests.erase(request);
    }
    m_pendingStateRequest.erase(token);
}

bool ContextManager::answeredLocked(Token token, const CapabilityTag& key) {
    const auto pending = m_pendingStateRequest.find(token);
    if (pending == m_pendingStateRequest.end()) return false;
    const auto asked = pending->second.find(key);
    if (asked == pending->second.end()) return false;
    recordDuration(asked->first, asked->second);
    pending->second.erase(asked);
    return true;
}

ContextManager::Callback ContextManager::getContextAvailableCallbackIfReadyLocked(Token token,
                                                                                  const std::string& endpointId) {
    const auto pending = m_pendingStateRequest.find(token);
    if (pending != m_pendingStateRequest.end() && !pending->second.empty()) return nothing;
    const auto found = m_pendingRequests.find(token);
    if (found == m_pendingRequests.end()) {
        ocsdkError(
            LogEntry(kTag, "getContextAvailableCallbackIfReadyLocked").d("result", "tokenNotFound").d("token", token));
        finishRequestLocked(token);
        return nothing;
    }
    const PendingRequest request = found->second;
    finishRequestLocked(token);
    if (!request.requester) {
        ocsdkError(LogEntry(kTag, "getContextAvailableCallbackIfReadyLockedFailed")
                       .d("reason", "nullRequester")
                       .d("token", token));
        return nothing;
    }
    qvxCommon::qvx::QVXContext context;
    {
        std::lock_guard<std::mutex> states(m_stateMutex);
        const auto table = m_endpointsState.find(endpointOf(endpointId));
        if (table != m_endpointsState.end()) {
            for (const auto& entry : table->second) {
                const auto& state = entry.second;
                const bool include =
                    state.legacy ? !(state.refreshPolicy == StateRefreshPolicy::SOMETIMES && !state.state.hasValue())
                                 : state.stateProvider && state.stateProvider->canStateBeRetrieved() &&
                                       !(state.stateProvider->hasReportableStateProperties() &&
                                         request.skipReportableProperties);
                if (include) context.addState(entry.first, state.state.value());
            }
        }
    }
    // Moved, not copied: a context of many states is the request's largest
    // piece of work.
    return [requester = request.requester, endpointId, context = std::move(context), token] {
        requester->onContextAvailable(endpointId, context, token);
    };
}

ContextManager::Callback ContextManager::getContextFailureCallbackLocked(Token token, ContextRequestError error) {
    ocsdkError(LogEntry(kTag, "getContextFailureCallbackLocked").d("token", token).d("error", errorName(error)));
    const auto found = m_pendingRequests.find(token);
    if (found == m_pendingRequests.end()) {
        ocsdkError(LogEntry(kTag, "getContextFailureCallbackLocked").d("result", "tokenNotFound").d("token", token));
        finishRequestLocked(token);
        return nothing;
    }
    const auto requester = found->second.requester;
    if (requester) {
        const auto pending = m_pendingStateRequest.find(token);
        if (pending != m_pendingStateRequest.end()) {
            for (const auto& asked : pending->second) {
                ocsdkError(LogEntry(kTag, "getContextFailureCallbackLocked")
                               .d("pendingStateProviderName", asked.first.name)
                               .d("pendingStateProviderNamespace", asked.first.nameSpace));
                const std::string counter = kTimeoutCounterPrefix + asked.first.nameSpace;
                recordCounters(kMetricPrefix + counter, {{counter, 1}});
                recordDuration(asked.first, asked.second);
            }
        }
    }
    finishRequestLocked(token);
    if (!requester) return nothing;
    return [requester, error, token] {
        ocsdkError(LogEntry(kTag, "operator()").d("reason", "invokeOnContextFailure").d("token", token));
        requester->onContextFailure(error, token);
    };
}

void ContextManager::recordDuration(const CapabilityTag& tag, std::chrono::steady_clock::time_point askedAt) {
    if (!m_metricRecorder) return;
    if (!tag.endpointId.empty() && tag.endpointId != m_defaultEndpointId) return;
    const std::string name = kDurationPrefix + tag.nameSpace + "_" + tag.name;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - askedAt);
    auto event = MetricEventBuilder()
                     .setActivityName(kMetricPrefix + name)
                     .addDataPoint(DataPointDurationBuilder(elapsed).setName(name).build())
                     .build();
    if (event) m_metricRecorder->recordMetric(event);
}

void ContextManager::recordCounters(const std::string& activity,
                                    const std::vector<std::pair<std::string, uint64_t>>& counters) {
    if (!m_metricRecorder) return;
    MetricEventBuilder builder;
    builder.setActivityName(activity);
    for (const auto& counter : counters) {
        builder.addDataPoint(DataPointCounterBuilder().setName(counter.first).increment(counter.second).build());
    }
    if (auto event = builder.build()) m_metricRecorder->recordMetric(event);
}

void ContextManager::addContextManagerObserver(std::shared_ptr<sdk::ContextManagerObserverInterface> observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observers.push_back(std::move(observer));
}

void ContextManager::removeContextManagerObserver(
    const std::shared_ptr<sdk::ContextManagerObserverInterface>& observer) {
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_observers.remove(observer);
}

}  // namespace contextManager
}  // namespace orlinClientSDK
