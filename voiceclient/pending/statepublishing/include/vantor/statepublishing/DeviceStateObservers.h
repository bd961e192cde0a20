/* Placeholders: the publishers of the device's connection and idle states
 * and the observer of the selected speech engine. */
#ifndef VANTOR_STATEPUBLISHING_DEVICE_STATE_OBSERVERS_H
#define VANTOR_STATEPUBLISHING_DEVICE_STATE_OBSERVERS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/core/Media.h"
#include "vantor/interaction/UXEventNeighbours.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "clientsdk/core/Bluetooth.h"
#include "vantor/pending/Placeholder.h"
#include "inputreceiver/InputClientInterface.h"

namespace orlinClientSDK {
namespace settings {
class SupplementSettingsManager;
}  // namespace settings
}  // namespace orlinClientSDK

namespace corvane {
namespace util {
class MipcWrapper;
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// Follows the cloud connection; records "onConnectionStatusChanged" and
// answers the last status it was told (DISCONNECTED until then).
class ConnectionObserver : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                           public ux::NetworkStateProvider {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<ConnectionObserver> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status status, ChangedReason) override {
        placeholder().record("onConnectionStatusChanged");
        m_status = static_cast<int>(status);
    }
    int getConnectionStatus() override { return m_status.load(); }

private:
    std::atomic<int> m_status{0};
};

// Told whether whole-home music is playing.
class OxaPlayingStateObserverInterface {
public:
    virtual ~OxaPlayingStateObserverInterface() = default;
    virtual void onOxaPlayingStateChanged(bool playing) = 0;
};

// The observer of the whole-home music's playing state.
class OxaStateObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<OxaStateObserver> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    void addObserver(std::shared_ptr<OxaPlayingStateObserverInterface> observer) { m_observers.add(observer); }
    // Any other object with onOxaPlayingStateChanged(bool) (a part built
    // before this observer's interface), held weakly behind a forwarder.
    template <typename Observer,
              typename = std::enable_if_t<!std::is_base_of<OxaPlayingStateObserverInterface, Observer>::value>>
    void addObserver(const std::shared_ptr<Observer>& observer) {
        if (observer) m_observers.add(std::make_shared<Forwarder<Observer>>(observer));
    }
    std::vector<std::shared_ptr<OxaPlayingStateObserverInterface>> getObservers() const { return m_observers.get(); }

private:
    template <typename Observer>
    class Forwarder : public OxaPlayingStateObserverInterface {
    public:
        explicit Forwarder(std::weak_ptr<Observer> observer) : m_observer(std::move(observer)) {}
        void onOxaPlayingStateChanged(bool playing) override {
            if (auto observer = m_observer.lock()) observer->onOxaPlayingStateChanged(playing);
        }

    private:
        const std::weak_ptr<Observer> m_observer;
    };
    ::vantor::pending::ObserverList<OxaPlayingStateObserverInterface> m_observers;
};

// Idle once no input came for the idle delay; an input observer.
// Streams nothing of its own: never active.
class IdleStateIndicator : public ux::IdleStateIndicator,
                           public inputreceiver::InputClientObserver,
                           public OxaPlayingStateObserverInterface,
                           public orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventListenerInterface,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::NotificationsObserverInterface,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerObserverInterface {
public:
    void onCallStateChange(CallState) override { placeholder().record("onCallStateChange"); }
    void onSetIndicator(int) override { placeholder().record("onSetIndicator"); }
    void onSpeakerSettingsChanged(const Source&, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType&,
                                  const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings&)
        override {
        placeholder().record("onSpeakerSettingsChanged");
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without an input.
    static std::shared_ptr<IdleStateIndicator> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                      std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                      std::shared_ptr<util::ScheduledExecutor> executor,
                                                      int64_t idleDelayMilliseconds);
    explicit IdleStateIndicator(int64_t idleDelayMilliseconds) : m_idleDelayMilliseconds(idleDelayMilliseconds) {}
    void onInputStateChange(const std::string&, int) override { placeholder().record("onInputEvent"); }
    void onOxaPlayingStateChanged(bool) override { placeholder().record("onOxaPlayingStateChanged"); }
    void onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent&) override {
        placeholder().record("onEventFired");
    }
    int64_t idleDelayMilliseconds() const { return m_idleDelayMilliseconds; }
    bool isActiveStreaming() override { return false; }

private:
    const int64_t m_idleDelayMilliseconds;
};

// Follows which engine (cloud or local) the router has selected; the cloud
// engine as long as nothing else is known: utterances go on, no local
// engine is missed.
class SelectedEngineObserver : public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                               public ux::SelectedEngineObserver {
public:
    bool canProcessUtterance() override { return true; }
    bool isLocalEngineUnavailable() override { return false; }
    void onConnectionStatusChanged(Status, ChangedReason) override {
        placeholder().record("onConnectionStatusChanged");
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<SelectedEngineObserver> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);
    // The settings every selected-engine observer reads; records "setSettingsManager".
    static void setSettingsManager(std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
