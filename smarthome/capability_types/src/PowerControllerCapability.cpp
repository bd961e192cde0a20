#include "traitkit/PowerControllerCapability.h"

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Attribute = PowerControllerCapability::State::Attribute;

constexpr char ON[] = "ON";
constexpr char OFF[] = "OFF";

}  // namespace

const Attribute Attribute::kAttrPowerState("powerState");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kAttrPowerState};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

PowerControllerCapability::State::State() : State(false) {}

PowerControllerCapability::State::State(bool on) : State(on, CapClock::now()) {}

PowerControllerCapability::State::State(bool on, const CapTimePoint& sampled)
        : BaseState(true), powerState(on), timeOfSample(sampled) {}

PowerControllerCapability::State::~State() = default;

std::string PowerControllerCapability::State::toString() const {
    return std::string("powerState=") + (powerState ? ON : OFF) +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

PowerControllerCapability::Property::Property() : Property(Attribute::values(), true, true) {}

PowerControllerCapability::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                           bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_POWER_CONTROLLER,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> PowerControllerCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string PowerControllerCapability::Property::toString() const { return mCommon->toString(); }

PowerControllerCapability::PowerControllerCapability(const std::vector<State::Attribute>& attributes,
                                               bool proactivelyReported, bool retrievable)
        : state(false), property(attributes, proactivelyReported, retrievable) {}

Schema PowerControllerCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::PowerControllerCapability) +
                  CommonCapabilityProperties::getSOS() + "{" + "properties" + ":[" +
                  "{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}" + "]}" +
                  "#r.TurnOn{}{}#r.TurnOff{}{}#r.ReportState{}{}");
}

IPowerControllerCapabilityCb::~IPowerControllerCapabilityCb() = default;

}  // namespace smarthome
