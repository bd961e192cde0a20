#include "vantor/agents/DeviceAgents.h"

namespace orlinClientSDK {
namespace capabilityAgents {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using ::vantor::pending::createPlaceholder;

namespace timeSequenceBuilder {
std::shared_ptr<TimeSequenceBuilderCapabilityAgent> TimeSequenceBuilderCapabilityAgent::create(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender, ExceptionSender sender,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>, std::shared_ptr<TimeSequenceEntryBatcher>,
    std::chrono::seconds associationLifetime, uint32_t batchAgeMinutes, uint32_t staleAgeMinutes, uint32_t batchSize,
    std::chrono::seconds batchTimerPeriod) {
    auto& placeholder = ::vantor::pending::control<TimeSequenceBuilderCapabilityAgent>();
    placeholder.record("create");
    if (!sender || !messageSender) {
        ocsdkError(LogEntry("TimeSequenceBuilderCapabilityAgent", "createTimeSequenceBuilderCapabilityAgentFailed")
                       .d("isExceptionSenderNull", !sender)
                       .d("isMessageSenderNull", !messageSender));
        return nullptr;
    }
    if (placeholder.createFails()) return nullptr;
    return std::make_shared<TimeSequenceBuilderCapabilityAgent>(
        std::move(sender),
        TimeSequenceParameters{associationLifetime, batchAgeMinutes, staleAgeMinutes, batchSize, batchTimerPeriod});
}
}  // namespace timeSequenceBuilder

namespace localExecutionFlow {
std::shared_ptr<LocalExecutionFlow> LocalExecutionFlow::create(
    const std::string& endpointId,
    std::shared_ptr<settings::SettingInterface<settings::AudioProcessingModeSettingType>> audioProcessingMode,
    ExceptionSender sender, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ContextManagerInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    return createPlaceholder<LocalExecutionFlow>("LocalExecutionFlow", "createFailed",
                                                 {{!endpointId.empty(), "emptyEndpointId"},
                                                  {bool(audioProcessingMode), "nullAudioProcessingModeSetting"},
                                                  {bool(sender), "nullExceptionEncountered"},
                                                  {bool(messageSender), "nullMessageSender"}},
                                                 sender);
}
}  // namespace localExecutionFlow

namespace multiDeviceOrchestration {
std::shared_ptr<MultiDeviceOrchestration> MultiDeviceOrchestration::create() {
    return createPlaceholder<MultiDeviceOrchestration>("MultiDeviceOrchestration", "createFailed", {});
}
}  // namespace multiDeviceOrchestration

namespace genericDeviceArtifactManager {
std::shared_ptr<GenericDeviceArtifactManagerCapabilityAgent> GenericDeviceArtifactManagerCapabilityAgent::create(
    ExceptionSender sender, const std::string& instanceName) {
    return createPlaceholder<GenericDeviceArtifactManagerCapabilityAgent>(
        "GenericDeviceArtifactManagerCapabilityAgent", "createFailed",
        {{!instanceName.empty(), "emptyInstanceNameDAM"}, {bool(sender), "nullExceptionEncountered"}}, sender,
        instanceName);
}

void GenericDeviceArtifactManagerCapabilityAgent::setObserver(
    std::shared_ptr<DeviceArtifactNotificationObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

std::shared_ptr<DeviceArtifactNotificationObserverInterface> GenericDeviceArtifactManagerCapabilityAgent::getObserver()
    const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observer;
}
}  // namespace genericDeviceArtifactManager

namespace templateRuntime {
::vantor::pending::PlaceholderControl& TemplateRuntime::placeholder() {
    return ::vantor::pending::control<TemplateRuntime>();
}

void TemplateRuntime::addRenderPlayerInfoCardsProvider(
    std::shared_ptr<sdk::RenderPlayerInfoCardsProviderInterface> provider) {
    placeholder().record("addRenderPlayerInfoCardsProvider");
    if (!provider) {
        ocsdkError(LogEntry("TemplateRuntime", "addRenderPlayerInfoCardsProviderFailed")
                       .d("reason", "nullRenderPlayerInfoCardsProviderInterface"));
        return;
    }
    m_providers.add(provider);
}
}  // namespace templateRuntime

}  // namespace capabilityAgents
}  // namespace orlinClientSDK
