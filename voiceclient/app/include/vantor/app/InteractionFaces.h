/* The narrow views the interaction components take of the application's
 * other parts: the application itself, the setup manager, the supplement
 * settings, the microphone record wrapper, the connection observer, the
 * client's playback router and the Bluetooth host controller. Each view
 * holds what it forwards to and adds no behaviour of its own. */
#ifndef VANTOR_APP_INTERACTION_FACES_H
#define VANTOR_APP_INTERACTION_FACES_H

#include <memory>

#include "vantor/interaction/DemoModeController.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/interaction/LocalControlManager.h"

namespace orlinClientSDK {
namespace settings {
class SupplementSettingsManager;
}  // namespace settings
namespace qvxCommon {
namespace sdkInterfaces {
class PlaybackRouterInterface;
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace bluetooth {
class BluetoothHostController;
}  // namespace bluetooth

namespace vantorApp {

class ConnectionObserver;
class HeadlessSetupManager;
class MixerRecordWrapper;
class VantorApplication;

// The application's orderly shutdown is the end of its main loop: the entry
// then shuts it down on the main thread, never on the caller's (the
// interaction manager's own thread asks it). `isShutdown` tells whether the
// loop has ended or the application is gone.
std::shared_ptr<interaction::ApplicationControl> applicationControl(std::weak_ptr<VantorApplication> application);

// Empty without the part.
std::shared_ptr<interaction::SetupModeSource> setupModeSource(std::shared_ptr<HeadlessSetupManager> setupManager);
std::shared_ptr<interaction::SetupModePrivileges> setupModePrivileges(
    std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings);
// Over the wrapper, held weakly: the application alone ends it.
std::shared_ptr<interaction::MicrophoneSource> microphoneSource(const std::shared_ptr<MixerRecordWrapper>& wrapper);
// The cloud's status text is "CONNECTED" while the observer's status is
// CONNECTED, else "DISCONNECTED".
std::shared_ptr<interaction::NetworkState> networkState(std::shared_ptr<ConnectionObserver> observer);

// The client's playback router as the buttons and the local control use
// it; a router the client lacks takes nothing (logged).
class PlaybackRouterFace : public interaction::PlaybackButtons, public LocalPlaybackControl {
public:
    explicit PlaybackRouterFace(
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PlaybackRouterInterface> router);
    void buttonPressed(Button button) override;
    bool localOperation(LocalOperation operation) override;
    bool localSeekTo(int64_t positionMs, bool fromStart) override;

private:
    const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PlaybackRouterInterface> m_router;
};

// The host controller's adapter; without Bluetooth the adapter is off and
// every switch is refused.
std::shared_ptr<BluetoothAdapterControl> bluetoothAdapter(std::shared_ptr<bluetooth::BluetoothHostController> host);

}  // namespace vantorApp
}  // namespace corvane

#endif
