/* Placeholders: the publishers of the device's state to other processes
 * (the state observer adapter, alerts, speaker settings, equalizer
 * changes), the presence and volume-interaction handlers and the
 * forwarder of a revoked authorisation. Each observes what the client
 * tells it and records the calls. */
#ifndef VANTOR_STATEPUBLISHING_STATE_PUBLISHERS_H
#define VANTOR_STATEPUBLISHING_STATE_PUBLISHERS_H

#include <memory>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/agents/QRN.h"
#include "clientsdk/agents/System.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Settings.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/interaction/DemoModeController.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/pending/Placeholder.h"
#include "vantor/statepublishing/TimeObservers.h"

namespace orlinClientSDK {
namespace settings {
class SupplementSettingsManager;
}  // namespace settings
}  // namespace orlinClientSDK

namespace calvex {
namespace audio {
namespace framework {
class AudioManager;
}  // namespace framework
}  // namespace audio
}  // namespace calvex

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

namespace sdkIf = ::orlinClientSDK::qvxCommon::sdkInterfaces;

// Follows the presence detection mode.
class PresenceObserver : public ::orlinClientSDK::settings::SettingObserverInterface<
                             ::orlinClientSDK::settings::SettingInterface<std::string>> {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper or the settings manager.
    static std::shared_ptr<PresenceObserver> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings);
    void onSettingNotification(const std::string&, ::orlinClientSDK::settings::SettingNotifications) override {
        placeholder().record("onSettingNotification");
    }
};

// Publishes the device's states; it is told by the client, the time, the
// multi-room agent and the streaming controller, and tells its own
// observers (any object, held weakly).
class StateObserverAdapter : public sdkIf::ConnectionStatusObserverInterface,
                             public sdkIf::DialogUXStateObserverInterface,
                             public sdkIf::AudioPlayerObserverInterface,
                             public sdkIf::AlertObserverInterface,
                             public sdkIf::ExternalMediaPlayerObserverInterface,
                             public sdkIf::NotificationsObserverInterface,
                             public ::orlinClientSDK::capabilityAgents::qrn::QRNActivityObserverInterface,
                             public TimeObserverInterface,
                             public ::vantor::pending::KeepsObservers<StateObserverAdapter> {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper.
    static std::shared_ptr<StateObserverAdapter> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                        std::shared_ptr<util::VipcWrapper> vipcWrapper);

    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status, ChangedReason) override {
        placeholder().record("onConnectionStatusChanged");
    }
    void onDialogUXStateChanged(DialogUXState) override { placeholder().record("onDialogUXStateChanged"); }
    void onPlayerActivityChanged(::orlinClientSDK::qvxCommon::qvx::PlayerActivity,
                                 const sdkIf::AudioPlayerObserverInterface::Context&) override {
        placeholder().record("onPlayerActivityChanged");
    }
    void onPlayerActivityChanged(::orlinClientSDK::qvxCommon::qvx::PlayerActivity,
                                 const QRNActivityObserverInterface::Context&) override {
        placeholder().record("onQRNActivityChanged");
    }
    void onPlayerActivityChanged(const std::string&, ::orlinClientSDK::qvxCommon::qvx::PlayerActivity) override {
        placeholder().record("onExternalPlayerActivityChanged");
    }
    void onAlertStateChange(const std::string&, const std::string&, int, const std::string&) override {
        placeholder().record("onAlertStateChange");
    }
    void onSetIndicator(int) override { placeholder().record("onSetIndicator"); }
    void onTimeSynchronized() override { placeholder().record("onTimeSynchronized"); }
};

class AlertsPublisher : public sdkIf::AlertObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<AlertsPublisher> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void onAlertStateChange(const std::string&, const std::string&, int, const std::string&) override {
        placeholder().record("onAlertStateChange");
    }
};

class SpeakerSettingsPublisher : public sdkIf::SpeakerManagerObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper.
    static std::shared_ptr<SpeakerSettingsPublisher> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                            std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void onSpeakerSettingsChanged(const Source&, const sdkIf::ChannelVolumeType&,
                                  const sdkIf::SpeakerInterface::SpeakerSettings&) override {
        placeholder().record("onSpeakerSettingsChanged");
    }
};

class EqualizerChangePublisher
    : public ::orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either wrapper.
    static std::shared_ptr<EqualizerChangePublisher> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                            std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                            std::shared_ptr<void> equalizerController);
    void onEqualizerStateChanged(const ::orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState&) override {
        placeholder().record("onEqualizerStateChanged");
    }
};

// Whether the speaker can be heard; records "canBeHeard". The volume
// keys, restores and demo volumes are recorded ("volumeUp:<type>", ...),
// nothing changes.
class VolumeInteractionHandler : public sdkIf::SpeechSynthesizerObserverInterface,
                                 public interaction::VolumeControl,
                                 public SpeakerVolumeControl {
public:
    void volumeUp(int type) override { placeholder().record("volumeUp:" + std::to_string(type)); }
    void volumeDown(int type) override { placeholder().record("volumeDown:" + std::to_string(type)); }
    void toggleMute(int type) override { placeholder().record("toggleMute:" + std::to_string(type)); }
    void restoreVolumeSettingsToDefault(bool alertsOnly) override {
        placeholder().record(std::string("restoreVolumeSettingsToDefault:") + (alertsOnly ? "alerts" : "all"));
    }
    void setSpeakerVolume(const std::string& source, int volume, bool, bool) override {
        placeholder().record("setSpeakerVolume:" + source + ":" + std::to_string(volume));
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the speaker manager or the wrapper.
    static std::shared_ptr<VolumeInteractionHandler> create(
        std::shared_ptr<sdkIf::SpeakerManagerInterface> speakerManager, std::shared_ptr<util::MipcWrapper> mipcWrapper,
        calvex::audio::framework::AudioManager* audioManager);
    // The placeholder's speaker is always audible.
    bool canBeHeard(int) {
        placeholder().record("canBeHeard");
        return true;
    }
};

// Tells the client's registration manager that the authorisation was
// revoked.
class RevokeAuthorizationForwarder : public sdkIf::RevokeAuthorizationObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    explicit RevokeAuthorizationForwarder(std::shared_ptr<sdkIf::RegistrationManagerInterface> registrationManager)
        : m_registrationManager(std::move(registrationManager)) {}
    void onRevokeAuthorization() override;

private:
    const std::shared_ptr<sdkIf::RegistrationManagerInterface> m_registrationManager;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
