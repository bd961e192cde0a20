/* Tells the voice service which endpoints the device offers and what each
 * can do. Endpoints registered here are checked, rendered as endpoint
 * configurations and published in Discovery events by discovery event
 * senders: during connection set-up as a post-connect operation, and at
 * any time while connected. What the service accepted is kept in the
 * capabilities storage, so that after a reconnection only changes travel
 * and endpoints gone since the last run are deleted at the service.
 *
 * An endpoint goes pending -> in flight -> registered (or deleted); one
 * publication runs at a time; endpoints added with a registration
 * ("deduplicated") always travel together in one event. */
#ifndef VANTOR_CORE_CAPABILITIES_DELEGATE_H
#define VANTOR_CORE_CAPABILITIES_DELEGATE_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Threading.h"
#include "clientsdk/cloud/Scheduler.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Registration.h"
#include "vantor/core/DiscoveryEventSender.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {

class CapabilitiesDelegate : public qvxCommon::sdkInterfaces::CapabilitiesDelegateInterface,
                             public qvxCommon::sdkInterfaces::QVXGatewayObserverInterface,
                             public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                             public qvxCommon::utils::RequiresShutdown,
                             public qvxCommon::sdkInterfaces::PostConnectOperationProviderInterface,
                             public qvxCommon::sdkInterfaces::DiscoveryStatusObserverInterface,
                             public registrationManager::CustomerDataHandler,
                             public std::enable_shared_from_this<CapabilitiesDelegate> {
public:
    using Capabilities = std::vector<qvxCommon::qvx::CapabilityConfiguration>;
    using Attributes = qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
    using EndpointConfigs = std::unordered_map<std::string, std::string>;
    using State = qvxCommon::sdkInterfaces::CapabilitiesObserverInterface::State;
    using Error = qvxCommon::sdkInterfaces::CapabilitiesObserverInterface::Error;

    static constexpr size_t MAX_CAPABILITIES_PER_ENDPOINT = 100;
    static constexpr size_t MAX_ENDPOINT_CONFIG_SIZE = 251904;
    static constexpr size_t MAX_DEDUPLICATED_ENDPOINTS = 300;

    // Empty (logged) without an auth delegate, a storage or a customer-data
    // manager, or when the storage can be neither opened nor created. The
    // scheduler measures the senders' waits (a timer scheduler when empty).
    static std::shared_ptr<CapabilitiesDelegate> create(
        const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface>& authDelegate,
        const std::shared_ptr<qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface>& storage,
        const std::shared_ptr<registrationManager::CustomerDataManagerInterface>& customerDataManager,
        const std::shared_ptr<acl::SchedulerInterface>& scheduler = nullptr);

    // CapabilitiesDelegateInterface.
    void onOrlinEventProcessedReceived(const std::string& eventCorrelationToken) override;
    bool addOrUpdateEndpoint(const Attributes& endpointAttributes, const Capabilities& capabilities) override;
    bool deleteEndpoint(const Attributes& endpointAttributes, const Capabilities& capabilities) override;
    void addCapabilitiesObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesObserverInterface> observer) override;
    void removeCapabilitiesObserver(
        std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesObserverInterface> observer) override;
    void invalidateCapabilities() override;
    void setMessageSender(const std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface>& sender) override;

    std::shared_ptr<qvxCommon::sdkInterfaces::PostConnectOperationInterface> createPostConnectOperation() override;
    void onDiscoveryCompleted(const EndpointConfigs& addOrUpdateReportEndpoints,
                              const EndpointConfigs& deleteReportEndpoints) override;
    void onDiscoveryFailure(qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status status) override;
    void onQVXGatewayChanged(const std::string& gatewayURL) override;
    void clearData() override;
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

protected:
    void doShutdown() override;

private:
    CapabilitiesDelegate(std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
                         std::shared_ptr<qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface> storage,
                         std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
                         std::shared_ptr<acl::SchedulerInterface> scheduler);
    bool init();
    bool addOrUpdateLocked(const Attributes& attributes, const Capabilities& capabilities);
    bool addDeduplicatedLocked(const Attributes& attributes, const std::string& configuration);
    const char* deleteRefusalLocked(const Attributes& attributes, bool* pendingAdd);
    bool isSenderCurrent();
    void submitSendPendingEndpoints();
    void executeSendPendingEndpoints();
    bool executeSendDiscoveryEvents(const EndpointConfigs& batch, const EndpointConfigs& deletes);
    void setCapabilitiesState(State state, Error error, const std::vector<std::string>& addedOrUpdated,
                              const std::vector<std::string>& deleted);
    void addDiscoveryEventSender(const std::shared_ptr<DiscoveryEventSenderInterface>& sender);
    void resetDiscoveryEventSender(const std::shared_ptr<DiscoveryEventSenderInterface>& sender);
    void resetCurrentDiscoveryEventSender();
    void moveInFlightEndpointsToPendingLocked();
    void moveInFlightEndpointsToRegistered();
    void filterUnchangedPendingAddOrUpdateEndpointsLocked(EndpointConfigs* stored);
    void addStaleEndpointsToPendingDeleteLocked(const EndpointConfigs& stored);
    bool updateEndpointConfigInStorage(const EndpointConfigs& addOrUpdate, const EndpointConfigs& deletes);
    bool isShuttingDown();
    const std::string* configurationOfLocked(const std::string& endpointId) const;

    std::mutex m_observerMutex;
    std::unordered_set<std::shared_ptr<qvxCommon::sdkInterfaces::CapabilitiesObserverInterface>> m_observers;
    State m_capabilitiesState = State::UNINITIALIZED;
    Error m_capabilitiesError = Error::UNINITIALIZED;

    const std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> m_authDelegate;
    const std::shared_ptr<qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface> m_storage;
    const std::shared_ptr<acl::SchedulerInterface> m_scheduler;

    std::mutex m_connectionMutex;
    bool m_isConnected = false;

    std::mutex m_endpointsMutex;
    EndpointConfigs m_pendingAddOrUpdate;
    EndpointConfigs m_inFlightAddOrUpdate;
    EndpointConfigs m_pendingDelete;
    EndpointConfigs m_inFlightDelete;
    EndpointConfigs m_registeredEndpoints;
    std::unordered_map<std::string, qvxCommon::utils::Optional<Attributes::Registration>> m_deduplicatedEndpoints;

    std::mutex m_senderMutex;
    std::shared_ptr<DiscoveryEventSenderInterface> m_currentSender;

    std::mutex m_messageSenderMutex;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;

    std::mutex m_shutdownMutex;
    bool m_isShuttingDown = false;

    qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

#endif
