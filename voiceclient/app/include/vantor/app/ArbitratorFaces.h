/* The faces under which the application's other parts meet the UX event
 * arbitrator where their observer interfaces are not its own, or where they
 * would keep it (the client a failed start never shut down, the Bluetooth
 * event bus): each forwards to the arbitrator until the application detaches
 * them, which waits for a call in flight. The arbitrator is never kept by
 * them, so it never ends on one of the parts' threads. Also the
 * narrow inputs the arbitrator takes from the capabilities delegate and the
 * supplementary settings. */
#ifndef VANTOR_APP_ARBITRATOR_FACES_H
#define VANTOR_APP_ARBITRATOR_FACES_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/core/Bluetooth.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/app/SupplementSettings.h"
#include "vantor/bluetooth/HostControllerObserver.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantor/notifications/NotificationsComponent.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
class CapabilitiesDelegate;
}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

namespace corvane {
namespace vantorApp {

class ArbitratorFaces : public orlinClientSDK::qvxCommon::sdkInterfaces::NotificationsObserverInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::AlertObserverInterface,
                        public bluetooth::HostControllerObserverInterface,
                        public orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventListenerInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface,
                        public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface {
public:
    using ConnectionStatusObserverInterface::ChangedReason;
    using ConnectionStatusObserverInterface::Status;
    explicit ArbitratorFaces(UXEventArbitrator* arbitrator) : m_arbitrator(arbitrator) {}
    // From here on nothing reaches the arbitrator.
    void detach();
    void onSetIndicator(int state) override;
    void onAlertStateChange(const std::string& token, const std::string& type, int state,
                            const std::string& reason) override;
    void onHostControllerStateChanged() override;
    // The Bluetooth event bus keeps its listeners for good.
    void onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent& event) override;
    // The client's observers: a client that a failed start never shut down
    // keeps them, and with them would keep the arbitrator.
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    void onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) override;
    void onDialogUXStateChanged(DialogUXState state) override;
    void onSpeakerSettingsChanged(
        const Source& source, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType& type,
        const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings& settings) override;
    void onCallStateChange(CallState state) override;
    void onEqualizerStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) override;
    void onEqualizerSameStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) override;

private:
    template <typename Call>
    void forward(Call call);

    // Recursive: a call into the arbitrator may come back through a face.
    std::recursive_mutex m_mutex;
    UXEventArbitrator* m_arbitrator;
};

// Another part's face as the client's connection observer, for the same
// reason: the client's connection thread may hold it after the part is gone.
class ConnectionFace : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface {
public:
    explicit ConnectionFace(ConnectionStatusObserverInterface* observer) : m_observer(observer) {}
    void detach();
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;
    void onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) override;

private:
    std::recursive_mutex m_mutex;
    ConnectionStatusObserverInterface* m_observer;
};

// Present exactly when the capabilities delegate is, which it keeps.
std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesPresence(
    std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> delegate);

// The supplementary settings' error suppressions: the connectivity errors
// suppressed when the setting can be read and holds them. Empty without
// the settings.
std::shared_ptr<ux::ErrorSuppressionSource> errorSuppressions(
    std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings);

}  // namespace vantorApp
}  // namespace corvane

#endif
