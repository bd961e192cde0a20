#include "vantorapp/ExternalCapabilityConfigurator.h"

#include "clientsdk/Logger.h"
#include "clientsdk/core/Endpoints.h"

namespace corvane {
namespace vantorApp {
namespace externalCA {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

namespace {
const char* const TAG = "ExternalCapabilityConfigurator";
}  // namespace

struct ExternalCapabilityConfigurator::Inputs {
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo;
    std::shared_ptr<sdk::ContextManagerInterface> contextManager;
    std::shared_ptr<sdk::FocusManagerInterface> focusManager;
    std::shared_ptr<sdk::MessageSenderInterface> messageSender;
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder;
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager;
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator;
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInterface> orlinMessageSender;
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager;
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager;
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage;
    std::shared_ptr<orlinClientSDK::capabilityAgents::system::ReportStateHandler> reportStateHandler;
    std::shared_ptr<sdk::DialogRequestIdManagerInterface> dialogRequestIdManager;
};

std::shared_ptr<ExternalCapabilityConfigurator> ExternalCapabilityConfigurator::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager) {
    const char* missing = !deviceInfo                    ? "nullDeviceInfo"
                          : !messageSender               ? "nullMessageSender"
                          : !exceptionSender             ? "nullExceptionSender"
                          : !endpointRegistrationManager ? "nullEndpointRegistrationManager"
                                                         : nullptr;
    if (missing) {
        ocsdkError(LogEntry(TAG, "createFailed").d("reason", missing));
        return nullptr;
    }
    auto inputs = std::make_unique<Inputs>();
    inputs->deviceInfo = std::move(deviceInfo);
    inputs->contextManager = std::move(contextManager);
    inputs->focusManager = std::move(focusManager);
    inputs->messageSender = std::move(messageSender);
    inputs->exceptionSender = std::move(exceptionSender);
    inputs->metricRecorder = std::move(metricRecorder);
    inputs->endpointRegistrationManager = std::move(endpointRegistrationManager);
    return std::shared_ptr<ExternalCapabilityConfigurator>(new ExternalCapabilityConfigurator(std::move(inputs)));
}

ExternalCapabilityConfigurator::ExternalCapabilityConfigurator(std::unique_ptr<Inputs> inputs)
        : m_inputs(std::move(inputs)) {}

void ExternalCapabilityConfigurator::setDialogUXStateAggregator(
    std::shared_ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> aggregator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->dialogUXStateAggregator = std::move(aggregator);
}

void ExternalCapabilityConfigurator::setOrlinInterfaceMessageSender(
    std::shared_ptr<sdk::OrlinInterfaceMessageSenderInterface> sender) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->orlinMessageSender = std::move(sender);
}

void ExternalCapabilityConfigurator::setConnectionManager(
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->connectionManager = std::move(connectionManager);
}

void ExternalCapabilityConfigurator::setCustomerDataManager(
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->customerDataManager = std::move(customerDataManager);
}

void ExternalCapabilityConfigurator::setSettingStorage(
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->settingStorage = std::move(settingStorage);
}

void ExternalCapabilityConfigurator::setReportStateHandler(
    std::shared_ptr<orlinClientSDK::capabilityAgents::system::ReportStateHandler> reportStateHandler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->reportStateHandler = std::move(reportStateHandler);
}

void ExternalCapabilityConfigurator::setDialogRequestIdManagerInterface(
    std::shared_ptr<sdk::DialogRequestIdManagerInterface> manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs->dialogRequestIdManager = std::move(manager);
}

bool ExternalCapabilityConfigurator::buildExternalCapabilities() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_manager) return true;
    auto internalSender =
        std::dynamic_pointer_cast<sdk::OrlinInterfaceMessageSenderInternalInterface>(m_inputs->orlinMessageSender);
    if (!internalSender) {
        ocsdkError(LogEntry(TAG, "buildExternalCapabilitiesFailed").d("reason", "nullOrlinInterfaceMessageSender"));
        return false;
    }
    auto manager = std::make_shared<Manager>();
    // The builders capture the inputs, not the configurator: the manager may
    // outlive it in the client's shutdown list.
    std::shared_ptr<const Inputs> inputs = m_inputs;
    manager->setEndpointInterfaces(
        inputs->endpointRegistrationManager,
        [inputs, internalSender]() -> std::unique_ptr<sdk::endpoints::EndpointBuilderInterface> {
            return orlinClientSDK::endpoints::EndpointBuilder::create(inputs->deviceInfo, inputs->contextManager,
                                                                      inputs->exceptionSender, internalSender);
        },
        nullptr);
    m_manager = std::move(manager);
    return true;
}

std::shared_ptr<ExternalCapabilityConfigurator::Manager> ExternalCapabilityConfigurator::getExternalCapabilityManager()
    const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manager;
}

std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface>
ExternalCapabilityConfigurator::getEndpointRegistrationManager() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs->endpointRegistrationManager;
}

std::shared_ptr<sdk::FocusManagerInterface> ExternalCapabilityConfigurator::getFocusManager() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputs->focusManager;
}

}  // namespace externalCA
}  // namespace vantorApp
}  // namespace corvane
