#include "clientsdk/Logger.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/core/Manufactory.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {

using ocsdkManufactory::internal::CookBook;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;
using Registrar = endpoints::DefaultEndpointCapabilitiesRegistrarInterface;

namespace capabilityAgents {
namespace doNotDisturb {

::vantor::pending::PlaceholderControl& DoNotDisturbCapabilityAgent::placeholder() {
    return ::vantor::pending::control<DoNotDisturbCapabilityAgent>();
}

std::shared_ptr<DoNotDisturbCapabilityAgent> DoNotDisturbCapabilityAgent::createDoNotDisturbCapabilityAgent(
    std::shared_ptr<sdk::MessageSenderInterface>, std::shared_ptr<sdk::storage::DeviceSettingStorageInterface>,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>, ShutdownNotifier, Registrar,
    std::shared_ptr<sdk::QVXConnectionManagerInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    placeholder().record("createDoNotDisturbCapabilityAgent");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<DoNotDisturbCapabilityAgent>();
}

CookBook getDoNotDisturbComponent() {
    CookBook cookBook;
    cookBook.addRequiredFactory(&DoNotDisturbCapabilityAgent::createDoNotDisturbCapabilityAgent);
    return cookBook;
}

}  // namespace doNotDisturb
}  // namespace capabilityAgents

namespace settings {

::vantor::pending::PlaceholderControl& DeviceSettingsManagerBuilder::placeholder() {
    return ::vantor::pending::control<DeviceSettingsManagerBuilder>();
}

std::shared_ptr<DeviceSettingsManager> DeviceSettingsManagerBuilder::createManager(
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::shared_ptr<sdk::LocaleAssetsManagerInterface> localeAssetsManager,
    std::shared_ptr<capabilityAgents::doNotDisturb::DoNotDisturbCapabilityAgent> doNotDisturbAgent,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>, std::shared_ptr<SystemTimeZoneInterface>) {
    placeholder().record("createManager");
    if (!settingStorage || !messageSender || !connectionManager || !customerDataManager || !localeAssetsManager ||
        !doNotDisturbAgent) {
        ocsdkError(LogEntry("DeviceSettingsManagerBuilder", "createDeviceSettingsManagerBuilderFailed")
                       .d("isSettingStorageNull", !settingStorage)
                       .d("isMessageSenderNull", !messageSender)
                       .d("isConnectionManagerNull", !connectionManager)
                       .d("isCustomerDataManagerNull", !customerDataManager)
                       .d("isLocaleAssetsManagerNull", !localeAssetsManager)
                       .d("isDoNotDisturbCapabilityAgentNull", !doNotDisturbAgent));
        return nullptr;
    }
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<DeviceSettingsManager>(std::move(customerDataManager));
}

CookBook DeviceSettingsManagerComponent::getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&DeviceSettingsManagerBuilder::createManager);
    return cookBook;
}

}  // namespace settings

namespace capabilityAgents {
namespace playbackController {

::vantor::pending::PlaceholderControl& PlaybackController::placeholder() {
    return ::vantor::pending::control<PlaybackController>();
}

std::shared_ptr<sdk::PlaybackHandlerInterface> PlaybackController::createPlaybackHandlerInterface(
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>, ShutdownNotifier,
    Registrar) {
    placeholder().record("createPlaybackHandlerInterface");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<PlaybackController>();
}

void PlaybackController::onButtonPressed(sdk::PlaybackButton button) {
    placeholder().record("onButtonPressed " + std::to_string(static_cast<int>(button)));
}

::vantor::pending::PlaceholderControl& PlaybackRouter::placeholder() {
    return ::vantor::pending::control<PlaybackRouter>();
}

std::shared_ptr<sdk::PlaybackRouterInterface> PlaybackRouter::createPlaybackRouterInterface(
    std::shared_ptr<sdk::PlaybackHandlerInterface> defaultHandler, ShutdownNotifier) {
    placeholder().record("createPlaybackRouterInterface");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<PlaybackRouter>(std::move(defaultHandler));
}

void PlaybackRouter::buttonPressed(sdk::PlaybackButton button) {
    placeholder().record("buttonPressed " + std::to_string(static_cast<int>(button)));
    if (m_defaultHandler) m_defaultHandler->onButtonPressed(button);
}

void PlaybackRouter::switchToDefaultHandler() { placeholder().record("switchToDefaultHandler"); }

CookBook PlaybackComponent::getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&PlaybackRouter::createPlaybackRouterInterface)
        .addRequiredFactory(&PlaybackController::createPlaybackHandlerInterface);
    return cookBook;
}

}  // namespace playbackController

namespace deviceSetup {

::vantor::pending::PlaceholderControl& DeviceSetup::placeholder() { return ::vantor::pending::control<DeviceSetup>(); }

std::shared_ptr<sdk::DeviceSetupHandlerInterface> DeviceSetup::create(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender) {
    placeholder().record("create");
    if (!messageSender) {
        ocsdkError(LogEntry("DeviceSetup", "createFailed").d("reason", "nullMessageSender"));
        return nullptr;
    }
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<DeviceSetup>();
}

std::future<bool> DeviceSetup::sendDeviceSetupComplete(int assistedSetup) {
    placeholder().record("sendDeviceSetupComplete:" + std::to_string(assistedSetup));
    std::promise<bool> sent;
    sent.set_value(true);
    return sent.get_future();
}

CookBook DeviceSetup::getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&DeviceSetup::create);
    return cookBook;
}

}  // namespace deviceSetup

namespace speakerManager {

namespace {

std::shared_ptr<sdk::SpeakerManagerInterface> createSpeakerManagerForComponent(
    std::shared_ptr<SpeakerManagerConfigInterface> configuration,
    std::shared_ptr<SpeakerManagerStorageInterface> storage,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender, ShutdownNotifier shutdownNotifier,
    Registrar registrar, std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder) {
    return SpeakerManagerFactories::createSpeakerManagerCapabilityAgent(
        std::move(configuration), std::move(storage), std::move(contextManager), std::move(messageSender),
        std::move(exceptionSender), std::move(metricRecorder), std::move(shutdownNotifier), std::move(registrar), {});
}

}  // namespace

CookBook getSpeakerManagerComponent() {
    CookBook cookBook;
    cookBook.addRequiredFactory(&createSpeakerManagerForComponent)
        .addRequiredFactory(&createSpeakerManagerStorage)
        .addRequiredFactory(&createSpeakerManagerConfiguration);
    return cookBook;
}

}  // namespace speakerManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
