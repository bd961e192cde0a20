#include "traitkit/BrightnessControllerCapability.h"

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Attribute = BrightnessControllerCapability::State::Attribute;


}  // namespace

const Attribute Attribute::kCurrentBrightness("brightness");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kCurrentBrightness};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

BrightnessControllerCapability::State::State() : State(0) {}

BrightnessControllerCapability::State::State(int32_t brightness) : State(brightness, CapClock::now()) {}

BrightnessControllerCapability::State::State(int32_t brightness, const CapTimePoint& sampled)
        : BaseState(true), currentBrightness(brightness), timeOfSample(sampled) {}

BrightnessControllerCapability::State::~State() = default;

std::string BrightnessControllerCapability::State::toString() const {
    return "brightness=" + std::to_string(currentBrightness) +
           ",timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

BrightnessControllerCapability::Property::Property() : Property(Attribute::values(), true, true) {}

BrightnessControllerCapability::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                           bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_BRIGHTNESS_CONTROLLER,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> BrightnessControllerCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string BrightnessControllerCapability::Property::toString() const { return mCommon->toString(); }

BrightnessControllerCapability::BrightnessControllerCapability(const std::vector<State::Attribute>& attributes,
                                               bool proactivelyReported, bool retrievable)
        : state(0), property(attributes, proactivelyReported, retrievable) {}

Schema BrightnessControllerCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::BrightnessControllerCapability) +
                  CommonCapabilityProperties::getSOS() + "{" + "properties" + ":[" +
                  "{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}" + "]}" +
                  "#r.SetBrightness{brightness:#n{0,1..100}}{}" +
                  "#r.AdjustBrightness{brightnessDelta:#n{-100,-99..100}}{}#r.ReportState{}{}");
}

IBrightnessControllerCapabilityCb::~IBrightnessControllerCapabilityCb() = default;

}  // namespace smarthome
