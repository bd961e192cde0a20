/*
 * Models an inventory level: a number with a measurement type and unit, the state that adds an
 * instance name and sample time, and the property that describes the sensor to the outside. Two
 * tables translate types and units to text and back, and these texts serve the database, the
 * reported state and incoming requests alike. The capability joins one state and one property
 * under the same instance name, and the schema text describes the shape of both reports and
 * actions.
 */
#include "traitkit/InventoryLevelSensorCapability.h"

#include <map>

#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

using Capability_ = InventoryLevelSensorCapability;
using Level = InventoryLevelSensorCapability::Level;
using State = InventoryLevelSensorCapability::State;
using Attribute = State::Attribute;

constexpr char UNKNOWN_TYPE[] = "UNKNOWN";
constexpr char FRIENDLY_NAME_LOCALE[] = "en-US";

// These texts are also what database rows hold, so changing one affects stored data: if "Weight"
// were renamed, rows saved earlier would read back as Count.
const std::map<int32_t, const char*>& typeTexts() {
    static const auto* texts = new std::map<int32_t, const char*>{
        {Capability_::Percentage, "Percentage"},
        {Capability_::Weight, "Weight"},
        {Capability_::Volume, "Volume"},
        {Capability_::Count, "Count"},
    };
    return *texts;
}

const std::map<int32_t, const char*>& unitTexts() {
    static const auto* texts = new std::map<int32_t, const char*>{
        {Capability_::Ounces, "oz."},  {Capability_::Pounds, "lbs"},     {Capability_::Grams, "gms"},
        {Capability_::Kilograms, "kgs"}, {Capability_::Liters, "liters"}, {Capability_::FluidOunces, "fl.oz."},
    };
    return *texts;
}

// The level's shape in the schema language.
constexpr char LEVEL_SHAPE[] = "{type:#s,value:#n,unit:#s}";

}  // namespace

std::string InventoryLevelSensorCapability::toString(const MeasurementType& type) {
    const auto found = typeTexts().find(type);
    return found == typeTexts().end() ? UNKNOWN_TYPE : found->second;
}

// NoUnit has no entry in the table and takes the fallback. In the other direction a text that
// matches no entry gives NoUnit.
std::string InventoryLevelSensorCapability::toString(const MeasurementUnit& unit) {
    const auto found = unitTexts().find(unit);
    return found == unitTexts().end() ? "" : found->second;
}

// Compares exactly, case included, and tries three types; Count is the result for its own text and
// also for an unknown one, so "weight" reads as Count.
InventoryLevelSensorCapability::MeasurementType InventoryLevelSensorCapability::toMeasurementTypeEnum(
    const std::string& text) {
    for (const MeasurementType type : {Percentage, Weight, Volume}) {
        if (text == typeTexts().at(type)) {
            return type;
        }
    }
    return Count;
}

InventoryLevelSensorCapability::MeasurementUnit InventoryLevelSensorCapability::toMeasurementUnitEnum(
    const std::string& text) {
    for (const auto& entry : unitTexts()) {
        if (text == entry.second) {
            return static_cast<MeasurementUnit>(entry.first);
        }
    }
    return NoUnit;
}

const Level Level::kDefaultLevel(Capability_::Percentage, 100, Capability_::NoUnit);

// Checks whether the unit fits the type; the number plays no part. Weight with Pounds passes,
// Weight with Liters and Count with Grams do not.
bool Level::validateUnit() const {
    switch (type) {
        case Percentage:
        case Count:
            return unit == NoUnit;
        case Weight:
            // The range test needs the weight units to stay next to each other in the enum: a unit
            // of another kind placed between Ounces and Kilograms would pass as a weight.
            return unit >= Ounces && unit <= Kilograms;
        case Volume:
            return unit == Liters || unit == FluidOunces;
        default:
            return false;
    }
}

std::string Level::toString() const {
    return "@type=" + Capability_::toString(type) + ",value=" + std::to_string(value) +
           ",unit=" + Capability_::toString(unit);
}

// These strings are set up during static initialization, in the order written here, so
// initializers in other source files must not rely on them.
const std::string Capability_::Action::kSetLevel = "SetLevel";
const std::string Capability_::Action::kReportState = "ReportState";
const std::string Capability_::Parameter::kInventoryLevel = "level";
const std::string Capability_::Parameter::kMeasurementType = "type";
const std::string Capability_::Parameter::kValue = "value";
const std::string Capability_::Parameter::kMeasurementUnit = "unit";
const std::string State::kCurrentLevel = "level";
const std::string State::kCurrentMeasurementType = "@type";
const std::string State::kCurrentValue = "value";
const std::string State::kCurrentMeasurementUnit = "unit";
const std::string State::kTimeOfSample = "timeOfSample";

bool Capability_::Parameter::validateLevel(const Level& level) { return level.validateUnit(); }

// Has to be initialized before the first call of values(), which copies it into a list that is
// built once.
const Attribute Attribute::kAttrCurrentLevel("level");

const std::vector<Attribute>& Attribute::values() {
    // Never destroyed: read by threads that may outlive static destruction.
    static const auto* all = new std::vector<Attribute>{kAttrCurrentLevel};
    return *all;
}

std::vector<std::string> Attribute::getStringArray(const std::vector<Attribute>& attributes) {
    return traitkit::attributeNames(attributes);
}

std::vector<Attribute> Attribute::getAttributeArray(const std::vector<std::string>& names) {
    return traitkit::attributesNamed<Attribute>(names);
}

// Takes the instance name from a default Property, so both defaults agree. The level is then 100
// percent, sampled now.
State::State() : State(Property().getInstance()) {}

State::State(const std::string& instanceName) : State(Level::kDefaultLevel, instanceName, CapClock::now()) {}

State::State(const Level& value, const std::string& instanceName, const CapTimePoint& sampled)
        : instance(instanceName), level(value), timeOfSample(sampled) {}

// A state may read "level:@type=Weight,value=12,unit=lbs,instance=Pantry,timeOfSample=" and then
// the raw tick count of the clock's time point.
std::string State::toString() const {
    return kCurrentLevel + ":" + level.toString() + ",instance=" + instance + "," + kTimeOfSample + "=" +
           std::to_string(timeOfSample.time_since_epoch().count());
}

// Gives {"measurement":{"@type":"Percentage"}} whatever type the current level has, since it is
// static and sees no state.
std::shared_ptr<JsonValue> State::getConfiguration() {
    JsonAllocator allocator;
    JsonValue measurement(rapidjson::kObjectType);
    measurement.AddMember("@type", jsonString(typeTexts().at(Percentage), allocator), allocator);
    auto configuration = std::make_shared<JsonValue>(rapidjson::kObjectType);
    configuration->AddMember("measurement", measurement, allocator);
    return configuration;
}

// For "Pantry" the result is
// {"friendlyNames":[{"@type":"text","value":{"text":"Pantry","locale":"en-US"}}]}.
std::shared_ptr<JsonValue> State::getCapabilityResources(const std::string& text) {
    JsonAllocator allocator;
    JsonValue value(rapidjson::kObjectType);
    value.AddMember("text", jsonString(text, allocator), allocator);
    value.AddMember("locale", jsonString(FRIENDLY_NAME_LOCALE, allocator), allocator);
    JsonValue name(rapidjson::kObjectType);
    name.AddMember("@type", "text", allocator);
    // RapidJSON moves a value when it is added and leaves the source null, so the objects are
    // filled from the inside out and not touched after being added.
    name.AddMember("value", value, allocator);
    JsonValue names(rapidjson::kArrayType);
    names.PushBack(name, allocator);
    auto resources = std::make_shared<JsonValue>(rapidjson::kObjectType);
    resources->AddMember("friendlyNames", names, allocator);
    return resources;
}

Capability_::Property::Property() : Property(Attribute::values(), "", true, true) {}

// The instance name is used twice: as the identifier and as the friendly name shown for the
// sensor.
Capability_::Property::Property(const std::vector<Attribute>& attributes, const std::string& instanceName,
                                bool proactivelyReported, bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_INVENTORY_LEVEL_SENSOR,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, Attribute::getStringArray(attributes),
              State::getConfiguration(), instanceName, State::getCapabilityResources(instanceName),
              proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> Capability_::Property::getJsonObject() const { return mCommon->getJsonObject(); }

std::string Capability_::Property::toString() const { return mCommon->toString(); }

InventoryLevelSensorCapability::InventoryLevelSensorCapability(const std::vector<Attribute>& attributes,
                                                               const std::string& instanceName,
                                                               bool proactivelyReported, bool retrievable)
        : state(instanceName), property(attributes, instanceName, proactivelyReported, retrievable) {}

// Level shape and action names come from shared constants, so the reported level and the argument
// of SetLevel are declared alike, and the names match those the request handler compares with.
Schema InventoryLevelSensorCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::InventoryLevelSensorCapability) +
                  CommonCapabilityProperties::getSOS() + "{properties:[{namespace:#s,name:#s,value:" + LEVEL_SHAPE +
                  ",timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}" + "#r." + Action::kSetLevel +
                  "{level:" + LEVEL_SHAPE + "}{}" + "#r." + Action::kReportState + "{}{}");
}

IInventoryLevelSensorCapabilityCallback::~IInventoryLevelSensorCapabilityCallback() = default;

}  // namespace smarthome
