/*
 * Publishes the capabilities of endpoints through discovery events and remembers what has been
 * published. A configuration moves from pending to in flight when a sender takes it, and to
 * registered once the sender reports completion; these tables map endpoint ids to JSON and share
 * m_endpointsMutex. While connected, batches are sent from the executor; for a new connection,
 * createPostConnectOperation first compares with the stored configurations. One sender at a time
 * is current, and its outcome comes back through onDiscoveryCompleted or onDiscoveryFailure, which
 * inform the observers.
 */
#include "vantor/core/CapabilitiesDelegate.h"

#include "clientsdk/Logger.h"
#include "vantor/core/DiscoveryUtils.h"
#include "vantor/core/PostConnectCapabilitiesPublisher.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = qvxCommon::sdkInterfaces;
using RequestStatus = sdk::MessageRequestObserverInterface::Status;

// Before C++17, a static constexpr member that gets bound to a reference needs a definition
// outside its class.
constexpr size_t CapabilitiesDelegate::MAX_CAPABILITIES_PER_ENDPOINT;
constexpr size_t CapabilitiesDelegate::MAX_ENDPOINT_CONFIG_SIZE;
constexpr size_t CapabilitiesDelegate::MAX_DEDUPLICATED_ENDPOINTS;

namespace {

const char* const kTag = "CapabilitiesDelegate";

std::vector<std::string> idsOf(const CapabilitiesDelegate::EndpointConfigs& table) {
    std::vector<std::string> ids;
    ids.reserve(table.size());
    for (const auto& entry : table) ids.push_back(entry.first);
    return ids;
}

// Adds up the configuration texts alone; the ids used as keys are not counted.
size_t totalSize(const CapabilitiesDelegate::EndpointConfigs& table) {
    size_t size = 0;
    for (const auto& entry : table) size += entry.second.size();
    return size;
}

// Each entry of `from` not yet in `into` moves there; duplicates are logged.
void moveMissing(CapabilitiesDelegate::EndpointConfigs* from, CapabilitiesDelegate::EndpointConfigs* into) {
    for (auto& entry : *from) {
        if (!into->emplace(entry.first, entry.second).second) {
            ocsdkError(LogEntry(kTag, "moveInFlightEndpointsToPendingLocked")
                           .d("moveInFlightEndpointToPendingFailed", "Unexpected duplicate endpointId in pending"));
        }
    }
    from->clear();
}

}  // namespace

// The first three arguments are required; an empty scheduler is allowed and replaced in the
// constructor. The storage has to be usable before a delegate is handed out, so a failing init
// gives null.
std::shared_ptr<CapabilitiesDelegate> CapabilitiesDelegate::create(
    const std::shared_ptr<sdk::AuthDelegateInterface>& authDelegate,
    const std::shared_ptr<sdk::storage::CapabilitiesDelegateStorageInterface>& storage,
    const std::shared_ptr<registrationManager::CustomerDataManagerInterface>& customerDataManager,
    const std::shared_ptr<acl::SchedulerInterface>& scheduler) {
    if (!authDelegate) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullAuthDelegate"));
        return nullptr;
    }
    if (!storage) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullCapabilitiesDelegateStorage"));
        return nullptr;
    }
    if (!customerDataManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullCustomerDataManager"));
        return nullptr;
    }
    std::shared_ptr<CapabilitiesDelegate> delegate(
        new CapabilitiesDelegate(authDelegate, storage, customerDataManager, scheduler));
    if (!delegate->init()) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "CapabilitiesDelegateInitFailed"));
        return nullptr;
    }
    return delegate;
}

CapabilitiesDelegate::CapabilitiesDelegate(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<sdk::storage::CapabilitiesDelegateStorageInterface> storage,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::shared_ptr<acl::SchedulerInterface> scheduler)
        : RequiresShutdown("CapabilitiesDelegate"),
          CustomerDataHandler(std::move(customerDataManager)),
          m_authDelegate(std::move(authDelegate)),
          m_storage(std::move(storage)),
          m_scheduler(scheduler ? std::move(scheduler) : acl::createTimerScheduler()) {}

// A database that cannot be opened is taken as not there yet and is created. Only when that fails
// too does init fail.
bool CapabilitiesDelegate::init() {
    if (m_storage->open()) return true;
    ocsdkInfo(LogEntry(kTag, "init").m("Couldn't open database. Creating."));
    if (m_storage->createDatabase()) return true;
    ocsdkError(LogEntry(kTag, "initFailed").m("Could not create database"));
    return false;
}

// ---- registrations ------------------------------------------------------

bool CapabilitiesDelegate::addOrUpdateEndpoint(const Attributes& attributes, const Capabilities& capabilities) {
    const auto refuse = [](const char* reason) {
        ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed").d("reason", reason));
        return false;
    };
    // These checks read nothing but the arguments, so they run before the lock is taken.
    if (!utils::validateEndpointAttributes(attributes)) return refuse("invalidQVXDiscoveryEndpointAttributes");
    if (capabilities.empty()) return refuse("invalidCapabilities");
    for (const auto& capability : capabilities) {
        if (!utils::validateCapabilityConfiguration(capability)) {
            ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed")
                           .d("reason", "invalidCapabilityConfiguration")
                           .d("capability", capability.interfaceName));
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        if (!addOrUpdateLocked(attributes, capabilities)) return false;
    }
    // With a sender current, the endpoint simply waits in the pending table: onDiscoveryCompleted
    // submits again when that sender is done. Called after the lock is released.
    if (!isSenderCurrent()) submitSendPendingEndpoints();
    return true;
}

// Needs m_endpointsMutex held. A refusal leaves the tables as they were, because the checks come
// before the first write. An endpoint that is registered or in flight may be updated; one that
// still waits in a pending table is refused.
bool CapabilitiesDelegate::addOrUpdateLocked(const Attributes& attributes, const Capabilities& capabilities) {
    const auto refuse = [](const char* reason) {
        ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed").d("reason", reason));
        return false;
    };
    const std::string& id = attributes.endpointId;
    if (m_pendingDelete.count(id)) return refuse("already pending deletion");
    const auto deduplicated = m_deduplicatedEndpoints.find(id);
    // A deduplicated endpoint must keep the registration it was first added with.
    if (deduplicated != m_deduplicatedEndpoints.end() && !(deduplicated->second == attributes.registration)) {
        return refuse("Endpoint registration changed");
    }
    if (m_pendingAddOrUpdate.count(id)) return refuse("already pending addOrUpdate");
    if (capabilities.size() > MAX_CAPABILITIES_PER_ENDPOINT) {
        ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed")
                       .d("reason", "Maximum number of capabilities reached")
                       .d("size", capabilities.size()));
        return false;
    }
    std::string configuration = utils::getEndpointConfigJson(attributes, capabilities);
    // One configuration has to fit into an event by itself; a size equal to the limit still
    // passes.
    if (configuration.size() > MAX_ENDPOINT_CONFIG_SIZE) {
        ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed")
                       .d("reason", "endpointConfiguration too big")
                       .d("size", configuration.size()));
        return false;
    }
    // Comes before the write below, so that a refusal here leaves nothing pending, and while the
    // configuration has not yet been moved away.
    if (attributes.registration.hasValue() && !addDeduplicatedLocked(attributes, configuration)) return false;
    m_pendingAddOrUpdate[id] = std::move(configuration);
    return true;
}

// Searches from newest to oldest: an endpoint that is registered and also has an update waiting
// gives the waiting text. The pointer leads into a table, so it holds only under the lock and
// until that entry changes. Null means that no table knows the id.
const std::string* CapabilitiesDelegate::configurationOfLocked(const std::string& endpointId) const {
    for (const auto* table : {&m_pendingAddOrUpdate, &m_inFlightAddOrUpdate, &m_registeredEndpoints}) {
        const auto found = table->find(endpointId);
        if (found != table->end()) return &found->second;
    }
    return nullptr;
}

// Keeps the rules of the deduplicated group: one common registration, a maximum number of members,
// none of them being deleted, and a total size that fits one event. The group is changed only
// after these have been checked.
bool CapabilitiesDelegate::addDeduplicatedLocked(const Attributes& attributes, const std::string& configuration) {
    const auto refuse = [](const char* reason) {
        ocsdkError(LogEntry(kTag, "addOrUpdateEndpointFailed").d("reason", reason));
        return false;
    };
    const std::string& id = attributes.endpointId;
    // Comparing with one member is enough, since this very test keeps the registrations of the
    // group equal.
    if (!m_deduplicatedEndpoints.empty() && !(m_deduplicatedEndpoints.begin()->second == attributes.registration)) {
        return refuse("Endpoint registration does not match existing deduplicated endpoints");
    }
    // A member already in the group may be updated when the group is full; the limit stops
    // newcomers only.
    if (!m_deduplicatedEndpoints.count(id) && m_deduplicatedEndpoints.size() >= MAX_DEDUPLICATED_ENDPOINTS) {
        return refuse("Max number of deduplicated endpoints reached");
    }
    // Covers deletions already handed to a sender as well as waiting ones.
    const auto pendingDelete = [this](const std::string& endpointId) {
        return m_pendingDelete.count(endpointId) || m_inFlightDelete.count(endpointId);
    };
    if (pendingDelete(id)) return refuse("Deduplicated endpoint already pending delete");
    // Starts from the new text and skips the endpoint's old one below. A new configuration of 300
    // characters beside two others of 200 and 100 gives 600, whatever the old one measured.
    size_t total = configuration.size();
    for (const auto& entry : m_deduplicatedEndpoints) {
        if (pendingDelete(entry.first)) return refuse("Deduplicated endpoint already pending delete");
        if (entry.first == id) continue;
        if (const auto* other = configurationOfLocked(entry.first)) total += other->size();
    }
    if (total > MAX_ENDPOINT_CONFIG_SIZE) {
        return refuse("Deduplicated endpoint configurations too big to fit into one discovery event");
    }
    m_deduplicatedEndpoints[id] = attributes.registration;
    // All deduplicated endpoints travel again, together.
    for (const auto& entry : m_deduplicatedEndpoints) {
        // The endpoint itself is stored by the caller, and a member already pending keeps its
        // waiting text.
        if (entry.first == id || m_pendingAddOrUpdate.count(entry.first)) continue;
        // The member is not pending, so the pointer leads into the in-flight or registered table,
        // and inserting into the pending one cannot invalidate it.
        if (const auto* other = configurationOfLocked(entry.first)) m_pendingAddOrUpdate[entry.first] = *other;
    }
    return true;
}

// Queues a delete report. The endpoint stays in the registered table until a sender reports
// completion, so until then it still counts as registered.
bool CapabilitiesDelegate::deleteEndpoint(const Attributes& attributes, const Capabilities& capabilities) {
    const auto refuse = [](const char* reason) {
        ocsdkError(LogEntry(kTag, "deleteEndpointFailed").d("reason", reason));
        return false;
    };
    if (!utils::validateEndpointAttributes(attributes)) return refuse("invalidQVXDiscoveryEndpointAttributes");
    if (capabilities.empty()) return refuse("invalidCapabilities");
    for (const auto& capability : capabilities) {
        if (!utils::validateCapabilityConfiguration(capability)) {
            ocsdkError(LogEntry(kTag, "deleteEndpointFailed")
                           .d("reason", "invalidCapabilityConfiguration")
                           .d("capability", capability.interfaceName));
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        bool pendingAdd = false;
        // The flag changes only how the refusal is logged; any reason returned ends the call.
        if (const char* reason = deleteRefusalLocked(attributes, &pendingAdd)) {
            if (pendingAdd) {
                ocsdkError(LogEntry(kTag, "deleteEndpoint").d("deleteEndpointFailed", reason));
                return false;
            }
            return refuse(reason);
        }
        // The given attributes and capabilities make up the text that is sent with the delete, not
        // the registered configuration.
        m_pendingDelete[attributes.endpointId] = utils::getEndpointConfigJson(attributes, capabilities);
    }
    // As with additions, a busy sender is not disturbed; the delete goes out after it completes.
    if (!isSenderCurrent()) submitSendPendingEndpoints();
    return true;
}

// Returns the reason for refusing, or null when the delete may go ahead. Needs m_endpointsMutex
// held. The first match wins, so an endpoint with a waiting update is reported as pending
// registration even if it is registered too.
const char* CapabilitiesDelegate::deleteRefusalLocked(const Attributes& attributes, bool* pendingAdd) {
    const std::string& id = attributes.endpointId;
    if (m_pendingAddOrUpdate.count(id)) {
        *pendingAdd = true;
        return "already pending registration";
    }
    if (!m_registeredEndpoints.count(id)) return "endpoint not registered";
    const auto deduplicated = m_deduplicatedEndpoints.find(id);
    // A deduplicated endpoint is refused either way; the registration decides only which reason is
    // given.
    if (deduplicated != m_deduplicatedEndpoints.end()) {
        if (!(deduplicated->second == attributes.registration)) return "Endpoint registration changed";
        return "Cannot delete a de-duplicated endpoint";
    }
    if (m_pendingDelete.count(id)) return "already pending deletion";
    return nullptr;
}

// ---- observers ----------------------------------------------------------

void CapabilitiesDelegate::addCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "addCapabilitiesObserverFailed").d("reason", "nullObserver"));
        return;
    }
    // Copied under the lock and used after it, so the observer is called without m_observerMutex
    // held and may call back into the observer methods.
    State state;
    Error error;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        if (!m_observers.insert(observer).second) {
            ocsdkWarn(LogEntry(kTag, "addCapabilitiesObserverFailed").d("reason", "observerAlreadyAdded"));
            return;
        }
        state = m_capabilitiesState;
        error = m_capabilitiesError;
    }
    // A new observer learns the current state at once. The id lists are empty because this call
    // reports no particular publication.
    observer->onCapabilitiesStateChange(state, error, {}, {});
}

void CapabilitiesDelegate::removeCapabilitiesObserver(std::shared_ptr<sdk::CapabilitiesObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kTag, "removeCapabilitiesObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_observerMutex);
    if (!m_observers.erase(observer)) {
        ocsdkWarn(LogEntry(kTag, "removeCapabilitiesObserverFailed").d("reason", "observerNotAdded"));
    }
}

// State and error are stored before the calls go out, so an observer added in between gets the new
// state from addCapabilitiesObserver.
void CapabilitiesDelegate::setCapabilitiesState(State state, Error error, const std::vector<std::string>& addedOrUpdated,
                                                const std::vector<std::string>& deleted) {
    std::unordered_set<std::shared_ptr<sdk::CapabilitiesObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        m_capabilitiesState = state;
        m_capabilitiesError = error;
        // The loop below runs on a copy, which lets observers add or remove themselves during a
        // call. One removed meanwhile may still get this notification.
        observers = m_observers;
    }
    for (const auto& observer : observers) observer->onCapabilitiesStateChange(state, error, addedOrUpdated, deleted);
}

// ---- storage resets ----------------------------------------------------

void CapabilitiesDelegate::invalidateCapabilities() {
    // Clears the database and leaves the tables in memory alone. The next
    // createPostConnectOperation then loads nothing and sends the registered endpoints again.
    if (!m_storage->clearDatabase()) {
        ocsdkError(LogEntry(kTag, "invalidateCapabilitiesFailed").d("reason", "unable to clear database"));
    }
}

// What is stored describes the earlier gateway, so the comparison on the next connection must not
// rely on it.
void CapabilitiesDelegate::onQVXGatewayChanged(const std::string&) {
    invalidateCapabilities();
}

void CapabilitiesDelegate::clearData() {
    if (!m_storage->clearDatabase()) {
        ocsdkError(LogEntry(kTag, "clearDataFailed").d("reason", "unable to clear database"));
    }
}

// A null sender is logged and the earlier one stays in use.
void CapabilitiesDelegate::setMessageSender(const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    if (!sender) {
        ocsdkError(LogEntry(kTag, "setMessageSenderFailed").d("reason", "Null messageSender"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_messageSenderMutex);
    m_messageSender = sender;
}

void CapabilitiesDelegate::onConnectionStatusChanged(Status status, ChangedReason) {
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // Any status other than CONNECTED counts as not connected.
        m_isConnected = status == Status::CONNECTED;
        connected = m_isConnected;
    }
    // Picks up what was added while there was no connection, as executeSendPendingEndpoints sends
    // nothing then.
    if (connected) submitSendPendingEndpoints();
}

// ---- publications while connected ---------------------------------------

bool CapabilitiesDelegate::isSenderCurrent() {
    std::lock_guard<std::mutex> lock(m_senderMutex);
    return m_currentSender != nullptr;
}

bool CapabilitiesDelegate::isShuttingDown() {
    std::lock_guard<std::mutex> lock(m_shutdownMutex);
    return m_isShuttingDown;
}

// The weak pointer keeps a queued task from holding the delegate alive; a task that runs after it
// is gone does nothing.
void CapabilitiesDelegate::submitSendPendingEndpoints() {
    std::weak_ptr<CapabilitiesDelegate> weak = shared_from_this();
    m_executor.execute([weak] {
        if (auto delegate = weak.lock()) delegate->executeSendPendingEndpoints();
    });
}

// Conditions are tested again here because they can change between submission and execution.
// Several submissions in a row do no extra work: a later one finds a current sender or nothing
// pending.
void CapabilitiesDelegate::executeSendPendingEndpoints() {
    if (isShuttingDown() || isSenderCurrent()) return;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (!m_isConnected) return;
    }
    std::vector<EndpointConfigs> batches;
    EndpointConfigs deletes;
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        if (m_pendingAddOrUpdate.empty() && m_pendingDelete.empty()) return;
        // Up to the limit everything goes as one batch. An empty table also makes one batch, with
        // nothing in it, and that is how deletes alone get sent.
        if (totalSize(m_pendingAddOrUpdate) <= MAX_ENDPOINT_CONFIG_SIZE) {
            m_inFlightAddOrUpdate = m_pendingAddOrUpdate;
            batches.push_back(m_inFlightAddOrUpdate);
            m_pendingAddOrUpdate.clear();
        } else {
            // The deduplicated endpoints fit in one event of their own.
            EndpointConfigs first, second;
            // With plain endpoints a and b and a deduplicated d, the first batch becomes {a, b}
            // and the second {d}.
            for (auto& entry : m_pendingAddOrUpdate) {
                (m_deduplicatedEndpoints.count(entry.first) ? second : first).insert(entry);
            }
            m_pendingAddOrUpdate.clear();
            // Each batch is in flight while its own sender runs.
            m_inFlightAddOrUpdate = first.empty() ? second : first;
            if (!first.empty()) batches.push_back(std::move(first));
            if (!second.empty()) batches.push_back(std::move(second));
        }
        // The deletes travel with the first batch, whatever the number of batches.
        m_inFlightDelete = m_pendingDelete;
        deletes = m_inFlightDelete;
        m_pendingDelete.clear();
    }
    for (size_t i = 0; i < batches.size(); ++i) {
        // The first batch was put in flight above. Completing it empties the in-flight table, so
        // the next one is entered just before its own sender starts.
        if (i > 0) {
            std::lock_guard<std::mutex> lock(m_endpointsMutex);
            m_inFlightAddOrUpdate = batches[i];
        }
        if (!executeSendDiscoveryEvents(batches[i], deletes)) return;
        // Keeps a second batch from repeating the deletes.
        deletes.clear();
    }
}

// Returns false only when no sender could be made; true says nothing about the outcome, which
// arrives through the discovery callbacks.
bool CapabilitiesDelegate::executeSendDiscoveryEvents(const EndpointConfigs& batch, const EndpointConfigs& deletes) {
    auto sender = DiscoveryEventSender::create(batch, deletes, m_authDelegate, true, nullptr, false, m_scheduler);
    if (!sender) {
        ocsdkError(LogEntry(kTag, "failedExecuteSendDiscoveryEvents").d("reason", "failed to create DiscoveryEventSender"));
        {
            std::lock_guard<std::mutex> lock(m_endpointsMutex);
            // Nothing was sent, so the endpoints go back to pending before the error is announced.
            moveInFlightEndpointsToPendingLocked();
        }
        setCapabilitiesState(State::FATAL_ERROR, Error::UNKNOWN_ERROR, idsOf(batch), idsOf(deletes));
        return false;
    }
    // Has to come before sending, as it also adds this delegate as the observer that receives the
    // outcome.
    addDiscoveryEventSender(sender);
    // A shutdown that came meanwhile could not reach this sender.
    if (isShuttingDown()) resetCurrentDiscoveryEventSender();
    // The pointer is copied so that m_messageSenderMutex is free while the events are being sent;
    // holding it would block setMessageSender for that time.
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    {
        std::lock_guard<std::mutex> lock(m_messageSenderMutex);
        messageSender = m_messageSender;
    }
    sender->sendDiscoveryEvents(messageSender);
    return true;
}

// Makes the sender current and retires the one before it. The delegate observes the new sender
// before it can be found as current, so no outcome is missed.
void CapabilitiesDelegate::addDiscoveryEventSender(const std::shared_ptr<DiscoveryEventSenderInterface>& sender) {
    if (!sender) {
        ocsdkError(LogEntry(kTag, "addDiscoveryEventSenderFailed").d("reason", "nullDiscoveryEventSender"));
        return;
    }
    std::shared_ptr<DiscoveryEventSenderInterface> previous;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        sender->addDiscoveryObserver(shared_from_this());
        previous = std::move(m_currentSender);
        m_currentSender = sender;
    }
    // Done outside the lock, so m_senderMutex is not held while the old sender is being stopped.
    if (previous) resetDiscoveryEventSender(previous);
}

void CapabilitiesDelegate::resetDiscoveryEventSender(const std::shared_ptr<DiscoveryEventSenderInterface>& sender) {
    if (!sender) {
        ocsdkError(LogEntry(kTag, "resetDiscoveryEventSenderFailed").d("reason", "nullSender"));
        return;
    }
    // The observer goes first, so that stopping the sender is not reported back here as an
    // outcome.
    sender->removeDiscoveryObserver(shared_from_this());
    sender->stop();
}

void CapabilitiesDelegate::resetCurrentDiscoveryEventSender() {
    std::shared_ptr<DiscoveryEventSenderInterface> sender;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        // The move leaves m_currentSender null, so of two callers at the same time only one resets
        // the sender, and isSenderCurrent turns false at once.
        sender = std::move(m_currentSender);
    }
    if (sender) resetDiscoveryEventSender(sender);
}

// Hands the token to the current sender, outside the lock. Without a current sender the token is
// logged as an error and dropped.
void CapabilitiesDelegate::onOrlinEventProcessedReceived(const std::string& eventCorrelationToken) {
    std::shared_ptr<DiscoveryEventSenderInterface> sender;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        sender = m_currentSender;
    }
    if (!sender) {
        ocsdkError(LogEntry(kTag, "onOrlinEventProcessedReceived").m("invalidDiscoveryEventSender"));
        return;
    }
    sender->onOrlinEventProcessedReceived(eventCorrelationToken);
}

// ---- post-connect publication -------------------------------------------

std::shared_ptr<sdk::PostConnectOperationInterface> CapabilitiesDelegate::createPostConnectOperation() {
    // The running sender is retired first; what it had in flight is unconfirmed and is merged back
    // into pending below.
    resetCurrentDiscoveryEventSender();
    EndpointConfigs toAdd, toDelete;
    std::vector<std::string> unchanged;
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        moveInFlightEndpointsToPendingLocked();
        // Kept from before the filtering, to tell afterwards which endpoints dropped out as
        // unchanged.
        const EndpointConfigs snapshot = m_pendingAddOrUpdate;
        EndpointConfigs stored;
        // On a failed load nothing has left the pending tables yet, so the endpoints remain there
        // for a later attempt.
        if (!m_storage->load(&stored)) {
            ocsdkError(LogEntry(kTag, "createPostConnectOperationFailed").m("Could not load previous config from database."));
            return nullptr;
        }
        if (!stored.empty()) {
            // Must run before the stale search: it moves unchanged endpoints to registered and
            // strikes them from the stored table, which would otherwise make them look stale.
            filterUnchangedPendingAddOrUpdateEndpointsLocked(&stored);
            addStaleEndpointsToPendingDeleteLocked(stored);
        } else {
            // A new or cleared database: everything travels again.
            for (const auto& entry : m_registeredEndpoints) {
                // insert does not overwrite, so a waiting update wins over the registered text.
                // Endpoints about to be deleted are left out.
                if (!m_pendingDelete.count(entry.first)) m_pendingAddOrUpdate.insert(entry);
            }
        }
        m_inFlightAddOrUpdate = m_pendingAddOrUpdate;
        toAdd = m_inFlightAddOrUpdate;
        m_pendingAddOrUpdate.clear();
        m_inFlightDelete = m_pendingDelete;
        toDelete = m_inFlightDelete;
        m_pendingDelete.clear();
        for (const auto& entry : snapshot) {
            // With a and b pending and a stored identically, only b is left to send, and a is
            // listed as unchanged.
            if (!toAdd.count(entry.first)) unchanged.push_back(entry.first);
        }
    }
    // These endpoints need no event, yet whoever added them still waits for a result, so success
    // is reported right away and outside the lock.
    if (!unchanged.empty()) setCapabilitiesState(State::SUCCESS, Error::SUCCESS, unchanged, {});
    // Null here means that there is nothing to publish, not that something failed.
    if (toAdd.empty() && toDelete.empty()) return nullptr;
    auto sender = DiscoveryEventSender::create(toAdd, toDelete, m_authDelegate, true, nullptr, true, m_scheduler);
    if (!sender) {
        ocsdkError(LogEntry(kTag, "createPostConnectOperationFailed").m("Could not create DiscoveryEventSender."));
        return nullptr;
    }
    auto publisher = PostConnectCapabilitiesPublisher::create(sender);
    if (!publisher) {
        ocsdkError(LogEntry(kTag, "createPostConnectOperationFailed").m("Could not create PostConnectCapabilitiesPublisher."));
        // The sender is not current yet, so resetCurrentDiscoveryEventSender would not reach it.
        resetDiscoveryEventSender(sender);
        return nullptr;
    }
    // Only now does the sender become current. The sending itself is left to the publisher
    // returned, not to the executor.
    addDiscoveryEventSender(sender);
    return publisher;
}

// Needs m_endpointsMutex held. Where an id is already pending, the pending text is kept and the
// in-flight one dropped; both in-flight tables end up empty.
void CapabilitiesDelegate::moveInFlightEndpointsToPendingLocked() {
    moveMissing(&m_inFlightAddOrUpdate, &m_pendingAddOrUpdate);
    moveMissing(&m_inFlightDelete, &m_pendingDelete);
}

void CapabilitiesDelegate::filterUnchangedPendingAddOrUpdateEndpointsLocked(EndpointConfigs* stored) {
    // An endpoint that is to be added or updated must not be deleted in the same publication, so
    // the addition wins.
    for (const auto& entry : m_pendingAddOrUpdate) m_pendingDelete.erase(entry.first);
    // The loop runs over a copy because it erases from the original.
    const EndpointConfigs pending = m_pendingAddOrUpdate;
    for (const auto& entry : pending) {
        const auto found = stored->find(entry.first);
        // Endpoints that are new or whose configuration differs stay pending.
        if (found == stored->end() || !utils::compareEndpointConfigurations(entry.second, found->second)) continue;
        // The gateway already has this configuration, so the endpoint counts as registered without
        // being sent.
        m_pendingAddOrUpdate.erase(entry.first);
        m_registeredEndpoints[entry.first] = entry.second;
        stored->erase(found);
    }
}

// Whatever is stored but neither registered nor pending is no longer in use and gets a delete
// report. With a, b and c stored, a registered and b pending, only c is deleted.
void CapabilitiesDelegate::addStaleEndpointsToPendingDeleteLocked(const EndpointConfigs& stored) {
    for (const auto& entry : stored) {
        const std::string& id = entry.first;
        if (m_registeredEndpoints.count(id) || m_pendingAddOrUpdate.count(id)) continue;
        if (m_deduplicatedEndpoints.count(id)) {
            ocsdkError(LogEntry(kTag, "addStaleEndpointsToPendingDeleteLocked")
                           .d("reason", "deduplicated endpoint included in deleteReport"));
            return;
        }
        // Only the id is known for such an endpoint, so the report is built from it. emplace
        // leaves a delete that is already waiting as it is.
        m_pendingDelete.emplace(id, utils::getDeleteReportEndpointConfigJson(id));
    }
}

// ---- outcomes -----------------------------------------------------------

void CapabilitiesDelegate::onDiscoveryCompleted(const EndpointConfigs& addOrUpdate, const EndpointConfigs& deletes) {
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        // A mismatch is only logged. The storage below takes what the sender reports, while the
        // tables move what is in flight.
        if (m_inFlightAddOrUpdate != addOrUpdate || m_inFlightDelete != deletes) {
            ocsdkWarn(LogEntry(kTag, "onDiscoveryCompleted").m("Cached in-flight endpoints do not match endpoints registered to QVX"));
        }
    }
    const auto added = idsOf(addOrUpdate);
    const auto deleted = idsOf(deletes);
    // The database comes first, so an endpoint counts as registered only after it has been stored.
    if (!updateEndpointConfigInStorage(addOrUpdate, deletes)) {
        ocsdkError(LogEntry(kTag, "publishCapabilitiesFailed").d("reason", "failed to save endpointConfig to database"));
        setCapabilitiesState(State::FATAL_ERROR, Error::UNKNOWN_ERROR, added, deleted);
        return;
    }
    moveInFlightEndpointsToRegistered();
    // The sender has to be gone before the submission below, because executeSendPendingEndpoints
    // returns at once while one is current.
    resetCurrentDiscoveryEventSender();
    setCapabilitiesState(State::SUCCESS, Error::SUCCESS, added, deleted);
    // Sends what was added or deleted while this sender was busy.
    submitSendPendingEndpoints();
}

// Stops at the first failure; when the erase fails, the additions have already been stored.
bool CapabilitiesDelegate::updateEndpointConfigInStorage(const EndpointConfigs& addOrUpdate,
                                                         const EndpointConfigs& deletes) {
    if (!m_storage->store(addOrUpdate)) {
        ocsdkError(LogEntry(kTag, "updateStorageFailed").d("reason", "storeFailed"));
        return false;
    }
    if (!m_storage->erase(deletes)) {
        ocsdkError(LogEntry(kTag, "updateStorageFailed").d("reason", "eraseFailed"));
        return false;
    }
    return true;
}

// An update overwrites the registered text of the same id. Both in-flight tables are emptied,
// which makes room for the next batch.
void CapabilitiesDelegate::moveInFlightEndpointsToRegistered() {
    std::lock_guard<std::mutex> lock(m_endpointsMutex);
    for (const auto& entry : m_inFlightAddOrUpdate) m_registeredEndpoints[entry.first] = entry.second;
    for (const auto& entry : m_inFlightDelete) m_registeredEndpoints.erase(entry.first);
    m_inFlightAddOrUpdate.clear();
    m_inFlightDelete.clear();
}

// Authorization and bad-request failures are final: their endpoints are dropped from flight and
// the sender is retired. After other failures both stay as they are, so the same sender can still
// complete.
void CapabilitiesDelegate::onDiscoveryFailure(RequestStatus status) {
    if (status == RequestStatus::SUCCESS_ACCEPTED) {
        ocsdkError(LogEntry(kTag, "onDiscoveryFailure").d("reason", "invalidStatus").d("status", sdk::statusToString(status)));
        return;
    }
    ocsdkError(LogEntry(kTag, "onDiscoveryFailure").d("reason", sdk::statusToString(status)));
    const bool fatal = status == RequestStatus::INVALID_AUTH || status == RequestStatus::CLIENT_ERROR_BAD_REQUEST;
    std::vector<std::string> added, deleted;
    {
        std::lock_guard<std::mutex> lock(m_endpointsMutex);
        // The ids are read before the tables are cleared, since the observers are to be told about
        // them.
        added = idsOf(m_inFlightAddOrUpdate);
        deleted = idsOf(m_inFlightDelete);
        if (fatal) {
            m_inFlightAddOrUpdate.clear();
            m_inFlightDelete.clear();
        }
    }
    // Retriable with an unknown error is the default. SERVER_INTERNAL_ERROR_V2 changes just the
    // error, while CLIENT_ERROR_BAD_REQUEST and INVALID_AUTH make the state fatal, with
    // BAD_REQUEST and FORBIDDEN.
    State state = State::RETRIABLE_ERROR;
    Error error = Error::UNKNOWN_ERROR;
    if (status == RequestStatus::SERVER_INTERNAL_ERROR_V2) error = Error::SERVER_INTERNAL_ERROR;
    if (status == RequestStatus::CLIENT_ERROR_BAD_REQUEST) {
        state = State::FATAL_ERROR;
        error = Error::BAD_REQUEST;
    }
    if (status == RequestStatus::INVALID_AUTH) {
        state = State::FATAL_ERROR;
        error = Error::FORBIDDEN;
    }
    // During shutdown even a retriable failure ends the sender, so that no further attempt keeps
    // the executor busy.
    if (fatal || isShuttingDown()) resetCurrentDiscoveryEventSender();
    setCapabilitiesState(state, error, added, deleted);
}

void CapabilitiesDelegate::doShutdown() {
    {
        std::lock_guard<std::mutex> lock(m_shutdownMutex);
        // Set before anything is stopped, so that tasks still queued return without starting a new
        // sender.
        m_isShuttingDown = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_observerMutex);
        // From here on state changes reach nobody.
        m_observers.clear();
    }
    // The sender first: a publication running on the executor blocks it
    // until its sender stops.
    resetCurrentDiscoveryEventSender();
    m_executor.shutdown();
    // A task may have installed another sender between the first reset and the executor's end;
    // this one catches it.
    resetCurrentDiscoveryEventSender();
}

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK
