/* The voice client's part in a store display unit's retail demo: the demo
 * settings service (socket IPC, "com.corvane.showcase.ux") publishes the
 * demo mode and asks for the Bluetooth adapter, a volume or the end of every
 * activity; the controller carries these out on its own thread, tells the
 * service when the assistant starts listening and when the boot-up
 * experience is over, and passes each new demo mode to its observers. */
#ifndef VANTOR_INTERACTION_DEMO_MODE_CONTROLLER_H
#define VANTOR_INTERACTION_DEMO_MODE_CONTROLLER_H

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/Observers.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/CallbackGate.h"
#include "vantor/interaction/DefaultClientWrapper.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantorutil/DeviceConstants.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/TaskClock.h"

namespace corvane {
namespace util {
class VipcPayload;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// What the controller needs of the Bluetooth host controller: the adapter's
// state and its switching, each switch completed through its future.
class BluetoothAdapterControl {
public:
    virtual ~BluetoothAdapterControl() = default;
    virtual bool isEnabled() = 0;
    virtual std::future<bool> enableAdapter() = 0;
    virtual std::future<bool> disableAdapter() = 0;
};

// What the controller needs of the volume interaction handler: a speaker
// volume change, posted to the handler's own thread. The two flags are the
// handler's.
class SpeakerVolumeControl {
public:
    virtual ~SpeakerVolumeControl() = default;
    virtual void setSpeakerVolume(const std::string& source, int volume, bool firstFlag, bool secondFlag) = 0;
};

class DemoModeController : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                           public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                           public BootupUXCompleteObserver,
                           public util::ObserverNotifier<DemoModeObserverInterface>,
                           public std::enable_shared_from_this<DemoModeController> {
public:
    using DemoStatus = demo::DemoConstants::DemoStatus;

    // How long a request to switch the Bluetooth adapter is waited for.
    static constexpr std::chrono::milliseconds ADAPTER_WAIT{2500};

    // Empty (logged) without any of its parts, or when initialisation fails.
    // `clock` counts the adapter wait (the steady clock when empty).
    static std::shared_ptr<DemoModeController> create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                      std::shared_ptr<BluetoothAdapterControl> btHostController,
                                                      std::shared_ptr<SpeakerVolumeControl> volumeInteractionHandler,
                                                      std::shared_ptr<ForegroundActivityStopper> interactionManager,
                                                      std::shared_ptr<DefaultClientWrapper> defaultClientWrapper,
                                                      std::shared_ptr<util::TaskClock> clock = nullptr);
    ~DemoModeController() override;

    // Subscribes to the demo service's events and, when the demo
    // application runs, takes its current mode at once.
    bool initialize();

    void onDialogUXStateChanged(DialogUXState newState) override;
    void onBootupUXComplete() override;

    DemoStatus getDemoStatus();

protected:
    void doShutdown() override;

private:
    DemoModeController(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                       std::shared_ptr<BluetoothAdapterControl> btHostController,
                       std::shared_ptr<SpeakerVolumeControl> volumeInteractionHandler,
                       std::shared_ptr<ForegroundActivityStopper> interactionManager,
                       std::shared_ptr<DefaultClientWrapper> defaultClientWrapper,
                       std::shared_ptr<util::TaskClock> clock);

    void onEvent(const std::string& eventName, util::VipcPayload& payload);
    void onDemoModeChanged();
    DemoStatus getDemoModeProperty();
    void onChangeBluetoothAdapterState(int state);
    void waitForAdapter(std::future<bool> completion, util::TaskClock::TimePoint deadline);

    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    const std::shared_ptr<BluetoothAdapterControl> m_btHostController;
    const std::shared_ptr<SpeakerVolumeControl> m_volumeInteractionHandler;
    const std::shared_ptr<ForegroundActivityStopper> m_interactionManager;
    const std::shared_ptr<DefaultClientWrapper> m_defaultClientWrapper;
    const std::shared_ptr<util::TaskClock> m_clock;
    // Where the socket-IPC callbacks reach the controller.
    CallbackGate<DemoModeController> m_gate{this};

    // Guards the status and the observing flag; held while observers are told.
    std::mutex m_stateMutex;
    DemoStatus m_demoStatus = demo::DemoConstants::OFF;
    bool m_observingDialogUX = false;
    // The events subscribed, dropped again on destruction.
    std::size_t m_subscribed = 0;

    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
