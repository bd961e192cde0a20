#include "vantor/core/DiscoveryUtils.h"

#include <algorithm>

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "clientsdk/core/Messaging.h"

namespace orlinClientSDK {
namespace capabilitiesDelegate {
namespace utils {

using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
using qvxCommon::utils::json::JsonGenerator;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace endpointChecks = qvxCommon::utils::endpoints;

namespace {

const char* const kTag = "DiscoveryUtils";
const char* const kDiscoveryNamespace = "Orlin.Discovery";
const char* const kAddOrUpdateReport = "AddOrUpdateReport";
const char* const kDeleteReport = "DeleteReport";
const char* const kPayloadVersion = "3";

// "[a,b,...]" of JSON texts already known to be valid, in the given order.
std::string rawArray(const std::vector<std::string>& texts) {
    size_t size = 2;
    for (const auto& text : texts) size += text.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += texts[i];
    }
    out += ']';
    return out;
}

std::string sortedRawArray(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return rawArray(texts);
}

std::string stringMapJson(const std::map<std::string, std::string>& members) {
    JsonGenerator generator;
    for (const auto& member : members) generator.addMember(member.first, member.second);
    return generator.toString();
}

std::string propertiesJson(const CapabilityConfiguration::Properties& properties) {
    std::vector<std::string> supported;
    supported.reserve(properties.supportedList.size());
    for (const auto& name : properties.supportedList) {
        JsonGenerator entry;
        entry.addMember("name", name);
        supported.push_back(entry.toString());
    }
    JsonGenerator generator;
    generator.addRawJsonMember("supported", sortedRawArray(std::move(supported)), false);
    generator.addMember("proactivelyReported", properties.isProactivelyReported);
    generator.addMember("retrievable", properties.isRetrievable);
    if (properties.isNonControllable.hasValue()) {
        generator.addMember("nonControllable", properties.isNonControllable.value());
    }
    return generator.toString();
}

// A capability already validated.
std::string capabilityJson(const CapabilityConfiguration& capability) {
    JsonGenerator generator;
    generator.addMember("type", capability.type);
    generator.addMember("interface", capability.interfaceName);
    generator.addMember("version", capability.version);
    if (capability.instanceName.hasValue()) generator.addMember("instance", capability.instanceName.value());
    if (capability.properties.hasValue()) {
        generator.addRawJsonMember("properties", propertiesJson(capability.properties.value()), false);
    }
    // Validation parsed each of them.
    for (const auto& configuration : capability.additionalConfigurations) {
        generator.addRawJsonMember(configuration.first, configuration.second, false);
    }
    return generator.toString();
}

void addAdditionalAttributes(JsonGenerator& generator, const QVXDiscoveryEndpointAttributes::AdditionalAttributes& a) {
    generator.startObject("additionalAttributes");
    const std::pair<const char*, const std::string*> members[] = {
        {"manufacturer", &a.manufacturer},       {"model", &a.model},
        {"serialNumber", &a.serialNumber},       {"firmwareVersion", &a.firmwareVersion},
        {"softwareVersion", &a.softwareVersion}, {"customIdentifier", &a.customIdentifier}};
    for (const auto& member : members) {
        if (!member.second->empty()) generator.addMember(member.first, *member.second);
    }
    generator.finishObject();
}

std::string reportEventJson(const char* name, const std::vector<std::string>& endpoints, const std::string& authToken,
                            std::string* eventCorrelationToken) {
    const auto header =
        qvxCommon::qvx::QVXMessageHeader::createQVXEventHeader(kDiscoveryNamespace, name, "", "", kPayloadVersion);
    JsonGenerator payload;
    payload.addRawJsonMember("scope", getScopeJson(authToken), false);
    payload.addRawJsonMember("endpoints", rawArray(endpoints), false);
    if (eventCorrelationToken) *eventCorrelationToken = header.getEventCorrelationToken();
    return qvxCommon::qvx::buildJsonEventString(header, {}, payload.toString(), {});
}

}  // namespace

bool validateCapabilityConfiguration(const CapabilityConfiguration& capability) {
    if (capability.type.empty() || capability.interfaceName.empty() || capability.version.empty()) {
        ocsdkError(LogEntry(kTag, "validateCapabilityConfigurationFailed")
                       .d("reason", "requiredFieldEmpty")
                       .d("missingType", capability.type.empty())
                       .d("capabilityConfig", capability.interfaceName.empty())
                       .d("version", capability.version.empty()));
        return false;
    }
    if (capability.instanceName.hasValue() && capability.instanceName.value().empty()) {
        ocsdkError(LogEntry(kTag, "validateCapabilityConfigurationFailed").d("reason", "emptyInstanceName"));
        return false;
    }
    if (capability.properties.hasValue() && capability.properties.value().supportedList.empty()) {
        ocsdkError(LogEntry(kTag, "validateCapabilityConfigurationFailed").d("reason", "emptySupportedList"));
        return false;
    }
    for (const auto& configuration : capability.additionalConfigurations) {
        rapidjson::Document document;
        if (!qvxCommon::utils::json::jsonUtils::parseJSON(configuration.second, &document)) {
            ocsdkError(LogEntry(kTag, "validateCapabilityConfigurationFailed").d("reason", "invalidCustomConfiguration"));
            return false;
        }
    }
    return true;
}

bool validateEndpointAttributes(const QVXDiscoveryEndpointAttributes& attributes) {
    const char* reason = nullptr;
    if (!endpointChecks::isEndpointIdValid(attributes.endpointId)) {
        reason = "invalidEndpointId";
    } else if (!endpointChecks::isDescriptionValid(attributes.description)) {
        reason = "invalidDescription";
    } else if (!endpointChecks::isManufacturerNameValid(attributes.manufacturerName)) {
        reason = "invalidManufacturerName";
    } else if (attributes.displayCategories.empty()) {
        reason = "invalidDisplayCategories";
    }
    if (!reason) return true;
    ocsdkError(LogEntry(kTag, "validateEndpointAttributesFailed").d("reason", reason));
    return false;
}

bool compareEndpointConfigurations(const std::string& first, const std::string& second) {
    rapidjson::Document firstDocument;
    if (!qvxCommon::utils::json::jsonUtils::parseJSON(first, &firstDocument)) {
        ocsdkError(LogEntry(kTag, "compareEndpointConfigurationsFailed").d("reason", "invalid first endpoint json"));
        return false;
    }
    rapidjson::Document secondDocument;
    if (!qvxCommon::utils::json::jsonUtils::parseJSON(second, &secondDocument)) {
        ocsdkError(LogEntry(kTag, "compareEndpointConfigurationsFailed").d("reason", "invalid second endpoint json"));
        return false;
    }
    return firstDocument == secondDocument;
}

std::string getEndpointConfigJson(const QVXDiscoveryEndpointAttributes& attributes,
                                  const std::vector<CapabilityConfiguration>& capabilities) {
    JsonGenerator generator;
    generator.addMember("endpointId", attributes.endpointId);
    generator.addMember("friendlyName", attributes.friendlyName);
    generator.addMember("description", attributes.description);
    generator.addMember("manufacturerName", attributes.manufacturerName);
    std::vector<std::string> categories = attributes.displayCategories;
    std::sort(categories.begin(), categories.end());
    generator.addStringArray("displayCategories", categories);
    if (attributes.additionalAttributes.hasValue()) {
        addAdditionalAttributes(generator, attributes.additionalAttributes.value());
    }
    if (attributes.registration.hasValue()) {
        const auto& registration = attributes.registration.value();
        generator.startObject(registration.registrationKey);
        generator.addMember(registration.productIdKey, registration.productId);
        generator.addMember("deviceSerialNumber", registration.serialNumber);
        generator.finishObject();
    }
    if (!attributes.connections.empty()) {
        std::vector<std::string> connections;
        connections.reserve(attributes.connections.size());
        for (const auto& connection : attributes.connections) connections.push_back(stringMapJson(connection));
        generator.addRawJsonMember("connections", sortedRawArray(std::move(connections)), false);
    }
    if (!attributes.cookies.empty()) generator.addRawJsonMember("cookie", stringMapJson(attributes.cookies), false);
    std::vector<std::string> rendered;
    rendered.reserve(capabilities.size());
    for (const auto& capability : capabilities) {
        if (validateCapabilityConfiguration(capability)) rendered.push_back(capabilityJson(capability));
    }
    generator.addRawJsonMember("capabilities", sortedRawArray(std::move(rendered)), false);
    return generator.toString();
}

std::string getDeleteReportEndpointConfigJson(const std::string& endpointId) {
    JsonGenerator generator;
    generator.addMember("endpointId", endpointId);
    return generator.toString();
}

std::pair<std::string, std::string> getAddOrUpdateReportEventJson(const std::vector<std::string>& endpoints,
                                                                  const std::string& authToken) {
    std::string eventCorrelationToken;
    std::string event = reportEventJson(kAddOrUpdateReport, endpoints, authToken, &eventCorrelationToken);
    return {std::move(event), std::move(eventCorrelationToken)};
}

std::string getDeleteReportEventJson(const std::vector<std::string>& endpoints, const std::string& authToken) {
    return reportEventJson(kDeleteReport, endpoints, authToken, nullptr);
}

std::string getScopeJson(const std::string& authToken) {
    JsonGenerator generator;
    generator.addMember("type", "BearerToken");
    generator.addMember("token", authToken);
    return generator.toString();
}

}  // namespace utils
}  // namespace capabilitiesDelegate
}  // namespace orlinClientSDK
