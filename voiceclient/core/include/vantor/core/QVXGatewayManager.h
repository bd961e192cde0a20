/* The voice service's gateway: the base URL the cloud connection is opened
 * to, and whether the service has confirmed it. The manager keeps both in
 * the misc database, hands the URL to the connection side (its assigner)
 * and to its observers whenever it changes, and after each connection
 * offers a post-connect operation that verifies a gateway not yet
 * verified. The verification sends "Orlin.ApiGateway" "VerifyGateway" and
 * retries transient failures with back-off; its waits are measured by the
 * scheduler it is given (the clock seam).
 *
 * Stored form: component "qvxGatewayManager", table "verificationState",
 * key "state", value {"gatewayURL": URL, "isVerified": bool}.
 *
 * Only https URLs are taken as gateways: the bearer token travels with
 * every request to it. A stored row that cannot be read counts as none
 * (the configured gateway, unverified) rather than failing every start. */
#ifndef VANTOR_CORE_QVX_GATEWAY_MANAGER_H
#define VANTOR_CORE_QVX_GATEWAY_MANAGER_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ClientSdkCore.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/cloud/Scheduler.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/CustomerData.h"
#include "vantor/core/ScheduledWaitEvent.h"

namespace orlinClientSDK {
namespace qvxGatewayManager {

struct GatewayVerificationState {
    std::string gatewayURL;
    bool isVerified = false;
};

class QVXGatewayManagerStorage {
public:
    // Empty (logged) without a misc storage.
    static std::shared_ptr<QVXGatewayManagerStorage> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> miscStorage);
    virtual ~QVXGatewayManagerStorage() = default;
    // Opens (or creates) the misc database and makes the table.
    virtual bool initialize();
    // An empty value leaves `state` as it is and is no failure.
    virtual bool loadState(GatewayVerificationState* state);
    virtual bool saveState(const GatewayVerificationState& state);
    virtual void clear();

protected:
    explicit QVXGatewayManagerStorage(std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> storage)
            : m_miscStorage(std::move(storage)) {}

private:
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MiscStorageInterface> m_miscStorage;
};

/* The post-connect operation of one connection: "VerifyGateway" until the
 * service answers SUCCESS_NO_CONTENT (verified, reported through the
 * callback) or SUCCESS (the gateway is changing), or a fatal status; other
 * statuses retry after the retry table's delay, without limit. */
class PostConnectVerifyGatewaySender : public qvxCommon::sdkInterfaces::PostConnectOperationInterface,
                                       public std::enable_shared_from_this<PostConnectVerifyGatewaySender> {
public:
    using GatewayVerifiedCallback = std::function<void(std::shared_ptr<PostConnectVerifyGatewaySender>)>;
    static constexpr unsigned int VERIFY_GATEWAY_PRIORITY = 50;
    // Waits before retry 0, 1, ... (the last one repeats).
    static const std::vector<int>& retryTable();

    // Empty (logged) without a callback; the recorder may be empty; an
    // empty scheduler is a timer scheduler.
    static std::shared_ptr<PostConnectVerifyGatewaySender> create(
        GatewayVerifiedCallback gatewayVerifiedCallback,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<acl::SchedulerInterface> scheduler = nullptr);
    ~PostConnectVerifyGatewaySender() override;

    unsigned int getOperationPriority() override;
    bool performOperation(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& postConnectSender)
        override;
    // Any thread: the running operation ends with false.
    void abortOperation() override;
    // Cuts a retry wait short.
    void wakeOperation();

private:
    enum class Outcome { VERIFIED, CHANGING, FATAL, RETRY };
    PostConnectVerifyGatewaySender(GatewayVerifiedCallback callback,
                                   std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                                   std::shared_ptr<acl::SchedulerInterface> scheduler);
    Outcome attempt(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender, int retry);
    bool isStopping();
    void recordAttempt(int retry, qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status status,
                       qvxCommon::utils::metrics::DataPointDurationBuilder& duration, bool failed);

    const GatewayVerifiedCallback m_gatewayVerifiedCallback;
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    std::mutex m_mutex;
    bool m_isStopping = false;
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_request;
    vantor::core::ScheduledWaitEvent m_wakeEvent;
};

/* Calls its callback when the authorisation becomes REFRESHED (from any
 * other state). */
class AuthRefreshedObserver : public qvxCommon::sdkInterfaces::AuthObserverInterface {
public:
    // Empty (logged) without a callback.
    static std::shared_ptr<AuthRefreshedObserver> create(std::function<void()> callback);
    void onAuthStateChange(State newState, Error error) override;

private:
    explicit AuthRefreshedObserver(std::function<void()> callback) : m_callback(std::move(callback)) {}
    std::mutex m_mutex;
    State m_state = State::UNINITIALIZED;
    const std::function<void()> m_callback;
};

class QVXGatewayManager : public qvxCommon::sdkInterfaces::QVXGatewayManagerInterface,
                          public qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface,
                          public registrationManager::CustomerDataHandler,
                          public std::enable_shared_from_this<QVXGatewayManager> {
public:
    // The gateway when "qvxGatewayManager" / "qvxGateway" is unset or empty.
    static constexpr const char* DEFAULT_GATEWAY_URL = "https://gateway.qvx.orlin.com";

    // Empty (logged) without a storage or when the storage cannot be
    // initialised. The auth delegate, the recorder and the scheduler may be
    // empty (a timer scheduler is used then).
    static std::shared_ptr<QVXGatewayManager> create(
        std::shared_ptr<QVXGatewayManagerStorage> storage,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot,
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate = nullptr,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder = nullptr,
        std::shared_ptr<acl::SchedulerInterface> scheduler = nullptr);
    ~QVXGatewayManager() override;

    bool setQVXGatewayAssigner(
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayAssignerInterface> gatewayAssigner) override;
    std::string getGatewayURL() override;
    // False for an empty, non-https or unchanged URL.
    bool setGatewayURL(const std::string& gatewayURL) override;
    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayObserverInterface> observer) override;
    // Nothing while the gateway is verified.
    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationInterface> createPostConnectOperation() override;
    // Empties the table; the gateway in memory stays until restart.
    void clearData() override;

private:
    QVXGatewayManager(std::shared_ptr<QVXGatewayManagerStorage> storage,
                      std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
                      const std::string& configuredURL,
                      std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
                      std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                      std::shared_ptr<acl::SchedulerInterface> scheduler);
    bool init();
    void saveStateLocked();
    void onGatewayVerified(const std::shared_ptr<PostConnectVerifyGatewaySender>& sender);

    const std::shared_ptr<QVXGatewayManagerStorage> m_storage;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayAssignerInterface> m_gatewayAssigner;
    const std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    const std::shared_ptr<acl::SchedulerInterface> m_scheduler;
    std::mutex m_mutex;
    std::shared_ptr<PostConnectVerifyGatewaySender> m_currentVerifyGatewaySender;
    const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> m_authDelegate;
    // The auth observers handed out, one per sender; removed when the next
    // sender replaces it and at destruction.
    std::shared_ptr<AuthRefreshedObserver> m_authObserver;
    GatewayVerificationState m_currentState;
    std::unordered_set<std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayObserverInterface>> m_observers;
};

// The event of a verification, with a new message id.
std::string buildVerifyGatewayEvent();
// True for an "https://" URL (the scheme in any case) with a host.
bool isSecureGatewayURL(const std::string& url);

}  // namespace qvxGatewayManager
}  // namespace orlinClientSDK

#endif
