/* Placeholder: the arbiter of the device's UX events (with it come the
 * voice client's blocking mode controller and device animation verifier). */
#ifndef VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H
#define VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H

#include <memory>
#include <string>
#include <type_traits>

#include "clientsdk/Metrics.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/Bluetooth.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/bluetooth/HostControllerObserver.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantor/interaction/StateMetrics.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/pending/Placeholder.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
class CapabilitiesDelegate;
}  // namespace capabilitiesDelegate
namespace qvxCommon {
namespace sdkInterfaces {
class AuthDelegateInterface;
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class ConnectionObserver;
class IdleStateIndicator;
class SelectedEngineObserver;

// Records "initialize" and "pushAllUXEvents"; an internet connection
// observer; a block-mode observer recording "enterBlockMode:<condition>"
// and "exitBlockMode".
class UXEventArbitrator : public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface,
                          public orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventListenerInterface,
                          public bluetooth::HostControllerObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::NotificationsObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::AlertObserverInterface,
                          public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface,
                          public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface,
                          public BlockModeObserver,
                          public ::vantor::pending::KeepsObservers<UXEventArbitrator> {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the MIPC or VIPC wrapper.
    static std::shared_ptr<UXEventArbitrator> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
        std::shared_ptr<ConnectionObserver> connectionObserver, std::shared_ptr<IdleStateIndicator> idleStateIndicator,
        std::shared_ptr<util::ScheduledExecutor> executor,
        std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> capabilitiesDelegate,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<DeviceAnimationVerifier> animationVerifier,
        std::shared_ptr<SelectedEngineObserver> selectedEngineObserver);
    void initialize() { placeholder().record("initialize"); }
    void pushAllUXEvents() { placeholder().record("pushAllUXEvents"); }
    void onConnectionStatusChanged(bool) override { placeholder().record("onConnectionStatusChanged"); }
    // The second phase, once the client exists: records "init_phase_2".
    void init_phase_2(std::shared_ptr<void> audioFocusManager, std::shared_ptr<void> defaultClient,
                      std::shared_ptr<void> settingsManager) {
        placeholder().record(audioFocusManager && defaultClient && settingsManager ? "init_phase_2"
                                                                                   : "init_phase_2:missingInput");
    }
    // Records "setCanBeHeard:1" or "setCanBeHeard:0".
    void setCanBeHeard(bool canBeHeard) { placeholder().record(canBeHeard ? "setCanBeHeard:1" : "setCanBeHeard:0"); }
    std::shared_ptr<StateMetrics> getStateMetrics() { return m_stateMetrics; }
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(ConnectionStatusObserverInterface::Status,
                                   ConnectionStatusObserverInterface::ChangedReason) override {
        placeholder().record("onCloudConnectionStatusChanged");
    }
    void onDialogUXStateChanged(DialogUXState) override { placeholder().record("onDialogUXStateChanged"); }
    void onSetIndicator(int) override { placeholder().record("onSetIndicator"); }
    void onSpeakerSettingsChanged(
        const Source&, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType&,
        const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings&) override {
        placeholder().record("onSpeakerSettingsChanged");
    }
    void onAlertStateChange(const std::string&, const std::string&, int, const std::string&) override {
        placeholder().record("onAlertStateChange");
    }
    void onCallStateChange(CallState) override { placeholder().record("onCallStateChange"); }
    void onEqualizerStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState&) override {
        placeholder().record("onEqualizerStateChanged");
    }
    void onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent&) override {
        placeholder().record("onEventFired");
    }
    void onHostControllerStateChanged() override { placeholder().record("onHostControllerStateChanged"); }
    void enterBlockMode(blocking::BlockCondition condition) override {
        placeholder().record("enterBlockMode:" + std::to_string(condition));
    }
    void exitBlockMode() override { placeholder().record("exitBlockMode"); }

private:
    // Over the arbitrator's executor; not started here.
    std::shared_ptr<StateMetrics> m_stateMetrics;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
