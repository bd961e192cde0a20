/* Placeholders: the settings agents' components (device settings manager,
 * do-not-disturb, playback controller and router, device setup, speaker
 * manager), and the system time zone they take. */
#ifndef VANTOR_SETTINGS_SETTINGS_COMPONENTS_H
#define VANTOR_SETTINGS_SETTINGS_COMPONENTS_H

#include <future>
#include <memory>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Endpoints.h"
#include "clientsdk/core/LocaleAssets.h"
#include "clientsdk/core/Manufactory.h"
#include "clientsdk/core/SettingManager.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

enum class PlaybackButton : int { PLAY = 0, PAUSE = 1, NEXT = 2, PREVIOUS = 3, SKIP_FORWARD = 4, SKIP_BACKWARD = 5 };

class PlaybackHandlerInterface {
public:
    virtual ~PlaybackHandlerInterface() = default;
    virtual void onButtonPressed(PlaybackButton button) = 0;
};

class PlaybackRouterInterface {
public:
    virtual ~PlaybackRouterInterface() = default;
    virtual void buttonPressed(PlaybackButton button) = 0;
    // Presses go to the default handler again.
    virtual void switchToDefaultHandler() = 0;
};

class DeviceSetupHandlerInterface {
public:
    virtual ~DeviceSetupHandlerInterface() = default;
    // The setup completion report to the cloud; an invalid future when it
    // could not be sent.
    virtual std::future<bool> sendDeviceSetupComplete(int assistedSetup) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace settings {

// The device's own time zone.
class SystemTimeZoneInterface {
public:
    virtual ~SystemTimeZoneInterface() = default;
    virtual bool setTimezone(const std::string& timeZone) = 0;
};

}  // namespace settings

namespace capabilityAgents {
namespace doNotDisturb {

class DoNotDisturbCapabilityAgent {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<DoNotDisturbCapabilityAgent> createDoNotDisturbCapabilityAgent(
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> settingsStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface registrar,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
};

// One required recipe: the agent <- its seven dependencies.
ocsdkManufactory::internal::CookBook getDoNotDisturbComponent();

class DoNotDisturbComponent {
public:
    static ocsdkManufactory::internal::CookBook getComponent() { return getDoNotDisturbComponent(); }
};

}  // namespace doNotDisturb
}  // namespace capabilityAgents

namespace settings {

class DeviceSettingsManagerBuilder {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    /* A device settings manager with no settings filled; empty
     * ("createDeviceSettingsManagerBuilderFailed" with a flag per missing
     * argument) without the storage, the message sender, the connection
     * manager, the customer data manager, the locale assets manager or the
     * do-not-disturb agent, or when switched to fail. */
    static std::shared_ptr<DeviceSettingsManager> createManager(
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> settingStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> localeAssetsManager,
        std::shared_ptr<capabilityAgents::doNotDisturb::DoNotDisturbCapabilityAgent> doNotDisturbAgent,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<SystemTimeZoneInterface> systemTimeZone);
};

class DeviceSettingsManagerComponent {
public:
    // One retained recipe: the device settings manager <- its eight dependencies.
    static ocsdkManufactory::internal::CookBook getComponent();
};
using DeviceSettingsComponent = DeviceSettingsManagerComponent;

}  // namespace settings

namespace capabilityAgents {
namespace playbackController {

class PlaybackController : public qvxCommon::sdkInterfaces::PlaybackHandlerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackHandlerInterface> createPlaybackHandlerInterface(
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
        endpoints::DefaultEndpointCapabilitiesRegistrarInterface registrar);
    void onButtonPressed(qvxCommon::sdkInterfaces::PlaybackButton button) override;
};

// Presses go to the default handler.
class PlaybackRouter : public qvxCommon::sdkInterfaces::PlaybackRouterInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty when switched to fail.
    static std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackRouterInterface> createPlaybackRouterInterface(
        std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackHandlerInterface> defaultHandler,
        std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier);
    explicit PlaybackRouter(std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackHandlerInterface> defaultHandler)
        : m_defaultHandler(std::move(defaultHandler)) {}
    void buttonPressed(qvxCommon::sdkInterfaces::PlaybackButton button) override;
    void switchToDefaultHandler() override;

private:
    std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackHandlerInterface> m_defaultHandler;
};

class PlaybackComponent {
public:
    // Retained: the router <- (handler, shutdown notifier); required: the
    // controller's handler <- (context manager, message sender, shutdown
    // notifier, default endpoint registrar).
    static ocsdkManufactory::internal::CookBook getComponent();
};

}  // namespace playbackController

namespace deviceSetup {

class DeviceSetup : public qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed" "nullMessageSender") without a sender, or when
    // switched to fail.
    static std::shared_ptr<qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender);
    // One retained recipe: the device setup agent <- (message sender).
    static ocsdkManufactory::internal::CookBook getComponent();
    // Records "sendDeviceSetupComplete:<assisted>"; the report is taken as sent.
    std::future<bool> sendDeviceSetupComplete(int assistedSetup) override;
};

class DeviceSetupComponent {
public:
    static ocsdkManufactory::internal::CookBook getComponent() { return DeviceSetup::getComponent(); }
};

}  // namespace deviceSetup

namespace speakerManager {

// Three required recipes: the speaker manager <- (configuration, storage,
// context manager, message sender, exception sender, shutdown notifier,
// default endpoint registrar, metric recorder); its storage <- (misc
// storage); its configuration <- ().
ocsdkManufactory::internal::CookBook getSpeakerManagerComponent();

class SpeakerManagerComponent {
public:
    static ocsdkManufactory::internal::CookBook getComponent() { return getSpeakerManagerComponent(); }
};

}  // namespace speakerManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
