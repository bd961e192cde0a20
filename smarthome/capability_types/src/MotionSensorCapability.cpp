#include "traitkit/MotionSensorCapability.h"

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Attribute = MotionSensorCapability::State::Attribute;

constexpr char DETECTED[] = "DETECTED";
constexpr char NOT_DETECTED[] = "NOT_DETECTED";

}  // namespace

const Attribute Attribute::kAttrMotionState("detectionState");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kAttrMotionState};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

MotionSensorCapability::State::State() : State(false) {}

MotionSensorCapability::State::State(bool detected) : State(detected, CapClock::now()) {}

MotionSensorCapability::State::State(bool detected, const CapTimePoint& sampled)
        : BaseState(true), detectionState(detected), timeOfSample(sampled) {}

MotionSensorCapability::State::~State() = default;

std::string MotionSensorCapability::State::toString() const {
    return std::string("detectionState=") + (detectionState ? DETECTED : NOT_DETECTED) +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

MotionSensorCapability::Property::Property() : Property(Attribute::values(), true, false) {}

MotionSensorCapability::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                           bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_MOTION_SENSOR,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> MotionSensorCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string MotionSensorCapability::Property::toString() const { return mCommon->toString(); }

MotionSensorCapability::MotionSensorCapability(const std::vector<State::Attribute>& attributes,
                                               bool proactivelyReported, bool retrievable)
        : state(false), property(attributes, proactivelyReported, retrievable) {}

Schema MotionSensorCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::MotionSensorCapability) +
                  CommonCapabilityProperties::getSOS() + "{" + "properties" + ":[" +
                  "{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}" + "]}");
}

IMotionSensorCapabilityCb::~IMotionSensorCapabilityCb() = default;

}  // namespace smarthome
