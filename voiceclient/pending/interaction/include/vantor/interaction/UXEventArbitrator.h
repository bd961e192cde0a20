/* Placeholders: the arbiter of the device's UX events, the verifier of
 * device animations and the controller of the blocking mode. */
#ifndef VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H
#define VANTOR_INTERACTION_UX_EVENT_ARBITRATOR_H

#include <memory>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Bluetooth.h"
#include "clientsdk/core/Connection.h"
#include "vantor/bluetooth/HostControllerObserver.h"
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

class DeviceAnimationVerifier {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed reason" "null scheduledExecutor") without it.
    static std::shared_ptr<DeviceAnimationVerifier> create(std::shared_ptr<util::ScheduledExecutor> executor);
};

class BlockingModeController {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<BlockingModeController> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void addObserver(std::shared_ptr<BlockingModeObserverInterface> observer) { m_observers.add(observer); }
    std::vector<std::shared_ptr<BlockingModeObserverInterface>> getObservers() const { return m_observers.get(); }

private:
    ::vantor::pending::ObserverList<BlockingModeObserverInterface> m_observers;
};

// Records "initialize" and "pushAllUXEvents"; an internet connection
// observer.
class UXEventArbitrator : public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface,
                          public orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventListenerInterface,
                          public bluetooth::HostControllerObserverInterface {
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
    void onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent&) override {
        placeholder().record("onEventFired");
    }
    void onHostControllerStateChanged() override { placeholder().record("onHostControllerStateChanged"); }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
