#include "traitkit/BasicCapability.h"

#include <time.h>

#include <chrono>

#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("BasicCapability");

constexpr char SW_SEPARATOR[] = "::";
constexpr char SW_REPLACEMENT[] = "__";
constexpr char DATE_FORMAT[] = "%m-%d-%Y";
constexpr char UNSET_DATE[] = "01-00-1900";
constexpr size_t DATE_BUFFER = 32;
constexpr char SANITIZE[] = "getSanitizedSWComponentList";

std::tm unsetDate() {
    std::tm date{};
    return date;
}

BasicCapability::SoftwareVersion getSanitizedSWComponentList(const BasicCapability::SoftwareVersion& version) {
    BasicCapability::SoftwareVersion sanitized;
    sanitized.reserve(version.size());
    for (const std::string& component : version) {
        if (component.find(SW_SEPARATOR) == std::string::npos) {
            sanitized.push_back(component);
            continue;
        }
        LOGGER.e("%s:getSanitizedSWComponentList:badSWVersionComponent=%s", SANITIZE, component.c_str());
        sanitized.push_back(StringUtils::replaceAll(component, SW_SEPARATOR, SW_REPLACEMENT));
    }
    while (!sanitized.empty() && sanitized.back().empty()) {
        sanitized.pop_back();
    }
    return sanitized;
}

int64_t millisOf(CapTimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

BasicCapability::Property::OptionalProperties::OptionalProperties()
        : powerSource(Capability::PowerSource::UNKNOWN), manufacturedDate(unsetDate()) {}

BasicCapability::Property::OptionalProperties::OptionalProperties(std::string model, std::string protocol,
                                                                  std::string hardware, Capability::PowerSource power,
                                                                  Capability::AdditionalAttributes attributes,
                                                                  Capability::Connections connectionList,
                                                                  Capability::Relationships relations)
        : manufacturerModel(std::move(model)),
          protocolVersion(std::move(protocol)),
          hwVersion(std::move(hardware)),
          powerSource(power),
          additionalAttributes(std::move(attributes)),
          connections(std::move(connectionList)),
          relationships(std::move(relations)),
          manufacturedDate(unsetDate()) {}

bool BasicCapability::Property::OptionalProperties::isValid() const {
    return !manufacturerModel.empty();
}

std::string BasicCapability::Property::OptionalProperties::getManufDateAsString() const {
    char text[DATE_BUFFER] = {};
    const size_t length = std::strftime(text, sizeof(text), DATE_FORMAT, &manufacturedDate);
    const std::string formatted(text, length);
    return formatted == UNSET_DATE ? std::string() : formatted;
}

void BasicCapability::Property::OptionalProperties::setManufDateFromString(const std::string& text) {
    strptime(text.c_str(), DATE_FORMAT, &manufacturedDate);
}

BasicCapability::Property::Property() = default;

BasicCapability::Property::Property(std::string typeId, std::string manufacturer, std::string text)
        : Property(std::move(typeId), std::move(manufacturer), std::move(text), OptionalProperties()) {}

BasicCapability::Property::Property(std::string typeId, std::string manufacturer, std::string text,
                                    OptionalProperties optional)
        : endpointTypeId(std::move(typeId)),
          manufacturerName(std::move(manufacturer)),
          description(std::move(text)),
          optionalProperties(std::move(optional)) {
    if (!optionalProperties.manufacturerModel.empty()) {
        optionalProperties.additionalAttributes.model = optionalProperties.manufacturerModel;
    }
}

BasicCapability::State::State() : State("", {}, {}, {}) {}

BasicCapability::State::State(std::string name, Categories categories, SoftwareVersion version, Cookie cookieEntries)
        : State(std::move(name), std::move(categories), std::move(version), std::move(cookieEntries),
                CapClock::now()) {}

BasicCapability::State::State(std::string name, Categories categories, SoftwareVersion version, Cookie cookieEntries,
                              CapTimePoint time)
        : BaseState(true),
          friendlyName(std::move(name)),
          displayCategories(std::move(categories)),
          timeOfSample(time),
          cookie(std::move(cookieEntries)),
          swVersion(std::move(version)) {}

BasicCapability::State::~State() = default;

void BasicCapability::State::setSWVersion(const SoftwareVersion& version) {
    swVersion = getSanitizedSWComponentList(version);
}

std::string BasicCapability::State::getSWVersionAsString() const {
    return convertSWVersionListToString(swVersion);
}

std::string BasicCapability::State::convertSWVersionListToString(const SoftwareVersion& version) {
    const auto sanitized = getSanitizedSWComponentList(version);
    std::string text;
    for (size_t i = 0; i < sanitized.size(); ++i) {
        text += (i == 0 ? "" : SW_SEPARATOR) + sanitized[i];
    }
    return text;
}

BasicCapability::SoftwareVersion BasicCapability::State::convertSWVersionStringToList(const std::string& text) {
    return StringUtils::split(text, std::string(SW_SEPARATOR));
}

bool BasicCapability::State::operator==(const State& other) const {
    return friendlyName == other.friendlyName && displayCategories == other.displayCategories &&
           swVersion == other.swVersion && cookie == other.cookie;
}

std::string BasicCapability::State::toString() const {
    return BasicCapability::toString(*this);
}

BasicCapability::BasicCapability(Property property, std::string friendlyName, Categories categories,
                                 SoftwareVersion version, Cookie cookie)
        : mProperty(std::move(property)),
          mState(std::move(friendlyName), std::move(categories), std::move(version), std::move(cookie)) {}

std::string BasicCapability::toString(const Property& property) {
    const auto& optional = property.optionalProperties;
    return "endpointTypeId=" + property.endpointTypeId + ",manufacturerName=" + property.manufacturerName +
           ",description=" + property.description + ",manufacturerModel=" + optional.manufacturerModel +
           ",protocolVersion=" + optional.protocolVersion + ",hwVersion=" + optional.hwVersion +
           ",manufacturedDate=" + optional.getManufDateAsString() +
           ",powerSource=" + Capability::toString(optional.powerSource) +
           ",additionalAttributes=" + Capability::toString(optional.additionalAttributes) +
           ",connections=" + Capability::toString(optional.connections);
}

std::string BasicCapability::toString(const State& state) {
    std::string text = "friendlyName=" + LOGGER.obfuscateSecret(state.friendlyName) + ",displayCategories=";
    for (const auto category : state.displayCategories) {
        text += Capability::toString(category) + ",";
    }
    text += ",swVersion=" + State::convertSWVersionListToString(state.swVersion) + ",cookie={";
    for (const auto& entry : state.cookie) {
        text += entry.first + ":" + entry.second;
    }
    return text + "},timeOfSample=" + std::to_string(millisOf(state.timeOfSample));
}

Schema BasicCapability::getBasicCapabilitySchema() {
    const std::string text =
        Capability::toTableName(Capability::Name::BasicCapability) + "{" + "displayCategories" + ":[#s]," +
        "friendlyName" + ":#s," + "swVersion" + ":#s,#o." + "cookie" + ":{}}" + "#p{" + "description" + ":#s," +
        "endpointId" + ":#s," + "endpointTypeId" + ":#s,#o." + "hwVersion" + ":#s,#o." + "manufacturedDate" +
        ":#s,#o." + "manufacturerModel" + ":#s," + "manufacturerName" + ":#s,#o." + "powerSource" + ":#s,#o." +
        "protocolVersion" + ":#s,#o." + "additionalAttributes" + ":{},#o." + "connections" + ":[{}],#o." +
        "relationships" + ":{}}";
    return Schema(text);
}

}  // namespace smarthome
