/* Announces the device's audio front end to the voice service as one
 * capability configuration carrying the reference level of the audio
 * output, when the front end knows it. */
#ifndef VANTOR_INTERACTION_AUDIO_FRONT_END_CONTROLLER_H
#define VANTOR_INTERACTION_AUDIO_FRONT_END_CONTROLLER_H

#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "clientsdk/core/Directive.h"

namespace corvane {
namespace vantorApp {

class AudioFrontEndSourceInterface {
public:
    virtual ~AudioFrontEndSourceInterface() = default;
    // False when the level is not known.
    virtual bool getReferenceAudioLevel(double* levelDb) = 0;
};

class AudioFrontEndController : public orlinClientSDK::qvxCommon::sdkInterfaces::CapabilityConfigurationInterface {
public:
    static constexpr const char* INTERFACE_NAME = "Orlin.AudioFrontEndController";
    static constexpr const char* VERSION = "1.0";
    static constexpr const char* LEVEL_KEY = "referenceAudioLevelOutputInDb";

    // Empty (logged) without a source.
    static std::shared_ptr<AudioFrontEndController> create(std::shared_ptr<AudioFrontEndSourceInterface> source);

    // "type", "interface", "version" and "configurations" (a JSON object,
    // built at each call).
    std::map<std::string, std::string> getConfiguration();
    // The same as the SDK publishes it.
    std::unordered_set<std::shared_ptr<orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration>>
    getCapabilityConfigurations() override;

private:
    explicit AudioFrontEndController(std::shared_ptr<AudioFrontEndSourceInterface> source)
        : m_source(std::move(source)) {}
    std::string configurationsJson();

    std::shared_ptr<AudioFrontEndSourceInterface> m_source;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
