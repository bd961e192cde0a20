/* Placeholders: the streaming service's display-name updater (an observer
 * of the to-do account and of the authorisation), its controller, and the
 * process-wide factory of its adapters. No adapter exists yet: the
 * adapter creator makes none. */
#ifndef VANTOR_SPOTIFY_SPOTIFY_ADAPTER_H
#define VANTOR_SPOTIFY_SPOTIFY_ADAPTER_H

#include <memory>
#include <string>

#include "clientsdk/Metrics.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Connection.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/pending/Placeholder.h"
#include "vantorapp/RegistrationStatus.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
class PowerResourceManagerInterface;
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

class SpotifyDisplayNameUpdater : public RuvoAccountObserverInterface,
                                  public orlinClientSDK::qvxCommon::sdkInterfaces::AuthObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<SpotifyDisplayNameUpdater> create();
    void onRuvoAccountEventReceived(const void*) override { placeholder().record("onRuvoAccountEventReceived"); }
    void onAuthStateChange(State, Error) override { placeholder().record("onAuthStateChange"); }
};

// Records "shutdown" when shut down.
// Also follows the device's registration status.
class SpotifyController : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                          public RegistrationStatusObserverInterface,
                          public ::vantor::pending::KeepsObservers<SpotifyController> {
public:
    void onRegistrationStatusChanged(RegistrationStatus) override {
        placeholder().record("onRegistrationStatusChanged");
    }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper.
    static std::shared_ptr<SpotifyController> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    SpotifyController() : RequiresShutdown("SpotifyController") {}

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

class SpotifyESDKAdapterFactory {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Made and kept as the process-wide factory.
    static std::shared_ptr<SpotifyESDKAdapterFactory> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<SpotifyDisplayNameUpdater> displayNameUpdater, std::shared_ptr<SpotifyController> controller,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager);
    // The process-wide factory, or none.
    static std::shared_ptr<SpotifyESDKAdapterFactory> instance();
    static void releaseInstance();
    // The adapter creator registered under "spotify_esdk": an adapter that
    // does nothing yet.
    static std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ExternalMediaAdapterInterface>
    createSpotifyEsdkAdapter();
};

}  // namespace vantorApp
}  // namespace corvane

#endif
