#include <mutex>

#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/spotify/SpotifyAdapter.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SpotifyESDKAdapterFactory>& factoryInstance() {
    static std::shared_ptr<SpotifyESDKAdapterFactory> instance;
    return instance;
}

}  // namespace

::vantor::pending::PlaceholderControl& SpotifyDisplayNameUpdater::placeholder() {
    return control<SpotifyDisplayNameUpdater>();
}

std::shared_ptr<SpotifyDisplayNameUpdater> SpotifyDisplayNameUpdater::create() {
    return createPlaceholder<SpotifyDisplayNameUpdater>("SpotifyDisplayNameUpdater", "createFailed", {});
}

::vantor::pending::PlaceholderControl& SpotifyController::placeholder() { return control<SpotifyController>(); }

std::shared_ptr<SpotifyController> SpotifyController::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    return createPlaceholder<SpotifyController>("SpotifyController", "createFailed",
                                                {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& SpotifyESDKAdapterFactory::placeholder() {
    return control<SpotifyESDKAdapterFactory>();
}

std::shared_ptr<SpotifyESDKAdapterFactory> SpotifyESDKAdapterFactory::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface>,
    std::shared_ptr<SpotifyDisplayNameUpdater>, std::shared_ptr<SpotifyController>,
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>) {
    auto factory = createPlaceholder<SpotifyESDKAdapterFactory>("SpotifyESDKAdapterFactory", "createFailed", {});
    std::lock_guard<std::mutex> lock(factoryMutex());
    factoryInstance() = factory;
    return factory;
}

std::shared_ptr<SpotifyESDKAdapterFactory> SpotifyESDKAdapterFactory::instance() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    return factoryInstance();
}

void SpotifyESDKAdapterFactory::releaseInstance() {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factoryInstance().reset();
}

std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ExternalMediaAdapterInterface>
SpotifyESDKAdapterFactory::createSpotifyEsdkAdapter() {
    placeholder().record("createSpotifyEsdkAdapter");
    return std::make_shared<orlinClientSDK::capabilityAgents::externalMediaPlayer::ExternalMediaAdapter>();
}

}  // namespace vantorApp
}  // namespace corvane
