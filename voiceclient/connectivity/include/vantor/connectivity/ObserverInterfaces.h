/* The observer interfaces through which the voice client's components
 * notify one another, so that each can be built before those it notifies
 * or is notified by. Subjects hold observers by weak reference
 * (corvane::util::ObserverNotifier) and call them outside their lock. */
#ifndef VANTOR_CONNECTIVITY_OBSERVER_INTERFACES_H
#define VANTOR_CONNECTIVITY_OBSERVER_INTERFACES_H

#include <string>

#include "vantor/connectivity/SharedStates.h"
#include "vantorutil/DeviceConstants.h"

namespace corvane {
namespace vantorApp {

class SetupStateObserverInterface {
public:
    virtual ~SetupStateObserverInterface() = default;
    virtual void onSetupStateChange(int setupState) = 0;
    virtual void onNewAccountRegistered() {}
};

class SetupModeObserverInterface {
public:
    virtual ~SetupModeObserverInterface() = default;
    virtual void onSetupModeEnabled() = 0;
    virtual void onSetupModeEnableFailed() = 0;
    virtual void onSetupModeDisabled() = 0;
    virtual void onSetupModeDisableFailed() = 0;
};

class BlockModeObserver {
public:
    // A condition other than NOT_BLOCKED has been set.
    virtual void enterBlockMode(blocking::BlockCondition condition) = 0;
    // The condition has become NOT_BLOCKED.
    virtual void exitBlockMode() = 0;
    virtual ~BlockModeObserver() = default;
};

class AuthInfoRetriever {
public:
    virtual ~AuthInfoRetriever() = default;
    virtual bool isDeviceRegistered() = 0;
    // Empty when unknown.
    virtual std::string getDeviceAccountId() = 0;
    virtual std::string getDeviceName() = 0;
};

class NetworkConnectionObserverInterface {
public:
    virtual ~NetworkConnectionObserverInterface() = default;
    virtual void onNetworkConnectionStateChanged(NetworkConnectionState state) = 0;
};

class InteractionManagerObserver {
public:
    virtual ~InteractionManagerObserver() = default;
    virtual void onDiscoMode() = 0;
    virtual void onEnterLowPowerMode() = 0;
    virtual void onMicrophoneStateChanged(bool muted) = 0;
    virtual void onSetupModeChanged(bool on) = 0;
    virtual void onPrivacyEarcon(bool muted) = 0;
    virtual void onTapRejected() = 0;
    virtual void onTapToStart() = 0;
};

class DialogueBlockingObserver {
public:
    virtual ~DialogueBlockingObserver() = default;
    virtual void onBlockedByUpdate() = 0;
    virtual void onBlockedByDay0OtaTimeout() = 0;
    virtual void onBlockedByDay0OtaPause() = 0;
    virtual void onBlockedByDay0OtaFailure() = 0;
    virtual void onBlockedByAssetDownload() = 0;
    virtual void onWakewordFailedNotBlocked() = 0;
};

class DemoModeObserverInterface {
public:
    virtual void setDemoMode(demo::DemoConstants::DemoStatus status) = 0;
    virtual ~DemoModeObserverInterface() = default;
};

class BootupUXCompleteObserver {
public:
    virtual ~BootupUXCompleteObserver() = default;
    virtual void onBootupUXComplete() = 0;
};

class FactoryResetObserverInterface {
public:
    static constexpr int RESET_STARTED = 1;
    static constexpr int RESET_FAILED = 2;
    virtual ~FactoryResetObserverInterface() = default;
    virtual void onFactoryResetStateChanged(int state, int type) = 0;
};

class LPMSoundEventObserver {
public:
    virtual ~LPMSoundEventObserver() = default;
    virtual void onSoundStateChange(int soundState) = 0;
};

class ButtonControllerObserver {
public:
    virtual ~ButtonControllerObserver() = default;
    virtual void rollback() = 0;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
