/*
 * The framework's cloud-message helper: the documents a module sends for
 * its endpoint (the endpoint description of an AddOrUpdateReport with its
 * capabilities, a ChangeReport with property states), the texts a module
 * persists and compares, and readers of directive payloads.
 *
 * The endpoint of this device is named by a module prefix ("Discovery_",
 * "Authn_", "Authz_"), the device serial number and a suffix. The endpoint
 * data is the description without its capabilities, so it changes only
 * when the device's identity does. A property's text leaves out its time
 * of sample, so equal values always give equal texts.
 */
#ifndef PORT_DREML_V3HELPER_H
#define PORT_DREML_V3HELPER_H

#include <chrono>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {

class DREMLTYPES_EXPORT V3Helper {
public:
    // The process's helper; the serial number comes from the platform's
    // device information.
    static std::shared_ptr<V3Helper> getImpl();
    // A helper for a given serial number (an empty one fails every
    // endpoint operation with DREML_STATUS_EFATAL).
    explicit V3Helper(std::string serialNumber);

    // The "Orlin.EndpointHealth" capability.
    DremlStatus createDefaultCapability(rapidjson::Document& document) const;
    // {"endpoints":[{endpointId, manufacturerName, description,
    //  displayCategories, capabilities:[]}]}
    DremlStatus createDiscoveryPayload(const std::string& prefix, const std::string& suffix,
                                       rapidjson::Document& document) const;
    // Appends a copy of the capability to the payload's endpoint; an empty
    // name or a capability that is no object gives DREML_STATUS_EINVAL.
    DremlStatus addCapability(rapidjson::Document& payload, const rapidjson::Value& capability,
                              const std::string& name) const;
    DremlStatus addEndpointHealthCapability(rapidjson::Document& payload) const;
    // The id and the data (compact text) of the payload's endpoint.
    DremlStatus getEndpointInfo(const rapidjson::Document& payload, std::string& endpointId,
                                std::string& endpointData) const;
    // {"endpointId", "change":{"cause":{"type"}, "properties":[]}}; cause
    // "APP_INTERACTION" unless given.
    DremlStatus createChangeReportPayload(const std::string& prefix, rapidjson::Document& document) const;
    DremlStatus createChangeReportPayload(const std::string& prefix, const std::string& cause,
                                          rapidjson::Document& document) const;
    // Appends a copy of the property state; its "namespace" must be the one
    // given (set when it has none).
    DremlStatus addProperty(rapidjson::Document& payload, const rapidjson::Value& property,
                            const std::string& nameSpace) const;
    // The property without "timeOfSample" as compact text; empty when it
    // is no object.
    std::string getPropertyText(const rapidjson::Value& property) const;
    // "YYYY-MM-DDThh:mm:ss.mmmZ" in UTC.
    DremlStatus getTimeOfSample(std::chrono::system_clock::time_point time, std::string& text) const;
    // A text member of the directive's header or payload (either may sit
    // under a member "directive"); DREML_STATUS_EINVAL when the text is no
    // JSON object or the member is missing or no text.
    DremlStatus getPayloadValue(const std::string& directive, const std::string& key, std::string& value) const;
    // An "ErrorResponse" directive: its header's correlation token, its
    // endpoint's id and its payload's "type" and "message".
    DremlStatus parseErrorResponse(const std::string& directive, std::string& correlationToken,
                                   std::string& errorType, std::string& errorMessage,
                                   std::string& endpointId) const;

private:
    std::string endpointId(const std::string& prefix, const std::string& suffix) const;

    std::string m_serialNumber;
};

}  // namespace dreml
}  // namespace port

#endif
