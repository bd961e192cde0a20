/* The device's side of a locally paired microphone: a paired device's
 * request to open the microphone starts a recognition on the audio input
 * processor, capturing from the microphone's audio provider. The provider
 * comes from the application once the microphone stream exists, the
 * processor from the capabilities build; both setters run on the
 * initialisation thread before any request, so there is no lock. */
#ifndef VANTOR_APP_DEVICE_LOCAL_PAIR_CLIENT_H
#define VANTOR_APP_DEVICE_LOCAL_PAIR_CLIENT_H

#include <memory>
#include <string>

#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/core/AudioInput.h"

namespace corvane {
namespace vantorApp {

class DeviceLocalPairClient : public orlinClientSDK::qvxCommon::sdkInterfaces::DeviceLocalPairClientInterface,
                              public std::enable_shared_from_this<DeviceLocalPairClient> {
public:
    using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;
    using AudioInputProcessor = orlinClientSDK::capabilityAgents::aip::AudioInputProcessor;

    static std::shared_ptr<DeviceLocalPairClient> create();

    // Starts a recognition carrying `token` as its initiator token; false
    // (logged) until the audio provider was given, or without a processor.
    bool requestToOpenMic(const std::string& token) override;
    // An empty processor clears the stored one.
    void setAudioInputProcessor(std::shared_ptr<AudioInputProcessor> audioInputProcessor) override;
    // Copies the whole record; from then on requests are served.
    void setAudioProvider(const AudioProvider& audioProvider);

private:
    DeviceLocalPairClient();

    AudioProvider m_audioProvider;
    std::shared_ptr<AudioInputProcessor> m_audioInputProcessor;
    bool m_audioProviderSet = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
