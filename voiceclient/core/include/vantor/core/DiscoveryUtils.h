/* The endpoint side of the Discovery publication: checks of endpoint
 * attributes and capability configurations, an endpoint rendered as its
 * endpoint configuration (one JSON text whose members, arrays and
 * capabilities come in a fixed, sorted order, so that the same endpoint
 * always gives the same text), the comparison of two such texts as JSON
 * values, and the "Orlin.Discovery" events that carry them. */
#ifndef VANTOR_CORE_DISCOVERY_UTILS_H
#define VANTOR_CORE_DISCOVERY_UTILS_H

#include <string>
#include <utility>
#include <vector>

#include "clientsdk/core/Directive.h"
#include "clientsdk/core/Registration.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
namespace utils {

bool validateCapabilityConfiguration(const qvxCommon::qvx::CapabilityConfiguration& capabilityConfiguration);
bool validateEndpointAttributes(const qvxCommon::qvx::QVXDiscoveryEndpointAttributes& endpointAttributes);
// True when both texts parse and are equal as JSON values (member order
// ignored, array order kept).
bool compareEndpointConfigurations(const std::string& first, const std::string& second);
std::string getEndpointConfigJson(const qvxCommon::qvx::QVXDiscoveryEndpointAttributes& endpointAttributes,
                                  const std::vector<qvxCommon::qvx::CapabilityConfiguration>& capabilities);
// {"endpointId": id}: what a DeleteReport needs of a stale endpoint.
std::string getDeleteReportEndpointConfigJson(const std::string& endpointId);
// (event JSON, its event correlation token).
std::pair<std::string, std::string> getAddOrUpdateReportEventJson(const std::vector<std::string>& endpointConfigurations,
                                                                  const std::string& authToken);
std::string getDeleteReportEventJson(const std::vector<std::string>& endpointConfigurations,
                                     const std::string& authToken);
// {"type":"BearerToken","token":authToken}
std::string getScopeJson(const std::string& authToken);

}  // namespace utils
}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK

#endif
