#include "vantor/core/Manufactory.h"
#include "vantor/notifications/NotificationsComponent.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace notifications {

using ocsdkManufactory::internal::CookBook;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;

::vantor::pending::PlaceholderControl& NotificationRenderer::placeholder() {
    return ::vantor::pending::control<NotificationRenderer>();
}

std::shared_ptr<NotificationRendererInterface> NotificationRenderer::create(
    std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>, std::shared_ptr<sdk::FocusManagerInterface>,
    ShutdownNotifier) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<NotificationRenderer>();
}

::vantor::pending::PlaceholderControl& NotificationsCapabilityAgent::placeholder() {
    return ::vantor::pending::control<NotificationsCapabilityAgent>();
}

std::shared_ptr<NotificationsCapabilityAgent> NotificationsCapabilityAgent::create(
    std::shared_ptr<NotificationsStorageInterface>, std::shared_ptr<NotificationRendererInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>,
    std::shared_ptr<sdk::audio::AudioFactoryInterface>,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface>, ShutdownNotifier,
    endpoints::DefaultEndpointCapabilitiesRegistrarInterface,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<NotificationsCapabilityAgent>();
}

namespace {
std::shared_ptr<NotificationsNotifierInterface> notifierOf(std::shared_ptr<NotificationsCapabilityAgent> agent) {
    return agent ? agent->getNotificationsNotifierInterface() : nullptr;
}
}  // namespace

CookBook getNotificationsComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&NotificationRenderer::create)
        .addRetainedFactory(&notifierOf)
        .addRequiredFactory(&NotificationsCapabilityAgent::create);
    return cookBook;
}

}  // namespace notifications
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
