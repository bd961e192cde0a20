/* Placeholders: the speech and interaction agents the device's
 * capabilities build makes (time-sequence builder, local execution flow,
 * multi-device orchestration, the generic device artifact manager) and the
 * template runtime's registry of player-info card providers. */
#ifndef VANTOR_AGENTS_DEVICE_AGENTS_H
#define VANTOR_AGENTS_DEVICE_AGENTS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/PlayerInfo.h"
#include "vantor/app/SettingTypes.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace orlinClientSDK {
namespace capabilityAgents {

namespace sdk = qvxCommon::sdkInterfaces;
using ExceptionSender = std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>;

namespace timeSequenceBuilder {
class TimeSequenceEntryBatcher;
// What the agent was made with, as its callers gave it.
struct TimeSequenceParameters {
    std::chrono::seconds associationLifetime{0};
    uint32_t batchAgeMinutes = 0;
    uint32_t staleAgeMinutes = 0;
    uint32_t batchSize = 0;
    std::chrono::seconds batchTimerPeriod{0};
};
class TimeSequenceBuilderCapabilityAgent : public ::vantor::pending::PlaceholderAgent {
public:
    // Empty ("createTimeSequenceBuilderCapabilityAgentFailed") without a sender.
    static std::shared_ptr<TimeSequenceBuilderCapabilityAgent> create(
        std::shared_ptr<sdk::MessageSenderInterface> messageSender, ExceptionSender sender,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<TimeSequenceEntryBatcher> entryBatcher, std::chrono::seconds associationLifetime,
        uint32_t batchAgeMinutes, uint32_t staleAgeMinutes, uint32_t batchSize, std::chrono::seconds batchTimerPeriod);
    TimeSequenceBuilderCapabilityAgent(ExceptionSender sender, TimeSequenceParameters parameters)
        : PlaceholderAgent("TimeSequenceBuilder", std::move(sender)), m_parameters(parameters) {}
    const TimeSequenceParameters& parameters() const { return m_parameters; }

private:
    const TimeSequenceParameters m_parameters;
};
}  // namespace timeSequenceBuilder

namespace localExecutionFlow {
// Observes the hybrid router's connection like the real agent; the
// placeholder keeps nothing of it.
class LocalExecutionFlow : public ::vantor::pending::PlaceholderAgent,
                           public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface {
public:
    using qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status, ChangedReason) override {}
    static std::shared_ptr<LocalExecutionFlow> create(
        const std::string& endpointId,
        std::shared_ptr<settings::SettingInterface<settings::AudioProcessingModeSettingType>> audioProcessingMode,
        ExceptionSender sender, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
        std::shared_ptr<sdk::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    explicit LocalExecutionFlow(ExceptionSender sender) : PlaceholderAgent("LocalExecutionFlow", std::move(sender)) {}
};
}  // namespace localExecutionFlow

namespace multiDeviceOrchestration {
class MultiDeviceOrchestration : public ::vantor::pending::PlaceholderAgent {
public:
    // Never empty.
    static std::shared_ptr<MultiDeviceOrchestration> create();
    MultiDeviceOrchestration() : PlaceholderAgent("MultiDeviceOrchestration", nullptr) {}
};
}  // namespace multiDeviceOrchestration

namespace genericDeviceArtifactManager {
// Told the (type, key) pairs of each device-artifact notification.
class DeviceArtifactNotificationObserverInterface {
public:
    virtual ~DeviceArtifactNotificationObserverInterface() = default;
    virtual void onArtifactsNotified(const std::vector<std::pair<std::string, std::string>>& artifacts) = 0;
};
class GenericDeviceArtifactManagerCapabilityAgent : public ::vantor::pending::PlaceholderAgent {
public:
    static std::shared_ptr<GenericDeviceArtifactManagerCapabilityAgent> create(ExceptionSender sender,
                                                                               const std::string& instanceName);
    GenericDeviceArtifactManagerCapabilityAgent(ExceptionSender sender, std::string instanceName)
        : PlaceholderAgent("GenericDeviceArtifactManager", std::move(sender)),
          m_instanceName(std::move(instanceName)) {}
    // The one observer; a later one replaces it.
    void setObserver(std::shared_ptr<DeviceArtifactNotificationObserverInterface> observer);
    std::shared_ptr<DeviceArtifactNotificationObserverInterface> getObserver() const;
    const std::string& getInstanceName() const { return m_instanceName; }

private:
    const std::string m_instanceName;
    mutable std::mutex m_mutex;
    std::shared_ptr<DeviceArtifactNotificationObserverInterface> m_observer;
};
}  // namespace genericDeviceArtifactManager

namespace templateRuntime {
class TemplateRuntime {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // An empty provider is refused ("addRenderPlayerInfoCardsProviderFailed").
    void addRenderPlayerInfoCardsProvider(std::shared_ptr<sdk::RenderPlayerInfoCardsProviderInterface> provider);
    std::vector<std::shared_ptr<sdk::RenderPlayerInfoCardsProviderInterface>> getProviders() const {
        return m_providers.get();
    }

private:
    ::vantor::pending::ObserverList<sdk::RenderPlayerInfoCardsProviderInterface> m_providers;
};
}  // namespace templateRuntime

}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
