#include "traitkit/AESCapability.h"

#include <algorithm>

#include "traitkit/Capability.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

using State = AESCapability::State;
using Attribute = State::Attribute;

constexpr char OVERALL_MODE_KEY[] = "overallMode";
constexpr char TIME_OF_SAMPLE_KEY[] = "timeOfSample";
constexpr char UNCERTAINTY_KEY[] = "uncertaintyInMilliseconds";

const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

const std::string Attribute::kOverallMode = "overallMode";
const std::string Attribute::kDetectionModes = "detectionModes";

std::vector<Attribute> Attribute::values() {
    std::vector<Attribute> all{Attribute(kOverallMode), Attribute(kDetectionModes)};
    for (const auto& event : AESEventStore::getInstance().getSupportedEvents()) {
        all.emplace_back(event.stateAttribute);
    }
    return all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    std::vector<std::string> names;
    for (const auto& attribute : attributes) {
        names.push_back(attribute.getAttr());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::shared_ptr<Attribute> Attribute::fromString(const std::string& name) {
    for (const auto& attribute : values()) {
        if (attribute.getAttr() == name) {
            return std::make_shared<Attribute>(attribute);
        }
    }
    return nullptr;
}

std::vector<Attribute> Attribute::getAttributeList(const std::vector<std::string>& names) {
    const auto known = getAttributeStringValues(values());
    std::vector<Attribute> attributes;
    for (const auto& name : names) {
        if (known.count(name) != 0) {
            attributes.emplace_back(name);
        }
    }
    return attributes;
}

std::unordered_set<std::string> Attribute::getAttributeStringValues(const std::vector<Attribute>& attributes) {
    std::unordered_set<std::string> names;
    for (const auto& attribute : attributes) {
        names.insert(attribute.getAttr());
    }
    return names;
}

State::State() : State(AESEventSet{}) {}

State::State(const AESEventSet& events)
        : supportedEvents(events), detectionModes(events), detectionStates(events), timeOfSample(CapClock::now()) {}

void State::updateSupportedEvents(const AESEventSet& events) {
    if (&events != &supportedEvents) {
        supportedEvents = events;
    }
    detectionModes.updateSupportedEvents(supportedEvents);
    detectionStates.updateSupportedEvents(supportedEvents);
}

bool State::setOverallMode(const JsonValue& request) {
    const JsonValue* text = member(request, OVERALL_MODE_KEY);
    if (text == nullptr || !text->IsString() || text->GetString() == AESUtility::toString(overallMode)) {
        return false;
    }
    const auto mode = AESUtility::validModeFromString(text->GetString());
    if (!mode) {
        return false;
    }
    overallMode = *mode;
    timeOfSample = CapClock::now();
    const JsonValue* time = member(request, TIME_OF_SAMPLE_KEY);
    if (time != nullptr && time->IsString()) {
        OrlinPropertySchema::getTimeFromString(time->GetString(), timeOfSample);
    }
    const JsonValue* uncertainty = member(request, UNCERTAINTY_KEY);
    if (uncertainty != nullptr && uncertainty->IsInt()) {
        uncertaintyInMilliseconds = uncertainty->GetInt();
    }
    return true;
}

std::string State::toString() const {
    return std::string("[{name:overallMode, value:") + AESUtility::toString(overallMode) +
           ", timeOfSample:" + OrlinPropertySchema::getTimestamp(timeOfSample) + " } { name:detectionModes, value:" +
           detectionModes.toString() + "timeOfSample:" + OrlinPropertySchema::getTimestamp(detectionModes.getTimeOfSample()) +
           " }," + detectionStates.toString() + "]";
}

AESCapability::Property::Property() : Property(Attribute::values(), nullptr, true, true) {}

AESCapability::Property::Property(const std::vector<Attribute>& attributes, std::shared_ptr<JsonValue> configuration,
                                  bool proactivelyReported, bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_ACOUSTIC_EVENT_SENSOR,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              std::move(configuration), proactivelyReported, retrievable)) {}

namespace {

std::shared_ptr<JsonValue> sharedJson(const JsonDocument& document) {
    JsonAllocator allocator;
    return std::make_shared<JsonValue>(document, allocator);
}

}  // namespace

AESCapability::AESCapability(const std::vector<Attribute>& attributes, const AESConfig& config,
                             bool proactivelyReported, bool retrievable)
        : state(AESEventStore::getInstance().getSupportedEvents(Attribute::getAttributeStringValues(attributes))),
          property(attributes, sharedJson(*config.getJsonObject()), proactivelyReported, retrievable) {}

Schema AESCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::AcousticEventSensorCapability) +
                  CommonCapabilityProperties::getSOS() + "{properties:[{}]}" + "#r." + kSetMode + "{}{}" + "#r." +
                  kReportState + "{}{}");
}

}  // namespace smarthome
