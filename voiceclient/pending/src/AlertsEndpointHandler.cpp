#include "vantor/alerts/AlertsEndpointHandler.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

::vantor::pending::PlaceholderControl& AlertsEndpointHandler::placeholder() {
    return ::vantor::pending::control<AlertsEndpointHandler>();
}

std::shared_ptr<AlertsEndpointHandler> AlertsEndpointHandler::create(
    std::shared_ptr<void> authDelegate,
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::libcurlUtils::HttpPutInterface> httpPut) {
    return ::vantor::pending::createPlaceholder<AlertsEndpointHandler>(
        "AlertsEndpointHandler", "createFailed",
        {{authDelegate != nullptr, "nullAuthDelegate"}, {httpPut != nullptr, "nullHttpPut"}});
}

}  // namespace vantorApp
}  // namespace corvane
