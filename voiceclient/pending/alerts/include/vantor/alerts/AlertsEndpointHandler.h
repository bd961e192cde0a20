/* Placeholder: the handler that reports the device's alerts and players
 * to the alerts endpoint of the cloud over HTTP PUT. It keeps the client
 * and the authorisation it is given; it sends nothing yet. */
#ifndef VANTOR_ALERTS_ALERTS_ENDPOINT_HANDLER_H
#define VANTOR_ALERTS_ALERTS_ENDPOINT_HANDLER_H

#include <memory>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/cloud/Http.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/interaction/LocalCommandObserver.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

// Records "shutdown" when shut down; a snooze is recorded ("snooze") and
// fails, as nothing reaches the endpoint.
class AlertsEndpointHandler : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                              public interaction::AlertSnoozer,
                              public orlinClientSDK::qvxCommon::sdkInterfaces::AudioPlayerObserverInterface,
                              public orlinClientSDK::qvxCommon::sdkInterfaces::ExternalMediaPlayerObserverInterface,
                              public orlinClientSDK::qvxCommon::sdkInterfaces::AlertObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the authorisation or the HTTP client.
    static std::shared_ptr<AlertsEndpointHandler> create(
        std::shared_ptr<void> authDelegate,
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::libcurlUtils::HttpPutInterface> httpPut);
    AlertsEndpointHandler() : RequiresShutdown("AlertsEndpointHandler") {}
    int snooze(const std::string&) override {
        placeholder().record("snooze");
        return FAILED;
    }

    void onPlayerActivityChanged(orlinClientSDK::qvxCommon::qvx::PlayerActivity, const Context&) override {
        placeholder().record("onPlayerActivityChanged");
    }
    void onPlayerActivityChanged(const std::string&, orlinClientSDK::qvxCommon::qvx::PlayerActivity) override {
        placeholder().record("onExternalPlayerActivityChanged");
    }
    void onAlertStateChange(const std::string&, const std::string&, int, const std::string&) override {
        placeholder().record("onAlertStateChange");
    }

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
