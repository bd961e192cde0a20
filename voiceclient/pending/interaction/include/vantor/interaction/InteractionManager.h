/* Placeholder: the manager of the device's interactions (what a button,
 * a wake word or a companion asks of the client). It has an executor of
 * its own in the real part; the placeholder runs what is posted to it at
 * once, on the caller's thread. */
#ifndef VANTOR_INTERACTION_INTERACTION_MANAGER_H
#define VANTOR_INTERACTION_INTERACTION_MANAGER_H

#include <string>
#include <functional>
#include <memory>

#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/Observers.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// Records "addObserver" per observer, "post" per task and "stopForeground".
class InteractionManager : public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                           public ForegroundActivityStopper,
                           public ::corvane::vantorApp::SetupStateObserverInterface,
                           public LPMSoundEventObserver,
                           public ::vantor::pending::KeepsObservers<InteractionManager> {
public:
    // Records "onSetupStateChange:<state>".
    void onSetupStateChange(int state) override { placeholder().record("onSetupStateChange:" + std::to_string(state)); }
    using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the client, the settings or setup manager, the mixer
    // record wrapper, either wrapper or the volume interaction handler.
    static std::shared_ptr<InteractionManager> create(
        std::weak_ptr<void> defaultClient, std::weak_ptr<void> application, std::shared_ptr<void> settingsManager,
        std::shared_ptr<void> setupManager, std::shared_ptr<void> mixerRecordWrapper, std::shared_ptr<void> uiManager,
        std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
        std::shared_ptr<void> connectionObserver, std::shared_ptr<void> volumeInteractionHandler,
        const AudioProvider& closeTalkProvider, const AudioProvider& nearFieldProvider,
        const AudioProvider& clientProvider, std::shared_ptr<void> selectedEngineObserver);
    void post(std::function<void()> task) {
        placeholder().record("post");
        task();
    }
    void onDialogUXStateChanged(DialogUXState) override { placeholder().record("onDialogUXStateChanged"); }
    void onSoundStateChange(int) override { placeholder().record("onLPMSoundEvent"); }
    void stopForeground() override { placeholder().record("stopForeground"); }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
