/* Placeholders: the publishers of the device's audio output, of the audio
 * front end's diagnostics and voice-messaging mode, and the keyword
 * detector the wake-word engine reports through. Each records its calls. */
#ifndef VANTOR_STATEPUBLISHING_DEVICE_PUBLISHERS_H
#define VANTOR_STATEPUBLISHING_DEVICE_PUBLISHERS_H

#include <string>
#include <memory>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "clientsdk/core/AudioInput.h"
#include "clientsdk/core/Observers.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class AudioOutputObserver : public ::corvane::vantorApp::SetupStateObserverInterface {
public:
    // Records "onSetupStateChange:<state>".
    void onSetupStateChange(int state) override { placeholder().record("onSetupStateChange:" + std::to_string(state)); }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the speaker manager or the audio manager.
    static std::shared_ptr<AudioOutputObserver> create(std::shared_ptr<void> speakerManager, void* audioManager);
};

// What the wake-word engine detects goes to the client through it.
class KeywordDetector {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the client, the network state provider or the wrapper.
    static std::shared_ptr<KeywordDetector> create(
        std::shared_ptr<void> defaultClient, const orlinClientSDK::capabilityAgents::aip::AudioProvider& provider,
        std::shared_ptr<void> networkStateProvider, std::shared_ptr<void> wakeWordFailureObserver,
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<void> blockingModeController,
        std::shared_ptr<void> metricRecorder, std::shared_ptr<void> selectedEngineObserver,
        std::shared_ptr<void> audioTimestampProvider, std::shared_ptr<void> extra);
};

class AFEDiagPublisher : public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<AFEDiagPublisher> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    void onDialogUXStateChanged(DialogUXState) override { placeholder().record("onDialogUXStateChanged"); }
};

class AFEVoiceMessagingModePublisher
        : public orlinClientSDK::qvxCommon::sdkInterfaces::AudioInputProcessorObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper; the audio input processor may be missing.
    static std::shared_ptr<AFEVoiceMessagingModePublisher> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                                  std::shared_ptr<void> audioInputProcessor);
    void onStateChanged(State) override { placeholder().record("onStateChanged"); }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
