#include "traitkit/ColorControllerCapability.h"

#include <sstream>

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Color = ColorControllerCapability::Color;
using Parameter = ColorControllerCapability::Parameter;
using State = ColorControllerCapability::State;
using Attribute = State::Attribute;

// NaN compares false both ways, so it fails.
bool within(double value, double low, double high) { return value >= low && value <= high; }

// A double as a stream writes it by default.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The colour's shape in the schema language.
constexpr char COLOR_SHAPE[] = "{hue:#n{0..360},saturation:#n{0..1},brightness:#n{0..1}}";

}  // namespace

const Color Color::kDefaultColor(Color::kDefaultHue, Color::kDefaultSaturation, Color::kDefaultBrightness);

bool Color::validateRange() const { return Parameter::validateColor(*this); }

std::string Color::toString() const {
    return "hue=" + numberText(hue) + ",saturation=" + numberText(saturation) + ",brightness=" + numberText(brightness);
}

bool Parameter::validateColor(const Color& color) {
    return within(color.hue, kHueRangeMin, kHueRangeMax) &&
           within(color.brightness, kBrightnessRangeMin, kBrightnessRangeMax) &&
           within(color.saturation, kSaturationRangeMin, kSaturationRangeMax);
}

const Attribute Attribute::kAttrColorState("color");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kAttrColorState};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

State::State() : State(Color::kDefaultColor) {}

State::State(const Color& value) : State(value, CapClock::now()) {}

State::State(const Color& value, int32_t mode)
        : State(value, CapClock::now(), static_cast<ColorMode>(mode)) {}

State::State(const Color& value, const CapTimePoint& sampled)
        : State(value, sampled, ColorControllerManager::COLOR_MODE_UNKNOWN) {}

State::State(const Color& value, const CapTimePoint& sampled, ColorMode mode)
        : BaseState(true), color(value), timeOfSample(sampled), colorMode(mode) {}

State::~State() = default;

std::string State::toString() const {
    return std::string(kCurrentColor) + ":" + color.toString() + "," + kTimeOfSample + "=" +
           std::to_string(timeOfSample.time_since_epoch().count());
}

ColorControllerCapability::Property::Property() : Property(Attribute::values(), true, true) {}

ColorControllerCapability::Property::Property(const std::vector<Attribute>& attributes, bool proactivelyReported,
                                              bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_COLOR_CONTROLLER, OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
              Attribute::getStringArray(attributes), proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> ColorControllerCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string ColorControllerCapability::Property::toString() const { return mCommon->toString(); }

ColorControllerCapability::ColorControllerCapability(const std::vector<Attribute>& attributes,
                                                     bool proactivelyReported, bool retrievable)
        : property(attributes, proactivelyReported, retrievable) {}

Schema ColorControllerCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::ColorControllerCapability) +
                  CommonCapabilityProperties::getSOS() + "{properties:[{namespace:#s,name:#s,value:" + COLOR_SHAPE +
                  ",timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}" + "#r." + Action::kSetColor + "{color:" +
                  COLOR_SHAPE + "}{}" + "#r." + Action::kReportState + "{}{}");
}

IColorControllerCapabilityCallback::~IColorControllerCapabilityCallback() = default;

}  // namespace smarthome
