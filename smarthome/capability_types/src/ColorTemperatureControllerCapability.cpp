/*
 * Holds the data side of colour temperature control: a state that keeps its kelvin value within
 * the allowed range, the reportable attribute, the properties and the schema text. The shorter
 * state constructors lead into the longest one, which is where clamping happens. Code that assigns
 * the temperature field directly bypasses that limit.
 */
#include "traitkit/ColorTemperatureControllerCapability.h"

#include <algorithm>

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Capability_ = ColorTemperatureControllerCapability;
using State = ColorTemperatureControllerCapability::State;
using Attribute = State::Attribute;

// Values below the range become its minimum and values above it its maximum, so one kelvin under
// kColorTemperatureRangeMin yields exactly kColorTemperatureRangeMin.
int32_t clamped(int32_t kelvin) {
    return std::min(std::max(kelvin, Capability_::Parameter::kColorTemperatureRangeMin),
                    Capability_::Parameter::kColorTemperatureRangeMax);
}

}  // namespace

// This text is also the argument key parseRequest looks up and the property name getState reports,
// so changing it changes what requesters must send and receive.
const Attribute Attribute::kCurrentColorTemperature("colorTemperatureInKelvin");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kCurrentColorTemperature};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

// Runs through the constructors below and ends with the lowest temperature, the current time and
// COLOR_MODE_UNKNOWN.
State::State() : State(Capability_::Parameter::kColorTemperatureRangeMin) {}

State::State(int32_t kelvin) : State(kelvin, CapClock::now()) {}

State::State(int32_t kelvin, int32_t mode) : State(kelvin, CapClock::now(), static_cast<ColorMode>(mode)) {}

State::State(int32_t kelvin, const CapTimePoint& sampled)
        : State(kelvin, sampled, ColorControllerManager::COLOR_MODE_UNKNOWN) {}

State::State(int32_t kelvin, const CapTimePoint& sampled, ColorMode mode)
        : BaseState(true), colorTemperatureInKelvin(clamped(kelvin)), timeOfSample(sampled), colorMode(mode) {}

State::~State() = default;

// Leaves out the colour mode, and prints the time as a raw tick count since the clock's epoch.
std::string State::toString() const {
    return Attribute::kCurrentColorTemperature.getAttr() + ":" + std::to_string(colorTemperatureInKelvin) +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

// The defaults cover each known attribute and set both proactive reporting and retrieval to true.
Capability_::Property::Property() : Property(Attribute::values(), true, true) {}

Capability_::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported, bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_COLOR_TEMPERATURE_CONTROLLER,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              proactivelyReported, retrievable)) {}

ColorTemperatureControllerCapability::ColorTemperatureControllerCapability(const std::vector<Attribute>& attributes,
                                                                           bool proactivelyReported, bool retrievable)
        : property(attributes, proactivelyReported, retrievable) {}

// The command names must match those parseRequest accepts. The bounds 1000 and 10000 are literals
// here, separate from the Parameter constants that do the checking, so a change of range has to be
// made in both places.
Schema ColorTemperatureControllerCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::ColorTemperatureControllerCapability) +
                  CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.SetColorTemperature{colorTemperatureInKelvin:#n{1000,1001..10000}}{}"
                  "#r.IncreaseColorTemperature{}{}#r.DecreaseColorTemperature{}{}#r.ReportState{}{}");
}

IColorTemperatureControllerCapabilityCb::~IColorTemperatureControllerCapabilityCb() = default;

}  // namespace smarthome
