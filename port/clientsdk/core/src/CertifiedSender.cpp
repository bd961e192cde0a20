#include "clientsdk/core/CertifiedSender.h"

#include <queue>

#include "SettledPromise.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace certifiedSender {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kTag = "CertifiedSender";

// The cloud has answered for good: accepted, or refused as malformed (a
// retry would be refused again).
bool isFinal(CertifiedSender::RequestStatus status) {
    using S = CertifiedSender::RequestStatus;
    switch (status) {
        case S::SUCCESS:
        case S::SUCCESS_ACCEPTED:
        case S::SUCCESS_NO_CONTENT:
        case S::CLIENT_ERROR_BAD_REQUEST:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::shared_ptr<CertifiedSender> CertifiedSender::create(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<sdk::storage::MessageStorageInterface> storage,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::vector<int> retryTableMs) {
    const char* missing = !messageSender       ? "nullMessageSender"
                          : !connectionManager ? "nullConnectionManager"
                          : !storage           ? "nullStorage"
                          : !customerDataManager ? "nullCustomerDataManager"
                                                 : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    if (retryTableMs.empty()) retryTableMs = qvxCommon::utils::RetryTimer::getDefaultRetryTable();
    std::shared_ptr<CertifiedSender> sender(new CertifiedSender(std::move(messageSender), connectionManager,
                                                                std::move(storage), std::move(customerDataManager),
                                                                std::move(retryTableMs)));
    if (!sender->init()) return nullptr;
    connectionManager->addConnectionStatusObserver(sender);
    return sender;
}

CertifiedSender::CertifiedSender(std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                 std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
                                 std::shared_ptr<sdk::storage::MessageStorageInterface> storage,
                                 std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
                                 std::vector<int> retryTableMs)
        : RequiresShutdown(kTag),
          CustomerDataHandler(std::move(customerDataManager)),
          m_messageSender(std::move(messageSender)),
          m_connectionManager(std::move(connectionManager)),
          m_storage(std::move(storage)),
          m_retryTimer(std::move(retryTableMs)) {}

CertifiedSender::~CertifiedSender() {
    shutdown();
}

bool CertifiedSender::init() {
    if (!m_storage->open() && !m_storage->createDatabase()) {
        ocsdkError(LogEntry(kTag, "initFailed").d("reason", "storageUnavailable"));
        return false;
    }
    std::queue<sdk::storage::MessageStorageInterface::StoredMessage> stored;
    if (!m_storage->load(&stored)) {
        ocsdkError(LogEntry(kTag, "initFailed").d("reason", "loadFailed"));
        return false;
    }
    for (; !stored.empty(); stored.pop()) {
        auto& message = stored.front();
        m_queue.push_back(Pending{message.id, std::move(message.message), std::move(message.uriPathExtension)});
    }
    m_connected = m_connectionManager->isConnected();
    m_worker = std::thread(&CertifiedSender::run, this);
    return true;
}

std::future<bool> CertifiedSender::sendJSONMessage(const std::string& jsonMessage,
                                                   const std::string& uriPathExtension) {
    // A store dropped at shutdown answers false.
    auto accepted = std::make_shared<core_internal::SettledPromise<bool>>(false);
    auto future = accepted->getFuture();
    const bool queued = m_storeExecutor.execute(
        [this, accepted, jsonMessage, uriPathExtension] { accepted->set(store(jsonMessage, uriPathExtension)); },
        qvxCommon::utils::threading::QueuePosition::Back);
    if (!queued) ocsdkError(LogEntry(kTag, "sendJSONMessageFailed").d("reason", "shutDown"));
    return future;
}

bool CertifiedSender::store(const std::string& jsonMessage, const std::string& uriPathExtension) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return false;
    int id = 0;
    if (!m_storage->store(jsonMessage, uriPathExtension, &id)) {
        ocsdkError(LogEntry(kTag, "sendJSONMessageFailed").d("reason", "storeFailed"));
        return false;
    }
    m_queue.push_back(Pending{id, jsonMessage, uriPathExtension});
    m_wake.notify_all();
    return true;
}

void CertifiedSender::onConnectionStatusChanged(Status status, ChangedReason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = status == Status::CONNECTED;
    m_wake.notify_all();
}

void CertifiedSender::clearData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    ++m_generation;
    if (!m_storage->clearDatabase()) ocsdkError(LogEntry(kTag, "clearDataFailed").d("reason", "clearDatabaseFailed"));
}

void CertifiedSender::run() {
    int attempt = 0;
    for (;;) {
        Pending next;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || (m_connected && !m_queue.empty()); });
            if (m_stopping) return;
            next = m_queue.front();
            generation = m_generation;
        }
        RequestStatus status = RequestStatus::PENDING;
        if (!sendAndWait(next, &status)) return;
        if (!isFinal(status)) {
            ocsdkWarn(LogEntry(kTag, "sendFailed").d("status", sdk::statusToString(status)).d("attempt", attempt));
            if (!waitToRetry(attempt++)) return;
            continue;
        }
        attempt = 0;
        if (status == RequestStatus::CLIENT_ERROR_BAD_REQUEST) {
            ocsdkError(LogEntry(kTag, "messageRefused").d("reason", "badRequest").d("id", next.id));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation || m_queue.empty() || m_queue.front().id != next.id) continue;
        if (!m_storage->erase(next.id)) ocsdkError(LogEntry(kTag, "eraseFailed").d("id", next.id));
        m_queue.pop_front();
    }
}

bool CertifiedSender::sendAndWait(const Pending& message, RequestStatus* status) {
    auto request = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(message.message, message.uriPathExtension);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
        m_inFlight = request;
    }
    m_messageSender->sendMessage(request);
    *status = request->waitForCompletion();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.reset();
    return !m_stopping;
}

bool CertifiedSender::waitToRetry(int attempt) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, m_retryTimer.calculateTimeToRetry(attempt), [this] { return m_stopping; });
    return !m_stopping;
}

void CertifiedSender::doShutdown() {
    // Messages accepted before the shutdown are stored before it ends.
    m_storeExecutor.pushFunction(qvxCommon::utils::threading::QueuePosition::Back, [] {}).wait();
    m_storeExecutor.shutdown();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (m_inFlight) m_inFlight->shutdown();
        m_wake.notify_all();
    }
    if (m_worker.joinable()) m_worker.join();
    if (auto self = weak_from_this().lock()) m_connectionManager->removeConnectionStatusObserver(self);
}

}  // namespace certifiedSender
}  // namespace orlinClientSDK
