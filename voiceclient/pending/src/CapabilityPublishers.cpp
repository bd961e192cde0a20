#include "vantor/statepublishing/CapabilityPublishers.h"

#include "clientsdk/Logger.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

::vantor::pending::PlaceholderControl& AudioFrontEndPublisher::placeholder() {
    return ::vantor::pending::control<AudioFrontEndPublisher>();
}

std::shared_ptr<AudioFrontEndPublisher> AudioFrontEndPublisher::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender) {
    placeholder().record("create");
    const char* missing = !messageSender ? "null messageSender" : !mipcWrapper ? "null mipcWrapper" : nullptr;
    if (missing) {
        ocsdkError(LogEntry("AudioFrontEndPublisher", "create").m("Create failed").d("reason", missing));
        return nullptr;
    }
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<AudioFrontEndPublisher>();
}

::vantor::pending::PlaceholderControl& VantorDeviceArtifactNotificationObserver::placeholder() {
    return ::vantor::pending::control<VantorDeviceArtifactNotificationObserver>();
}

std::shared_ptr<VantorDeviceArtifactNotificationObserver> VantorDeviceArtifactNotificationObserver::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    placeholder().record("create");
    if (::vantor::pending::refuses("VantorDeviceArtifactNotificationObserver", "createFailed",
                                   {{bool(vipcWrapper), "nullVipcWrapper"}}) ||
        placeholder().createFails()) {
        return nullptr;
    }
    return std::make_shared<VantorDeviceArtifactNotificationObserver>();
}

void VantorDeviceArtifactNotificationObserver::onArtifactsNotified(
    const std::vector<std::pair<std::string, std::string>>&) {
    placeholder().record("onArtifactsNotified");
}

::vantor::pending::PlaceholderControl& WakeWordConfigurationPublisher::placeholder() {
    return ::vantor::pending::control<WakeWordConfigurationPublisher>();
}

std::shared_ptr<WakeWordConfigurationPublisher> WakeWordConfigurationPublisher::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::weak_ptr<orlinClientSDK::capabilityAgents::aip::AudioInputProcessor>) {
    placeholder().record("create");
    if (::vantor::pending::refuses("WakeWordConfigurationPublisher", "createFailed",
                                   {{bool(vipcWrapper), "nullVipcWrapper"}}) ||
        placeholder().createFails()) {
        return nullptr;
    }
    return std::make_shared<WakeWordConfigurationPublisher>();
}

}  // namespace vantorApp
}  // namespace corvane
