#include "vantor/interaction/AudioFrontEndController.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
constexpr const char* kTag = "AudioFrontEndController";
}  // namespace

std::shared_ptr<AudioFrontEndController> AudioFrontEndController::create(
    std::shared_ptr<AudioFrontEndSourceInterface> source) {
    if (!source) {
        orlinClientSDK::qvxCommon::utils::logger::ocsdkError(
            LogEntry(kTag, "create").d("createFailed reason", "null audioFrontEndController"));
        return nullptr;
    }
    return std::shared_ptr<AudioFrontEndController>(new AudioFrontEndController(std::move(source)));
}

std::string AudioFrontEndController::configurationsJson() {
    orlinClientSDK::qvxCommon::utils::json::JsonGenerator generator;
    double level = 0;
    if (m_source->getReferenceAudioLevel(&level)) generator.addMember(LEVEL_KEY, level);
    return generator.toString();
}

std::map<std::string, std::string> AudioFrontEndController::getConfiguration() {
    return {{"type", CapabilityConfiguration::QVX_INTERFACE_TYPE},
            {"interface", INTERFACE_NAME},
            {"version", VERSION},
            {"configurations", configurationsJson()}};
}

std::unordered_set<std::shared_ptr<CapabilityConfiguration>> AudioFrontEndController::getCapabilityConfigurations() {
    CapabilityConfiguration::AdditionalConfigurations members;
    double level = 0;
    if (m_source->getReferenceAudioLevel(&level)) {
        orlinClientSDK::qvxCommon::utils::json::JsonGenerator number;
        number.addMember(LEVEL_KEY, level);
        // The member's value as JSON: the text after the key.
        const std::string object = number.toString();
        const std::string prefix = std::string("{\"") + LEVEL_KEY + "\":";
        members[LEVEL_KEY] = object.substr(prefix.size(), object.size() - prefix.size() - 1);
    }
    return {std::make_shared<CapabilityConfiguration>(CapabilityConfiguration::QVX_INTERFACE_TYPE, INTERFACE_NAME,
                                                      VERSION, orlinClientSDK::qvxCommon::utils::Optional<std::string>(),
                                                      orlinClientSDK::qvxCommon::utils::Optional<CapabilityConfiguration::Properties>(),
                                                      members)};
}

}  // namespace vantorApp
}  // namespace corvane
