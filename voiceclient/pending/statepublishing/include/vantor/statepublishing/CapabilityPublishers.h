/* Placeholders: the publishers the device's capabilities build makes (the
 * audio front end's, the wake-word configuration's) and the observer that
 * passes device-artifact notifications on over the socket IPC. */
#ifndef VANTOR_STATEPUBLISHING_CAPABILITY_PUBLISHERS_H
#define VANTOR_STATEPUBLISHING_CAPABILITY_PUBLISHERS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/core/Messaging.h"
#include "vantor/agents/DeviceAgents.h"
#include "vantor/interaction/AudioFrontEndController.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// The source of the audio front end's reference level: none is known
// until a test sets one.
class AudioFrontEndPublisher : public AudioFrontEndSourceInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("create", "Create failed") without either input.
    static std::shared_ptr<AudioFrontEndPublisher> create(
        std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender);
    // Records "getReferenceAudioLevel".
    bool getReferenceAudioLevel(double* levelDb) override;
    // The level every publisher reports from now on; none when empty.
    static void setReferenceAudioLevel(orlinClientSDK::qvxCommon::utils::Optional<double> level);
};

class VantorDeviceArtifactNotificationObserver : public orlinClientSDK::capabilityAgents::genericDeviceArtifactManager::
                                                     DeviceArtifactNotificationObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty ("createFailed", "nullVipcWrapper") without the wrapper.
    static std::shared_ptr<VantorDeviceArtifactNotificationObserver> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void onArtifactsNotified(const std::vector<std::pair<std::string, std::string>>& artifacts) override;
};

class WakeWordConfigurationPublisher {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper (the property cannot be registered).
    static std::shared_ptr<WakeWordConfigurationPublisher> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper,
        std::weak_ptr<orlinClientSDK::capabilityAgents::aip::AudioInputProcessor> audioInputProcessor);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
