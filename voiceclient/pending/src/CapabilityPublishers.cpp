#include "vantor/statepublishing/CapabilityPublishers.h"

#include <mutex>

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

namespace {
std::mutex& levelMutex() {
    static std::mutex mutex;
    return mutex;
}
orlinClientSDK::qvxCommon::utils::Optional<double>& referenceLevel() {
    static orlinClientSDK::qvxCommon::utils::Optional<double> level;
    return level;
}
}  // namespace

bool AudioFrontEndPublisher::getReferenceAudioLevel(double* levelDb) {
    placeholder().record("getReferenceAudioLevel");
    std::lock_guard<std::mutex> lock(levelMutex());
    if (!levelDb || !referenceLevel().hasValue()) return false;
    *levelDb = referenceLevel().value();
    return true;
}

void AudioFrontEndPublisher::setReferenceAudioLevel(orlinClientSDK::qvxCommon::utils::Optional<double> level) {
    std::lock_guard<std::mutex> lock(levelMutex());
    referenceLevel() = level;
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
