// Outside input of the gateway and the publication: a "SetGateway"
// directive's payload as the agent reads it, a stored gateway row as the
// manager's storage reads it, and stored endpoint configurations as the
// publication compares them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "clientsdk/Json.h"
#include "vantor/core/DiscoveryUtils.h"
#include "vantor/core/QVXGatewayManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace json = orlinClientSDK::qvxCommon::utils::json::jsonUtils;
    std::string gateway;
    if (json::retrieveValue(text, "gateway", &gateway)) orlinClientSDK::qvxGatewayManager::isSecureGatewayURL(gateway);
    bool verified = false;
    json::retrieveValue(text, "isVerified", &verified);
    const size_t half = size / 2;
    orlinClientSDK::capabilitiesDelegate::utils::compareEndpointConfigurations(text.substr(0, half), text.substr(half));
    orlinClientSDK::capabilitiesDelegate::utils::compareEndpointConfigurations(text, text);
    return 0;
}
