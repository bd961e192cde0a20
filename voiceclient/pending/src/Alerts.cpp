/*
 * Stands in for the alert renderer and the alerts agent, and offers both to the manufactory as one
 * cookbook. The choice of whether scheduling starts at initialization enters at getComponent,
 * selects one of two instantiations of a factory template, and ends up as a flag on the agent.
 * Each class notes its calls on its own control, which can also make its factory return null.
 * Observers are really stored, but no alert is scheduled or rendered here.
 */
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/core/Manufactory.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace alerts {

using ocsdkManufactory::internal::CookBook;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;
using Registrar = endpoints::DefaultEndpointCapabilitiesRegistrarInterface;
using MetricRecorder = std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>;

::vantor::pending::PlaceholderControl& AlertRenderer::placeholder() {
    return ::vantor::pending::control<AlertRenderer>();
}

// None of the inputs is examined, so a null pipeline factory or notifier doesn't stop the renderer
// from being made; only the control's switch does.
std::shared_ptr<AlertRendererInterface> AlertRenderer::createAlertRenderer(
    std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface>, MetricRecorder, ShutdownNotifier,
    std::shared_ptr<sdk::InternetConnectionMonitorInterface>) {
    placeholder().record("createAlertRenderer");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<AlertRenderer>();
}

::vantor::pending::PlaceholderControl& AlertsCapabilityAgent::placeholder() {
    return ::vantor::pending::control<AlertsCapabilityAgent>();
}

std::shared_ptr<AlertsCapabilityAgentInterface> AlertsCapabilityAgent::createAlertsCapabilityAgent(
    std::shared_ptr<AlertRendererInterface>, ShutdownNotifier, std::shared_ptr<sdk::QVXConnectionManagerInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>,
    std::shared_ptr<sdk::FocusManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>,
    std::shared_ptr<sdk::SpeakerManagerInterface>, std::shared_ptr<sdk::audio::AudioFactoryInterface>, Registrar,
    MetricRecorder, std::shared_ptr<qvxCommon::qvx::SystemClockNotifierInterface>,
    std::shared_ptr<certifiedSender::CertifiedSender>,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface>,
    std::shared_ptr<settings::DeviceSettingsManager>, std::shared_ptr<AlertStorageInterface>,
    bool startAlertSchedulingOnInitialization) {
    // The record carries the flag: true gives "createAlertsCapabilityAgent scheduling", false
    // gives "createAlertsCapabilityAgent notScheduling". A test can thus tell which variant was
    // wired in. The explicit std::string is needed because two character pointers can't be added.
    placeholder().record(std::string("createAlertsCapabilityAgent ") +
                         (startAlertSchedulingOnInitialization ? "scheduling" : "notScheduling"));
    if (placeholder().createFails()) return nullptr;
    auto agent = std::make_shared<AlertsCapabilityAgent>();
    // Set while the agent is still known by its concrete type and before it is handed out, so no
    // caller meets it without its flag.
    agent->m_startScheduling = startAlertSchedulingOnInitialization;
    return agent;
}

void AlertsCapabilityAgent::addObserver(std::shared_ptr<sdk::AlertObserverInterface> observer) {
    placeholder().record("addObserver");
    m_observers.add(observer);
}

void AlertsCapabilityAgent::removeObserver(std::shared_ptr<sdk::AlertObserverInterface> observer) {
    placeholder().record("removeObserver");
    m_observers.remove(observer);
}

void AlertsCapabilityAgent::onLocalStop() { placeholder().record("onLocalStop"); }

// Leaves no entry in the record, unlike the methods above it, so asking for the token doesn't
// disturb a recorded sequence.
std::string AlertsCapabilityAgent::getActiveAlertToken() { return ""; }

namespace {

// The agent's factory with the flag fixed (factories are plain functions).
template <bool startScheduling>
std::shared_ptr<AlertsCapabilityAgentInterface> createAgent(
    std::shared_ptr<AlertRendererInterface> renderer, ShutdownNotifier shutdownNotifier,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
    std::shared_ptr<sdk::audio::AudioFactoryInterface> audioFactory, Registrar registrar, MetricRecorder metricRecorder,
    std::shared_ptr<qvxCommon::qvx::SystemClockNotifierInterface> systemClockNotifier,
    std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::shared_ptr<settings::DeviceSettingsManager> deviceSettingsManager,
    std::shared_ptr<AlertStorageInterface> alertStorage) {
    // Forwards the sixteen dependencies in the order createAlertsCapabilityAgent declares them and
    // adds the template's flag as the seventeenth argument. A new dependency must be added to both
    // signatures and to this call. The parameters are this function's own copies, so moving them
    // on is enough.
    return AlertsCapabilityAgent::createAlertsCapabilityAgent(
        std::move(renderer), std::move(shutdownNotifier), std::move(connectionManager), std::move(contextManager),
        std::move(exceptionSender), std::move(focusManager), std::move(messageSender), std::move(speakerManager),
        std::move(audioFactory), std::move(registrar), std::move(metricRecorder), std::move(systemClockNotifier),
        std::move(certifiedSender), std::move(customerDataManager), std::move(deviceSettingsManager),
        std::move(alertStorage), startScheduling);
}

}  // namespace

// The flag is fixed when the cookbook is built; changing it later means building another one.
CookBook AlertsComponent::getComponent(bool startAlertSchedulingOnInitialization) {
    CookBook cookBook;
    // Both instantiations have the same signature, so the conditional yields one function pointer
    // type and the recipe's dependencies don't depend on the flag. A lambda capturing the flag
    // would not convert to such a pointer. The renderer from the first recipe is the agent's first
    // dependency.
    cookBook.addRetainedFactory(&AlertRenderer::createAlertRenderer)
        .addRequiredFactory(startAlertSchedulingOnInitialization ? &createAgent<true> : &createAgent<false>);
    return cookBook;
}

}  // namespace alerts
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
