/* The external capability configurator: takes the voice client's parts the
 * external capability API serves to other processes, and builds that API's
 * server side, the external capability manager, handing it the endpoint
 * registration manager and a maker of endpoint builders for the device.
 * Inputs given after the build are kept but reach no manager already built. */
#ifndef VANTORAPP_EXTERNAL_CAPABILITY_CONFIGURATOR_H
#define VANTORAPP_EXTERNAL_CAPABILITY_CONFIGURATOR_H

#include <memory>
#include <mutex>

#include "clientsdk/Metrics.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Values.h"
#include "clientsdk/agents/ReportState.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/OrlinInterface.h"
#include "clientsdk/core/Registration.h"
#include "fwadapters_export.h"
#include "vantor/externalcapability/ExternalCapabilityManager.h"

namespace corvane {
namespace vantorApp {
namespace externalCA {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

class FWADAPTERS_EXPORT ExternalCapabilityConfigurator {
public:
    using Manager = vantor::externalcapability::api::server::ExternalCapabilityManager;

    // Empty (logged with the first missing input) without the device
    // information, the message sender, the exception sender or the endpoint
    // registration manager; the others may be empty.
    static std::shared_ptr<ExternalCapabilityConfigurator> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<sdk::ContextManagerInterface> contextManager,
        std::shared_ptr<sdk::FocusManagerInterface> focusManager,
        std::shared_ptr<sdk::MessageSenderInterface> messageSender,
        std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager);

    void setDialogUXStateAggregator(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> aggregator);
    void setOrlinInterfaceMessageSender(std::shared_ptr<sdk::OrlinInterfaceMessageSenderInterface> sender);
    void setConnectionManager(std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager);
    void setCustomerDataManager(
        std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager);
    void setSettingStorage(std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage);
    void setReportStateHandler(
        std::shared_ptr<orlinClientSDK::capabilityAgents::system::ReportStateHandler> reportStateHandler);
    void setDialogRequestIdManagerInterface(std::shared_ptr<sdk::DialogRequestIdManagerInterface> manager);

    // Builds the manager once; true when it exists. The manager's endpoint
    // builders are made for the device over its context manager, exception
    // sender and interface message sender (false, logged, without the last).
    bool buildExternalCapabilities();
    // Empty before a successful build.
    std::shared_ptr<Manager> getExternalCapabilityManager() const;
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> getEndpointRegistrationManager() const;
    std::shared_ptr<sdk::FocusManagerInterface> getFocusManager() const;

private:
    struct Inputs;
    explicit ExternalCapabilityConfigurator(std::unique_ptr<Inputs> inputs);

    mutable std::mutex m_mutex;
    std::shared_ptr<Inputs> m_inputs;
    std::shared_ptr<Manager> m_manager;
};

}  // namespace externalCA
}  // namespace vantorApp
}  // namespace corvane

#endif
