#include "vantor/statepublishing/DevicePublishers.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& AudioOutputObserver::placeholder() { return control<AudioOutputObserver>(); }

std::shared_ptr<AudioOutputObserver> AudioOutputObserver::create(std::shared_ptr<void> speakerManager,
                                                                 void* audioManager) {
    return createPlaceholder<AudioOutputObserver>(
        "AudioOutputObserver", "createFailed",
        {{speakerManager != nullptr, "nullSpeakerManager"}, {audioManager != nullptr, "nullAudioManager"}});
}

::vantor::pending::PlaceholderControl& KeywordDetector::placeholder() { return control<KeywordDetector>(); }

std::shared_ptr<KeywordDetector> KeywordDetector::create(
    std::shared_ptr<void> defaultClient, const orlinClientSDK::capabilityAgents::aip::AudioProvider&,
    std::shared_ptr<void> networkStateProvider, std::shared_ptr<void>, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::shared_ptr<void>, std::shared_ptr<void>, std::shared_ptr<void>, std::shared_ptr<void>, std::shared_ptr<void>) {
    return createPlaceholder<KeywordDetector>("KeywordDetector", "createFailed",
                                              {{defaultClient != nullptr, "nullDefaultClient"},
                                               {networkStateProvider != nullptr, "nullNetworkStateProvider"},
                                               {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& AFEDiagPublisher::placeholder() { return control<AFEDiagPublisher>(); }

std::shared_ptr<AFEDiagPublisher> AFEDiagPublisher::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    return createPlaceholder<AFEDiagPublisher>("AFEDiagPublisher", "createFailed",
                                               {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& AFEVoiceMessagingModePublisher::placeholder() {
    return control<AFEVoiceMessagingModePublisher>();
}

std::shared_ptr<AFEVoiceMessagingModePublisher> AFEVoiceMessagingModePublisher::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<void>) {
    return createPlaceholder<AFEVoiceMessagingModePublisher>("AFEVoiceMessagingModePublisher", "createFailed",
                                                             {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

}  // namespace vantorApp
}  // namespace corvane
