/* Placeholders: the arbiter of the device's UX events, the verifier of
 * device animations and the controller of the blocking mode. */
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
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/interaction/StateMetrics.h"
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

// Told when the device enters or leaves the blocking mode.
class BlockingModeObserverInterface {
public:
    virtual ~BlockingModeObserverInterface() = default;
    virtual void onBlockingModeChanged(bool blocked) = 0;
};

class BlockingModeController {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<BlockingModeController> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void addObserver(std::shared_ptr<BlockingModeObserverInterface> observer) { m_observers.add(observer); }
    // An observer whose interface its own subsystem will give it, held
    // weakly; records "addOtherObserver".
    template <typename Observer, typename = std::enable_if_t<!std::is_convertible<
                                     std::shared_ptr<Observer>, std::shared_ptr<BlockingModeObserverInterface>>::value>>
    void addObserver(const std::shared_ptr<Observer>& observer) {
        placeholder().record("addOtherObserver");
        m_otherObservers.add(observer);
    }
    std::vector<std::shared_ptr<BlockingModeObserverInterface>> getObservers() const { return m_observers.get(); }

private:
    ::vantor::pending::ObserverList<BlockingModeObserverInterface> m_observers;
    ::vantor::pending::WeakObserverList m_otherObservers;
};

// Records "initialize" and "pushAllUXEvents"; an internet connection
// observer.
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

private:
    // Over the arbitrator's executor; not started here.
    std::shared_ptr<StateMetrics> m_stateMetrics;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
