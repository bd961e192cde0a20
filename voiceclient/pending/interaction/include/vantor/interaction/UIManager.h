/* Placeholder: the observer of the client's UI states (dialog, connection,
 * capabilities, speaker settings, notifications); it keeps nothing of
 * what it is told. */
#ifndef VANTOR_INTERACTION_UI_MANAGER_H
#define VANTOR_INTERACTION_UI_MANAGER_H

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Registration.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class UIManager : public orlinClientSDK::qvxCommon::sdkInterfaces::CapabilitiesObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::NotificationsObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder() { return ::vantor::pending::control<UIManager>(); }
    UIManager() { placeholder().record("construct"); }
    void onCapabilitiesStateChange(State, Error, const std::vector<std::string>&,
                                   const std::vector<std::string>&) override {
        placeholder().record("onCapabilitiesStateChange");
    }
    void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status,
                                   ConnectionStatusObserverInterface::ChangedReason) override {
        placeholder().record("onConnectionStatusChanged");
    }
    void onSpeakerSettingsChanged(
        const Source&, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType&,
        const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings&) override {
        placeholder().record("onSpeakerSettingsChanged");
    }
    void onSetIndicator(int) override { placeholder().record("onSetIndicator"); }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
