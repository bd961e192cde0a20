/* Reports a few of the client's events on the console, each framed in a
 * box: connection changes, setting changes, speaker settings, the
 * notification indicator and an unrecoverable capabilities error. Events
 * arrive on the client's threads and are printed in arrival order on the
 * manager's own thread; a repeated connection status or capabilities state
 * prints once. */
#ifndef VANTOR_INTERACTION_UI_MANAGER_H
#define VANTOR_INTERACTION_UI_MANAGER_H

#include <string>
#include <vector>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Registration.h"
#include "vantor/notifications/NotificationsComponent.h"

namespace corvane {
namespace vantorApp {

class UIManager : public orlinClientSDK::qvxCommon::sdkInterfaces::CapabilitiesObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                  public orlinClientSDK::qvxCommon::sdkInterfaces::NotificationsObserverInterface {
public:
    using ConnectionStatus = ConnectionStatusObserverInterface::Status;
    using ConnectionReason = ConnectionStatusObserverInterface::ChangedReason;
    using CapabilitiesState = CapabilitiesObserverInterface::State;
    using CapabilitiesError = CapabilitiesObserverInterface::Error;

    UIManager() = default;
    // Prints what was queued before it goes.
    ~UIManager() override = default;

    void onConnectionStatusChanged(ConnectionStatus status, ConnectionReason reason) override;
    void onSettingChanged(const std::string& name, const std::string& value);
    void onSpeakerSettingsChanged(
        const Source& source, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType& type,
        const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings& settings) override;
    void onSetIndicator(int state) override;
    void onCapabilitiesStateChange(CapabilitiesState state, CapabilitiesError error,
                                   const std::vector<std::string>& addedOrUpdatedEndpointIds,
                                   const std::vector<std::string>& deletedEndpointIds) override;
    void printInvalidOption();

private:
    // Touched only on the executor's thread.
    int m_connectionStatus = 0;
    int m_capabilitiesState = 0;
    int m_capabilitiesError = 0;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
