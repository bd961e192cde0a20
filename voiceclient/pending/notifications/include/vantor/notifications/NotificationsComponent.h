/* Placeholder: the notifications agent's component, with the renderer and
 * the storage it takes. */
#ifndef VANTOR_NOTIFICATIONS_NOTIFICATIONS_COMPONENT_H
#define VANTOR_NOTIFICATIONS_NOTIFICATIONS_COMPONENT_H

#include <memory>

#include "ClientSdkAgents.h"
#include "clientsdk/Notifier.h"
#include "clientsdk/core/Manufactory.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class NotificationsObserverInterface {
public:
    virtual ~NotificationsObserverInterface() = default;
    virtual void onSetIndicator(int state) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace notifications {

// Where notifications are kept; handed to the component as an instance.
class NotificationsStorageInterface {
public:
    virtual ~NotificationsStorageInterface() = default;
};

class NotificationRendererInterface {
public:
    virtual ~NotificationRendererInterface() = default;
};

class NotificationRenderer : public NotificationRendererInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<NotificationRendererInterface> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier);
};

using NotificationsNotifierInterface =
    notifierInterfaces::NotifierInterface<qvxCommon::sdkInterfaces::NotificationsObserverInterface>;

class NotificationsCapabilityAgent {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<NotificationsCapabilityAgent> create(
        std::shared_ptr<NotificationsStorageInterface> notificationsStorage,
        std::shared_ptr<NotificationRendererInterface> renderer,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> audioFactory,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface endpointCapabilitiesRegistrar,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    // The agent's observer notifier (observers kept and dropped).
    std::shared_ptr<NotificationsNotifierInterface> getNotificationsNotifierInterface() { return m_notifier; }

private:
    std::shared_ptr<NotificationsNotifierInterface> m_notifier =
        std::make_shared<notifier::Notifier<qvxCommon::sdkInterfaces::NotificationsObserverInterface>>();
};

// Retained: the renderer <- (pipeline factory, focus manager, shutdown
// notifier); retained: the agent's notifier <- (agent, empty without one);
// required: the agent <- its nine dependencies.
ocsdkManufactory::internal::CookBook getNotificationsComponent();

class NotificationsComponent {
public:
    static ocsdkManufactory::internal::CookBook getComponent() { return getNotificationsComponent(); }
};

}  // namespace notifications
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
