/* Placeholder: the alerts agent's component, with the renderer and the
 * storage it takes. */
#ifndef VANTOR_ALERTS_ALERTS_COMPONENT_H
#define VANTOR_ALERTS_ALERTS_COMPONENT_H

#include <memory>
#include <string>

#include "ClientSdkAgents.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/Manufactory.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class AlertObserverInterface {
public:
    virtual ~AlertObserverInterface() = default;
    virtual void onAlertStateChange(const std::string& alertToken, const std::string& alertType, int state,
                                    const std::string& reason) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace alerts {

// Where alerts are kept; handed to the component as an instance.
class AlertStorageInterface {
public:
    virtual ~AlertStorageInterface() = default;
};

class AlertRendererInterface {
public:
    virtual ~AlertRendererInterface() = default;
};

class AlertRenderer : public AlertRendererInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<AlertRendererInterface> createAlertRenderer(
        std::shared_ptr<qvxCommon::sdkInterfaces::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor);
};

class AlertsCapabilityAgentInterface {
public:
    virtual ~AlertsCapabilityAgentInterface() = default;
    virtual void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AlertObserverInterface> observer) = 0;
    virtual void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AlertObserverInterface> observer) = 0;
    virtual void onLocalStop() = 0;
    virtual std::string getActiveAlertToken() = 0;
};

class AlertsCapabilityAgent : public AlertsCapabilityAgentInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<AlertsCapabilityAgentInterface> createAlertsCapabilityAgent(
        std::shared_ptr<AlertRendererInterface> alertRenderer,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> audioFactory,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface endpointCapabilitiesRegistrar,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<qvxCommon::qvx::SystemClockNotifierInterface> systemClockNotifier,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<settings::DeviceSettingsManager> deviceSettingsManager,
        std::shared_ptr<AlertStorageInterface> alertStorage, bool startAlertSchedulingOnInitialization);
    void addObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AlertObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<qvxCommon::sdkInterfaces::AlertObserverInterface> observer) override;
    void onLocalStop() override;
    // Empty: no alert is active.
    std::string getActiveAlertToken() override;
    bool startsScheduling() const { return m_startScheduling; }

private:
    bool m_startScheduling = false;
    ::vantor::pending::ObserverList<qvxCommon::sdkInterfaces::AlertObserverInterface> m_observers;
};

class AlertsComponent {
public:
    // Retained: the renderer <- (pipeline factory, metric recorder, shutdown
    // notifier, internet monitor); required: the agent <- its sixteen
    // dependencies, the flag captured.
    static ocsdkManufactory::internal::CookBook getComponent(bool startAlertSchedulingOnInitialization = true);
};

}  // namespace alerts
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
