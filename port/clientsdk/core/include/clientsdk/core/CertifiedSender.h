/* Events that must reach the cloud even across restarts: each is stored in
 * the message storage first, sent one at a time in order while connected,
 * and erased once the cloud has answered it. */
#ifndef CLIENTSDK_CORE_CERTIFIED_SENDER_H
#define CLIENTSDK_CORE_CERTIFIED_SENDER_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Threading.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace certifiedSender {

class CLIENTSDK_CORE_EXPORT CertifiedSender
        : public qvxCommon::utils::RequiresShutdown,
          public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
          public registrationManager::CustomerDataHandler,
          public std::enable_shared_from_this<CertifiedSender> {
public:
    using RequestStatus = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;

    // None when an argument is missing or the storage cannot be opened or
    // created. Messages left in the storage are sent first.
    static std::shared_ptr<CertifiedSender> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::MessageStorageInterface> storage,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::vector<int> retryTableMs = qvxCommon::utils::RetryTimer::getDefaultRetryTable());
    ~CertifiedSender() override;

    // Stores the event and returns at once; the future tells whether it was
    // stored (and so will be sent). Accepted in every connection state.
    std::future<bool> sendJSONMessage(const std::string& jsonMessage, const std::string& uriPathExtension = "");

    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    // Drops every message not yet sent.
    void clearData() override;

private:
    struct Pending {
        int id;
        std::string message;
        std::string uriPathExtension;
    };

    CertifiedSender(std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
                    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
                    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MessageStorageInterface> storage,
                    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
                    std::vector<int> retryTableMs);
    bool init();
    bool store(const std::string& jsonMessage, const std::string& uriPathExtension);
    void doShutdown() override;
    void run();
    // Sends `message` and waits for its answer; false when shut down.
    bool sendAndWait(const Pending& message, RequestStatus* status);
    // Waits before the next attempt; false when shut down meanwhile.
    bool waitToRetry(int attempt);

    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> m_connectionManager;
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MessageStorageInterface> m_storage;
    qvxCommon::utils::RetryTimer m_retryTimer;
    // Stores accepted messages off the caller's thread.
    qvxCommon::utils::threading::Executor m_storeExecutor;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_queue;
    bool m_connected = false;
    bool m_stopping = false;
    uint64_t m_generation = 0;  // bumped by clearData so an answer in flight is not erased twice
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_inFlight;
    std::thread m_worker;
};

}  // namespace certifiedSender
}  // namespace orlinClientSDK

#endif
